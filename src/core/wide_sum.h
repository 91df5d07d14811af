// Exact sums of non-negative doubles, held as unsigned integers of a few 64-bit limbs.
//
// Every non-zero double is an integer multiple of 2^lsb, lsb the place of its lowest set bit.
// When every value to sum is a multiple of 2^-K, their sum in units of 2^-K is an integer,
// and an integer sum is exact whatever the order of the additions: parts summed on several
// threads merge into the same integer, and sums of parts add up to the sum of the whole to
// the last unit. The scale comes from a first pass over the values (fixed::Stats: their
// largest value and lowest set bit) and the number of terms, which bound every sum; each sum
// gets as many limbs as that bound needs, the lowest limb first. River lengths of a basin
// need two (units near 2^-50 m, sums far below 2^70 m). A sum becomes a double once, at the
// end, rounded to the nearest (ties to even).
#ifndef TALVEX_WIDE_SUM_H
#define TALVEX_WIDE_SUM_H

#include <cstdint>
#include <cstring>

#include "fixed_sum.h"

namespace wide {

struct Scale {
    bool ok = false;   // false: the values are not all finite and non-negative, or their bound
                       // passes every double
    int K = 0;         // the unit is 2^-K
    int limbs = 1;     // 64-bit limbs of every sum
    double max = 0.0;  // the largest value the scale takes
};

// The scale for sums of at most max_terms values that st describes.
Scale scale_for(const fixed::Stats& st, double max_terms);

// sum += x, exactly; false (the sum left as it was) when the scale does not take x: negative,
// not finite, above sc.max, or not a multiple of 2^-K. Zero adds nothing.
inline bool add(uint64_t* sum, double x, const Scale& sc) {
    if (x == 0.0) return true;
    if (!(x > 0.0 && x <= sc.max)) return false;
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int biased = static_cast<int>(bits >> 52);
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    int e = -1074;  // x = m · 2^e
    if (biased != 0) {
        m |= uint64_t{1} << 52;
        e = biased - 1075;
    }
    const int tz = __builtin_ctzll(m);
    m >>= tz;
    const int place = e + tz + sc.K;  // x = m units shifted left by place
    if (place < 0) return false;
    const int q = place >> 6;
    const int r = place & 63;
    const uint64_t lo = m << r;
    const uint64_t hi = r == 0 ? 0 : m >> (64 - r);
    // x ≤ max keeps m · 2^place below the top of the limbs (scale_for's bound).
    uint64_t t = sum[q] + lo;
    uint64_t carry = t < lo ? uint64_t{1} : uint64_t{0};
    sum[q] = t;
    uint64_t more = hi;
    for (int k = q + 1; k < sc.limbs && (more | carry) != 0; ++k) {
        const uint64_t t1 = sum[k] + more;
        const uint64_t t2 = t1 + carry;
        carry = (t1 < more ? uint64_t{1} : uint64_t{0}) + (t2 < carry ? uint64_t{1} : uint64_t{0});
        sum[k] = t2;
        more = 0;
    }
    return true;
}

// sum += other, both of `limbs` limbs.
inline void add_sum(uint64_t* sum, const uint64_t* other, int limbs) {
    uint64_t carry = 0;
    for (int k = 0; k < limbs; ++k) {
        const uint64_t a = sum[k];
        const uint64_t t = a + other[k];
        const uint64_t c1 = t < a ? uint64_t{1} : uint64_t{0};
        sum[k] = t + carry;
        const uint64_t c2 = sum[k] < t ? uint64_t{1} : uint64_t{0};
        carry = c1 + c2;
    }
}

// The sum as the double nearest to it (ties to even).
double to_double(const uint64_t* sum, const Scale& sc);

}  // namespace wide

#endif
