// Windows at the edges of the image and of the DEM's data, in map output: which cells of a
// window count, and when a window gets a value.
//
// A window of range hws is the square of 2·hws + 1 lines and columns centred on a pixel.
// - nodata edges: a window gets a value only where it lies inside the image and every one
//   of its cells has data (its area is all basin);
// - valid edges: the window is clipped to the image, its valid cells are the cells of the
//   clipped window that have data, and it gets a value when they are at least min_valid of
//   its (2·hws + 1)² cells (0 < min_valid ≤ 1). Densities are then taken over the valid
//   cells' area (dendis_kernels.h).
// Counts of cells are exact integers. A window's share of valid cells, v / (2·hws + 1)², is
// taken as the double nearest it and compared with min_valid: so the fraction the user
// writes holds as written (5 of 25 cells reach 0.2, although the double 0.2 lies a little
// above 1/5), and min_valid_cells gives the least such v exactly, in integers. Lines and
// columns are image indices from 0.
#ifndef TALVEX_WINDOW_EDGES_H
#define TALVEX_WINDOW_EDGES_H

#include <algorithm>
#include <cstdint>

enum class Edges { nodata, valid };

struct WindowEdges {
    Edges edges = Edges::nodata;
    double min_valid = 0.5;  // valid edges: the share of a window's cells that must be valid
};

// The fewest valid cells v a window of range hws (≥ 0) must hold: the least v whose share
// v / (2·hws + 1)², rounded to the nearest double, is at least min_valid (in (0, 1]); at
// least 1, and every cell for min_valid 1.
int64_t min_valid_cells(double min_valid, int hws);

// Lines (or columns) first .. last of the window of range hws centred on r, clipped to an
// image of n lines: empty (last < first) when it misses the image.
struct Span {
    int64_t first;
    int64_t last;
    int64_t size() const { return last >= first ? last - first + 1 : 0; }
};
inline Span clipped_span(int64_t r, int hws, int n) {
    return Span{std::max<int64_t>(0, r - hws), std::min<int64_t>(int64_t{n} - 1, r + hws)};
}

// The most cells that one window of range hws clipped to an image of L lines and C columns
// holds (a window that the image fits in every way).
inline int64_t largest_clipped_window(int hws, int L, int C) {
    const int64_t w = 2 * int64_t{hws} + 1;
    return std::min<int64_t>(w, L) * std::min<int64_t>(w, C);
}

// Along a line, the windows [x − hws, x + hws] of the centres x0 .. x1 − 1 (x0 < x1) clipped
// to the columns [lo, hi) that hold values: add(c) and remove(c) as column c enters and
// leaves the running window, at(x) once the window of x is complete. Costs x1 − x0 plus the
// first window's columns.
template <class Add, class Remove, class At>
void clipped_slide(int lo, int hi, int hws, int x0, int x1, Add add, Remove remove, At at) {
    const int64_t first = std::max<int64_t>(lo, int64_t{x0} - hws);
    const int64_t end = std::min<int64_t>(hi, int64_t{x0} + hws + 1);
    for (int64_t c = first; c < end; ++c) add(static_cast<int>(c));
    for (int x = x0;;) {
        at(x);
        if (++x == x1) break;
        const int64_t in = int64_t{x} + hws;
        const int64_t out = int64_t{x} - hws - 1;
        if (in >= lo && in < hi) add(static_cast<int>(in));
        if (out >= lo && out < hi) remove(static_cast<int>(out));
    }
}

#endif
