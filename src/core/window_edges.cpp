// Windows at the edges of the image and of the data; see window_edges.h.
#include "window_edges.h"

#include <cmath>
#include <cstring>

int64_t min_valid_cells(double min_valid, int hws) {
    using u128 = unsigned __int128;
    const int64_t w = 2 * int64_t{std::max(0, hws)} + 1;
    const int64_t cells = w * w;  // below 2^62
    if (!(min_valid < 1.0)) return cells;
    if (!(min_valid > 0.0)) return 1;
    // v / cells rounds to a double ≥ F exactly when v / cells lies above the midpoint of F and
    // the double below it, or on it when the tie goes to F (an even significand). With
    // F = a · 2^-s and that double b · 2^-s, the midpoint is (a + b) · 2^-(s + 1): the least
    // such v is worked out in 128 bits ((a + b) · cells < 2^117).
    const double below = std::nextafter(min_valid, 0.0);
    // F the least positive double: a share of one cell or more (at least 2^-62) lies above it.
    if (below == 0.0) return 1;
    int ef = 0;
    int eb = 0;
    const double ff = std::frexp(min_valid, &ef);  // F = ff · 2^ef, ff in [0.5, 1)
    const double fb = std::frexp(below, &eb);      // eb is ef, or ef − 1 when F is a power of 2
    const int shift = 54 - eb;  // the midpoint is (a + b) · 2^-shift
    // F below 2^-64: one cell's share lies above it too.
    if (shift >= 120) return 1;
    const u128 a = static_cast<u128>(std::ldexp(ff, 53)) << (ef - eb);
    const u128 b = static_cast<u128>(std::ldexp(fb, 53));
    const u128 n = (a + b) * static_cast<u128>(cells);
    const u128 whole = n >> shift;
    const bool on_midpoint = (n & ((static_cast<u128>(1) << shift) - 1)) == 0;
    uint64_t bits;
    std::memcpy(&bits, &min_valid, sizeof bits);
    const bool tie_to_f = (bits & 1) == 0;
    const int64_t least = static_cast<int64_t>(whole) + (on_midpoint && tie_to_f ? 0 : 1);
    return std::max<int64_t>(1, std::min<int64_t>(cells, least));
}
