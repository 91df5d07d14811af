// The engine of the river-length passes: lines in, rounds of sweeps over bands of columns,
// the plain evaluation of what the certificates leave, all for one sink (the statistics or
// the images; river_sinks.h). Lines and columns are image indices from 0.
//
// How the plain loops' doubles come out without summing every window: each local ratio
// (river_local.h) and each global ratio (river_global.h) gets an interval from fixed-point
// sums that slide; where an interval cannot settle what is stored (a histogram bin, an image
// byte, a maximum), the pixel is evaluated the plain way from the lines still held
// (river_plain.h).
//
// Lines arrive into rings that hold each line's network pixels only (a sparse line). Every
// R lines a round computes the local ratios of the lines whose windows are complete, then
// the global ratios of the lines whose blocks are; the columns are cut into bands, one task
// each, every band keeping its own column sums (with the windows' reach on both sides) from
// round to round. The rings hold what the plain evaluation may still need: distance lines
// and local ratios 4·hws + 2R deep, fixed-point lines 2·hws + R deep; about R where no
// window fits the image, since a line then needs no other (any range runs).
//
// Data the fixed-point sums cannot hold (negative or non-finite lengths, a 3D length below
// its 2D length or without one, values beyond pass 1's summary) turn the rest of the pass
// to the plain evaluation of every pixel.
//
// Windows clipped to the image (RiverFrame::clipped, valid edges): every pixel is a centre;
// lines and columns outside the image neither enter nor leave the sums (the sweeps'
// Clip), and the plain evaluation sums the image's part of each window, without binade runs.
#ifndef TALVEX_RIVER_ENGINE_H
#define TALVEX_RIVER_ENGINE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "distance.h"
#include "fixed_sum.h"
#include "parallel.h"
#include "river_certificates.h"
#include "river_frame.h"
#include "river_global.h"
#include "river_kernels.h"
#include "river_lines.h"
#include "river_local.h"
#include "river_plain.h"

namespace river {

template <class Sink>
class RiverEngine {
public:
    // `clipped`: windows clipped to the image (RiverFrame).
    RiverEngine(int nb_lig, int nb_col, int hws, const DistanceSummary& s, Sink sink, const RiverTuning& tuning,
                bool clipped = false)
        : plain_(hws, std::max(0, nb_lig), std::max(0, nb_col), f_.lines, plain_tuning(tuning, clipped)),
          sink_(std::move(sink)) {
        f_.L = std::max(0, nb_lig);
        f_.C = std::max(0, nb_col);
        f_.h = hws;
        f_.clipped = clipped;
        if (hws < 0) throw std::invalid_argument("river-length pass: negative range");
        const int L = f_.L;
        const int C = f_.C;
        if (L == 0 || C == 0) return;
        const int h = hws;
        f_.inner = clipped || (L > 2 * int64_t{h} && C > 2 * int64_t{h});
        f_.r0 = f_.x0 = clipped ? 0 : h;
        f_.r1 = clipped ? L - 1 : L - h - 1;
        f_.x1 = clipped ? C - 1 : C - h - 1;
        R_ = tuning.round_lines > 0 ? tuning.round_lines : 64;
        f_.bounds = river_bounds(h, s);
        support_ = s.network;
        network_ = s.network;

        // The plain evaluation of a global ratio needs the distance lines 2·hws around its
        // block; a candidate for the maximum is evaluated a round after its own. Where no
        // window fits, a line needs no other line: the rings hold a round's lines, whatever
        // the range (4·hws alone passes the int range from 2^29 on).
        const int64_t reach = f_.inner ? h : 0;
        auto lines_held = [&](int64_t n) { return static_cast<int>(std::min<int64_t>(L, n)); };
        f_.lines.raw.reset(lines_held(4 * reach + 2 * int64_t{R_} + 8));
        f_.lines.fix.reset(lines_held(2 * reach + R_ + 8));
        f_.lines.local.reset(lines_held(4 * reach + 2 * int64_t{R_} + 8));  // made with the distance lines
        // More bands than threads (a busy core does not hold up a round), at least 64
        // columns and about 2·hws wide (the column sums reach hws beyond each side).
        const int T = parallel::thread_count();
        const int n = std::max(1, std::min(C / 64, std::max(T, std::min(4 * T, C / span(2, h)))));
        chunks_.resize(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) {
            ChunkT& ch = chunks_[static_cast<std::size_t>(k)];
            ch.c0 = static_cast<int>(static_cast<int64_t>(C) * k / n);
            ch.c1 = static_cast<int>(static_cast<int64_t>(C) * (k + 1) / n);
            if (!f_.inner) continue;  // no window: no column sums
            ch.l0 = std::max(0, ch.c0 - h);
            ch.l1 = static_cast<int>(std::min<int64_t>(C, int64_t{ch.c1} + h));
            ch.g0 = ch.l0;
            ch.g1 = std::max(ch.g0, static_cast<int>(std::min<int64_t>(C, int64_t{ch.c1} + h - 1)));
            ch.vl.assign(3 * static_cast<std::size_t>(ch.l1 - ch.l0), 0);
            ch.vg.assign(3 * static_cast<std::size_t>(ch.g1 - ch.g0), 0);
        }
    }

