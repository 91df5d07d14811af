// Exact sliding sums in fixed point, and the certificates that tell when such a sum settles
// what the plain double loop would have given.
//
// A window pass that slides must add the entering values and take away the leaving ones;
// in doubles that drifts. Here every value becomes a 64-bit integer in units of 2^-K (exact
// when all values are multiples of 2^-K, else rounded to the nearest unit or truncated), so
// sliding sums are exact integers. The plain loop's double sum of n non-negative values lies
// within γ(n−1) of the real sum (γ(k) = k·u / (1 − k·u), u = 2^-53), and the real sum within
// n/2 units (rounded) or n units (truncated) of the integer one, which gives an interval
// holding the plain loop's double. Where every double of the interval gives the same stored
// result, the result is certain; elsewhere the caller sums the window the plain way.
//
// Every pass takes its scale from the one family below (Scale, chosen for the room its
// sums need); the certificates of truncated lanes (dissection density) follow, those of
// rounded lanes sit with the river-length passes, which alone use them.
#ifndef TALVEX_FIXED_SUM_H
#define TALVEX_FIXED_SUM_H

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace fixed {

using i128 = __int128;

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
        // x = m · 2^(e − 1075) with m the significand (the hidden bit included).
        uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        const int e = static_cast<int>((bits >> 52) & 0x7ff);
        uint64_t m = bits & ((uint64_t{1} << 52) - 1);
        if (e != 0) m |= uint64_t{1} << 52;
        const int lsb = (e == 0 ? -1074 : e - 1075) + __builtin_ctzll(m);
        if (lsb < min_lsb) min_lsb = lsb;
    }
    void merge(const Stats& o) {
        ok = ok && o.ok;
        if (o.max > max) max = o.max;
        if (o.min_lsb < min_lsb) min_lsb = o.min_lsb;
    }
};

// A scale: every value as an integer number of units 2^-K in a 64-bit lane. One family
// serves every pass: a pass says what room its sums need and gets the coarsest unit that
// holds every value exactly, else the finest unit that leaves that room.
struct Scale {
    bool usable = false;  // false: every window is summed the plain way
    bool exact = false;   // every value the scale holds is an integer in units of 2^-K
    int K = 0;
    double up = 1.0;      // 2^K
    double down = 1.0;    // 2^-K, the unit
    double max = 0.0;     // the largest value the scale holds
};

// What a pass's sums need of their scale.
struct Room {
    int sum_bits;    // every sum of at most max_terms values stays below 2^sum_bits units
    int max_k;       // |K| at most this: beyond, the pass's bounds would leave the normal doubles
    double max_sum;  // every such sum, as a real, stays below this
};

// The scale for sums of at most max_terms values in [0, st.max] (at least one term is
// assumed). Values st does not describe (negative, not finite, above st.max, finer than
// st.min_lsb) are the caller's to keep out: fits tells them.
Scale choose_scale(const Stats& st, double max_terms, const Room& room);

inline bool fits(double x, const Scale& sc) {
    if (x == 0.0) return true;
    if (!(x > 0.0 && x <= sc.max)) return false;
    if (!sc.exact) return true;
    const double v = x * sc.up;
    return static_cast<double>(static_cast<int64_t>(v)) == v;
}

// x · 2^K rounded to the nearest integer (halves up), from the bits of x ≥ 0: exact when x
// is a multiple of 2^-K. In 128 bits, room for any K a finite sum allows.
inline i128 nearest_units(double x, int K) {
    if (x == 0.0) return 0;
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
    const int sh = e + K;
    if (sh >= 0) return static_cast<i128>(m) << sh;
    if (sh <= -64) return 0;  // below half a unit
    const int r = -sh;
    return static_cast<i128>((static_cast<unsigned __int128>(m) + (static_cast<unsigned __int128>(1) << (r - 1))) >> r);
}

// A value the scale holds, in its lane: rounded to the nearest unit (off by at most half a
// unit, exact when sc.exact), or truncated (off by less than a unit, below the value).
inline int64_t to_fixed_nearest(double x, const Scale& sc) {
    if (x == 0.0 || !sc.usable) return 0;
    return static_cast<int64_t>(nearest_units(x, sc.K));
}
inline int64_t to_fixed_truncated(double x, const Scale& sc) { return static_cast<int64_t>(x * sc.up); }

