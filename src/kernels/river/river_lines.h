// The lines a river-length pass holds, in rings by line number (core's LineRing): each
// distance line as its network pixels (columns in order, lengths in metres as given, their
// fixed-point values) and the local ratios of those pixels. An entry is a pixel's index
// among its line's network pixels; columns are image columns, from 0.
#ifndef TALVEX_RIVER_LINES_H
#define TALVEX_RIVER_LINES_H

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "raster.h"

namespace river {

// Two counts in one 64-bit sum: low and high 32 bits.
constexpr int64_t kLow = 0xffffffff;
constexpr int64_t kHigh = int64_t{1} << 32;

// What is known of a pixel's local ratio.
constexpr unsigned char kValued = 1;   // a network pixel of the inner region with dtab5 > 0
constexpr unsigned char kPoint = 2;    // its exact value is in v5
constexpr unsigned char kLoose = 4;    // its block sums are not exact (bounds only, or off the grid)
constexpr unsigned char kCached = 8;   // its exact value was computed into ex5
constexpr unsigned char kQueued = 16;  // being computed

// k·hws, at least 64, held to the int range: the side of a band of columns or of a tile.
inline int span(int k, int hws) {
    return static_cast<int>(std::min<int64_t>(INT_MAX, std::max<int64_t>(64, int64_t{k} * hws)));
}

struct Pixel {
    int line;
    int x;
    bool operator<(const Pixel& o) const { return line != o.line ? line < o.line : x < o.x; }
};

// A distance line: its network pixels in column order and their lengths, as given. Each line
// on cache lines of its own: threads fill them side by side.
struct alignas(64) RawLine {
    std::vector<int32_t> col;
    std::vector<double> m2, m3;
    bool full = false;  // every column a network pixel: entry e is column e
};
// Their fixed-point values (same entries).
struct alignas(64) FixLine {
    std::vector<int64_t> f2, f3;
    std::vector<int64_t> fc;  // 2D length non-zero + (3D length differs) << 32
};
// The local ratios of a line's network pixels (same entries).
struct alignas(64) LocalLine {
    std::vector<unsigned char> flags, byte;  // byte: image 1, when the pass makes images
    std::vector<double> v5, ex5;             // exact value or lower bound; plain value computed
    std::vector<int64_t> glo, ghi;           // fixed-point bounds for the block sums
};

// The rings of a pass.
struct RiverLines {
    LineRing<RawLine> raw;
    LineRing<FixLine> fix;
    LineRing<LocalLine> local;
};

// Entries [first, second) of line `l` whose columns lie in [lo, hi].
inline std::pair<std::size_t, std::size_t> entries_in(const RawLine& l, int lo, int hi) {
    if (l.full) {
        const std::size_t n = l.col.size();
        const std::size_t first = std::min(n, static_cast<std::size_t>(std::max(lo, 0)));
        const std::size_t last = hi < 0 ? 0 : std::min(n, static_cast<std::size_t>(hi) + 1);
        return {first, std::max(first, last)};
    }
    const int32_t* b = l.col.data();
    const int32_t* e = b + l.col.size();
    const int32_t* first = std::lower_bound(b, e, lo);
    const int32_t* last = std::upper_bound(first, e, hi);
    return {static_cast<std::size_t>(first - b), static_cast<std::size_t>(last - b)};
}

// The entry of network pixel (line, x); asking for another pixel is a fault of the pass.
inline std::size_t entry_of(const RiverLines& lines, int line, int x) {
    const std::pair<std::size_t, std::size_t> e = entries_in(lines.raw.line(line), x, x);
    if (e.first == e.second) throw std::logic_error("river-length pass: not a network pixel");
    return e.first;
}

// One step of a window's sums S[0..2] over three planes of column sums (columns [lo, hi) from
// lo, plane k at P + k · W) along a line, the window clipped to those columns: column `in`
// enters and `out` leaves, each only where it lies in [lo, hi).
inline void clipped_step(const int64_t* P, std::size_t W, int lo, int hi, int64_t in, int64_t out, int64_t S[3]) {
    if (in >= lo && in < hi) {
        const std::size_t a = static_cast<std::size_t>(in - lo);
        for (std::size_t k = 0; k < 3; ++k) S[k] += P[k * W + a];
    }
    if (out >= lo && out < hi) {
        const std::size_t a = static_cast<std::size_t>(out - lo);
        for (std::size_t k = 0; k < 3; ++k) S[k] -= P[k * W + a];
    }
}

// Adds (or takes away) three terms of each network pixel of line `l` whose column lies in
// [c0, c1) to the three planes of column sums V (c1 − c0 columns from c0). terms(q, t) fills
// t for entry q, or says the pixel adds nothing.
template <typename Terms>
inline void add_terms(std::vector<int64_t>& V, int c0, int c1, const RawLine& l, bool add, Terms terms) {
    const std::size_t W = static_cast<std::size_t>(c1 - c0);
    int64_t* A = V.data();
    int64_t* B = A + W;
    int64_t* D = B + W;
    const std::pair<std::size_t, std::size_t> e = entries_in(l, c0, c1 - 1);
    const int64_t s = add ? 1 : -1;
    for (std::size_t q = e.first; q < e.second; ++q) {
        int64_t t[3];
        if (!terms(q, t)) continue;
        const std::size_t c = static_cast<std::size_t>(l.col[q] - c0);
        A[c] += s * t[0];
        B[c] += s * t[1];
        D[c] += s * t[2];
    }
}

}  // namespace river

#endif
