// The fast number text against the C library it stands in for: append_fixed6 against
// "%lf", append_int against "%d", parse_real against strtod and parse_int64 against
// strtoll. Random cases use a fixed seed; a failure prints the seed, the case and the value.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "text_reader.h"

#include "support/numbers.h"

using testing_support::printf_lf;

namespace {

// Each random test adds its own offset from 0 to 6, so the tests draw different sequences, and the
// failure messages print the sum that was actually used. Changing this value changes the random
// cases of all of them.
constexpr uint64_t kSeed = 20260501;

// The text before the number is seven characters long and is cut off again at 7. An append_fixed6
// that cleared or overwrote its target would therefore return the wrong tail here.
std::string fixed6(double v) {
    std::string s = "prefix:";
    append_fixed6(s, v);
    return s.substr(7);  // appends, never replaces
}

// Seventeen significant digits tell any two finite doubles apart, and the hexadecimal form shows
// the exact bits, so a failing value can be pasted back into a test.
std::string describe(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g (%a)", v, v);
    return buf;
}

double from_bits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// Values whose seventh decimal is a 5 followed by zeros in decimal, and their neighbours:
// the printed digits decide between rounding up and down.
std::vector<double> near_ties(std::mt19937_64& rng, int n) {
    std::vector<double> out;
    // The last six digits of a draw become the decimals and the rest the integer part, with a
    // literal 5 behind them: 1234567 gives "1.2345675". Integer parts stay below 100000.
    std::uniform_int_distribution<int64_t> units(0, 99999999999LL);
    for (int k = 0; k < n; ++k) {
        char text[64];
        const int64_t u = units(rng);
        std::snprintf(text, sizeof text, "%lld.%06lld5", static_cast<long long>(u / 1000000),
                      static_cast<long long>(u % 1000000));
        const double d = std::strtod(text, nullptr);
        // The decimal tie itself is seldom a double, so strtod lands a little above or below it.
        // The two neighbours put candidates on both sides, where the sixth decimal may round
        // differently.
        for (double x : {d, std::nextafter(d, 0.0), std::nextafter(d, INFINITY)}) {
            out.push_back(x);
            out.push_back(-x);
        }
    }
    return out;
}

}  // namespace

TEST(Fixed6, SpecialValues) {
    // Negative values too small to show still keep their sign, so -1e-7 prints as "-0.000000". At
    // the other end DBL_MAX needs 309 digits before the point, and the infinities and NaNs must
    // give the library's words.
    const double values[] = {0.0,
                             -0.0,
                             1e-7,
                             -1e-7,
                             4e-7,
                             -4e-7,
                             5e-7,
                             -5e-7,
                             4.9999999e-7,
                             5.0000001e-7,
                             0.0000005,
                             0.0000015,
                             0.0000025,
                             0.0078125,  // 2^-7: an exact tie at the sixth decimal
                             -0.0078125,
                             0.5,
                             1.0 / 3.0,
                             2.0 / 3.0,
                             0.1,
                             12345.678901234,
                             4000000.0,
                             -9999.9999,
                             1e15,
                             -1e15,
                             1e15 + 0.5,
                             9007199254740993.0,
                             1e22,
                             1e300,
                             -1e300,
                             DBL_MAX,
                             -DBL_MAX,
                             DBL_MIN,
                             -DBL_MIN,
                             DBL_TRUE_MIN,
                             -DBL_TRUE_MIN,
                             INFINITY,
                             -INFINITY,
                             NAN,
                             -NAN};
    for (double v : values) {
        EXPECT_EQ(fixed6(v), printf_lf(v)) << describe(v);
    }
}