    // Consecutive bands from line 0.
    void push(const DistanceBand& b) {
        if (b.n > 0 && b.cols != f_.C) throw std::invalid_argument("river-length pass: band of another width");
        if (b.n > 0 && b.first != raw_hi_) throw std::logic_error("river-length pass: lines out of order");
        if (b.end() > f_.L) throw std::logic_error("river-length pass: lines beyond the image");
        if (f_.C == 0) {  // lines without pixels: nothing to keep, finish() gives them all
            if (b.n > 0) raw_hi_ = b.end();
            return;
        }
        // At most a round's lines at a time: the rings hold no more.
        for (int a = b.first; a < b.end();) {
            const int e = static_cast<int>(std::min<int64_t>(b.end(), int64_t{a} + (R_ - since_round_)));
            convert(a, e, b);
            since_round_ += e - a;
            a = e;
            if (since_round_ >= R_) {
                since_round_ = 0;
                round();
            }
        }
    }

    // Once every line has been pushed.
    void finish() {
        if (f_.C == 0) {  // lines without pixels
            if (f_.L > 0) sink_.no_columns(f_.L);
            return;
        }
        if (raw_hi_ != f_.L) throw std::logic_error("river-length pass: not every line was pushed");
        while (l_done_ < f_.L || g_done_ < f_.L) round();
        sink_.finish(plain_, chunks_);
    }

    Sink& sink() { return sink_; }
    // Whether the pass has turned to the plain evaluation of every pixel (values beyond its
    // summary, or lines it cannot certify).
    bool plain_everywhere() const { return f_.bounds.exact_all; }

private:
    using ChunkT = Chunk<typename Sink::Part>;

    // Binade runs sum whole windows of a neighbourhood: none over clipped windows.
    static RiverTuning plain_tuning(const RiverTuning& t, bool clipped) {
        RiverTuning p = t;
        if (clipped) p.binade_runs = 0;
        return p;
    }

