// What a river-length pass makes of the ratios its sweeps settle, one sink a pass: the
// statistics (pass 2: both maxima, the histogram of the global ratio in tenths) or the
// images (pass 3: the bytes of both ratios scaled by the maxima, and the ratios as reals when
// asked). The engine is built on one of them, so no sweep asks which pass it serves: the
// sweeps hand each settled ratio to a sink's values object for the line (inline, in the
// hot loops), the engine calls the sink's round hooks outside them.
//
// Every sink has: Part (its share of a band of columns in a round), prepare (a line's
// entries), local_values / global_values (a line of a band), local_exact / global_exact
// (a ratio the plain evaluation gave), begin_global / end_global (the lines of a round's
// second half), merge_local / merge_global (the bands after each half), after_round,
// finish and no_columns (an image without columns).
#ifndef TALVEX_RIVER_SINKS_H
#define TALVEX_RIVER_SINKS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "exact.h"
#include "histogram.h"
#include "river_certificates.h"
#include "river_kernels.h"
#include "river_lines.h"
#include "river_plain.h"

namespace river {

// Pass 2. For the maxima the sink keeps the largest exact value and the largest lower bound
// seen; a pixel whose upper bound is above both is evaluated the plain way one round later,
// when most such pixels have fallen below a later lower bound.
class StatsSink {
public:
    struct Cand {
        int line;
        int x;
        double hi;
    };
    struct Part {
        double lo = 0.0;          // the round's largest lower bound
        double ex = 0.0;          // and largest exact value
        std::vector<Cand> cands;  // pixels whose upper bound passes both
        Histogram bins;           // of the global ratios settled, over the whole pass
        void start_round() {
            lo = ex = 0.0;
            cands.clear();
        }
        void end_round() {
            cands.erase(std::remove_if(cands.begin(), cands.end(),
                                       [&](const Cand& c) { return !(c.hi > ex) || c.hi < lo; }),
                        cands.end());
        }
    };

    // The local ratios of a line: the bests held apart while the line runs.
    class LocalValues {
    public:
        explicit LocalValues(Part& p) : p_(p), lo_(p.lo), ex_(p.ex) {}
        LocalValues(const LocalValues&) = delete;
        LocalValues& operator=(const LocalValues&) = delete;
        ~LocalValues() {
            p_.lo = lo_;
            p_.ex = ex_;
        }
        void value(LocalLine&, std::size_t, int r, int x, double lo, double hi, bool point, std::vector<Pixel>&) {
            if (point) {
                if (lo > ex_) ex_ = lo;
                if (lo > lo_) lo_ = lo;
            } else {
                if (lo > lo_) lo_ = lo;
                if (hi > ex_ && hi >= lo_) p_.cands.push_back({r, x, hi});
            }
        }

    private:
        Part& p_;
        double lo_;
        double ex_;
    };

    // The global ratios of a line: a certain value (lo = hi), or bounds [lo, hi] of the
    // plain one.
    class GlobalValues {
    public:
        GlobalValues(Part& p, const Truncation& tenths) : p_(p), tenths_(tenths), lo_(p.lo), ex_(p.ex) {}
        GlobalValues(const GlobalValues&) = delete;
        GlobalValues& operator=(const GlobalValues&) = delete;
        ~GlobalValues() {
            p_.lo = lo_;
            p_.ex = ex_;
        }
        void put(int i, int x, double lo, double hi, std::vector<Pixel>& straddle) {
            const bool point = lo == hi;
            if (lo > lo_) lo_ = lo;
            int64_t t = tenths_.of(lo, hi);
            if (point) {
                if (lo > ex_) ex_ = lo;
                p_.bins.add(t >= 0 ? t : tenths(lo));
                return;
            }
            if (t < 0) {
                t = tenths(lo);
                if (t != tenths(hi)) {
                    straddle.push_back({i, x});
                    return;
                }
            }
            p_.bins.add(t);
            if (hi > ex_ && hi >= lo_) p_.cands.push_back({i, x, hi});
        }

    private:
        Part& p_;
        const Truncation& tenths_;
        double lo_;
        double ex_;
    };

    StatsSink() { tenths_.set(10.0, 1.0); }

    void prepare(LocalLine&, std::size_t) const {}
    LocalValues local_values(Part& p) const { return LocalValues(p); }
    GlobalValues global_values(Part& p, const RiverLines&, int, int, int) const { return GlobalValues(p, tenths_); }
    void local_exact(LocalLine&, std::size_t, double v) { m1_.exact(v); }
    void global_exact(int, int, double v) {
        bins_.add(tenths(v));
        m2_.exact(v);
    }
    void begin_global(int, int) {}
    void end_global() {}
    template <class Chunks>
    void merge_local(const Chunks& chunks) {
        merge(m1_, chunks);
    }
    template <class Chunks>
    void merge_global(const Chunks& chunks) {
        merge(m2_, chunks);
    }
    void after_round(PlainRatios& plain) {
        settle(m1_, plain, false, false);
        settle(m2_, plain, true, false);
    }
    template <class Chunks>
    void finish(PlainRatios& plain, const Chunks& chunks) {
        settle(m1_, plain, false, true);
        settle(m2_, plain, true, true);
        for (const auto& ch : chunks) bins_.merge(ch.part.bins);
    }
    void no_columns(int) {}