TEST(Fixed6, DyadicTiesEveryScale) {
    // k / 2^n with n = 7..30 has more than six decimals and an exact binary value, so many
    // of these sit exactly on a rounding tie or a few ulps from one.
    std::mt19937_64 rng(kSeed);
    std::uniform_int_distribution<int64_t> odd(0, (1LL << 40) - 1);
    int checked = 0;
    // With n up to 6 the value has at most six decimals and prints without rounding. At n = 7 an
    // odd numerator gives exactly seven decimals ending in 5, as in 3/128 = 0.0234375, which is a
    // true tie.
    for (int n = 1; n <= 30; ++n) {
        for (int k = 0; k < 400; ++k) {
            const int64_t m = odd(rng) | 1;
            // The modulus is even, so the odd numerator stays odd and the fraction cannot be
            // reduced to a smaller n. It also keeps the value below 4096, and the numerator fits a
            // double exactly.
            const double v = std::ldexp(static_cast<double>(m % (1LL << (n + 12))), -n);
            for (double x : {v, -v, std::nextafter(v, 0.0), std::nextafter(v, INFINITY)}) {
                ASSERT_EQ(fixed6(x), printf_lf(x)) << "seed " << kSeed << " n " << n << " k " << k << " value " << describe(x);
                ++checked;
            }
        }
    }
    // The classic ties, one by one: 2^-7 ... 2^-20 and their odd multiples below 1.
    for (int n = 7; n <= 20; ++n) {
        for (int64_t m = 1; m < 64; m += 2) {
            const double x = std::ldexp(static_cast<double>(m), -n);
            ASSERT_EQ(fixed6(x), printf_lf(x)) << describe(x);
            ++checked;
        }
    }
    // The loops make 30 × 400 × 4 = 48000 and 14 × 32 = 448 comparisons. The bound catches an edit
    // that quietly empties most of them.
    EXPECT_GT(checked, 40000);
}

TEST(Fixed6, DecimalNearTies) {
    std::mt19937_64 rng(kSeed + 1);
    for (double x : near_ties(rng, 20000)) {
        ASSERT_EQ(fixed6(x), printf_lf(x)) << "seed " << kSeed + 1 << " value " << describe(x);
    }
}

TEST(Fixed6, RandomBitPatterns) {
    std::mt19937_64 rng(kSeed + 2);
    int checked = 0;
    // Skipped patterns do not advance the count, so an even-numbered case draws again until its
    // exponent lies within -30 to 30, that is, a magnitude from 2^-30 to just under 2^31.
    while (checked < 100000) {
        const uint64_t bits = rng();
        const double x = from_bits(bits);
        if (!std::isfinite(x)) continue;
        // Half the cases in the range rasters hold (below 1e9), the rest anywhere finite.
        const int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
        if ((checked % 2 == 0) && (exponent < -30 || exponent > 30)) continue;
        ASSERT_EQ(fixed6(x), printf_lf(x)) << "seed " << kSeed + 2 << " bits " << std::hex << bits << " value " << describe(x);
        ++checked;
    }
}

TEST(Fixed6, ValuesTheProgramWrites) {
    // Quotients of small integers, as the window values are (sums over areas).
    std::mt19937_64 rng(kSeed + 3);
    std::uniform_int_distribution<int> num(-2000000, 2000000);
    std::uniform_int_distribution<int> den(1, 100000);
    for (int k = 0; k < 100000; ++k) {
        // The cast comes before the division, which would otherwise drop the fraction.
        // Denominators start at 1, and the factor 0.001 on every third case brings in values down
        // to 1e-8, below the last printed decimal.
        const double x = static_cast<double>(num(rng)) / den(rng) * (k % 3 == 0 ? 0.001 : 1.0);
        ASSERT_EQ(fixed6(x), printf_lf(x)) << "seed " << kSeed + 3 << " k " << k << " value " << describe(x);
    }
}

TEST(AppendInt, MatchesPrintf) {
    std::mt19937_64 rng(kSeed + 4);
    // These sit where the number of digits changes and at the limits of int; INT_MIN has no
    // positive counterpart in int, so negating it first would overflow.
    std::vector<int> values = {0, 1, -1, 9, 10, 99, 100, 255, 256, -9999, INT_MAX, INT_MIN, INT_MIN + 1};
    for (int k = 0; k < 20000; ++k) values.push_back(static_cast<int>(rng()));
    for (int v : values) {
        std::string s = "x";
        append_int(s, v);
        ASSERT_EQ(s, "x" + std::to_string(v)) << "seed " << kSeed + 4;
    }
}