// v rounded down and up to doubles.
double round_down(long double v);
double round_up(long double v);

// The smallest double sum whose stored byte (tenths of sum / A) is at least b.
double byte_threshold(double A, int b);

// γ(n−1) of n terms, rounded up.
inline long double gamma_of(long double n) {
    if (n <= 1) return 0.0L;
    const long double g = (n - 1) * 0x1p-53L;
    return g / (1 - g) * (1 + 0x1p-50L);
}

// Same "%lf" text for every double of [a, b] (0 ≤ a ≤ b).
inline bool same_fixed6(double a, double b) {
    if (a == b) return true;
    const double ma = a * 1e6;
    const double mb = b * 1e6;
    if (!(mb < 0x1p50) || !(ma >= 0.0)) return false;
    // Below 2^50 the products have rounding errors under mb · 2^-53, and k ± 0.5 and the
    // differences below are exact: twice that error keeps the exact products of a and b
    // strictly inside (k − 0.5, k + 0.5), whose every value rounds to k millionths.
    const double k = static_cast<double>(static_cast<int64_t>(ma + 0.5));  // floor, ma ≥ 0
    const double eps = mb * 0x1p-52;
    return ma - (k - 0.5) > eps && (k + 0.5) - mb > eps;
}

// ---- Certificates of truncated lanes --------------------------------------------------
//
// Every value trunc(x · 2^K) in a scale that leaves kTruncatedRoom: a sum T of m such values
// lies in [X − m, X] units of the real sum X (exactly X when sc.exact). Coarser units than
// rounding to the nearest widen the interval by m units, which for window sums is of the
// order of the γ term: a window is still nearly always certain.
constexpr Room kTruncatedRoom{62, 960, std::numeric_limits<double>::infinity()};

// Doubles lo ≤ hi holding the plain loop's quotient fl(D / A) of its sum D of at most n_max
// non-negative terms whose fixed sum is T.
struct QuotientFactors {
    double e = 0.0;   // units the truncations may have lost
    double lo = 0.0;  // 2^-K · (1 − γ) / A, less the roundings of the bound, rounded down
    double hi = 0.0;  // 2^-K · (1 + γ) / A, more the roundings of the bound, rounded up
};
QuotientFactors quotient_factors(const Scale& sc, double n_max, double A);
inline void quotient_bounds(int64_t T, const QuotientFactors& q, double& lo, double& hi) {
    const double t = static_cast<double>(T);
    lo = t * q.lo;
    hi = (t + q.e) * q.hi;
}
// When T alone tells the plain loop's double (exact values, every partial sum below 2^53
// units), and that double.
inline bool sum_is_exact(int64_t T, const Scale& sc) { return sc.exact && T < (int64_t{1} << 53); }
inline double exact_sum(int64_t T, const Scale& sc) { return static_cast<double>(T) * sc.down; }

// The same tenths value for every double of [a, b] (0 ≤ a ≤ b), tested in doubles.
inline bool same_tenths(double a, double b) {
    const double hi = b * 10 * (1 + 0x1p-50);
    if (!(hi < 0x1p62)) return false;
    return static_cast<int64_t>(a * 10 * (1 - 0x1p-50)) == static_cast<int64_t>(hi);
}

// Byte zones of fixed sums T of at most n_max terms: T ≥ H[b] makes the byte at least b,
// T < L[b] makes it below b.
struct ByteZones {
    int64_t H[256];
    int64_t L[256];
    double q_scale = 0.0;  // T · q_scale ≈ tenths
};
ByteZones byte_zones(double A, const Scale& sc, double n_max);

inline int tentative_byte(int64_t T, const ByteZones& z) {
    const double q = static_cast<double>(T) * z.q_scale;
    if (q >= 254.0) return 254;
    return q > 0.0 ? static_cast<int>(q) : 0;
}
inline bool byte_certain(int64_t T, int b, const ByteZones& z) { return T >= z.H[b] && T < z.L[b + 1]; }

}  // namespace fixed

#endif
