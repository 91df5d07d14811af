// Exact sliding sums in fixed point, and the certificate that tells when such a sum settles
// what the plain double loop would have given.
//
// A window pass that slides must add the entering values and take away the leaving ones;
// in doubles that drifts. Here every value becomes a 128-bit integer x · 2^K (exact when all
// values are multiples of 2^-K, else rounded to the nearest unit), so sliding sums are exact
// integers. The plain loop's double sum of n non-negative values lies within γ(n−1) of the
// real sum (γ(k) = k·u / (1 − k·u), u = 2^-53), and the real sum within n/2 units of the
// integer one, which gives an interval holding the plain loop's double. Where every double of
// the interval gives the same stored result, the result is certain; elsewhere the caller sums
// the window the plain way.
#ifndef TALVEX_FIXED_SUM_H
#define TALVEX_FIXED_SUM_H

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace fixed {

using i128 = __int128;
constexpr i128 kCap = static_cast<i128>(1) << 125;  // above every window sum
constexpr i128 k2p53 = static_cast<i128>(1) << 53;

// What the choice of the scale needs to know of the values.
struct Stats {
    double max = 0.0;
    int min_lsb = INT_MAX;  // exponent of the lowest set bit over the non-zero values
    bool ok = true;         // all finite and non-negative
    void account(double x) {
        if (x == 0.0) return;
        if (!(x > 0.0) || !std::isfinite(x)) {
            ok = false;
            return;
        }
        if (x > max) max = x;
        int e = 0;
        const double f = std::frexp(x, &e);  // x = f · 2^e, f in [0.5, 1)
        const uint64_t m = static_cast<uint64_t>(std::ldexp(f, 53));
        const int lsb = e - 53 + __builtin_ctzll(m);
        if (lsb < min_lsb) min_lsb = lsb;
    }
    void merge(const Stats& o) {
        ok = ok && o.ok;
        if (o.max > max) max = o.max;
        if (o.min_lsb < min_lsb) min_lsb = o.min_lsb;
    }
};

struct Scale {
    bool usable = false;  // false: every window is summed the plain way
    bool exact = false;   // every value is an integer in units of 2^-K
    int K = 0;
    int shift = 0;        // every window sum >> shift fits in 62 bits
};

// The scale for sums of at most max_terms values described by st.
Scale choose_scale(const Stats& st, double max_terms);

// x · 2^K rounded to the nearest integer (exact when sc.exact), from the bits of x ≥ 0.
inline i128 to_fixed(double x, const Scale& sc) {
    if (x == 0.0 || !sc.usable) return 0;
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    int e = biased - 1075;  // x = m · 2^e
    if (biased == 0) {
        e = -1074;
    } else {
        m |= uint64_t{1} << 52;
    }
    const int sh = e + sc.K;
    if (sh >= 0) return static_cast<i128>(m) << sh;
    if (sh <= -64) return 0;  // below half a unit
    const int r = -sh;
    return static_cast<i128>((static_cast<unsigned __int128>(m) + (static_cast<unsigned __int128>(1) << (r - 1))) >> r);
}

// γ(n−1) of n terms, rounded up.
inline long double gamma_of(long double n) {
    if (n <= 1) return 0.0L;
    const long double g = (n - 1) * 0x1p-53L;
    return g / (1 - g) * (1 + 0x1p-50L);
}

// When the fixed sum S alone tells the plain loop's double: all values are exact and every
// partial sum of the loop is an integer below 2^53 units, hence a double.
inline bool sum_is_exact(i128 S, const Scale& sc) { return sc.exact && S < k2p53; }
inline double exact_sum(i128 S, const Scale& sc) {
    return std::ldexp(static_cast<double>(static_cast<int64_t>(S)), -sc.K);
}

// Doubles lo ≤ hi holding the plain loop's sum of n non-negative terms whose fixed sum is S.
void sum_bounds(i128 S, const Scale& sc, long double n, double& lo, double& hi);

// Same "%lf" text for every double of [a, b] (0 ≤ a ≤ b).
bool same_fixed6(double a, double b);

// Fixed-sum zones of the stored bytes of sum / A: S ≥ H[b] makes the byte at least b,
// S < L[b] makes it below b; a window whose S passes both tests of its tentative byte b
// (S ≥ H[b], S < L[b + 1]) has that byte for certain. n_max bounds the terms of a sum.
struct ByteZones {
    i128 H[256];
    i128 L[256];
    double q_scale = 0.0;  // (S >> shift) · q_scale ≈ tenths
};
ByteZones byte_zones(double A, const Scale& sc, double n_max);

inline int tentative_byte(i128 S, const Scale& sc, const ByteZones& z) {
    const double q = static_cast<double>(static_cast<int64_t>(S >> sc.shift)) * z.q_scale;
    return q >= 254.0 ? 254 : static_cast<int>(q);
}
inline bool byte_certain(i128 S, int b, const ByteZones& z) { return S >= z.H[b] && S < z.L[b + 1]; }

}  // namespace fixed

#endif
