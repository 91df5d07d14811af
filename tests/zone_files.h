// Test helper: the zones command's table and GeoPackage as the real clients read them
// (tests/clients/zones_read.py: Python's csv module, OGR), each line a key and its words.
#ifndef TALVEX_TESTS_ZONE_FILES_H
#define TALVEX_TESTS_ZONE_FILES_H

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tool_helpers.h"

namespace testing_support {

// A word of zones_read.py: "=" and the text percent-encoded, or <null>.
inline std::string zone_word(const std::string& w) {
    if (w == "<null>" || w.empty() || w[0] != '=') return w;
    std::string s;
    for (std::size_t k = 1; k < w.size(); ++k) {
        if (w[k] == '%' && k + 2 < w.size()) {
            s += static_cast<char>(std::stoi(w.substr(k + 1, 2), nullptr, 16));
            k += 2;
        } else {
            s += w[k];
        }
    }
    return s;
}

// zones_read.py's lines for `what` (csv, gpkg) of the file `path`: the key, then the words.
inline std::vector<std::pair<std::string, std::vector<std::string>>> zones_read(const std::string& what,
                                                                                const std::string& path) {
    std::string out;
    const std::string script = top_dir() + "/tests/clients/zones_read.py";
    EXPECT_EQ(shell("/usr/bin/python3 " + shell_quoted(script) + " " + what + " " + shell_quoted(path) + " 2>&1", &out), 0)
        << out;
    std::vector<std::pair<std::string, std::vector<std::string>>> v;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        std::vector<std::string> values;
        for (std::string w; words >> w;) values.push_back(zone_word(w));
        v.emplace_back(key, values);
    }
    return v;
}

// A CSV file as Python's csv module reads it: the header, then the rows.
inline std::vector<std::vector<std::string>> csv_rows(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& line : zones_read("csv", path)) rows.push_back(line.second);
    return rows;
}

}  // namespace testing_support

#endif
