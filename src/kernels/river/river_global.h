// The sweep of the global ratios (dtab6), the hot loop of a round's second half: for each
// centre line of a band of columns, block sums slide along the line (their column sums down
// the image) and give an interval of each centre's plain gt_sd / pix_red; the sink keeps
// what the interval settles.
//
// The bounds of the local ratios are fixed-point values too (pass 1's largest per-pixel
// ratio bounds them), and block sums of the lower and upper bounds and of the contributing
// pixels slide the same way, which bounds gt_sd / pix_red. A block whose local ratios are
// all exact multiples of a coarse grid has an exact sum, and so an exact ratio.
#ifndef TALVEX_RIVER_GLOBAL_H
#define TALVEX_RIVER_GLOBAL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "river_frame.h"

namespace river {

// Adds (or takes away) local line k to the band's block column sums: lower and upper
// bounds, contributing pixels and loose ones.
template <class Part>
inline void global_update(const RiverFrame& f, Chunk<Part>& ch, int k, bool add) {
    const LocalLine& loc = f.lines.local.line(k);
    add_terms(ch.vg, ch.g0, ch.g1, f.lines.raw.line(k), add, [&](std::size_t q, int64_t* t) {
        const unsigned char fl = loc.flags[q];
        if (!(fl & kValued)) return false;
        t[0] = loc.glo[q];
        t[1] = loc.ghi[q];
        t[2] = 1 + ((fl & kLoose) ? kHigh : 0);
        return true;
    });
}

// Centre line i of the band: the global ratio of every centre, or what the plain evaluation
// must give. Clip: blocks clipped to the image (RiverFrame::clipped).
template <class Sink, bool Clip>
void global_line(const RiverFrame& f, Chunk<typename Sink::Part>& ch, Sink& sink, int i) {
    Found& found = ch.found;
    typename Sink::GlobalValues values = sink.global_values(ch.part, f.lines, i, ch.c0, ch.c1);
    if (!f.inner || i < f.r0 || i > f.r1) return;
    const RiverBounds& b = f.bounds;
    const int h = f.h;
    const bool sums = !b.exact_g && h > 0;
    if (sums) {
        // The block's lines, i − hws .. i + hws − 1, those of the image.
        if (i == f.r0) {
            std::fill(ch.vg.begin(), ch.vg.end(), 0);
            const int64_t last = std::min<int64_t>(f.L - 1, int64_t{i} + h - 1);
            for (int64_t k = std::max<int64_t>(0, int64_t{i} - h); k <= last; ++k) global_update(f, ch, static_cast<int>(k), true);
        } else {
            if (int64_t{i} + h - 1 < f.L) global_update(f, ch, i + h - 1, true);
            if (int64_t{i} - h - 1 >= 0) global_update(f, ch, i - h - 1, false);
        }
    }
    const int xa = std::max(ch.c0, f.x0);
    const int xb = std::min(ch.c1, f.x1 + 1);
    if (xa >= xb) return;
    if (h == 0) {  // empty blocks
        for (int x = xa; x < xb; ++x) values.put(i, x, 0.0, 0.0, found.straddle);
        return;
    }
    if (!sums) {
        for (int x = xa; x < xb; ++x) found.define.push_back({i, x});
        return;
    }
    const std::size_t W = static_cast<std::size_t>(ch.g1 - ch.g0);
    const int64_t* VL = ch.vg.data();  // column c at c − g0
    const int64_t* VH = VL + W;
    const int64_t* VC = VH + W;
    int64_t SL = 0, SH = 0, SC = 0;
    const int c_end = static_cast<int>(std::min<int64_t>(int64_t{xa} + h, ch.g1)) - ch.g0;
    for (int c = static_cast<int>(std::max<int64_t>(int64_t{xa} - h, ch.g0)) - ch.g0; c < c_end; ++c) {
        SL += VL[c];
        SH += VH[c];
        SC += VC[c];
    }
    for (int x = xa;; ++x) {
        // Fewer than 2^31 pixels contribute to a block (or every pixel goes the plain way).
        const int64_t n = SC & kLow;
        if (n == 0) {
            values.put(i, x, 0.0, 0.0, found.straddle);
        } else {
            const double dn = static_cast<double>(n);
            if ((SC >> 32) == 0) {
                const double v = static_cast<double>(SL) * b.ig.unit / dn;  // an exact sum
                values.put(i, x, v, v, found.straddle);
            } else if (static_cast<std::size_t>(n) < b.inv.size()) {
                const std::pair<double, double>& inv = b.inv[static_cast<std::size_t>(n)];
                values.put(i, x, b.ig.lower(SL, n) * inv.first, b.ig.upper(SH, n) * inv.second, found.straddle);
            } else {
                values.put(i, x, b.ig.lower(SL, n) / dn, b.ig.upper(SH, n) / dn, found.straddle);
            }
        }
        if (x + 1 >= xb) break;
        if constexpr (Clip) {
            int64_t S[3] = {SL, SH, SC};
            clipped_step(VL, W, ch.g0, ch.g1, int64_t{x} + h, int64_t{x} - h, S);
            SL = S[0];
            SH = S[1];
            SC = S[2];
        } else {
            const int add = x + h - ch.g0;
            const int sub = x - h - ch.g0;
            SL += VL[add] - VL[sub];
            SH += VH[add] - VH[sub];
            SC += VC[add] - VC[sub];
        }
    }
}

}  // namespace river

#endif
