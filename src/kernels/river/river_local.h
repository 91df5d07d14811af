// The sweep of the local ratios (dtab5), the hot loop of a round's first half: for each
// centre line of a band of columns, the window's fixed-point sums slide along the line (the
// column sums slide down the image as lines enter and leave), each network pixel's sums
// give an interval of the plain loop's local ratio, and the sink keeps what it settles.
//
// The 2D and 3D lengths of every network pixel are 64-bit fixed-point integers (rounded to
// the nearest unit, window sums below 2^61). A window's fixed sum of n terms gives an
// interval that holds the plain loop's double sum (n/2 units of fixed rounding, γ(n − 1) of
// the loop's own rounding). The ratio f(dz, d3) = ((d3 − dz) / dz × 100) + 1, evaluated in
// doubles, never decreases with d3 and never increases with dz while d3 ≥ dz, and the loop's
// 3D sum is at least its 2D sum because every pixel's 3D length is at least its 2D length
// (checked as the lines come in). So f at two corners of the two intervals bounds the plain
// value. Counts slide with the sums: a window without 2D length has 0, one whose pixels all
// have equal 2D and 3D lengths has exactly 1.0 (flat ground).
#ifndef TALVEX_RIVER_LOCAL_H
#define TALVEX_RIVER_LOCAL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "fixed_sum.h"
#include "river_formulas.h"
#include "river_frame.h"

namespace river {

// Adds (or takes away) distance line k to the band's window column sums. This and the
// sweep stay functions of their own: inlined, the line's update took registers from the
// loop over the pixels (5 % slower statistics, bench/river_bench.sh).
template <class Part>
[[gnu::noinline]] void local_update(const RiverFrame& f, Chunk<Part>& ch, int k, bool add) {
    const FixLine& fx = f.lines.fix.line(k);
    add_terms(ch.vl, ch.l0, ch.l1, f.lines.raw.line(k), add, [&](std::size_t q, int64_t* t) {
        t[0] = fx.f2[q];
        t[1] = fx.f3[q];
        t[2] = fx.fc[q];
        return true;
    });
}

// Centre line r of the band: the local ratio of its network pixels, or what the plain
// evaluation must give. Clip: windows clipped to the image (RiverFrame::clipped), whose
// columns enter and leave the sums only inside it.
template <class Sink, bool Clip>
[[gnu::noinline]] void local_line(RiverFrame& f, Chunk<typename Sink::Part>& ch, const Sink& sink, int r) {
    const RawLine& rl = f.lines.raw.line(r);
    LocalLine& loc = f.lines.local.line(r);
    const RiverBounds& b = f.bounds;
    Found& found = ch.found;
    if (!f.inner || r < f.r0 || r > f.r1 || b.exact_all) {
        if (b.exact_all && f.inner && r >= f.r0 && r <= f.r1) {
            const std::pair<std::size_t, std::size_t> e =
                entries_in(rl, std::max(ch.c0, f.x0), std::min(ch.c1, f.x1 + 1) - 1);
            for (std::size_t q = e.first; q < e.second; ++q) found.define.push_back({r, rl.col[q]});
        }
        return;
    }
    const int h = f.h;
    // The window's lines, r − hws .. r + hws, those of the image.
    if (r == f.r0) {
        std::fill(ch.vl.begin(), ch.vl.end(), 0);
        const int64_t last = std::min<int64_t>(f.L - 1, int64_t{r} + h);
        for (int64_t k = std::max<int64_t>(0, int64_t{r} - h); k <= last; ++k) local_update(f, ch, static_cast<int>(k), true);
    } else {
        if (int64_t{r} + h < f.L) local_update(f, ch, r + h, true);
        if (int64_t{r} - h - 1 >= 0) local_update(f, ch, r - h - 1, false);
    }
    const int xa = std::max(ch.c0, f.x0);
    const int xb = std::min(ch.c1, f.x1 + 1);
    if (xa >= xb) return;
    const std::pair<std::size_t, std::size_t> e = entries_in(rl, xa, xb - 1);
    if (e.first == e.second) return;
    const std::size_t W = static_cast<std::size_t>(ch.l1 - ch.l0);
    const int64_t* V2 = ch.vl.data();  // column c at c − l0
    const int64_t* V3 = V2 + W;
    const int64_t* VC = V3 + W;
    int x = xa;
    int64_t S2 = 0, S3 = 0, SC = 0;
    const int c_end = static_cast<int>(std::min<int64_t>(int64_t{xa} + h, ch.l1 - 1)) - ch.l0;
    for (int c = static_cast<int>(std::max<int64_t>(int64_t{xa} - h, ch.l0)) - ch.l0; c <= c_end; ++c) {
        S2 += V2[c];
        S3 += V3[c];
        SC += VC[c];
    }
    typename Sink::LocalValues values = sink.local_values(ch.part);
    for (std::size_t q = e.first; q < e.second; ++q) {
        for (const int to = rl.col[q]; x < to; ++x) {
            if constexpr (Clip) {
                int64_t S[3] = {S2, S3, SC};
                clipped_step(V2, W, ch.l0, ch.l1, int64_t{x} + 1 + h, int64_t{x} - h, S);
                S2 = S[0];
                S3 = S[1];
                SC = S[2];
            } else {
                const int add = x + 1 + h - ch.l0;
                const int sub = x - h - ch.l0;
                S2 += V2[add] - V2[sub];
                S3 += V3[add] - V3[sub];
                SC += VC[add] - VC[sub];
            }
        }
        const int64_t n2 = SC & kLow;
        if (n2 == 0) continue;  // no 2D length: 0
        const int64_t nd = SC >> 32;
        double lo_v;
        double hi_v;
        if (nd == 0) {
            lo_v = hi_v = 1.0;  // equal 2D and 3D sums
        } else if (b.sl.exact && S3 < (int64_t{1} << 53)) {
            lo_v = hi_v = local_ratio_of(static_cast<double>(S2) * b.il.unit, static_cast<double>(S3) * b.il.unit);
        } else {
            const double l2 = b.il.lower(S2, n2);
            const double h2 = b.il.upper(S2, n2);
            // A pixel carries a 3D length only with a 2D one (checked as lines come in): both
            // sums have n2 terms.
            const double l3 = b.il.lower(S3, n2);
            const double h3 = b.il.upper(S3, n2);
            if (!(l2 > 0.0)) {
                found.define.push_back({r, x});
                continue;
            }
            lo_v = h2 >= l3 ? 1.0 : local_ratio_of(h2, l3);
            hi_v = local_ratio_of(l2, h3);
        }
        const bool point = lo_v == hi_v;
        loc.flags[q] = static_cast<unsigned char>(kValued | (point ? kPoint : kLoose) |
                                                  (point && !on_grid(lo_v, b.grid) ? kLoose : 0));
        loc.v5[q] = lo_v;
        if (!b.exact_g) {
            if (hi_v > b.b5) {
                found.overflow = true;
            } else {
                loc.glo[q] = fixed::to_fixed_nearest(lo_v, b.sg);
                loc.ghi[q] = point ? loc.glo[q] : fixed::to_fixed_nearest(hi_v, b.sg);
            }
        }
        values.value(loc, q, r, x, lo_v, hi_v, point, found.straddle);
    }
}

}  // namespace river

#endif
