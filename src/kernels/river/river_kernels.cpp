// River-length statistics over the line pipeline; see river_kernels.h.
//
// How the plain loops' doubles come out without summing every window:
//
// Local ratio. The 2D and 3D lengths of every network pixel become 64-bit fixed-point
// integers (x · 2^K, window sums below 2^61); column sums over the window's lines slide down
// the image and the window sum slides along each line. A window's fixed sum of n terms gives
// an interval that holds the plain loop's double sum (n/2 units of fixed rounding, γ(n − 1)
// of the loop's own rounding). The ratio f(dz, d3) = ((d3 − dz) / dz × 100) + 1, evaluated in
// doubles, never decreases with d3 and never increases with dz while d3 ≥ dz, and the loop's
// 3D sum is at least its 2D sum because every pixel's 3D length is at least its 2D length
// (checked as the lines come in). So f at two corners of the two intervals bounds the plain
// value. Counts slide with the sums: a window without 2D length has 0, one whose pixels all
// have equal 2D and 3D lengths has exactly 1.0 (flat ground).
//
// Global ratio. The bounds of the local ratios become fixed-point values too (pass 1's
// largest per-pixel ratio bounds them), and block sums of the lower and upper bounds and of
// the contributing pixels slide the same way, which bounds gt_sd / pix_red. A block whose
// local ratios are all exact multiples of a coarse grid has an exact sum.
//
// Where an interval cannot settle what is stored (a histogram bin, an image byte), the pixel
// is evaluated the plain way from the lines still held: the local ratio from its window, the
// global ratio from the exact local ratios of its block, each of those computed once and
// kept while its line is held. Many windows at once (a block) go by binade runs: within one
// binade of a running sum each addition rounds its term to that binade's ulp whatever the
// sum is, so whole window lines add as integer sums of pre-rounded terms (binade_sums). For
// the maxima the pass keeps the largest exact value and the largest lower bound seen; a pixel
// whose upper bound is above both is evaluated the plain way one round later, when most such
// pixels have fallen below a later lower bound.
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
#include "river_kernels.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "exact.h"
#include "fixed_sum.h"
#include "parallel.h"
#include "raster.h"

unsigned char river_byte(double v, double dmax) {
    if (dmax == 0.0) return 0;
    const int64_t b = trunc_product(v / dmax, 254);
    return static_cast<unsigned char>(b < 0 ? 0 : b > 254 ? 254 : b);
}

namespace {

using fixed::Scale;
using fixed::Stats;

// Two counts in one 64-bit sum: low and high 32 bits.
constexpr int64_t kLow = 0xffffffff;
constexpr int64_t kHigh = int64_t{1} << 32;

// What is known of a pixel's local ratio.
constexpr unsigned char kValued = 1;  // a network pixel of the inner region with dtab5 > 0
constexpr unsigned char kPoint = 2;   // its exact value is in value5
constexpr unsigned char kLoose = 4;   // its block sums are not exact (bounds only, or off the grid)
constexpr unsigned char kCached = 8;  // its exact value was computed into exact5
constexpr unsigned char kQueued = 16; // being computed

// k·hws, at least 64, held to the int range: the side of a band of columns or of a tile.
inline int span(int k, int hws) {
    return static_cast<int>(std::min<int64_t>(INT_MAX, std::max<int64_t>(64, int64_t{k} * hws)));
}

// The plain loop's local ratio from its two window sums.
inline double local_ratio_of(double dist_zen, double dist_3d) {
    if (dist_zen == 0.0) return 0.0;
    const double sd = (dist_3d - dist_zen) / dist_zen * 100;
    return sd + 1.0;
}

// The room of the fixed-point sums: every sum below 2^61 units (room for the sliding
// updates), and no scale where 2^-K or the sums would leave the range in which the relative
// rounding bounds below hold.
constexpr fixed::Room kRoom{61, 900, 0x1p937};

inline int64_t lane_fixed(double x, const Scale& sc) { return fixed::to_fixed_nearest(x, sc); }

// Doubles below and above the plain loop's sum of at most n non-negative terms whose fixed
// sum is S: n/2 units of fixed rounding (none when the scale is exact), γ(n − 1) ≤ n·u·(1 +
// 2^-21) of the loop's rounding for n < 2^31, and 2^-49 relative for the conversion of S and
// the few roundings of this arithmetic.
struct Interval {
    double unit = 1.0;
    double half = 0.0;
    void set(const Scale& sc) {
        unit = std::ldexp(1.0, -sc.K);
        half = sc.exact ? 0.0 : unit * 0.5 * (1 + 0x1p-20);
    }
    double spread(double a, int64_t n) const {
        const double dn = static_cast<double>(n);
        return a * (dn * 0x1p-53 * (1 + 0x1p-20) + 0x1p-49) + dn * half;
    }
    double lower(int64_t S, int64_t n) const {
        const double a = static_cast<double>(S) * unit;
        const double l = a - spread(a, n);
        return l > 0.0 ? l : 0.0;
    }
    double upper(int64_t S, int64_t n) const {
        const double a = static_cast<double>(S) * unit;
        return a + spread(a, n);
    }
};

// x (finite, non-negative) is an integer multiple of 2^-J.
inline bool on_grid(double x, int J) {
    if (x == 0.0) return true;
    if (!std::isfinite(x)) return false;
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    int e = -1074;  // x = m · 2^e
    if (biased != 0) {
        m |= uint64_t{1} << 52;
        e = biased - 1075;
    }
    return e + __builtin_ctzll(m) >= -J;
}

// trunc(k · q(v)) of the exact product, where q(v) = v or the rounded quotient v / dmax,
// settled for every v of [lo, hi] (0 ≤ lo ≤ hi) by two rounded products: the factors are
// widened by 2^-50 so that lo · f_lo stays below k · q(lo) and hi · f_hi above k · q(hi).
// `exact` false: the factor itself is unusable and every question goes to the caller.
struct Truncation {
    double f_lo = 0.0;
    double f_hi = 0.0;
    bool exact = true;
    void set(double k, double divisor) {
        const double f = k / divisor;
        exact = divisor > 0.0 && std::isfinite(divisor) && f >= 0x1p-900;
        f_lo = f * (1 - 0x1p-50);
        f_hi = f * (1 + 0x1p-50);
    }
    // The common truncation, or −1 when the rounded products do not settle it.
    int64_t of(double lo, double hi) const {
        if (!exact) return -1;
        const double a = lo * f_lo;
        const double b = hi * f_hi;
        if (!(b < 0x1p31)) return -1;
        const int64_t m = static_cast<int64_t>(a);
        return m == static_cast<int64_t>(b) ? m : -1;
    }
};

// Eight running sums side by side, each adding q[t + lane] for t = 0 .. w − 1, in that
// order (element-wise IEEE additions: the same results whatever the vector width).
typedef double Two __attribute__((vector_size(16)));
typedef double Four __attribute__((vector_size(32)));

inline Two load2(const double* p) {
    Two v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void lanes_sse2(const double* q2, const double* q3, int w, double* a2, double* a3) {
    Two s0 = load2(a2), s1 = load2(a2 + 2), s2 = load2(a2 + 4), s3 = load2(a2 + 6);
    Two u0 = load2(a3), u1 = load2(a3 + 2), u2 = load2(a3 + 4), u3 = load2(a3 + 6);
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

void add_lanes(const double* q2, const double* q3, int w, double* a2, double* a3) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        lanes_avx2(q2, q3, w, a2, a3);
    } else {
        lanes_sse2(q2, q3, w, a2, a3);
    }
}


// A distance line: its network pixels in column order, their lengths (as given) and their
// fixed-point values.
// Each line and each column band on cache lines of its own: threads fill them side by side.
struct alignas(64) RawLine {
    std::vector<int32_t> col;
    std::vector<double> m2, m3;
    bool full = false;  // every column a network pixel: entry e is column e
};
struct alignas(64) FixLine {
    std::vector<int64_t> f2, f3;
    std::vector<int64_t> fc;  // 2D length non-zero + (3D length differs) << 32
};
// The local ratios of a line's network pixels (same entries as its RawLine).
struct alignas(64) LocalLine {
    std::vector<unsigned char> flags, byte;  // byte: image 1
    std::vector<double> v5, ex5;             // exact value or lower bound; plain value computed
    std::vector<int64_t> glo, ghi;           // fixed-point bounds for the block sums
};

// Room for n values, kept from call to call (no fresh pages to fault in each time).
template <typename T>
class Scratch {
public:
    T* get(std::size_t n) {
        if (n > cap_) {
            p_.reset();
            p_.reset(new T[n]);
            cap_ = n;
        }
        return p_.get();
    }

private:
    std::unique_ptr<T[]> p_;
    std::size_t cap_ = 0;
};

// Entries of line `l` whose columns lie in [lo, hi].
inline std::pair<int, int> entries_in(const RawLine& l, int lo, int hi) {
    if (l.full) return {std::max(lo, 0), std::min(hi + 1, static_cast<int>(l.col.size()))};
    const int32_t* b = l.col.data();
    const int32_t* e = b + l.col.size();
    const int32_t* first = std::lower_bound(b, e, lo);
    const int32_t* last = std::upper_bound(first, e, hi);
    return {static_cast<int>(first - b), static_cast<int>(last - b)};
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
    const std::pair<int, int> e = entries_in(l, c0, c1 - 1);
    const int64_t s = add ? 1 : -1;
    for (int q = e.first; q < e.second; ++q) {
        int64_t t[3];
        if (!terms(q, t)) continue;
        const std::size_t c = static_cast<std::size_t>(l.col[q] - c0);
        A[c] += s * t[0];
        B[c] += s * t[1];
        D[c] += s * t[2];
    }
}

}  // namespace

