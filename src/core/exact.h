// Truncation of exact products.
//
// Where a double is multiplied by 10, 254 or 255 and the product truncated to an integer,
// the exact product is truncated, not the rounded double product: the double nearest 2.3
// lies just below 2.3, so it gives 22 tenths, although 2.3 * 10 rounds to 23.0. A double
// has 53 significant bits and these factors at most 8, so the product is exact in the
// 64-bit significand of x86-64's long double.
#ifndef TALVEX_EXACT_H
#define TALVEX_EXACT_H

#include <cmath>
#include <cstdint>
#include <limits>

static_assert(std::numeric_limits<long double>::digits >= 61,
              "exact products need a long double of at least 61 significant bits");

// trunc(x * k) of the exact product, saturated to the int range (also for non-finite x).
inline int64_t trunc_product(double x, int k) {
    const long double p = static_cast<long double>(x) * k;
    if (!(p < 2147483647.0L)) return std::isnan(p) ? 0 : 2147483647;
    if (!(p > -2147483648.0L)) return -2147483647 - 1;
    return static_cast<int64_t>(p);
}

// Tenths value of a window value: trunc(v x 10).
inline int64_t tenths(double v) { return trunc_product(v, 10); }

// Tenths stored as one byte: 255 is the no-value marker, so 25.5 and more stay at 254.
inline unsigned char tenths_byte(double v) {
    const int64_t t = tenths(v);
    if (t >= 255) return 254;
    if (t < 0) return 0;
    return static_cast<unsigned char>(t);
}

#endif
