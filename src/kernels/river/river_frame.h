// What the sweeps of a river-length round share: the window of the pass (image lines and
// columns from 0; the inner region is lines r0 .. r1, columns x0 .. x1), its certificates,
// the lines held, and the bands of columns that a round's tasks sweep, each with the column
// sums it keeps from round to round.
#ifndef TALVEX_RIVER_FRAME_H
#define TALVEX_RIVER_FRAME_H

#include <cstdint>
#include <vector>

#include "river_certificates.h"
#include "river_lines.h"

namespace river {

struct RiverFrame {
    int L = 0;  // lines
    int C = 0;  // columns
    int h = 0;  // range
    // Windows clipped to the image (valid edges): every pixel is a centre, its window and
    // block the image's part of them. Otherwise the centres are those whose window lies
    // inside the image (the inner region).
    bool clipped = false;
    bool inner = false;  // some window has a centre
    int r0 = 0, r1 = -1, x0 = 0, x1 = -1;
    RiverBounds bounds;
    RiverLines lines;
};

// What a band of columns found in a round that its certificates do not settle.
struct Found {
    std::vector<Pixel> define;    // pixels whose value only the plain evaluation gives
    std::vector<Pixel> straddle;  // pixels whose stored result the bounds do not settle
    bool overflow = false;        // a local ratio above the bound of the block lanes
    void reset() {
        define.clear();
        straddle.clear();
        overflow = false;
    }
};

// A band of centre columns [c0, c1) with its own column sums of the window lines (over
// the columns [l0, l1) its windows reach) and of the block lines ([g0, g1)), what it found,
// and the sink's share of the round (Part). On cache lines of its own: tasks fill them side
// by side.
template <class Part>
struct alignas(64) Chunk {
    int c0 = 0, c1 = 0, l0 = 0, l1 = 0, g0 = 0, g1 = 0;
    std::vector<int64_t> vl, vg;  // 3 planes each
    Found found;
    Part part;
};

}  // namespace river

#endif