TEST(ParseReal, AgreesWithStrtodOnAcceptedForms) {
    std::mt19937_64 rng(kSeed + 5);
    // Underflow is accepted: "1e-400" must give zero and "-1e-400" negative zero.
    // "9007199254740993" is 2^53 + 1, halfway between two doubles, and tests the rounding to even.
    std::vector<std::string> words = {"0", "-0", "+0", "0.0", "1", "-1", "+1.5", ".5", "-.5", "5.", "1e5", "1E5",
                                      "1e+5", "1e-5", "2.5E-3", "0001.2500", "123456789012345678901234567890",
                                      "4.9e-324", "2.4703282292062327e-324", "1e-400", "-1e-400",
                                      "1.7976931348623157e308", "0x1p3", "0X1.8P1", "-0x10", "9007199254740993",
                                      "0.1000000000000000055511151231257827", "-9999.9999", "30.9", "12.500000"};
    char buf[64];
    for (int k = 0; k < 30000; ++k) {
        double x = from_bits(rng());
        if (!std::isfinite(x)) continue;
        const char* const formats[] = {"%.17g", "%lf", "%.3e", "%g", "%.0f", "%a"};
        std::snprintf(buf, sizeof buf, formats[k % 6], x);
        // Large values in "%lf" or "%.0f" do not fit the buffer; 1e300 alone takes 308 characters
        // in "%lf". A text that fills it may have been cut, so it is left out.
        if (std::strlen(buf) < sizeof buf - 1) words.push_back(buf);
    }
    for (const std::string& w : words) {
        errno = 0;
        char* end = nullptr;
        const double want = std::strtod(w.c_str(), &end);
        // Makes sure the library consumed the whole word, since otherwise its value would be that
        // of a prefix.
        ASSERT_EQ(end, w.c_str() + w.size()) << w;
        double got = 12345.0;
        ASSERT_TRUE(parse_real(w, got)) << "seed " << kSeed + 5 << " word " << w;
        // Comparing bytes tells -0 from +0, which == would treat as equal.
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
            << "seed " << kSeed + 5 << " word " << w << " got " << describe(got) << " want " << describe(want);
    }
}

TEST(ParseReal, RefusedWords) {
    // Stricter than strtod, which takes "nan" and "inf" and stops quietly after the valid start of
    // "1.5x" or "1e+". Overflow such as "1e400" is refused, although underflow is accepted above.
    const char* const words[] = {"", "nan", "NAN", "-nan", "inf", "-inf", "+Infinity", "1e400", "-1e309",
                                 "1.5x", "x1", "--1", "+-1", "-+1", "1e", "1e+", ".", "-", "+", "1..2",
                                 "1,5", "0x", "0x1p", "1 2", "e5", "0xZ"};
    for (const char* w : words) {
        double v = 7.0;
        EXPECT_FALSE(parse_real(w, v)) << "'" << w << "'";
    }
}

TEST(ParseInt64, AgreesWithStrtoll) {
    std::mt19937_64 rng(kSeed + 6);
    std::vector<std::string> words = {"0", "-0", "+0", "1", "-1", "+7", "007", "-0042", "255", "256", "-9999",
                                      "9223372036854775807", "-9223372036854775808", "2147483648"};
    for (int k = 0; k < 30000; ++k) {
        // A shift of 0 to 62 bits spreads the values over all lengths, from 19 digits down to one.
        const auto v = static_cast<long long>(rng()) >> (rng() % 63);
        // The plus goes before non-negative values alone, because "+-1" is one of the refused
        // words below.
        words.push_back((k % 5 == 0 && v >= 0 ? "+" : "") + std::to_string(v));
    }
    for (const std::string& w : words) {
        const long long want = std::strtoll(w.c_str(), nullptr, 10);
        int64_t got = 0;
        ASSERT_TRUE(parse_int64(w, got)) << "seed " << kSeed + 6 << " word " << w;
        ASSERT_EQ(got, want) << w;
    }
    // strtoll would skip the blank in " 1", read "0x10" as 0 and clamp the numbers one past either
    // limit; parse_int64 must return false for each of them.
    const char* const refused[] = {"", "+", "-", "++1", "+-1", "--1", "1.5", "1e3", "0x10", "12a", " 1",
                                   "9223372036854775808", "-9223372036854775809", "99999999999999999999"};
    for (const char* w : refused) {
        int64_t v = 0;
        EXPECT_FALSE(parse_int64(w, v)) << "'" << w << "'";
    }
}
