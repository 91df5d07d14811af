// Truncation of exact products by 10, 254 and 255, and the byte saturation of tenths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "exact.h"
#include "river_kernels.h"

namespace {

// The doubles nearest these decimals lie just below or just above them.
struct TenthsCase {
    const char* text;
    int64_t tenths;
};

}  // namespace

TEST(ExactProducts, TenthsOfTheDoubleNearestADecimal) {
    const std::vector<TenthsCase> cases = {
        {"2.3", 22},  {"0.7", 6},    {"25.4", 253}, {"0.3", 2},    {"0.6", 5},   {"8.2", 81},
        {"14.1", 140}, {"19.9", 198}, {"0.1", 1},   {"0.2", 2},    {"1.1", 11},  {"4.35", 43},
        {"12.3", 123}, {"6.9", 69},   {"25.5", 255}, {"0", 0},     {"100", 1000},
    };
    for (const TenthsCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tenths(std::strtod(c.text, nullptr)), c.tenths);
    }
    // The rounded double product would say otherwise.
    EXPECT_EQ(static_cast<int>(2.3 * 10), 23);
}

TEST(ExactProducts, TenthsByteSaturatesAt254) {
    const std::vector<TenthsCase> cases = {
        {"0", 0}, {"25.39", 253}, {"25.4", 253}, {"25.45", 254}, {"25.49", 254},
        {"25.5", 254}, {"25.6", 254}, {"26", 254}, {"100", 254}, {"1e9", 254},
    };
    for (const TenthsCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(static_cast<int>(tenths_byte(std::strtod(c.text, nullptr))), c.tenths);
    }
}

TEST(ExactProducts, ProductsBy254And255) {
    // 1/3 × 255 is just below 85; the rounded double product is 85.0.
    EXPECT_EQ(trunc_product(1.0 / 3, 255), 84);
    EXPECT_EQ(trunc_product(2.0 / 3, 255), 169);
    EXPECT_EQ(trunc_product(3.0 / 5, 255), 152);
    EXPECT_EQ(trunc_product(1.0, 255), 255);
    EXPECT_EQ(trunc_product(1.0, 254), 254);
    EXPECT_EQ(trunc_product(0.5, 254), 127);
    // 0.3 / 12.7 × 254 is just below 6 as exact product of the rounded quotient.
    EXPECT_EQ(river_byte(0.3, 12.7), 5);
    EXPECT_EQ(river_byte(0.5, 25.4), 4);
    EXPECT_EQ(river_byte(12.7, 12.7), 254);
    EXPECT_EQ(river_byte(3.0, 0.0), 0);
}