    // Lines [a, b) of the band into the rings: network pixels, their lengths and fixed values.
    void convert(int a, int b, const DistanceBand& band) {
        RiverLines& lines = f_.lines;
        for (int t = a; t < b; ++t) {
            lines.raw.append();
            lines.fix.append();
            lines.local.append();
        }
        const int C = f_.C;
        const RiverBounds& bd = f_.bounds;
        const std::size_t n = static_cast<std::size_t>(b - a);
        std::vector<int64_t> support(n, 0), network(n, 0);
        std::vector<char> bad(n, 0);
        parallel::for_bands(a, b, 1, [&](int, int lb, int le) {
            for (int t = lb; t < le; ++t) {
                const std::size_t q = static_cast<std::size_t>(t - a);
                RawLine& rl = lines.raw.line(t);
                FixLine& fx = lines.fix.line(t);
                fx.f2.clear();
                fx.f3.clear();
                fx.fc.clear();
                if (band.listed()) {
                    // The model's list of the line's network pixels, made while its lengths
                    // were in cache: a few bytes a pixel instead of the whole line's.
                    const DistanceBand::NetworkLine nl = band.network_line(t);
                    rl.col.assign(nl.col, nl.col + nl.n);
                    rl.m2.assign(nl.d2, nl.d2 + nl.n);
                    rl.m3.assign(nl.d3, nl.d3 + nl.n);
                } else {
                    rl.col.clear();
                    rl.m2.clear();
                    rl.m3.clear();
                    list_network(band.on_line(t), C, band.d2_line(t), band.d3_line(t), rl.col, rl.m2, rl.m3);
                }
                const std::size_t entries = rl.col.size();
                for (std::size_t e = 0; e < entries; ++e) {
                    const double x2 = rl.m2[e];
                    const double x3 = rl.m3[e];
                    int64_t g2 = 0, g3 = 0, gc = 0;
                    if (x2 != 0.0 || x3 != 0.0) {
                        ++support[q];
                        if (x2 >= 0.0 && x3 >= x2 && x3 <= bd.max_len && x3 <= x2 * bd.ratio_cap) {
                            g2 = fixed::to_fixed_nearest(x2, bd.sl);
                            g3 = fixed::to_fixed_nearest(x3, bd.sl);
                            gc = (x2 != 0.0 ? 1 : 0) + (x3 != x2 ? kHigh : 0);
                        } else {
                            bad[q] = 1;
                        }
                    }
                    fx.f2.push_back(g2);
                    fx.f3.push_back(g3);
                    fx.fc.push_back(gc);
                }
                const std::size_t m = rl.col.size();
                network[q] = static_cast<int64_t>(m);
                rl.full = m == static_cast<std::size_t>(C);
                LocalLine& loc = lines.local.line(t);
                loc.flags.assign(m, 0);
                loc.v5.assign(m, 0.0);
                loc.ex5.resize(m);
                loc.glo.assign(m, 0);
                loc.ghi.assign(m, 0);
                sink_.prepare(loc, m);
            }
        });
        RiverBounds& bounds = f_.bounds;
        for (std::size_t q = 0; q < n; ++q) {
            seen_support_ += support[q];
            seen_network_ += network[q];
            if (bad[q]) bounds.exact_all = true;
        }
        // Counts beyond the summary's would break the scales' room.
        if (seen_support_ > support_ || seen_network_ > network_) bounds.exact_all = true;
        if (bounds.exact_all) bounds.exact_g = true;
        raw_hi_ = b;
    }

    void round() {
        // A local line needs the distance lines of its window, a global line the local lines
        // of its block (and its own, for image 1); each advances at most R lines a round.
        // Where no window fits, a line needs only itself.
        const int L = f_.L;
        const int reach = f_.inner ? f_.h : 0;
        const int l_ready = raw_hi_ >= L ? L : std::max(0, raw_hi_ - reach);
        const int l_end = static_cast<int>(std::min<int64_t>(l_ready, int64_t{l_done_} + R_));
        if (l_end > l_done_) local_lines(l_done_, l_end);
        const int g_ready = l_done_ >= L ? L : std::max(0, l_done_ - (f_.inner ? std::max(1, f_.h) - 1 : 0));
        const int g_end = static_cast<int>(std::min<int64_t>(g_ready, int64_t{g_done_} + R_));
        if (g_end > g_done_) global_lines(g_done_, g_end);
        sink_.after_round(plain_);
    }

    // The bands' findings of a sweep, in line and column order.
    void merge_found(std::vector<Pixel>& define, std::vector<Pixel>& straddle) {
        for (const ChunkT& ch : chunks_) {
            if (ch.found.overflow) f_.bounds.exact_g = true;
            define.insert(define.end(), ch.found.define.begin(), ch.found.define.end());
            straddle.insert(straddle.end(), ch.found.straddle.begin(), ch.found.straddle.end());
        }
        std::sort(define.begin(), define.end());
        std::sort(straddle.begin(), straddle.end());
    }