class RiverEngine {
public:
    enum class Mode { stats, images };
    RiverEngine(int nb_lig, int nb_col, int hws, const DistanceSummary& s, Mode mode, double dmax1, double dmax2,
                std::function<void(const RiverImageBand&)> emit, const RiverTuning& tuning);
    void push(const DistanceBand& b);
    void finish();
    RiverMaxima maxima() const;
    void give_reals() { reals_ = true; }

private:
    struct Cand {
        int line;
        int x;
        double hi;
    };
    struct Pixel {
        int line;
        int x;
        bool operator<(const Pixel& o) const { return line != o.line ? line < o.line : x < o.x; }
    };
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
    // What a column band found in a round.
    struct Slot {
        std::vector<Pixel> define;    // pixels whose value only the plain evaluation gives
        std::vector<Pixel> straddle;  // pixels whose stored result the bounds do not settle
        double lo = 0.0;
        double ex = 0.0;
        std::vector<Cand> cands;
        std::vector<int64_t> bins;
        std::map<int64_t, int64_t> far;
        bool overflow = false;
        void reset() {
            define.clear();
            straddle.clear();
            lo = ex = 0.0;
            cands.clear();
            std::fill(bins.begin(), bins.end(), 0);
            far.clear();
            overflow = false;
        }
        void bin(int64_t b) {
            if (b >= 0 && b < (1 << 16)) {
                if (static_cast<std::size_t>(b) >= bins.size()) bins.resize(static_cast<std::size_t>(b) + 1, 0);
                ++bins[static_cast<std::size_t>(b)];
            } else {
                ++far[b];
            }
        }
        void keep_candidates() {
            cands.erase(std::remove_if(cands.begin(), cands.end(),
                                       [&](const Cand& c) { return !(c.hi > ex) || c.hi < lo; }),
                        cands.end());
        }
    };
    // A band of centre columns [c0, c1) with its own column sums of the window lines (over
    // the columns [l0, l1) its windows reach) and of the block lines ([g0, g1)).
    struct alignas(64) Chunk {
        int c0 = 0, c1 = 0, l0 = 0, l1 = 0, g0 = 0, g1 = 0;
        std::vector<int64_t> vl, vg;  // 3 planes each
        Slot slot;
    };

    void convert(int a, int b, const DistanceBand& band);
    void round();
    void local_lines(int a, int b);
    void local_update(Chunk& ch, int k, bool add);
    void local_line(Chunk& ch, int r);
    void global_lines(int a, int b);
    void global_update(Chunk& ch, int k, bool add);
    void global_line(Chunk& ch, int i);
    void merge(Running& m, std::vector<Pixel>& define, std::vector<Pixel>& straddle);
    void resolve_local(std::vector<Pixel>& define, std::vector<Pixel>& straddle);
    void resolve_global(std::vector<Pixel>& px);
    void settle(Running& m, bool global, bool all);
    int entry_of(int line, int x) const;

    // Plain evaluation.
    void exact5_run(int r, int xa, int n, double* out) const;
    void exact5_batch(const std::vector<Pixel>& px, std::vector<double>& out) const;
    bool binade_ratios(const std::vector<Pixel>& c, double* out) const;
    void binade_sums(const double* a, int y0, int z0, int H, int W, const std::vector<Pixel>& c,
                     std::vector<double>& out) const;
    // Buffers of the binade runs (one neighbourhood at a time).
    struct BinadeScratch {
        Scratch<double> a2, a3, rough;
        Scratch<int64_t> prefix, lines;
        Scratch<int32_t> odd;
    };
    mutable BinadeScratch scratch_;
    double exact5_of(int r, int x);
    void ensure_blocks(const std::vector<Pixel>& centres);
    double exact6(int i, int x) const;

    const int L_;
    const int C_;
    const int h_;
    bool inner_ = false;
    int r0_ = 0, r1_ = -1, x0_ = 0, x1_ = -1;  // the inner region: lines r0_..r1_, columns x0_..x1_
    Mode mode_;
    double dmax1_ = 0.0, dmax2_ = 0.0;
    std::function<void(const RiverImageBand&)> emit_;
    int R_ = 64;
    int binade_runs_ = -1;
    std::function<void(int, int, double)> plain_local_, plain_global_;

    Scale sl_, sg_;
    Interval il_, ig_;
    Truncation byte1_, byte2_, tenths_;
    // 1 / n widened down and up by 2^-50: products with them bound the rounded quotients of
    // the bounds (a table, for the counts a block can hold when they are not too many).
    std::vector<std::pair<double, double>> inv_;
    double max_len_ = 0.0, ratio_cap_ = 0.0, b5_ = 0.0;
    int grid_ = 0;
    int64_t support_ = 0, network_ = 0, seen_support_ = 0, seen_network_ = 0;
    bool exact_all_ = false;  // every pixel the plain way
    bool exact_g_ = false;    // every global ratio the plain way

    LineRing<RawLine> raw_;
    LineRing<FixLine> fix_;
    LineRing<LocalLine> local_;
    std::vector<Chunk> chunks_;
    int raw_hi_ = 0, since_round_ = 0, l_done_ = 0, g_done_ = 0;
    RiverImageBand band_;
    bool reals_ = false;  // the image bands carry the ratios too
    Running m1_, m2_max_;
    std::vector<int64_t> bins_;
    std::map<int64_t, int64_t> far_;
};

