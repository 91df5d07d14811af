// Exact sums in wide integers (wide_sum.h) against the correctly rounded sum of the same
// values by Shewchuk's partials: random values over narrow and wide ranges of exponents,
// subnormals, ties, carries across limbs, any order and any split into parts; and the
// values a scale refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "wide_sum.h"

#include "support/correct_sum.h"
#include "support/numbers.h"

namespace {

using testing_support::same_bits;

// The scale is later made from these statistics, so the vector given here has to be the one that
// is summed. An empty vector leaves the Stats as constructed.
fixed::Stats stats_of(const std::vector<double>& v) {
    fixed::Stats st;
    for (const double x : v) st.account(x);
    return st;
}

// Starts from sc.limbs zero limbs and adds with one scale throughout. Two results can be merged or
// compared limb by limb only if they were built with the same scale.
std::vector<uint64_t> sum_of(const std::vector<double>& v, const wide::Scale& sc) {
    std::vector<uint64_t> s(static_cast<std::size_t>(sc.limbs), 0);
    for (const double x : v) EXPECT_TRUE(wide::add(s.data(), x, sc)) << x;
    return s;
}

struct Range {
    const char* name;
    int lo_exp;  // values m · 2^e with e in [lo_exp, hi_exp]
    int hi_exp;
    int bits;    // significant bits of m (1 to 53)
};

TEST(WideSum, RandomValuesSumAsTheCorrectlyRoundedSum) {
    const Range ranges[] = {
        {"river lengths", -4, 6, 53},  {"one binade", 3, 3, 53},      {"wide", -60, 60, 53},
        {"short significands", -8, 8, 3}, {"subnormals", -1074, -1000, 53}, {"huge", 900, 970, 53},
        {"everything", -1074, 1000, 53},
    };
    for (const Range& r : ranges) {
        for (uint32_t seed = 1; seed <= 30; ++seed) {
            SCOPED_TRACE(testing::Message() << r.name << ", seed " << seed);
            std::mt19937_64 rng(seed);
            const int n = 1 + static_cast<int>(rng() % 400);
            std::vector<double> v;
            for (int k = 0; k < n; ++k) {
                // The shift keeps the top r.bits bits of the draw and the OR sets the highest of
                // them, so m has exactly r.bits bits: with 3 bits it runs from 4 to 7.
                const uint64_t m = (rng() >> (64 - r.bits)) | (uint64_t{1} << (r.bits - 1));
                const int e = r.lo_exp + static_cast<int>(rng() % static_cast<uint64_t>(r.hi_exp - r.lo_exp + 1));
                // Subtracting bits - 1 puts the value in [2^e, 2^(e+1)): m = 5 with 3 bits and e =
                // 0 gives 5/4 = 1.25. Near e = -1074 ldexp rounds away what lies below the
                // smallest subnormal. Each seventh value, from k = 3 on, is zero.
                v.push_back(k % 7 == 3 ? 0.0 : std::ldexp(static_cast<double>(m), e - (r.bits - 1)));
            }
            const wide::Scale sc = wide::scale_for(stats_of(v), static_cast<double>(n));
            ASSERT_TRUE(sc.ok);
            const std::vector<uint64_t> s = sum_of(v, sc);
            const double expected = correct_sum(v);
            EXPECT_TRUE(same_bits(wide::to_double(s.data(), sc), expected))
                << wide::to_double(s.data(), sc) << " against " << expected;
            // Another order, and parts merged: the same integer.
            std::vector<double> w = v;
            std::shuffle(w.begin(), w.end(), rng);
            // The cut may be 0 or w.size(); one part is then empty and its sum is plain zero
            // limbs.
            const std::size_t cut = static_cast<std::size_t>(rng() % (w.size() + 1));
            const std::vector<uint64_t> a = sum_of(std::vector<double>(w.begin(), w.begin() + cut), sc);
            std::vector<uint64_t> b = sum_of(std::vector<double>(w.begin() + cut, w.end()), sc);
            wide::add_sum(b.data(), a.data(), sc.limbs);
            // Limbs are compared, not doubles, because rounding to a double would hide a
            // difference in the low bits.
            EXPECT_EQ(b, s);
        }
    }
}

TEST(WideSum, TiesGoToEvenAndAnyBitBelowBreaksThem) {
    struct Case {
        const char* name;
        std::vector<double> v;
        double expected;
    };
    const double u = std::ldexp(1.0, -53);  // half an ulp of 1
    // Doubles just above 1 are 2u apart, so 1 + u lies halfway between 1 and 1 + 2u, and the even
    // significand is that of 1. Starting from 1 + 2u, whose last bit is odd, the same half goes up
    // to 1 + 4u.
    const Case cases[] = {
        {"1 + half an ulp: a tie, down to even", {1.0, u}, 1.0},
        {"1 + 1 ulp + half: a tie, up to even", {1.0 + 2 * u, u}, 1.0 + 4 * u},
        {"1 + 2 ulp + half: a tie, down to even", {1.0 + 4 * u, u}, 1.0 + 4 * u},
        {"1 + half an ulp + a bit below: up", {1.0, u, std::ldexp(1.0, -120)}, 1.0 + 2 * u},
        {"1 + just under half an ulp: down", {1.0, u - std::ldexp(1.0, -106)}, 1.0},
        {"many halves make whole ulps", std::vector<double>(8, u), 4 * 2 * u},
        {"nothing", {}, 0.0},
        {"zeros", {0.0, 0.0}, 0.0},
        {"the smallest subnormal twice", {std::ldexp(1.0, -1074), std::ldexp(1.0, -1074)}, std::ldexp(1.0, -1073)},
        {"a huge value and a small one, limbs apart", {0x1.fffffffffffffp+1000, 1.0}, 0x1.fffffffffffffp+1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty case has no values, so the count given to the scale is raised to 1.
        const wide::Scale sc = wide::scale_for(stats_of(c.v), std::max<double>(1, static_cast<double>(c.v.size())));
        ASSERT_TRUE(sc.ok);
        const std::vector<uint64_t> s = sum_of(c.v, sc);
        EXPECT_TRUE(same_bits(wide::to_double(s.data(), sc), c.expected)) << wide::to_double(s.data(), sc);
        // The reference is held to the same written value, since the random test relies on it
        // alone.
        EXPECT_TRUE(same_bits(correct_sum(c.v), c.expected)) << "the reference itself";
    }
}

TEST(WideSum, CarriesRunAcrossEveryLimb) {
    // Values of one unit and of 2^64 − 1 units, so that the low limb wraps again and again
    // and the carry climbs into the limbs above.
    const double unit = std::ldexp(1.0, -30);
    std::vector<double> v = {unit};
    // Each of these is (2^53 - 1) · 2^11 = 2^64 - 2048 units, so 300 of them need 73 bits and pass
    // out of a 64-bit limb.
    for (int k = 0; k < 300; ++k) v.push_back(std::ldexp(static_cast<double>((uint64_t{1} << 53) - 1), 11 - 30));
    for (int k = 0; k < 300; ++k) v.push_back(unit);
    const wide::Scale sc = wide::scale_for(stats_of(v), static_cast<double>(v.size()));
    ASSERT_GE(sc.limbs, 2);
    const std::vector<uint64_t> s = sum_of(v, sc);
    EXPECT_TRUE(same_bits(wide::to_double(s.data(), sc), correct_sum(v)));
}

TEST(WideSum, TheScaleRefusesWhatItWasNotMadeFor) {
    const std::vector<double> v = {0.5, 3.25, 10.0};
    const wide::Scale sc = wide::scale_for(stats_of(v), 3);
    ASSERT_TRUE(sc.ok);
    // 3.25 is 13/4 and needs two binary places, the most among the three values.
    EXPECT_EQ(sc.K, 2);
    std::vector<uint64_t> s(static_cast<std::size_t>(sc.limbs), 0);
    ASSERT_TRUE(wide::add(s.data(), 0.75, sc));
    const std::vector<uint64_t> before = s;
    // In turn: a negative value, one that needs three binary places, one above the largest value
    // accounted for (10), and two that are not finite.
    for (const double x : {-1.0, 0.125, 10.5, static_cast<double>(INFINITY), std::nan("")}) {
        SCOPED_TRACE(x);
        EXPECT_FALSE(wide::add(s.data(), x, sc));
        // A refused value must leave the limbs as they were, with no part of it added.
        EXPECT_EQ(s, before);
    }
    EXPECT_TRUE(wide::add(s.data(), 0.0, sc));
    EXPECT_EQ(s, before);

    fixed::Stats bad;
    bad.account(-2.0);
    EXPECT_FALSE(wide::scale_for(bad, 1).ok);
    fixed::Stats huge;
    huge.account(1e308);
    // 1e308 times 1e10 is far above the largest double, about 1.8e308, though the value alone is
    // finite.
    EXPECT_FALSE(wide::scale_for(huge, 1e10).ok) << "sums that pass every double";
    EXPECT_TRUE(wide::scale_for(fixed::Stats{}, 1e6).ok) << "no values but zeros";
}

}  // namespace
