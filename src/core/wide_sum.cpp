// Exact sums of non-negative doubles; see wide_sum.h.
#include "wide_sum.h"

#include <algorithm>
#include <cmath>

namespace wide {

namespace {

bool bit_at(const uint64_t* sum, int place) { return ((sum[place >> 6] >> (place & 63)) & 1) != 0; }

// The `count` (at most 64) bits from `place` up, as an integer.
uint64_t bits_from(const uint64_t* sum, int limbs, int place, int count) {
    const int q = place >> 6;
    const int r = place & 63;
    uint64_t v = sum[q] >> r;
    if (r != 0 && q + 1 < limbs) v |= sum[q + 1] << (64 - r);
    return count == 64 ? v : v & ((uint64_t{1} << count) - 1);
}

// Whether any of the bits below `place` is set.
bool any_below(const uint64_t* sum, int place) {
    const int q = place >> 6;
    for (int k = 0; k < q; ++k) {
        if (sum[k] != 0) return true;
    }
    const int r = place & 63;
    return r != 0 && (sum[q] & ((uint64_t{1} << r) - 1)) != 0;
}

}  // namespace

Scale scale_for(const fixed::Stats& st, double max_terms) {
    Scale sc;
    if (!st.ok) return sc;
    sc.ok = true;
    if (st.max == 0.0) return sc;  // no value but zeros: every sum is 0
    // Each sum is at most max_terms · max; the factor covers the rounding of the product.
    const double bound = std::max(1.0, max_terms) * st.max * (1 + 0x1p-40);
    if (!std::isfinite(bound)) {
        sc.ok = false;
        return sc;
    }
    const int top = std::ilogb(bound) + 1;  // every sum is below 2^top
    sc.K = -st.min_lsb;
    sc.limbs = std::max(1, (top + sc.K + 63) / 64);
    sc.max = st.max;
    return sc;
}

double to_double(const uint64_t* sum, const Scale& sc) {
    int t = sc.limbs - 1;
    while (t >= 0 && sum[t] == 0) --t;
    if (t < 0) return 0.0;
    const int h = 64 * t + 63 - __builtin_clzll(sum[t]);  // the highest set bit
    // The bits a double keeps: 53 from the highest, fewer where the result is subnormal
    // (its lowest bit cannot lie below 2^-1074).
    const int drop = std::max(h - 52, sc.K - 1074);
    if (drop <= 0) return std::ldexp(static_cast<double>(sum[0]), -sc.K);
    uint64_t kept = bits_from(sum, sc.limbs, drop, h - drop + 1);
    if (bit_at(sum, drop - 1) && ((kept & 1) != 0 || any_below(sum, drop - 1))) ++kept;
    return std::ldexp(static_cast<double>(kept), drop - sc.K);
}

}  // namespace wide