RiverEngine::RiverEngine(int nb_lig, int nb_col, int hws, const DistanceSummary& s, Mode mode, double dmax1,
                         double dmax2, std::function<void(const RiverImageBand&)> emit, const RiverTuning& tuning)
    : L_(std::max(0, nb_lig)), C_(std::max(0, nb_col)), h_(hws), mode_(mode), dmax1_(dmax1), dmax2_(dmax2),
      emit_(std::move(emit)), binade_runs_(tuning.binade_runs), plain_local_(tuning.plain_local),
      plain_global_(tuning.plain_global) {
    if (hws < 0) throw std::invalid_argument("river-length pass: negative range");
    if (L_ == 0 || C_ == 0) return;
    inner_ = L_ > 2 * int64_t{h_} && C_ > 2 * int64_t{h_};
    r0_ = x0_ = h_;
    r1_ = L_ - h_ - 1;
    x1_ = C_ - h_ - 1;
    R_ = tuning.round_lines > 0 ? tuning.round_lines : 64;

    const double area = (2.0 * h_ + 1) * (2.0 * h_ + 1);
    // Only network pixels carry lengths: their count bounds every sum's terms.
    const double terms = std::min(area, static_cast<double>(s.network));
    support_ = s.network;
    network_ = s.network;
    exact_all_ = !s.stats.ok || !s.finite || terms >= 0x1p31;
    sl_ = fixed::choose_scale(s.stats, terms, kRoom);
    if (!sl_.usable) exact_all_ = true;
    max_len_ = s.stats.max;
    ratio_cap_ = s.max_ratio * (1 + 0x1p-50);
    // The largest local ratio: a window's ratio of sums lies below the largest ratio of its
    // terms (widened for the loop's rounding and for the check of the incoming lines).
    const double gam = terms * 0x1p-53 * 1.01;
    const double rw = s.max_ratio * (1 + 0x1p-48) * (1 + 4 * gam + 0x1p-48);
    b5_ = (100.0 * std::max(0.0, rw - 1) * (1 + 0x1p-48) + 1) * (1 + 0x1p-48) + 1;
    Stats s5;
    s5.max = b5_;
    s5.min_lsb = -2000;  // values of any precision: the scale is never exact
    sg_ = fixed::choose_scale(s5, std::min(4.0 * h_ * h_, static_cast<double>(s.network)), kRoom);
    exact_g_ = exact_all_ || !std::isfinite(b5_) || !sg_.usable;
    grid_ = sg_.K - 9;
    il_.set(sl_);
    ig_.set(sg_);
    const double block = std::min(4.0 * h_ * h_, static_cast<double>(s.network));
    if (block < 0x1p18) {
        inv_.resize(static_cast<std::size_t>(block) + 1);
        for (std::size_t n = 1; n < inv_.size(); ++n) {
            const double r = 1.0 / static_cast<double>(n);
            inv_[n] = {r * (1 - 0x1p-50), r * (1 + 0x1p-50)};
        }
    }
    byte1_.set(254.0, dmax1_);
    byte2_.set(254.0, dmax2_);
    tenths_.set(10.0, 1.0);

    // The plain evaluation of a global ratio needs the distance lines 2·hws around its
    // block; a candidate for the maximum is evaluated a round after its own. Where no window
    // fits, a line needs no other line: the rings hold a round's lines, whatever the range
    // (4·hws alone passes the int range from 2^29 on).
    const int64_t reach = inner_ ? h_ : 0;
    auto lines_held = [&](int64_t n) { return static_cast<int>(std::min<int64_t>(L_, n)); };
    raw_.reset(lines_held(4 * reach + 2 * int64_t{R_} + 8));
    fix_.reset(lines_held(2 * reach + R_ + 8));
    local_.reset(lines_held(4 * reach + 2 * int64_t{R_} + 8));  // made with the distance lines
    // More bands than threads (a busy core does not hold up a round), at least 64 columns
    // and about 2·hws wide (the column sums reach hws beyond each side).
    const int T = parallel::thread_count();
    const int n = std::max(1, std::min(C_ / 64, std::max(T, std::min(4 * T, C_ / span(2, h_)))));
    chunks_.resize(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        Chunk& ch = chunks_[static_cast<std::size_t>(k)];
        ch.c0 = static_cast<int>(static_cast<int64_t>(C_) * k / n);
        ch.c1 = static_cast<int>(static_cast<int64_t>(C_) * (k + 1) / n);
        if (!inner_) continue;  // no window: no column sums
        ch.l0 = std::max(0, ch.c0 - h_);
        ch.l1 = static_cast<int>(std::min<int64_t>(C_, int64_t{ch.c1} + h_));
        ch.g0 = ch.l0;
        ch.g1 = std::max(ch.g0, static_cast<int>(std::min<int64_t>(C_, int64_t{ch.c1} + h_ - 1)));
        ch.vl.assign(3 * static_cast<std::size_t>(ch.l1 - ch.l0), 0);
        ch.vg.assign(3 * static_cast<std::size_t>(ch.g1 - ch.g0), 0);
    }
}