    // Lines [a, b) through sweep(band, line) in every band of columns, one task a band.
    template <class Sweep>
    void sweep_bands(int a, int b, Sweep sweep) {
        parallel::for_each(static_cast<int>(chunks_.size()), [&](int k) {
            ChunkT& ch = chunks_[static_cast<std::size_t>(k)];
            ch.found.reset();
            ch.part.start_round();
            for (int i = a; i < b; ++i) sweep(ch, i);
            ch.part.end_round();
        });
    }

    void local_lines(int a, int b) {
        if (f_.clipped) {
            sweep_bands(a, b, [&](ChunkT& ch, int r) { local_line<Sink, true>(f_, ch, sink_, r); });
        } else {
            sweep_bands(a, b, [&](ChunkT& ch, int r) { local_line<Sink, false>(f_, ch, sink_, r); });
        }
        std::vector<Pixel> define, straddle;
        merge_found(define, straddle);
        sink_.merge_local(chunks_);
        resolve_local(define, straddle);
        l_done_ = b;
    }

    // The local ratios only the plain evaluation gives, and those whose stored result the
    // bounds left open.
    void resolve_local(const std::vector<Pixel>& define, const std::vector<Pixel>& straddle) {
        if (define.empty() && straddle.empty()) return;
        std::vector<double> dv, sv;
        plain_.locals(define, dv);
        plain_.locals(straddle, sv);
        RiverBounds& bd = f_.bounds;
        for (std::size_t k = 0; k < define.size(); ++k) {
            const int r = define[k].line;
            const std::size_t q = entry_of(f_.lines, r, define[k].x);
            const double v = dv[k];
            const bool valued = v > 0.0;
            LocalLine& loc = f_.lines.local.line(r);
            loc.flags[q] = static_cast<unsigned char>(valued ? kValued | kPoint | (on_grid(v, bd.grid) ? 0 : kLoose) : 0);
            loc.v5[q] = v;
            if (valued && !bd.exact_g) {
                if (!(v <= bd.b5)) {
                    bd.exact_g = true;
                } else {
                    loc.glo[q] = loc.ghi[q] = fixed::to_fixed_nearest(v, bd.sg);
                }
            }
            sink_.local_exact(loc, q, v);
        }
        for (std::size_t k = 0; k < straddle.size(); ++k) {
            const int r = straddle[k].line;
            const std::size_t q = entry_of(f_.lines, r, straddle[k].x);
            LocalLine& loc = f_.lines.local.line(r);
            loc.ex5[q] = sv[k];
            loc.flags[q] |= kCached;
            sink_.local_exact(loc, q, sv[k]);
        }
    }

    void global_lines(int a, int b) {
        sink_.begin_global(a, b);
        if (f_.clipped) {
            sweep_bands(a, b, [&](ChunkT& ch, int i) { global_line<Sink, true>(f_, ch, sink_, i); });
        } else {
            sweep_bands(a, b, [&](ChunkT& ch, int i) { global_line<Sink, false>(f_, ch, sink_, i); });
        }
        std::vector<Pixel> px, straddle;
        merge_found(px, straddle);
        sink_.merge_global(chunks_);
        px.insert(px.end(), straddle.begin(), straddle.end());
        std::sort(px.begin(), px.end());
        if (!px.empty()) {
            std::vector<double> v;
            plain_.globals(px, v);
            for (std::size_t k = 0; k < px.size(); ++k) sink_.global_exact(px[k].line, px[k].x, v[k]);
        }
        sink_.end_global();
        g_done_ = b;
    }

    RiverFrame f_;
    int R_ = 64;  // lines a round takes on
    std::vector<ChunkT> chunks_;
    PlainRatios plain_;
    Sink sink_;
    int raw_hi_ = 0, since_round_ = 0, l_done_ = 0, g_done_ = 0;
    int64_t support_ = 0, network_ = 0, seen_support_ = 0, seen_network_ = 0;
};

}  // namespace river

#endif
