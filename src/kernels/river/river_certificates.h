// The certificates of the river-length passes: the room their fixed-point sums take in the
// scale family, the doubles a fixed sum of rounded values puts around the plain loop's sum
// (Interval), the truncation an interval of values settles (Truncation: image bytes,
// tenths), the grid on which block sums are exact, and what a pass derives of all these
// from pass 1's summary (RiverBounds). Lengths in metres, ratios as the plain loops give
// them (a flat window has 1.0).
#ifndef TALVEX_RIVER_CERTIFICATES_H
#define TALVEX_RIVER_CERTIFICATES_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "distance.h"
#include "fixed_sum.h"

namespace river {

// Every sum below 2^61 units (room for the sliding updates), and no scale where 2^-K or the
// sums would leave the range in which the relative rounding bounds below hold.
constexpr fixed::Room kRoom{61, 900, 0x1p937};

// Doubles below and above the plain loop's sum of at most n non-negative terms whose fixed
// sum of rounded values is S: n/2 units of fixed rounding (none when the scale is exact),
// γ(n − 1) ≤ n·u·(1 + 2^-21) of the loop's rounding for n < 2^31, and 2^-49 relative for the
// conversion of S and the few roundings of this arithmetic.
struct Interval {
    double unit = 1.0;
    double half = 0.0;
    void set(const fixed::Scale& sc) {
        unit = sc.down;
        half = sc.exact ? 0.0 : unit * 0.5 * (1 + 0x1p-20);
    }
    double spread(double a, int64_t n) const {
        const double dn = static_cast<double>(n);
        return a * (dn * 0x1p-53 * (1 + 0x1p-20) + 0x1p-49) + dn * half;
    }
    double lower(int64_t S, int64_t n) const {
        const double a = static_cast<double>(S) * unit;
        const double l = a - spread(a, n);
        return l > 0.0 ? l : 0.0;
    }
    double upper(int64_t S, int64_t n) const {
        const double a = static_cast<double>(S) * unit;
        return a + spread(a, n);
    }
};

// x (finite, non-negative) is an integer multiple of 2^-J.
inline bool on_grid(double x, int J) {
    if (x == 0.0) return true;
    if (!std::isfinite(x)) return false;
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    int e = -1074;  // x = m · 2^e
    if (biased != 0) {
        m |= uint64_t{1} << 52;
        e = biased - 1075;
    }
    return e + __builtin_ctzll(m) >= -J;
}

// trunc(k · q(v)) of the exact product, where q(v) = v or the rounded quotient v / dmax,
// settled for every v of [lo, hi] (0 ≤ lo ≤ hi) by two rounded products: the factors are
// widened by 2^-50 so that lo · f_lo stays below k · q(lo) and hi · f_hi above k · q(hi).
// `exact` false: the factor itself is unusable and every question goes to the caller.
struct Truncation {
    double f_lo = 0.0;
    double f_hi = 0.0;
    bool exact = true;
    void set(double k, double divisor) {
        const double f = k / divisor;
        exact = divisor > 0.0 && std::isfinite(divisor) && f >= 0x1p-900;
        f_lo = f * (1 - 0x1p-50);
        f_hi = f * (1 + 0x1p-50);
    }
    // The common truncation, or −1 when the rounded products do not settle it.
    int64_t of(double lo, double hi) const {
        if (!exact) return -1;
        const double a = lo * f_lo;
        const double b = hi * f_hi;
        if (!(b < 0x1p31)) return -1;
        const int64_t m = static_cast<int64_t>(a);
        return m == static_cast<int64_t>(b) ? m : -1;
    }
};

// What a pass of range hws derives from pass 1's summary of the distances.
struct RiverBounds {
    fixed::Scale sl;  // lanes of the lengths (window sums)
    fixed::Scale sg;  // lanes of the local ratios' bounds (block sums)
    Interval il, ig;
    // 1 / n widened down and up by 2^-50: products with them bound the rounded quotients of
    // the bounds (a table, for the counts a block can hold when they are not too many).
    std::vector<std::pair<double, double>> inv;
    double max_len = 0.0;    // no length beyond it goes into the lanes
    double ratio_cap = 0.0;  // nor a 3D length beyond this times its 2D length
    double b5 = 0.0;         // above every local ratio
    int grid = 0;            // local ratios that are multiples of 2^-grid sum exactly in sg
    bool exact_all = false;  // every pixel the plain way
    bool exact_g = false;    // every global ratio the plain way
};
RiverBounds river_bounds(int hws, const DistanceSummary& s);

}  // namespace river

#endif
