// Test helpers for numbers in texts, read and written by the C library apart from the
// program: "%lf" as printf writes it, words read by strtod, the cells of an ESRI grid, a
// figure of a JSON text, and doubles compared bit for bit.
#ifndef TALVEX_TESTS_SUPPORT_NUMBERS_H
#define TALVEX_TESTS_SUPPORT_NUMBERS_H

#include <string>
#include <vector>

namespace testing_support {

// The "%lf" text of v, whole however long.
std::string printf_lf(double v);

// Each word read by strtod.
std::vector<double> numbers(const std::vector<std::string>& words);

// The cells of an ESRI ASCII grid the program wrote (six header lines, then the cells).
std::vector<double> grid_cells(const std::string& text);

bool same_bits(double a, double b);

// The number after "key": in a JSON text (a figure of PREFIX_summary.json); NaN when absent.
double json_number(const std::string& json, const std::string& key);

}  // namespace testing_support

#endif