    RiverMaxima maxima() const;

private:
    // A maximum being found: the largest exact value and the largest lower bound seen, and the
    // pixels that may still pass them (the previous round's, and this round's).
    struct Running {
        double lo = 0.0;
        double ex = 0.0;
        std::vector<Cand> pending, fresh;
        void exact(double v) {
            if (v > ex) ex = v;
            if (v > lo) lo = v;
        }
    };
    // The bands' bests of a round into m, and their candidates that may still pass them.
    template <class Chunks>
    static void merge(Running& m, const Chunks& chunks) {
        for (const auto& ch : chunks) {
            if (ch.part.ex > m.ex) m.ex = ch.part.ex;
            if (ch.part.lo > m.lo) m.lo = ch.part.lo;
        }
        for (const auto& ch : chunks) {
            for (const Cand& c : ch.part.cands) {
                if (c.hi > m.ex && c.hi >= m.lo) m.fresh.push_back(c);
            }
        }
    }
    static void settle(Running& m, PlainRatios& plain, bool global, bool all);

    Truncation tenths_;
    Running m1_, m2_;
    Histogram bins_;  // of the global ratios evaluated the plain way
};

// Every double of [lo, hi] rounds to the same Float32 (rounding is monotone): the reals of
// map output, which are Float32.
inline bool same_float(double lo, double hi) { return static_cast<float>(lo) == static_cast<float>(hi); }

// Pass 3. Image 1 of a line is settled with its local ratios, image 2 in the same round. With
// reals, a ratio whose bounds do not give one Float32 is evaluated the plain way too.
class ImagesSink {
public:
    struct Part {
        void start_round() {}
        void end_round() {}
    };

    class LocalValues {
    public:
        explicit LocalValues(const ImagesSink& s) : s_(s) {}
        void value(LocalLine& loc, std::size_t q, int r, int x, double lo, double hi, bool point,
                   std::vector<Pixel>& straddle) const {
            if (s_.reals_ && !same_float(lo, hi)) {  // the real, lo, must have the plain Float32
                straddle.push_back({r, x});
                return;
            }
            const int64_t t = s_.byte1_.of(lo, hi);
            if (t >= 0) {
                loc.byte[q] = static_cast<unsigned char>(std::min<int64_t>(t, 254));
            } else if (point) {
                loc.byte[q] = river_byte(lo, s_.dmax1_);
            } else {
                const unsigned char byte = river_byte(lo, s_.dmax1_);
                if (byte == river_byte(hi, s_.dmax1_)) {
                    loc.byte[q] = byte;
                } else {
                    straddle.push_back({r, x});
                }
            }
        }

    private:
        const ImagesSink& s_;
    };

    // Image 2 of a line (and its reals), from a certain value (lo = hi) or bounds [lo, hi]
    // of the plain one.
    class GlobalValues {
    public:
        GlobalValues(const ImagesSink& s, unsigned char* out, double* reals) : s_(s), out_(out), reals_(reals) {}
        void put(int i, int x, double lo, double hi, std::vector<Pixel>& straddle) const {
            const bool point = lo == hi;
            if (reals_ != nullptr) {
                if (!same_float(lo, hi)) {  // the real, lo, must have the plain Float32
                    straddle.push_back({i, x});
                    return;
                }
                reals_[x] = lo;
            }
            const int64_t t = s_.byte2_.of(lo, hi);
            if (t >= 0) {
                out_[x] = static_cast<unsigned char>(std::min<int64_t>(t, 254));
                return;
            }
            const unsigned char b = river_byte(lo, s_.dmax2_);
            if (point || b == river_byte(hi, s_.dmax2_)) {
                out_[x] = b;
            } else {
                straddle.push_back({i, x});
            }
        }

    private:
        const ImagesSink& s_;
        unsigned char* out_;  // image 2 of the line
        double* reals_;       // its global ratios, when the bands carry them
    };

    ImagesSink(int nb_col, double dmax1, double dmax2, std::function<void(const RiverImageBand&)> emit);
    // The bands carry the ratios as reals too.
    void give_reals() { reals_ = true; }

    void prepare(LocalLine& loc, std::size_t m) const { loc.byte.assign(m, 0); }
    LocalValues local_values(Part&) const { return LocalValues(*this); }
    // Image 1 of line i over columns [c0, c1) (the local ratios are settled), image 2 there
    // 255 until the values come.
    GlobalValues global_values(Part&, const RiverLines& lines, int i, int c0, int c1);
    void local_exact(LocalLine& loc, std::size_t q, double v) const { loc.byte[q] = river_byte(v, dmax1_); }
    void global_exact(int line, int x, double v);
    void begin_global(int a, int b);
    void end_global() { emit_(band_); }
    template <class Chunks>
    void merge_local(const Chunks&) {}
    template <class Chunks>
    void merge_global(const Chunks&) {}
    void after_round(PlainRatios&) {}
    template <class Chunks>
    void finish(PlainRatios&, const Chunks&) {}
    void no_columns(int nb_lig);

private:
    int C_;
    double dmax1_, dmax2_;
    Truncation byte1_, byte2_;
    std::function<void(const RiverImageBand&)> emit_;
    RiverImageBand band_;
    bool reals_ = false;
};

}  // namespace river

#endif
