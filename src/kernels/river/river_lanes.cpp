// Eight running sums side by side in vector lanes; see river_lanes.h.
#include "river_lanes.h"

#include <cstring>

namespace river {

namespace {

// Adds w consecutive doubles to each of eight running sums per input, window j starting j entries
// further on. add_lanes picks the four-wide or two-wide loop; both keep each lane's order of
// additions, on which its rounding depends.
typedef double Two __attribute__((vector_size(16)));
typedef double Four __attribute__((vector_size(32)));

inline Two load2(const double* p) {
    Two v;
    // Copied because p need not be 16-byte aligned, which dereferencing a Two pointer would
    // assume.
    std::memcpy(&v, p, sizeof v);
    return v;
}

void lanes_sse2(const double* q2, const double* q3, int w, double* a2, double* a3) {
    Two s0 = load2(a2), s1 = load2(a2 + 2), s2 = load2(a2 + 4), s3 = load2(a2 + 6);
    Two u0 = load2(a3), u1 = load2(a3 + 2), u2 = load2(a3 + 4), u3 = load2(a3 + 6);
    // Both inputs must be readable up to index w + 6: with w = 3, lane 7 adds entries 7, 8 and 9.
    // With w = 0 the sums stay unchanged.
    for (int t = 0; t < w; ++t) {
        s0 += load2(q2 + t);
        s1 += load2(q2 + t + 2);
        s2 += load2(q2 + t + 4);
        s3 += load2(q2 + t + 6);
        u0 += load2(q3 + t);
        u1 += load2(q3 + t + 2);
        u2 += load2(q3 + t + 4);
        u3 += load2(q3 + t + 6);
    }
    std::memcpy(a2, &s0, 16);
    std::memcpy(a2 + 2, &s1, 16);
    std::memcpy(a2 + 4, &s2, 16);
    std::memcpy(a2 + 6, &s3, 16);
    std::memcpy(a3, &u0, 16);
    std::memcpy(a3 + 2, &u1, 16);
    std::memcpy(a3 + 4, &u2, 16);
    std::memcpy(a3 + 6, &u3, 16);
}

// The attribute enables AVX2 for this function alone, so call it only after the processor check.
__attribute__((target("avx2"))) void lanes_avx2(const double* q2, const double* q3, int w, double* a2, double* a3) {
    Four s0, s1, u0, u1, v;
    std::memcpy(&s0, a2, 32);
    std::memcpy(&s1, a2 + 4, 32);
    std::memcpy(&u0, a3, 32);
    std::memcpy(&u1, a3 + 4, 32);
    for (int t = 0; t < w; ++t) {
        std::memcpy(&v, q2 + t, 32);
        s0 += v;
        std::memcpy(&v, q2 + t + 4, 32);
        s1 += v;
        std::memcpy(&v, q3 + t, 32);
        u0 += v;
        std::memcpy(&v, q3 + t + 4, 32);
        u1 += v;
    }
    std::memcpy(a2, &s0, 32);
    std::memcpy(a2 + 4, &s1, 32);
    std::memcpy(a3, &u0, 32);
    std::memcpy(a3 + 4, &u1, 32);
}

}  // namespace

void add_lanes(const double* q2, const double* q3, int w, double* a2, double* a3) {
    // Evaluated on the first call and kept; concurrent first calls wait for it.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        lanes_avx2(q2, q3, w, a2, a3);
    } else {
        lanes_sse2(q2, q3, w, a2, a3);
    }
}

}  // namespace river