void RiverEngine::push(const DistanceBand& b) {
    if (b.n > 0 && b.cols != C_) throw std::invalid_argument("river-length pass: band of another width");
    if (b.n > 0 && b.first != raw_hi_) throw std::logic_error("river-length pass: lines out of order");
    if (b.end() > L_) throw std::logic_error("river-length pass: lines beyond the image");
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

void RiverEngine::finish() {
    if (C_ == 0) {  // lines without pixels
        if (mode_ == Mode::images && L_ > 0) {
            band_.first = 0;
            band_.n = L_;
            band_.cols = 0;
            emit_(band_);
        }
        return;
    }
    if (raw_hi_ != L_) throw std::logic_error("river-length pass: not every line was pushed");
    while (l_done_ < L_ || g_done_ < L_) round();
    if (mode_ == Mode::stats) {
        settle(m1_, false, true);
        settle(m2_max_, true, true);
    }
}

RiverMaxima RiverEngine::maxima() const {
    RiverMaxima m;
    m.dmax1 = m1_.ex;
    m.dmax2 = m2_max_.ex;
    for (std::size_t b = 0; b < bins_.size(); ++b) m.histogram.add(static_cast<int64_t>(b), bins_[b]);
    for (const auto& kv : far_) m.histogram.add(kv.first, kv.second);
    return m;
}

// Lines [a, b) of the band into the rings: network pixels, their lengths and fixed values.
void RiverEngine::convert(int a, int b, const DistanceBand& band) {
    for (int t = a; t < b; ++t) {
        raw_.append();
        fix_.append();
        local_.append();
    }
    const std::size_t n = static_cast<std::size_t>(b - a);
    std::vector<int64_t> support(n, 0), network(n, 0);
    std::vector<char> bad(n, 0);
    parallel::for_bands(a, b, 1, [&](int, int lb, int le) {
        for (int t = lb; t < le; ++t) {
            const std::size_t q = static_cast<std::size_t>(t - a);
            RawLine& rl = raw_.line(t);
            FixLine& fx = fix_.line(t);
            rl.col.clear();
            rl.m2.clear();
            rl.m3.clear();
            fx.f2.clear();
            fx.f3.clear();
            fx.fc.clear();
            const unsigned char* on = band.on_line(t);
            const double* d2 = band.d2_line(t);
            const double* d3 = band.d3_line(t);
            for (int j = 0; j < C_; ++j) {
                if (j + 8 <= C_) {  // sparse networks: eight pixels off the network at a time
                    uint64_t w;
                    std::memcpy(&w, on + j, sizeof w);
                    if (w == 0) {
                        j += 7;
                        continue;
                    }
                }
                if (!on[j]) continue;
                const double x2 = d2[j];
                const double x3 = d3[j];
                rl.col.push_back(j);
                rl.m2.push_back(x2);
                rl.m3.push_back(x3);
                int64_t g2 = 0, g3 = 0, gc = 0;
                if (x2 != 0.0 || x3 != 0.0) {
                    ++support[q];
                    if (x2 >= 0.0 && x3 >= x2 && x3 <= max_len_ && x3 <= x2 * ratio_cap_) {
                        g2 = lane_fixed(x2, sl_);
                        g3 = lane_fixed(x3, sl_);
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
            rl.full = static_cast<int>(m) == C_;
            LocalLine& lo = local_.line(t);
            lo.flags.assign(m, 0);
            lo.v5.assign(m, 0.0);
            lo.ex5.resize(m);
            lo.glo.assign(m, 0);
            lo.ghi.assign(m, 0);
            if (mode_ == Mode::images) lo.byte.assign(m, 0);
        }
    });
    for (std::size_t q = 0; q < n; ++q) {
        seen_support_ += support[q];
        seen_network_ += network[q];
        if (bad[q]) exact_all_ = true;
    }
    // Counts beyond the summary's would break the scales' room.
    if (seen_support_ > support_ || seen_network_ > network_) exact_all_ = true;
    if (exact_all_) exact_g_ = true;
    raw_hi_ = b;
}

// ---- Rounds ------------------------------------------------------------------------------

void RiverEngine::round() {
    // A local line needs the distance lines of its window, a global line the local lines of
    // its block (and its own, for image 1); each advances at most R lines a round. Where no
    // window fits, a line needs only itself.
    const int reach = inner_ ? h_ : 0;
    const int l_ready = raw_hi_ >= L_ ? L_ : std::max(0, raw_hi_ - reach);
    const int l_end = static_cast<int>(std::min<int64_t>(l_ready, int64_t{l_done_} + R_));
    if (l_end > l_done_) local_lines(l_done_, l_end);
    const int g_ready = l_done_ >= L_ ? L_ : std::max(0, l_done_ - (inner_ ? std::max(1, h_) - 1 : 0));
    const int g_end = static_cast<int>(std::min<int64_t>(g_ready, int64_t{g_done_} + R_));
    if (g_end > g_done_) global_lines(g_done_, g_end);
    if (mode_ == Mode::stats) {
        settle(m1_, false, false);
        settle(m2_max_, true, false);
    }
}

void RiverEngine::merge(Running& m, std::vector<Pixel>& define, std::vector<Pixel>& straddle) {
    for (const Chunk& ch : chunks_) {
        const Slot& s = ch.slot;
        if (s.ex > m.ex) m.ex = s.ex;
        if (s.lo > m.lo) m.lo = s.lo;
        if (s.overflow) exact_g_ = true;
        define.insert(define.end(), s.define.begin(), s.define.end());
        straddle.insert(straddle.end(), s.straddle.begin(), s.straddle.end());
        for (std::size_t b = 0; b < s.bins.size(); ++b) {
            if (s.bins[b] == 0) continue;
            if (b >= bins_.size()) bins_.resize(b + 1, 0);
            bins_[b] += s.bins[b];
        }
        for (const auto& kv : s.far) far_[kv.first] += kv.second;
    }
    for (const Chunk& ch : chunks_) {
        for (const Cand& c : ch.slot.cands) {
            if (c.hi > m.ex && c.hi >= m.lo) m.fresh.push_back(c);
        }
    }
    std::sort(define.begin(), define.end());
    std::sort(straddle.begin(), straddle.end());
}

// The pending candidates (or all, at the end) against the maximum: highest upper bound
// first, each evaluated the plain way while it can still pass the exact maximum.
void RiverEngine::settle(Running& m, bool global, bool all) {
    std::vector<Cand> c;
    c.swap(m.pending);
    if (all) {
        c.insert(c.end(), m.fresh.begin(), m.fresh.end());
        m.fresh.clear();
    } else {
        m.pending.swap(m.fresh);
    }
    std::sort(c.begin(), c.end(), [](const Cand& a, const Cand& b) {
        if (a.hi != b.hi) return a.hi > b.hi;
        return a.line != b.line ? a.line < b.line : a.x < b.x;
    });
    for (const Cand& k : c) {
        if (!(k.hi > m.ex) || k.hi < m.lo) break;
        double v;
        if (global) {
            ensure_blocks({{k.line, k.x}});
            v = exact6(k.line, k.x);
            if (plain_global_) plain_global_(k.line, k.x, v);
        } else {
            v = exact5_of(k.line, k.x);
        }
        m.exact(v);
    }
}

int RiverEngine::entry_of(int line, int x) const {
    const RawLine& rl = raw_.line(line);
    const std::pair<int, int> e = entries_in(rl, x, x);
    if (e.first == e.second) throw std::logic_error("river-length pass: not a network pixel");
    return e.first;
}

// ---- Local ratios --------------------------------------------------------------------------

void RiverEngine::local_lines(int a, int b) {
    parallel::for_each(static_cast<int>(chunks_.size()), [&](int k) {
        Chunk& ch = chunks_[static_cast<std::size_t>(k)];
        ch.slot.reset();
        for (int r = a; r < b; ++r) local_line(ch, r);
        if (mode_ == Mode::stats) ch.slot.keep_candidates();
    });
    std::vector<Pixel> define, straddle;
    merge(m1_, define, straddle);
    resolve_local(define, straddle);
    l_done_ = b;
}

// Adds (or takes away) distance line k to the band's window column sums.
void RiverEngine::local_update(Chunk& ch, int k, bool add) {
    const FixLine& fx = fix_.line(k);
    add_terms(ch.vl, ch.l0, ch.l1, raw_.line(k), add, [&](int q, int64_t* t) {
        t[0] = fx.f2[q];
        t[1] = fx.f3[q];
        t[2] = fx.fc[q];
        return true;
    });
}

void RiverEngine::local_line(Chunk& ch, int r) {
    const RawLine& rl = raw_.line(r);
    LocalLine& lo = local_.line(r);
    Slot& s = ch.slot;
    if (!inner_ || r < r0_ || r > r1_ || exact_all_) {
        if (exact_all_ && inner_ && r >= r0_ && r <= r1_) {
            const std::pair<int, int> e = entries_in(rl, std::max(ch.c0, x0_), std::min(ch.c1, x1_ + 1) - 1);
            for (int q = e.first; q < e.second; ++q) s.define.push_back({r, rl.col[q]});
        }
        return;
    }
    if (r == r0_) {
        std::fill(ch.vl.begin(), ch.vl.end(), 0);
        for (int k = 0; k <= 2 * h_; ++k) local_update(ch, k, true);
    } else {
        local_update(ch, r + h_, true);
        local_update(ch, r - h_ - 1, false);
    }
    const int xa = std::max(ch.c0, x0_);
    const int xb = std::min(ch.c1, x1_ + 1);
    if (xa >= xb) return;
    const std::pair<int, int> e = entries_in(rl, xa, xb - 1);
    if (e.first == e.second) return;
    const std::size_t W = static_cast<std::size_t>(ch.l1 - ch.l0);
    const int64_t* V2 = ch.vl.data();  // column c at c − l0
    const int64_t* V3 = V2 + W;
    const int64_t* VC = V3 + W;
    int x = xa;
    int64_t S2 = 0, S3 = 0, SC = 0;
    for (int c = xa - h_ - ch.l0; c <= xa + h_ - ch.l0; ++c) {
        S2 += V2[c];
        S3 += V3[c];
        SC += VC[c];
    }
    const bool images = mode_ == Mode::images;
    double best_lo = s.lo;
    double best_ex = s.ex;
    for (int q = e.first; q < e.second; ++q) {
        for (const int to = rl.col[q]; x < to; ++x) {
            const int add = x + 1 + h_ - ch.l0;
            const int sub = x - h_ - ch.l0;
            S2 += V2[add] - V2[sub];
            S3 += V3[add] - V3[sub];
            SC += VC[add] - VC[sub];
        }
        const int64_t n2 = SC & kLow;
        if (n2 == 0) continue;  // no 2D length: 0
        const int64_t nd = SC >> 32;
        double lo_v;
        double hi_v;
        if (nd == 0) {
            lo_v = hi_v = 1.0;  // equal 2D and 3D sums
        } else if (sl_.exact && S3 < (int64_t{1} << 53)) {
            lo_v = hi_v = local_ratio_of(static_cast<double>(S2) * il_.unit, static_cast<double>(S3) * il_.unit);
        } else {
            const double l2 = il_.lower(S2, n2);
            const double h2 = il_.upper(S2, n2);
            // A pixel carries a 3D length only with a 2D one (checked as lines come in): both
            // sums have n2 terms.
            const double l3 = il_.lower(S3, n2);
            const double h3 = il_.upper(S3, n2);
            if (!(l2 > 0.0)) {
                s.define.push_back({r, x});
                continue;
            }
            lo_v = h2 >= l3 ? 1.0 : local_ratio_of(h2, l3);
            hi_v = local_ratio_of(l2, h3);
        }
        const bool point = lo_v == hi_v;
        lo.flags[q] = static_cast<unsigned char>(kValued | (point ? kPoint : kLoose) |
                                                 (point && !on_grid(lo_v, grid_) ? kLoose : 0));
        lo.v5[q] = lo_v;
        if (!exact_g_) {
            if (hi_v > b5_) {
                s.overflow = true;
            } else {
                lo.glo[q] = lane_fixed(lo_v, sg_);
                lo.ghi[q] = point ? lo.glo[q] : lane_fixed(hi_v, sg_);
            }
        }
        if (images) {
            const int64_t t = byte1_.of(lo_v, hi_v);
            if (t >= 0) {
                lo.byte[q] = static_cast<unsigned char>(std::min<int64_t>(t, 254));
            } else if (point) {
                lo.byte[q] = river_byte(lo_v, dmax1_);
            } else {
                const unsigned char byte = river_byte(lo_v, dmax1_);
                if (byte == river_byte(hi_v, dmax1_)) {
                    lo.byte[q] = byte;
                } else {
                    s.straddle.push_back({r, x});
                }
            }
        } else if (point) {
            if (lo_v > best_ex) best_ex = lo_v;
            if (lo_v > best_lo) best_lo = lo_v;
        } else {
            if (lo_v > best_lo) best_lo = lo_v;
            if (hi_v > best_ex && hi_v >= best_lo) s.cands.push_back({r, x, hi_v});
        }
    }
    s.lo = best_lo;
    s.ex = best_ex;
}

void RiverEngine::resolve_local(std::vector<Pixel>& define, std::vector<Pixel>& straddle) {
    if (define.empty() && straddle.empty()) return;
    std::vector<double> dv, sv;
    exact5_batch(define, dv);
    exact5_batch(straddle, sv);
    for (std::size_t k = 0; k < define.size(); ++k) {
        const int r = define[k].line;
        const int q = entry_of(r, define[k].x);
        const double v = dv[k];
        const bool valued = v > 0.0;
        LocalLine& lo = local_.line(r);
        lo.flags[q] = valued ? static_cast<unsigned char>(kValued | kPoint | (on_grid(v, grid_) ? 0 : kLoose)) : 0;
        lo.v5[q] = v;
        if (valued && !exact_g_) {
            if (!(v <= b5_)) {
                exact_g_ = true;
            } else {
                lo.glo[q] = lo.ghi[q] = lane_fixed(v, sg_);
            }
        }
        if (mode_ == Mode::images) {
            lo.byte[q] = river_byte(v, dmax1_);
        } else {
            m1_.exact(v);
        }
    }
    for (std::size_t k = 0; k < straddle.size(); ++k) {
        const int r = straddle[k].line;
        const int q = entry_of(r, straddle[k].x);
        LocalLine& lo = local_.line(r);
        lo.ex5[q] = sv[k];
        lo.flags[q] |= kCached;
        lo.byte[q] = river_byte(sv[k], dmax1_);
    }
}

// ---- Global ratios -------------------------------------------------------------------------

void RiverEngine::global_lines(int a, int b) {
    const std::size_t P = static_cast<std::size_t>(C_);
    if (mode_ == Mode::images) {
        band_.first = a;
        band_.n = b - a;
        band_.cols = C_;
        band_.image1.resize(static_cast<std::size_t>(b - a) * P);
        band_.image2.resize(static_cast<std::size_t>(b - a) * P);
        if (reals_) {
            band_.ratio1.assign(static_cast<std::size_t>(b - a) * P, 0.0);
            band_.ratio2.assign(static_cast<std::size_t>(b - a) * P, 0.0);
        }
    }
    parallel::for_each(static_cast<int>(chunks_.size()), [&](int k) {
        Chunk& ch = chunks_[static_cast<std::size_t>(k)];
        ch.slot.reset();
        for (int i = a; i < b; ++i) global_line(ch, i);
        if (mode_ == Mode::stats) ch.slot.keep_candidates();
    });
    std::vector<Pixel> px, straddle;
    merge(m2_max_, px, straddle);
    px.insert(px.end(), straddle.begin(), straddle.end());
    std::sort(px.begin(), px.end());
    resolve_global(px);
    if (mode_ == Mode::images) emit_(band_);
    g_done_ = b;
}

// Adds (or takes away) local line k to the band's block column sums: lower and upper
// bounds, contributing pixels and loose ones.
void RiverEngine::global_update(Chunk& ch, int k, bool add) {
    const LocalLine& lo = local_.line(k);
    add_terms(ch.vg, ch.g0, ch.g1, raw_.line(k), add, [&](int q, int64_t* t) {
        const unsigned char f = lo.flags[q];
        if (!(f & kValued)) return false;
        t[0] = lo.glo[q];
        t[1] = lo.ghi[q];
        t[2] = 1 + ((f & kLoose) ? kHigh : 0);
        return true;
    });
}

void RiverEngine::global_line(Chunk& ch, int i) {
    const bool images = mode_ == Mode::images;
    Slot& s = ch.slot;
    unsigned char* out = nullptr;
    double* out2 = nullptr;  // the global ratios, when the bands carry them
    if (images) {
        // Image 1 of this line, settled with the local ratios; image 2 filled below.
        const std::size_t o = static_cast<std::size_t>(i - band_.first) * static_cast<std::size_t>(C_);
        unsigned char* im1 = band_.image1.data() + o;
        std::memset(im1 + ch.c0, 255, static_cast<std::size_t>(ch.c1 - ch.c0));
        const RawLine& rl = raw_.line(i);
        const LocalLine& lo = local_.line(i);
        const std::pair<int, int> e = entries_in(rl, ch.c0, ch.c1 - 1);
        for (int q = e.first; q < e.second; ++q) im1[rl.col[q]] = lo.byte[q];
        if (reals_) {
            double* r1 = band_.ratio1.data() + o;
            for (int q = e.first; q < e.second; ++q) {
                const unsigned char f = lo.flags[q];
                if (f & kCached) {
                    r1[rl.col[q]] = lo.ex5[q];
                } else if (f & kValued) {
                    r1[rl.col[q]] = lo.v5[q];
                }
            }
            out2 = band_.ratio2.data() + o;
        }
        out = band_.image2.data() + o;
        std::memset(out + ch.c0, 255, static_cast<std::size_t>(ch.c1 - ch.c0));
    }
    if (!inner_ || i < r0_ || i > r1_) return;
    const bool sums = !exact_g_ && h_ > 0;
    if (sums) {
        if (i == r0_) {
            std::fill(ch.vg.begin(), ch.vg.end(), 0);
            for (int k = 0; k < 2 * h_; ++k) global_update(ch, k, true);
        } else {
            global_update(ch, i + h_ - 1, true);
            global_update(ch, i - h_ - 1, false);
        }
    }
    const int xa = std::max(ch.c0, x0_);
    const int xb = std::min(ch.c1, x1_ + 1);
    if (xa >= xb) return;
    double best_lo = s.lo;
    double best_ex = s.ex;
    struct Keep {  // the line's bests back into the slot, however the line ends
        Slot& s;
        double& lo;
        double& ex;
        ~Keep() {
            s.lo = lo;
            s.ex = ex;
        }
    } keep{s, best_lo, best_ex};
    // A certain value, or bounds [lo, hi] of the plain one.
    auto put = [&](int x, double lo, double hi) {
        const bool point = lo == hi;
        if (images) {
            if (out2 != nullptr) out2[x] = lo;
            const int64_t t = byte2_.of(lo, hi);
            if (t >= 0) {
                out[x] = static_cast<unsigned char>(std::min<int64_t>(t, 254));
                return;
            }
            const unsigned char b = river_byte(lo, dmax2_);
            if (point || b == river_byte(hi, dmax2_)) {
                out[x] = b;
            } else {
                s.straddle.push_back({i, x});
            }
            return;
        }
        if (lo > best_lo) best_lo = lo;
        int64_t t = tenths_.of(lo, hi);
        if (point) {
            if (lo > best_ex) best_ex = lo;
            s.bin(t >= 0 ? t : tenths(lo));
            return;
        }
        if (t < 0) {
            t = tenths(lo);
            if (t != tenths(hi)) {
                s.straddle.push_back({i, x});
                return;
            }
        }
        s.bin(t);
        if (hi > best_ex && hi >= best_lo) s.cands.push_back({i, x, hi});
    };
    if (h_ == 0) {  // empty blocks
        for (int x = xa; x < xb; ++x) put(x, 0.0, 0.0);
        return;
    }
    if (!sums) {
        for (int x = xa; x < xb; ++x) s.define.push_back({i, x});
        return;
    }
    const std::size_t W = static_cast<std::size_t>(ch.g1 - ch.g0);
    const int64_t* VL = ch.vg.data();  // column c at c − g0
    const int64_t* VH = VL + W;
    const int64_t* VC = VH + W;
    int64_t SL = 0, SH = 0, SC = 0;
    for (int c = xa - h_ - ch.g0; c < xa + h_ - ch.g0; ++c) {
        SL += VL[c];
        SH += VH[c];
        SC += VC[c];
    }
    for (int x = xa;; ++x) {
        const int64_t n = SC & kLow;
        if (n == 0) {
            put(x, 0.0, 0.0);
        } else {
            const double dn = static_cast<double>(static_cast<int>(n));
            if ((SC >> 32) == 0) {
                const double v = static_cast<double>(SL) * ig_.unit / dn;  // an exact sum
                put(x, v, v);
            } else if (static_cast<std::size_t>(n) < inv_.size()) {
                put(x, ig_.lower(SL, n) * inv_[n].first, ig_.upper(SH, n) * inv_[n].second);
            } else {
                put(x, ig_.lower(SL, n) / dn, ig_.upper(SH, n) / dn);
            }
        }
        if (x + 1 >= xb) break;
        const int add = x + h_ - ch.g0;
        const int sub = x - h_ - ch.g0;
        SL += VL[add] - VL[sub];
        SH += VH[add] - VH[sub];
        SC += VC[add] - VC[sub];
    }
}

void RiverEngine::resolve_global(std::vector<Pixel>& px) {
    if (px.empty()) return;
    ensure_blocks(px);
    std::vector<double> v(px.size());
    const int n = static_cast<int>(px.size());
    parallel::for_bands(0, n, 16, [&](int, int b, int e) {
        for (int k = b; k < e; ++k) v[static_cast<std::size_t>(k)] = exact6(px[k].line, px[k].x);
    });
    for (std::size_t k = 0; k < px.size(); ++k) {
        if (plain_global_) plain_global_(px[k].line, px[k].x, v[k]);
        if (mode_ == Mode::images) {
            const std::size_t at = static_cast<std::size_t>(px[k].line - band_.first) * C_ + px[k].x;
            band_.image2[at] = river_byte(v[k], dmax2_);
            if (reals_) band_.ratio2[at] = v[k];
        } else {
            const int64_t t = tenths(v[k]);
            if (t >= 0 && t < (1 << 16)) {
                if (static_cast<std::size_t>(t) >= bins_.size()) bins_.resize(static_cast<std::size_t>(t) + 1, 0);
                ++bins_[static_cast<std::size_t>(t)];
            } else {
                ++far_[t];
            }
            m2_max_.exact(v[k]);
        }
    }
}

// ---- Plain evaluation ----------------------------------------------------------------------

// The plain loop's local ratios of centres (r, xa .. xa + n − 1): eight centres side by side,
// each summing its own window in line order (full lines as vectors of lanes, others by
// their network pixels).
void RiverEngine::exact5_run(int r, int xa, int n, double* out) const {
    const int h = h_;
    for (int done = 0; done < n;) {
        const int lanes = std::min(8, n - done);
        const int x = xa + done;
        double a2[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        double a3[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int k = r - h; k <= r + h; ++k) {
            const RawLine& rl = raw_.line(k);
            if (lanes == 8 && rl.full) {
                add_lanes(rl.m2.data() + (x - h), rl.m3.data() + (x - h), 2 * h + 1, a2, a3);
                continue;
            }
            const std::pair<int, int> e = entries_in(rl, x - h, x + lanes - 1 + h);
            for (int q = e.first; q < e.second; ++q) {
                const int c = rl.col[q];
                const int j0 = std::max(0, c - x - h);
                const int j1 = std::min(lanes - 1, c - x + h);
                const double v2 = rl.m2[q];
                const double v3 = rl.m3[q];
                for (int j = j0; j <= j1; ++j) {
                    a2[j] += v2;
                    a3[j] += v3;
                }
            }
        }
        for (int j = 0; j < lanes; ++j) out[done + j] = local_ratio_of(a2[j], a3[j]);
        done += lanes;
    }
}

// Plain local ratios of pixels sorted by line and column. Many neighbours together (the
// blocks of global ratios) go by binade runs when that is cheaper, the others eight
// neighbours side by side.
void RiverEngine::exact5_batch(const std::vector<Pixel>& px, std::vector<double>& out) const {
    out.assign(px.size(), 0.0);
    std::vector<std::size_t> plain;  // indices left to the direct sums, in order
    if (binade_runs_ != 0 && h_ > 0) {
        // Neighbourhoods: tiles of 4·hws lines and columns (a tile's region, with the windows'
        // reach, is at most 6·hws square).
        const int T = span(4, h_);
        std::map<std::pair<int, int>, std::vector<std::size_t>> tiles;
        for (std::size_t k = 0; k < px.size(); ++k) tiles[{px[k].line / T, px[k].x / T}].push_back(k);
        const double w = 2.0 * h_ + 1;
        for (const auto& kv : tiles) {
            const std::vector<std::size_t>& idx = kv.second;
            int l0 = INT_MAX, l1 = INT_MIN, x0 = INT_MAX, x1 = INT_MIN;
            double terms = 0.0;  // network pixels the direct sums would add
            for (const std::size_t k : idx) {
                l0 = std::min(l0, px[k].line);
                l1 = std::max(l1, px[k].line);
                x0 = std::min(x0, px[k].x);
                x1 = std::max(x1, px[k].x);
            }
            for (int line = l0 - h_; line <= l1 + h_; ++line) {
                const RawLine& rl = raw_.line(line);
                const std::pair<int, int> e = entries_in(rl, x0 - h_, x1 + h_);
                terms += static_cast<double>(e.second - e.first);
            }
            const double area = (l1 - l0 + w) * (x1 - x0 + w);
            const double direct = static_cast<double>(idx.size()) * w * w * (terms / area) * 0.3;
            const double runs = area * 100.0 + static_cast<double>(idx.size()) * w * 10.0;
            std::vector<Pixel> c;
            std::vector<double> v(idx.size());
            if (binade_runs_ == 1 || 2 * runs < direct) {
                for (const std::size_t k : idx) c.push_back(px[k]);
            }
            if (!c.empty() && binade_ratios(c, v.data())) {
                for (std::size_t q = 0; q < idx.size(); ++q) out[idx[q]] = v[q];
            } else {
                plain.insert(plain.end(), idx.begin(), idx.end());
            }
        }
        std::sort(plain.begin(), plain.end());
    } else {
        plain.resize(px.size());
        for (std::size_t k = 0; k < px.size(); ++k) plain[k] = k;
    }
    struct Run {
        std::size_t at;  // into plain
        int n;
    };
    std::vector<Run> runs;
    for (std::size_t k = 0; k < plain.size();) {
        std::size_t e = k + 1;
        while (e < plain.size() && e - k < 64 && plain[e] == plain[e - 1] + 1 &&
               px[plain[e]].line == px[plain[k]].line && px[plain[e]].x == px[plain[e - 1]].x + 1) {
            ++e;
        }
        runs.push_back({k, static_cast<int>(e - k)});
        k = e;
    }
    parallel::for_each(static_cast<int>(runs.size()), [&](int q) {
        const Run& run = runs[static_cast<std::size_t>(q)];
        const Pixel& first = px[plain[run.at]];
        exact5_run(first.line, first.x, run.n, out.data() + plain[run.at]);
    });
    if (plain_local_) {
        for (std::size_t k = 0; k < px.size(); ++k) plain_local_(px[k].line, px[k].x, out[k]);
    }
}

// The plain local ratios of the centres `c` (one neighbourhood) by binade runs; false
// (nothing written) when the lengths there are not all finite and non-negative.
bool RiverEngine::binade_ratios(const std::vector<Pixel>& c, double* out) const {
    const int h = h_;
    int l0 = INT_MAX, l1 = INT_MIN, x0 = INT_MAX, x1 = INT_MIN;
    for (const Pixel& p : c) {
        l0 = std::min(l0, p.line);
        l1 = std::max(l1, p.line);
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
    }
    const int y0 = l0 - h;
    const int z0 = x0 - h;
    const int H = l1 - l0 + 2 * h + 1;
    const int W = x1 - x0 + 2 * h + 1;
    const std::size_t area = static_cast<std::size_t>(H) * static_cast<std::size_t>(W);
    double* const a2 = scratch_.a2.get(area);
    double* const a3 = scratch_.a3.get(area);
    std::vector<char> usable(static_cast<std::size_t>(H), 1);
    parallel::for_bands(0, H, 8, [&](int, int b, int en) {
        for (int y = b; y < en; ++y) {
            const RawLine& rl = raw_.line(y0 + y);
            const std::pair<int, int> e = entries_in(rl, z0, z0 + W - 1);
            double* p2 = a2 + static_cast<std::size_t>(y) * W;
            double* p3 = a3 + static_cast<std::size_t>(y) * W;
            std::fill(p2, p2 + W, 0.0);
            std::fill(p3, p3 + W, 0.0);
            for (int q = e.first; q < e.second; ++q) {
                const double v2 = rl.m2[q];
                const double v3 = rl.m3[q];
                if (!(v2 >= 0.0 && v3 >= 0.0 && v2 <= DBL_MAX && v3 <= DBL_MAX)) usable[static_cast<std::size_t>(y)] = 0;
                p2[rl.col[q] - z0] = v2;
                p3[rl.col[q] - z0] = v3;
            }
        }
    });
    for (const char u : usable) {
        if (!u) return false;
    }
    std::vector<double> d2, d3;
    binade_sums(a2, y0, z0, H, W, c, d2);
    binade_sums(a3, y0, z0, H, W, c, d3);
    for (std::size_t k = 0; k < c.size(); ++k) out[k] = local_ratio_of(d2[k], d3[k]);
    return true;
}

// The plain loop's sums over the windows of `c` of the values `a` (H × W from line y0,
// column z0; finite, non-negative), in line order.
//
// While a running sum s stays in one binade [2^e, 2^(e+1)), where the doubles are the
// multiples of U = 2^(e − 52), s + x rounds to s + U · m(x), m(x) the nearest integer to x / U,
// whatever s is: unless x / U is halfway between two integers (the tie then goes to the even
// result, which depends on s). So the additions that keep s in the binade add up to U · (the
// sum of their m). For each binade the m of every window line are summed once (lines of the
// neighbourhood, window columns), and a window runs down its lines adding whole lines while
// they fit; in the line that would leave the binade it runs by prefix sums of m up to the
// addition that leaves, which is made the plain way, as are ties and outsized terms (m so
// large that W of them could pass 2^62, kept out of the sums). Binades go lowest first, each window taking up where it left off.
// The first additions (up to 2^-12 of the window's sum) are plain.
void RiverEngine::binade_sums(const double* a, int y0, int z0, int H, int W,
                              const std::vector<Pixel>& c, std::vector<double>& out) const {
    const int h = h_;
    const int w = 2 * h + 1;
    const std::size_t N = c.size();
    const std::size_t W1 = static_cast<std::size_t>(W) + 1;
    const std::size_t HH = static_cast<std::size_t>(H);
    const int nz = W - 2 * h;  // centre columns of the neighbourhood
    double big = 0x1p52;       // m from here on is outsized
    while (big * W1 > 0x1p62) big *= 0.5;
    auto binade = [](double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return static_cast<int>((bits >> 52) & 0x7ff) - 1023;  // for normal v > 0
    };
    struct At {
        int row = 0;  // window line
        int col = 0;  // column within it
        bool done() const { return row < 0; }
    };
    out.assign(N, 0.0);
    std::vector<At> at(N);
    // Rough window sums, only to choose where the runs begin.
    double* const rough = scratch_.rough.get((HH + 1) * W1);
    std::fill(rough, rough + W1, 0.0);
    parallel::for_bands(0, H, 16, [&](int, int b, int en) {
        for (int y = b; y < en; ++y) {
            double* out_row = rough + (y + 1) * W1;
            double line = 0.0;
            out_row[0] = 0.0;
            for (int z = 0; z < W; ++z) out_row[z + 1] = line += a[static_cast<std::size_t>(y) * W + z];
        }
    });
    parallel::for_bands(0, static_cast<int>(W1), 256, [&](int, int b, int en) {
        for (int y = 1; y <= H; ++y) {
            double* row = rough + y * W1;
            const double* above = row - W1;
            for (int z = b; z < en; ++z) row[z] += above[z];
        }
    });
    parallel::for_bands(0, static_cast<int>(N), 64, [&](int, int b, int e) {
        for (int k = b; k < e; ++k) {
            const int yt = c[k].line - h - y0;
            const int zl = c[k].x - h - z0;
            const double r = rough[(yt + w) * W1 + zl + w] - rough[yt * W1 + zl + w] - rough[(yt + w) * W1 + zl] +
                             rough[yt * W1 + zl];
            const double start =
                r > 0.0 && r < 0x1p900 ? std::max(std::ldexp(1.0, std::ilogb(r) - 12), 0x1p-900) : INFINITY;
            double s = 0.0;
            int row = 0;
            int col = 0;
            while (row < w && !(s >= start)) {
                s += a[static_cast<std::size_t>(yt + row) * W + zl + col];
                if (++col == w) {
                    col = 0;
                    ++row;
                }
            }
            out[k] = s;
            at[k] = {row < w ? row : -1, col};
        }
    });
    // Per binade: prefix sums of m along each line, the same count of odd terms (ties and
    // outsized ones), and for each line and centre column the sum of m over the window's
    // columns (kOdd where one of them is odd).
    const std::size_t NZ = static_cast<std::size_t>(nz);
    int64_t* const prefix = scratch_.prefix.get(HH * W1);
    int32_t* const odd = scratch_.odd.get(HH * W1);
    int64_t* const lines = scratch_.lines.get(HH * NZ);
    // A window line with an odd term, or too large to fit in any binade (≥ 2^53): never fits,
    // and four of them still sum within 63 bits.
    constexpr int64_t kOdd = int64_t{1} << 54;
    // The lowest binade of the windows still running, band by band.
    const int bands = parallel::band_count(static_cast<int>(N), 64);
    std::vector<int> lowest(static_cast<std::size_t>(std::max(1, bands)), INT_MAX);
    auto lowest_binade = [&] {
        int e = INT_MAX;
        for (const int v : lowest) e = std::min(e, v);
        return e;
    };
    parallel::for_bands(0, static_cast<int>(N), 64, [&](int t, int b, int en) {
        int e = INT_MAX;
        for (int k = b; k < en; ++k) {
            if (!at[k].done()) e = std::min(e, binade(out[k]));
        }
        lowest[static_cast<std::size_t>(t)] = e;
    });
    for (;;) {
        const int e = lowest_binade();
        if (e == INT_MAX) break;
        const bool runs = e >= -900 && e <= 900;
        const double inv_u = runs ? std::ldexp(1.0, 52 - e) : 0.0;
        const double u = runs ? std::ldexp(1.0, e - 52) : 0.0;
        if (runs) {
            // Prefix sums of up to W terms of m < big stay below 2^62.
            parallel::for_bands(0, H, 16, [&](int, int b, int en) {
                for (int y = b; y < en; ++y) {
                    int64_t* R = prefix + static_cast<std::size_t>(y) * W1;
                    int32_t* K = odd + static_cast<std::size_t>(y) * W1;
                    const double* row = a + static_cast<std::size_t>(y) * W;
                    R[0] = 0;
                    K[0] = 0;
                    for (int z = 0; z < W; ++z) {
                        const double v = row[z] * inv_u;
                        int64_t m = 0;
                        int32_t special = 0;
                        if (!(v < big)) {
                            special = 1;
                        } else {
                            const int64_t f = static_cast<int64_t>(v);
                            const double frac = v - static_cast<double>(f);
                            if (frac == 0.5) {
                                special = 1;
                            } else {
                                m = f + (frac > 0.5 ? 1 : 0);
                            }
                        }
                        R[z + 1] = R[z] + m;
                        K[z + 1] = K[z] + special;
                    }
                    int64_t* M = lines + static_cast<std::size_t>(y) * NZ;
                    for (int q = 0; q < nz; ++q) M[q] = K[q + w] == K[q] ? std::min(R[q + w] - R[q], kOdd) : kOdd;
                }
            });
        }
        parallel::for_bands(0, static_cast<int>(N), 64, [&](int t, int b, int en) {
            int next = INT_MAX;
            for (int kk = b; kk < en; ++kk) {
                const std::size_t k = static_cast<std::size_t>(kk);
                if (at[k].done()) continue;
                double s = out[k];
                if (binade(s) != e) {  // a higher binade: a later round
                    next = std::min(next, binade(s));
                    continue;
                }
                int row = at[k].row;
                int col = at[k].col;
                const int yt = c[k].line - h - y0;
                const int zl = c[k].x - h - z0;
                if (!runs) {  // far outside the usual range: plain to the end
                    for (; row < w; ++row, col = 0) {
                        for (; col < w; ++col) s += a[static_cast<std::size_t>(yt + row) * W + zl + col];
                    }
                    out[k] = s;
                    at[k].row = -1;
                    continue;
                }
                const int64_t* M = lines + static_cast<std::size_t>(yt) * NZ + zl;
                int64_t units = static_cast<int64_t>(s * inv_u);  // exact: s is a multiple of u
                int64_t room = (int64_t{1} << 53) - units;
                bool left = false;
                while (row < w) {
                    if (col == 0) {  // whole window lines while they fit
                        for (; row + 4 <= w; row += 4) {  // four lines a test (terms are ≥ 0)
                            const int64_t four = M[row * NZ] + M[(row + 1) * NZ] + M[(row + 2) * NZ] + M[(row + 3) * NZ];
                            if (!(four < room)) break;
                            units += four;
                            room -= four;
                        }
                        while (row < w && M[row * NZ] < room) {
                            units += M[row * NZ];
                            room -= M[row * NZ];
                            ++row;
                        }
                        if (row == w) break;
                    }
                    // Along this line up to the next odd term or the binade's end.
                    const int y = yt + row;
                    const int64_t* R = prefix + static_cast<std::size_t>(y) * W1;
                    const int32_t* K = odd + static_cast<std::size_t>(y) * W1;
                    const int zb = zl + col;
                    const int ze = zl + w;
                    int lo = zb;
                    if (K[ze] == K[zb] && R[ze] - R[zb] < room) {
                        lo = ze;
                    } else {
                        // Interpolated guesses (near-uniform terms) every other step, halving
                        // in between.
                        const bool plain = K[ze] == K[zb];
                        int hi = ze;
                        for (bool guess = plain; hi - lo > 1; guess = plain && !guess) {
                            int mid = lo + (hi - lo) / 2;
                            if (guess) {
                                const double span = static_cast<double>(R[hi] - R[lo]);
                                const double want = static_cast<double>(room - (R[lo] - R[zb]));
                                mid = lo + static_cast<int>(static_cast<double>(hi - lo) * (want / span));
                                mid = std::min(hi - 1, std::max(lo + 1, mid));
                            }
                            if (K[mid] == K[zb] && R[mid] - R[zb] < room) {
                                lo = mid;
                            } else {
                                hi = mid;
                            }
                        }
                    }
                    units += R[lo] - R[zb];
                    room = (int64_t{1} << 53) - units;
                    col = lo - zl;
                    if (col == w) {
                        col = 0;
                        ++row;
                        continue;
                    }
                    // The next term the plain way.
                    s = static_cast<double>(units) * u + a[static_cast<std::size_t>(y) * W + lo];
                    if (++col == w) {
                        col = 0;
                        ++row;
                    }
                    if (binade(s) != e) {
                        left = true;
                        break;
                    }
                    units = static_cast<int64_t>(s * inv_u);
                    room = (int64_t{1} << 53) - units;
                }
                if (!left) s = static_cast<double>(units) * u;
                out[k] = s;
                at[k] = {row < w ? row : -1, col};
                if (row < w) next = std::min(next, binade(s));
            }
            lowest[static_cast<std::size_t>(t)] = next;
        });
    }
}

double RiverEngine::exact5_of(int r, int x) {
    const int q = entry_of(r, x);
    LocalLine& lo = local_.line(r);
    if (lo.flags[q] & kPoint) return lo.v5[q];
    if (!(lo.flags[q] & kCached)) {
        exact5_run(r, x, 1, &lo.ex5[q]);
        lo.flags[q] |= kCached;
        if (plain_local_) plain_local_(r, x, lo.ex5[q]);
    }
    return lo.ex5[q];
}

// Computes the plain local ratio of every contributing pixel of the blocks of `centres`
// (sorted by line) whose value is not known yet.
void RiverEngine::ensure_blocks(const std::vector<Pixel>& centres) {
    if (h_ == 0 || centres.empty()) return;
    // Column ranges of the blocks, merged per centre line, then gathered per block line.
    std::map<int, std::vector<std::pair<int, int>>> spans;
    for (std::size_t k = 0; k < centres.size();) {
        const int i = centres[k].line;
        std::vector<std::pair<int, int>> merged;
        for (; k < centres.size() && centres[k].line == i; ++k) {
            const int c0 = centres[k].x - h_;
            const int c1 = centres[k].x + h_ - 1;
            if (!merged.empty() && c0 <= merged.back().second + 1) {
                merged.back().second = std::max(merged.back().second, c1);
            } else {
                merged.push_back({c0, c1});
            }
        }
        for (int line = i - h_; line < i + h_; ++line) {
            auto& v = spans[line];
            v.insert(v.end(), merged.begin(), merged.end());
        }
    }
    std::vector<Pixel> need;
    std::vector<int> entry;
    for (auto& kv : spans) {
        const int line = kv.first;
        auto& v = kv.second;
        std::sort(v.begin(), v.end());
        const RawLine& rl = raw_.line(line);
        LocalLine& lo = local_.line(line);
        int done_to = INT_MIN;
        for (const auto& span : v) {
            const std::pair<int, int> e = entries_in(rl, std::max(span.first, done_to + 1), span.second);
            for (int q = e.first; q < e.second; ++q) {
                unsigned char& f = lo.flags[q];
                if ((f & kValued) && !(f & (kPoint | kCached | kQueued))) {
                    f |= kQueued;
                    need.push_back({line, rl.col[q]});
                    entry.push_back(q);
                }
            }
            done_to = std::max(done_to, span.second);
        }
    }
    if (need.empty()) return;
    std::vector<double> v;
    exact5_batch(need, v);
    for (std::size_t k = 0; k < need.size(); ++k) {
        LocalLine& lo = local_.line(need[k].line);
        lo.ex5[entry[k]] = v[k];
        lo.flags[entry[k]] = static_cast<unsigned char>((lo.flags[entry[k]] & ~kQueued) | kCached);
    }
}

// The plain loop's global ratio of (i, x), from the known local ratios of its block.
double RiverEngine::exact6(int i, int x) const {
    if (h_ == 0) return 0.0;
    int64_t pix_red = 0;  // a block may hold more than 2^31 of them
    double gt_sd = 0.0;
    for (int k = i - h_; k < i + h_; ++k) {
        const RawLine& rl = raw_.line(k);
        const LocalLine& lo = local_.line(k);
        const std::pair<int, int> e = entries_in(rl, x - h_, x + h_ - 1);
        for (int q = e.first; q < e.second; ++q) {
            const unsigned char f = lo.flags[q];
            if (!(f & kValued)) continue;
            if (!(f & (kPoint | kCached))) throw std::logic_error("river-length pass: local ratio not evaluated");
            ++pix_red;
            gt_sd += (f & kPoint) ? lo.v5[q] : lo.ex5[q];
        }
    }
    return pix_red > 0 ? gt_sd / pix_red : 0.0;
}

// ---- Passes --------------------------------------------------------------------------------

RiverStatsPass::RiverStatsPass(int nb_lig, int nb_col, int hws, const DistanceSummary& summary,
                               const RiverTuning& tuning)
    : engine_(std::make_unique<RiverEngine>(nb_lig, nb_col, hws, summary, RiverEngine::Mode::stats, 0.0, 0.0,
                                            nullptr, tuning)) {}
RiverStatsPass::~RiverStatsPass() = default;
void RiverStatsPass::push(const DistanceBand& band) { engine_->push(band); }
RiverMaxima RiverStatsPass::finish() {
    engine_->finish();
    return engine_->maxima();
}

RiverImagesPass::RiverImagesPass(int nb_lig, int nb_col, int hws, const DistanceSummary& summary, double dmax1,
                                 double dmax2, std::function<void(const RiverImageBand&)> emit,
                                 const RiverTuning& tuning)
    : engine_(std::make_unique<RiverEngine>(nb_lig, nb_col, hws, summary, RiverEngine::Mode::images, dmax1, dmax2,
                                            std::move(emit), tuning)) {}
RiverImagesPass::~RiverImagesPass() = default;
void RiverImagesPass::give_reals() { engine_->give_reals(); }
void RiverImagesPass::push(const DistanceBand& band) { engine_->push(band); }
void RiverImagesPass::finish() { engine_->finish(); }
