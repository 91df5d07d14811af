// Test helpers for numbers in texts, read and written by the C library.
#include "support/numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace testing_support {

// Converts between doubles and text with the C library's own routines, picks numbers out of grid
// and JSON texts, and compares values by their bytes.
std::string printf_lf(double v) {
    // The longest finite value, -DBL_MAX, takes 317 characters: sign, 309 digits, point and six
    // decimals.
    char buf[400];
    const int n = std::snprintf(buf, sizeof buf, "%lf", v);
    return std::string(buf, static_cast<std::size_t>(n));
}

std::vector<double> numbers(const std::vector<std::string>& words) {
    std::vector<double> v;
    for (const std::string& w : words) v.push_back(std::strtod(w.c_str(), nullptr));
    return v;
}

std::vector<double> grid_cells(const std::string& text) {
    std::istringstream in(text);
    std::string w;
    // Six name and value pairs make the twelve header words.
    for (int k = 0; k < 12; ++k) in >> w;
    std::vector<double> v;
    while (in >> w) v.push_back(std::strtod(w.c_str(), nullptr));
    return v;
}

// Equal NaN patterns match here, while 0.0 and -0.0 differ.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

double json_number(const std::string& json, const std::string& key) {
    const std::string k = "\"" + key + "\": ";
    const std::size_t p = json.find(k);
    return p == std::string::npos ? std::nan("") : std::strtod(json.c_str() + p + k.size(), nullptr);
}

}  // namespace testing_support
