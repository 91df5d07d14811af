// Exact sliding sums in fixed point; see fixed_sum.h.
#include "fixed_sum.h"

#include <algorithm>

#include "exact.h"

namespace fixed {

namespace {

double from_bits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}
uint64_t to_bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

inline int64_t cap_floor64(long double v) {
    constexpr long double cap = 0x1p62L;
    if (!(v < cap)) return INT64_MAX;
    if (v < -cap) return INT64_MIN;
    return static_cast<int64_t>(std::floor(v));
}
inline int64_t cap_ceil64(long double v) {
    constexpr long double cap = 0x1p62L;
    if (!(v < cap)) return INT64_MAX;
    if (v < -cap) return INT64_MIN;
    return static_cast<int64_t>(std::ceil(v));
}

}  // namespace

double round_down(long double v) {
    double d = static_cast<double>(v);
    if (static_cast<long double>(d) > v) d = std::nextafter(d, 0.0);
    return d;
}
double round_up(long double v) {
    double d = static_cast<double>(v);
    if (static_cast<long double>(d) < v) d = std::nextafter(d, INFINITY);
    return d;
}

double byte_threshold(double A, int b) {
    uint64_t lo = 0;
    uint64_t hi = to_bits(INFINITY);
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (tenths_byte(from_bits(mid) / A) >= b) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return from_bits(lo);
}

Scale choose_scale(const Stats& st, double max_terms, const Room& room) {
    Scale sc;
    if (!(st.max >= 0.0) || !std::isfinite(st.max)) return sc;
    const double terms = std::max(1.0, max_terms);
    if (!(st.max * terms < room.max_sum)) return sc;
    sc.max = st.max;
    if (st.max == 0.0) {
        sc.usable = true;
        sc.exact = true;
        return sc;
    }
    // The unit as coarse as every value allows exactly, else as fine as the room allows.
    // Sums beyond every double (huge lengths, a huge term count) have no fixed scale: every
    // window is then summed the plain way.
    const double bound = terms * st.max * (1 + 0x1p-40);
    if (!std::isfinite(bound)) return Scale{};
    const int k_max = room.sum_bits - (std::ilogb(bound) + 1);  // bound < 2^(ilogb + 1)
    const int k_exact = -st.min_lsb;
    sc.exact = k_exact <= k_max;
    sc.K = sc.exact ? k_exact : k_max;
    if (sc.K > room.max_k || sc.K < -room.max_k) return Scale{};
    sc.up = std::ldexp(1.0, sc.K);
    sc.down = std::ldexp(1.0, -sc.K);
    sc.usable = true;
    return sc;
}

QuotientFactors quotient_factors(const Scale& sc, double n_max, double A) {
    // The plain sum D lies in [T · 2^-K · (1 − γ), (T + e) · 2^-K · (1 + γ)], so the plain
    // quotient fl(D / A) in [lo · (1 − u), hi · (1 + u)] of the quotients lo and hi of these
    // bounds by A. The bounds are formed as fl(fl(T) · q_lo) and fl(fl(fl(T) + e) · q_hi):
    // at most three roundings of u each, which the factors (1 ∓ 2^-50) cover.
    QuotientFactors q;
    const long double g = gamma_of(n_max);
    const long double down = static_cast<long double>(sc.down);
    q.e = sc.exact ? 0.0 : n_max;
    q.lo = round_down(down * (1 - g) / A * (1 - 0x1p-50L));
    q.hi = round_up(down * (1 + g) / A * (1 + 0x1p-50L));
    return q;
}

ByteZones byte_zones(double A, const Scale& sc, double n_max) {
    // The plain sum D of the window lies in [X (1 − γ), X (1 + γ)] of the real sum X, and X in
    // [T, T + e] units.
    ByteZones z;
    z.H[0] = INT64_MIN;
    z.L[0] = INT64_MIN;
    z.L[255] = INT64_MAX;
    z.H[255] = INT64_MAX;
    const long double g = gamma_of(n_max);
    const long double m = 0x1p-58L;
    const long double e = sc.exact ? 0.0L : static_cast<long double>(n_max);
    for (int b = 1; b <= 254; ++b) {
        const long double tk = std::ldexp(static_cast<long double>(byte_threshold(A, b)), sc.K);
        z.H[b] = cap_ceil64(tk * (1 + 2 * g + m) + 2);
        z.L[b] = cap_floor64(tk * (1 - 2 * g - m) - e - 2);
    }
    z.q_scale = 10.0 / A * sc.down;
    return z;
}

}  // namespace fixed
