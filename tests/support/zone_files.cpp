// Test helper: the zones command's files read back by tests/clients/zones_read.py.
#include "support/zone_files.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/repo_files.h"
#include "support/shell.h"

namespace testing_support {

// Runs a Python script through the shell and splits each line it prints into a key and decoded
// words, of which csv_rows keeps the words alone, in line order.
std::string zone_word(const std::string& w) {
    if (w == "<null>" || w.empty() || w[0] != '=') return w;
    std::string s;
    for (std::size_t k = 1; k < w.size(); ++k) {
        // Needs two characters after the "%", else it is kept as text. In "=a%20b", k = 2 reads
        // "20" as a space and moves to 4, so the loop goes on at "b".
        if (w[k] == '%' && k + 2 < w.size()) {
            s += static_cast<char>(std::stoi(w.substr(k + 1, 2), nullptr, 16));
            k += 2;
        } else {
            s += w[k];
        }
    }
    return s;
}

std::vector<std::pair<std::string, std::vector<std::string>>> zones_read(const std::string& what, const std::string& path) {
    std::string out;
    const std::string script = top_dir() + "/tests/clients/zones_read.py";
    // Standard error joins the output so that a failure shows the script's message; the lines are
    // still parsed afterwards.
    EXPECT_EQ(shell("/usr/bin/python3 " + shell_quoted(script) + " " + what + " " + shell_quoted(path) + " 2>&1", &out), 0)
        << out;
    std::vector<std::pair<std::string, std::vector<std::string>>> v;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        std::vector<std::string> values;
        // Decoded only after the split, so an encoded space stays inside its word.
        for (std::string w; words >> w;) values.push_back(zone_word(w));
        v.emplace_back(key, values);
    }
    return v;
}

std::vector<std::vector<std::string>> csv_rows(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& line : zones_read("csv", path)) rows.push_back(line.second);
    return rows;
}

}  // namespace testing_support
