// The certificates of the fixed-point sums against what they certify: whenever a test says
// "certain", the plain double loop, its "%lf" text or its stored byte must be what it says.
// Random cases print their seed.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "exact.h"
#include "fixed_sum.h"

#include "support/numbers.h"

using testing_support::printf_lf;

namespace {

// A double near a millionth boundary (or a tenth), of many magnitudes, nudged by a few ulps.
double near_boundary(std::mt19937_64& rng, double step) {
    const int e = static_cast<int>(rng() % 40) - 10;
    const double k = std::floor(std::ldexp(static_cast<double>(rng() % 1000000), e));
    double v = (k + 0.5 * static_cast<double>(rng() % 3)) * step;
    const int nudge = static_cast<int>(rng() % 9) - 4;
    for (int i = 0; i < std::abs(nudge); ++i) v = std::nextafter(v, nudge < 0 ? 0.0 : INFINITY);
    return v < 0 ? 0.0 : v;
}

}  // namespace

TEST(FixedSum, SameTextOnlyWhenTheTextsAreTheSame) {
    const uint64_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    int certain = 0;
    for (int i = 0; i < 200000; ++i) {
        const double a = near_boundary(rng, 1e-6);
        double b = a;
        const int up = static_cast<int>(rng() % 64);
        for (int k = 0; k < up; ++k) b = std::nextafter(b, INFINITY);
        if (!fixed::same_fixed6(a, b)) continue;
        ++certain;
        ASSERT_EQ(printf_lf(a), printf_lf(b)) << std::hexfloat << a << " " << b;
        const double mid = a + (b - a) * 0.5;
        ASSERT_EQ(printf_lf(a), printf_lf(mid)) << std::hexfloat << a << " " << mid;
    }
    EXPECT_GT(certain, 1000);
    // Exact ties (2^-7 = 0.0078125 is 7812.5 millionths) are never certain against a
    // neighbour, whatever way the text rounds them.
    EXPECT_FALSE(fixed::same_fixed6(0.0078125, std::nextafter(0.0078125, 1.0)));
    EXPECT_FALSE(fixed::same_fixed6(std::nextafter(0.0078125, 0.0), 0.0078125));
    // Large values are certain when far from a boundary.
    EXPECT_TRUE(fixed::same_fixed6(123456.2500001, std::nextafter(123456.2500001, INFINITY)));
}

TEST(FixedSum, SameTenthsOnlyWhenTheTenthsAreTheSame) {
    const uint64_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    for (int i = 0; i < 200000; ++i) {
        const double a = near_boundary(rng, 0.1);
        double b = a;
        const int up = static_cast<int>(rng() % 8);
        for (int k = 0; k < up; ++k) b = std::nextafter(b, INFINITY);
        if (fixed::same_tenths(a, b)) {
            ASSERT_EQ(tenths(a), tenths(b)) << std::hexfloat << a << " " << b;
        }
    }
    const double x = 2.3;  // the double nearest 2.3 lies below it: 22 tenths
    EXPECT_FALSE(fixed::same_tenths(x, std::nextafter(x, 3.0)));
}

// Random windows of terms: the quotient bounds hold the plain loop's quotient, and a byte
// the zones call certain is the plain loop's byte.
TEST(FixedSum, SixtyFourBitBoundsHoldThePlainLoop) {
    const uint64_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 40; ++round) {
        const int n_max = 1 + static_cast<int>(rng() % 3000);
        const bool dyadic = round % 4 == 0;
        const double scale = std::ldexp(1.0, static_cast<int>(rng() % 30) - 10);
        const double A = (1 + static_cast<double>(rng() % 1000)) * 0.37;
        std::vector<double> pool(256);
        fixed::Stats st;
        for (double& v : pool) {
            v = dyadic ? std::ldexp(static_cast<double>(rng() % 4096), -6) * scale
                       : static_cast<double>(rng() % 1000000) * 1e-4 * scale;
            st.account(v);
        }
        const fixed::Scale sc = fixed::choose_scale(st, n_max + 10.0, fixed::kTruncatedRoom);
        ASSERT_TRUE(sc.usable);
        const fixed::QuotientFactors q = fixed::quotient_factors(sc, n_max, A);
        const fixed::ByteZones z = fixed::byte_zones(A, sc, n_max);
        for (int w = 0; w < 300; ++w) {
            const int m = 1 + static_cast<int>(rng() % n_max);
            double D = 0.0;
            int64_t T = 0;
            for (int k = 0; k < m; ++k) {
                const double v = pool[rng() % pool.size()];
                ASSERT_TRUE(fixed::fits(v, sc));
                D += v;
                T += fixed::to_fixed_truncated(v, sc);
            }
            const double v = D / A;
            if (fixed::sum_is_exact(T, sc)) {
                ASSERT_EQ(fixed::exact_sum(T, sc), D);
            }
            double lo = 0.0;
            double hi = 0.0;
            fixed::quotient_bounds(T, q, lo, hi);
            ASSERT_LE(lo, v) << "round " << round << " window " << w;
            ASSERT_GE(hi, v) << "round " << round << " window " << w;
            const int b = fixed::tentative_byte(T, z);
            if (fixed::byte_certain(T, b, z)) {
                ASSERT_EQ(b, tenths_byte(v)) << "round " << round << " window " << w;
            }
        }
    }
}

// Lengths so large that a window's sum passes every double had no scale check: the bound's
// exponent overflowed an int (UBSan). Such sums are now summed the plain way, whatever room
// the sums ask for, and so are sums beyond the reals a room allows.
TEST(FixedSum, SumsBeyondEveryDoubleHaveNoScale) {
    fixed::Stats st;
    st.account(1e300);
    const fixed::Room wide{124, INT_MAX, INFINITY};
    for (const fixed::Room& room : {fixed::kTruncatedRoom, wide}) {
        EXPECT_FALSE(fixed::choose_scale(st, 1e10, room).usable);
        EXPECT_TRUE(fixed::choose_scale(st, 2.0, room).usable);
    }
    EXPECT_FALSE(fixed::choose_scale(st, 2.0, fixed::Room{61, 900, 0x1p937}).usable);
}
