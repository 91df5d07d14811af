// Test helper: a reader of CSV tables (RFC 4180) written apart from the programs that write
// them, the batch tool's tables among them.
#ifndef TALVEX_TESTS_SUPPORT_CSV_H
#define TALVEX_TESTS_SUPPORT_CSV_H

#include <string>
#include <vector>

namespace testing_support {

// The records of `text`, each its fields: fields split at commas, records at CRLF (or LF);
// a quoted field holds commas, line ends and doubled quotes.
std::vector<std::vector<std::string>> parse_csv(const std::string& text);

}  // namespace testing_support

#endif
