// Test helper: the zones command's table and GeoPackage as the real clients read them
// (tests/clients/zones_read.py: Python's csv module, OGR), each line a key and its words.
#ifndef TALVEX_TESTS_SUPPORT_ZONE_FILES_H
#define TALVEX_TESTS_SUPPORT_ZONE_FILES_H

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// A word of zones_read.py: "=" and the text percent-encoded, or <null>.
std::string zone_word(const std::string& w);

// zones_read.py's lines for `what` (csv, gpkg) of the file `path`: the key, then the words.
std::vector<std::pair<std::string, std::vector<std::string>>> zones_read(const std::string& what, const std::string& path);

// A CSV file as Python's csv module reads it: the header, then the rows.
std::vector<std::vector<std::string>> csv_rows(const std::string& path);

}  // namespace testing_support

#endif
