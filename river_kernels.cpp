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
// kept while its line is held. For the maxima the pass keeps the largest exact value and the
// largest lower bound seen; a pixel whose upper bound is above both is evaluated exactly one
// round later, when most such pixels have fallen below a later lower bound.
//
// Lines arrive into rings; every `R` lines a round computes the local ratios of the lines
// whose windows are complete and the global ratios of the lines whose blocks are. Within a
// round the column sums run over column bands and the lines over line bands (threads). The
// rings hold what the plain evaluation may still need: distance lines 4·hws + 2R deep, local
// ratios 3·hws + 2R deep.
//
// Data the fixed-point sums cannot hold (negative or non-finite lengths, a 3D length below
// its 2D length, values beyond pass 1's summary) turn the rest of the pass to the plain
// evaluation of every pixel.
#include "river_kernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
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

// The plain loop's local ratio from its two window sums.
inline double local_ratio_of(double dist_zen, double dist_3d) {
    if (dist_zen == 0.0) return 0.0;
    const double sd = (dist_3d - dist_zen) / dist_zen * 100;
    return sd + 1.0;
}

// A fixed-point scale for sums of at most max_terms values in 64-bit lanes: every sum stays
// below 2^61 (room for the sliding updates). Unusable where 2^-K would leave the range in
// which the relative rounding bounds below hold.
Scale lane_scale(const Stats& st, double max_terms) {
    Scale sc = fixed::choose_scale(st, std::max(1.0, max_terms) * 0x1p63);
    if (sc.usable && (sc.K > 900 || sc.K < -900)) sc.usable = false;
    return sc;
}

inline int64_t lane_fixed(double x, const Scale& sc) { return static_cast<int64_t>(fixed::to_fixed(x, sc)); }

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
bool on_grid(double x, int J) {
    if (!std::isfinite(x)) return false;
    Stats s;
    s.account(x);
    return x == 0.0 || s.min_lsb >= -J;
}

template <typename T>
const T* held(const LineRing<T>& ring, int i) {
    if (i < ring.lo() || i >= ring.hi()) {
        throw std::logic_error("river-length pass: line " + std::to_string(i) + " is no longer held");
    }
    return ring.line(i);
}
template <typename T>
T* held(LineRing<T>& ring, int i) {
    return const_cast<T*>(held(static_cast<const LineRing<T>&>(ring), i));
}

typedef double Pair __attribute__((vector_size(16)));

}  // namespace

class RiverEngine {
public:
    enum class Mode { stats, images };
    RiverEngine(int nb_lig, int nb_col, int hws, const DistanceSummary& s, Mode mode, double dmax1, double dmax2,
                std::function<void(const RiverImageBand&)> emit, int round_lines);
    void push(const DistanceBand& b);
    void finish();
    RiverMaxima maxima() const;

private:
    struct Cand {
        int line;
        int x;
        double hi;
    };
    // A maximum being found: the largest exact value and the largest lower bound seen, and the
    // pixels that may still pass them (this round's, and the previous round's).
    struct Running {
        double lo = 0.0;
        double ex = 0.0;
        std::vector<Cand> pending, fresh;
        void exact(double v) {
            if (v > ex) ex = v;
            if (v > lo) lo = v;
        }
    };
    // What one task (a line, or part of one) found.
    struct Slot {
        int line = 0;
        std::vector<int> define;    // columns whose value only the plain evaluation gives
        std::vector<int> straddle;  // columns whose stored result the bounds do not settle
        double lo = 0.0;
        double ex = 0.0;
        std::vector<Cand> cands;
        std::vector<int64_t> bins;
        std::map<int64_t, int64_t> far;
        bool overflow = false;
        void reset(int l) {
            line = l;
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
    struct Pixel {
        int line;
        int x;
    };

    void round();
    void convert();
    void convert_line(int t, int64_t& support, int64_t& network, bool& bad);
    void local_lines(int a, int b);
    void local_columns(int a, int b);
    void local_task(Slot& s, int r, int c0, int c1, int first);
    void global_lines(int a, int b);
    void global_columns(int a, int b);
    void global_task(Slot& s, int i, int c0, int c1, int first);
    void resolve_local(const std::vector<Pixel>& define, const std::vector<Pixel>& straddle);
    void resolve_global(const std::vector<Pixel>& px);
    void settle(Running& m, bool global, bool all);
    int tasks_per_line(int lines) const;
    void run_tasks(int a, int b, const std::function<void(Slot&, int, int, int)>& task);
    void merge_slots(Running& m, std::vector<Pixel>& define, std::vector<Pixel>& straddle);

    // Plain evaluation.
    void exact5_run(int r, int xa, int n, double* out) const;
    void exact5_batch(const std::vector<Pixel>& px, std::vector<double>& out) const;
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
    int R_ = 4;

    Scale sl_, sg_;
    Interval il_, ig_;
    double max_len_ = 0.0, ratio_cap_ = 0.0, b5_ = 0.0;
    int grid_ = 0;
    int64_t support_ = 0, network_ = 0, seen_support_ = 0, seen_network_ = 0;
    bool exact_all_ = false;  // every pixel the plain way
    bool exact_g_ = false;    // every global ratio the plain way

    // Distance lines: network, masked lengths, columns of the non-zero ones and their count.
    LineRing<unsigned char> on_;
    LineRing<double> m2_, m3_;
    LineRing<int32_t> cols_, nnz_;
    // Their fixed-point values and counts (2D non-zero; 3D differing from 2D).
    LineRing<int64_t> f2_, f3_, fc_;
    // Local ratios: flags, exact value or lower bound, plain value computed, block sum terms.
    LineRing<unsigned char> flags5_;
    LineRing<double> value5_, exact5_;
    LineRing<int64_t> glo_, ghi_;
    LineRing<unsigned char> img1_;

    int raw_hi_ = 0, converted_ = 0, since_round_ = 0, l_done_ = 0, g_done_ = 0;
    std::vector<int64_t> vl_, vg_;  // running column sums, 3 planes of C
    std::vector<int64_t> bl_, bg_;  // the column sums of a round's lines
    std::vector<Slot> slots_;
    int slot_count_ = 0;
    RiverImageBand band_;
    Running m1_, m2_max_;
    std::vector<int64_t> bins_;
    std::map<int64_t, int64_t> far_;
};

RiverEngine::RiverEngine(int nb_lig, int nb_col, int hws, const DistanceSummary& s, Mode mode, double dmax1,
                         double dmax2, std::function<void(const RiverImageBand&)> emit, int round_lines)
    : L_(std::max(0, nb_lig)), C_(std::max(0, nb_col)), h_(hws), mode_(mode), dmax1_(dmax1), dmax2_(dmax2),
      emit_(std::move(emit)) {
    if (hws < 0) throw std::invalid_argument("river-length pass: negative range");
    if (L_ == 0 || C_ == 0) return;
    inner_ = L_ > 2 * h_ && C_ > 2 * h_;
    r0_ = x0_ = h_;
    r1_ = L_ - h_ - 1;
    x1_ = C_ - h_ - 1;
    R_ = round_lines > 0 ? round_lines : std::max(4, std::min(128, (1 << 18) / C_));

    const double area = (2.0 * h_ + 1) * (2.0 * h_ + 1);
    const double terms = std::min(area, static_cast<double>(s.support));
    support_ = s.support;
    network_ = s.network;
    exact_all_ = !s.stats.ok || !s.finite || terms >= 0x1p31;
    sl_ = lane_scale(s.stats, terms);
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
    sg_ = lane_scale(s5, std::min(4.0 * h_ * h_, static_cast<double>(s.network)));
    exact_g_ = exact_all_ || !std::isfinite(b5_) || !sg_.usable;
    grid_ = sg_.K - 9;
    il_.set(sl_);
    ig_.set(sg_);

    auto cap = [&](int lines) { return std::min(lines, L_); };
    const int raw = cap(4 * h_ + 2 * R_ + 8);
    on_.reset(C_, raw);
    m2_.reset(C_, raw);
    m3_.reset(C_, raw);
    cols_.reset(C_, raw);
    nnz_.reset(1, raw);
    const int fix = cap(2 * h_ + R_ + 8);
    f2_.reset(C_, fix);
    f3_.reset(C_, fix);
    fc_.reset(C_, fix);
    const int local = cap(3 * h_ + 2 * R_ + 8);
    flags5_.reset(C_, local);
    value5_.reset(C_, local);
    exact5_.reset(C_, local);
    const int terms_g = cap(2 * h_ + R_ + 8);
    glo_.reset(C_, terms_g);
    ghi_.reset(C_, terms_g);
    if (mode_ == Mode::images) img1_.reset(C_, cap(h_ + 2 * R_ + 8));
    const std::size_t plane = static_cast<std::size_t>(C_);
    vl_.assign(3 * plane, 0);
    vg_.assign(3 * plane, 0);
    bl_.assign(3 * plane * static_cast<std::size_t>(R_), 0);
    bg_.assign(3 * plane * static_cast<std::size_t>(R_), 0);
}

void RiverEngine::push(const DistanceBand& b) {
    if (b.n > 0 && b.cols != C_) throw std::invalid_argument("river-length pass: band of another width");
    const std::size_t bytes = static_cast<std::size_t>(C_);
    for (int i = b.first; i < b.end(); ++i) {
        if (i != raw_hi_ || i >= L_) throw std::logic_error("river-length pass: lines out of order");
        std::memcpy(on_.append(), b.on_line(i), bytes);
        std::memcpy(m2_.append(), b.d2_line(i), bytes * sizeof(double));
        std::memcpy(m3_.append(), b.d3_line(i), bytes * sizeof(double));
        cols_.append();
        nnz_.append();
        f2_.append();
        f3_.append();
        fc_.append();
        ++raw_hi_;
        if (++since_round_ >= R_) {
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

// ---- Rounds ------------------------------------------------------------------------------

void RiverEngine::round() {
    convert();
    // A local line needs the distance lines of its window, a global line the local lines of
    // its block (and its own, for the images); each advances at most R lines a round.
    const int l_ready = raw_hi_ >= L_ ? L_ : std::max(0, raw_hi_ - h_);
    const int l_end = std::min(l_ready, l_done_ + R_);
    if (l_end > l_done_) local_lines(l_done_, l_end);
    const int g_ready = l_done_ >= L_ ? L_ : std::max(0, l_done_ - std::max(1, h_) + 1);
    const int g_end = std::min(g_ready, g_done_ + R_);
    if (g_end > g_done_) global_lines(g_done_, g_end);
    if (mode_ == Mode::stats) {
        settle(m1_, false, false);
        settle(m2_max_, true, false);
    }
}

void RiverEngine::convert() {
    const int a = converted_;
    const int b = raw_hi_;
    if (a == b) return;
    const std::size_t n = static_cast<std::size_t>(b - a);
    std::vector<int64_t> support(n, 0), network(n, 0);
    std::vector<char> bad(n, 0);
    parallel::for_bands(a, b, 1, [&](int, int lb, int le) {
        for (int t = lb; t < le; ++t) {
            const std::size_t k = static_cast<std::size_t>(t - a);
            bool is_bad = false;
            convert_line(t, support[k], network[k], is_bad);
            bad[k] = is_bad ? 1 : 0;
        }
    });
    for (std::size_t k = 0; k < n; ++k) {
        seen_support_ += support[k];
        seen_network_ += network[k];
        if (bad[k]) exact_all_ = true;
    }
    // Counts beyond the summary's would break the scales' room.
    if (seen_support_ > support_ || seen_network_ > network_) exact_all_ = true;
    if (exact_all_) exact_g_ = true;
    converted_ = b;
}

void RiverEngine::convert_line(int t, int64_t& support, int64_t& network, bool& bad) {
    const unsigned char* on = held(on_, t);
    double* m2 = held(m2_, t);
    double* m3 = held(m3_, t);
    int64_t* f2 = held(f2_, t);
    int64_t* f3 = held(f3_, t);
    int64_t* fc = held(fc_, t);
    int32_t* cols = held(cols_, t);
    int32_t n = 0;
    for (int j = 0; j < C_; ++j) {
        f2[j] = f3[j] = fc[j] = 0;
        if (!on[j]) {
            m2[j] = m3[j] = 0.0;
            continue;
        }
        ++network;
        const double a = m2[j];
        const double c = m3[j];
        if (a == 0.0 && c == 0.0) continue;
        cols[n++] = j;
        ++support;
        if (!(a >= 0.0 && c >= a && c <= max_len_ && c <= a * ratio_cap_)) {
            bad = true;
            continue;
        }
        f2[j] = lane_fixed(a, sl_);
        f3[j] = lane_fixed(c, sl_);
        fc[j] = (a != 0.0 ? 1 : 0) + (c != a ? kHigh : 0);
    }
    *held(nnz_, t) = n;
}

int RiverEngine::tasks_per_line(int lines) const {
    const int want = 2 * parallel::thread_count();
    if (lines >= want) return 1;
    const int most = std::max(1, C_ / (8 * (2 * h_ + 1) + 256));
    return std::max(1, std::min(most, (want + lines - 1) / lines));
}

// Calls task(slot, line, c0, c1) for the lines [a, b), each cut into column parts.
void RiverEngine::run_tasks(int a, int b, const std::function<void(Slot&, int, int, int)>& task) {
    const int per = tasks_per_line(b - a);
    const int n = (b - a) * per;
    if (static_cast<int>(slots_.size()) < n) slots_.resize(static_cast<std::size_t>(n));
    slot_count_ = n;
    parallel::for_each(n, [&](int k) {
        const int part = k % per;
        const int c0 = static_cast<int>(static_cast<int64_t>(C_) * part / per);
        const int c1 = static_cast<int>(static_cast<int64_t>(C_) * (part + 1) / per);
        Slot& s = slots_[static_cast<std::size_t>(k)];
        s.reset(a + k / per);
        task(s, a + k / per, c0, c1);
        if (mode_ == Mode::stats) s.keep_candidates();
    });
}

void RiverEngine::merge_slots(Running& m, std::vector<Pixel>& define, std::vector<Pixel>& straddle) {
    const auto used = slots_.begin() + slot_count_;
    for (auto it = slots_.begin(); it != used; ++it) {
        const Slot& s = *it;
        if (s.ex > m.ex) m.ex = s.ex;
        if (s.lo > m.lo) m.lo = s.lo;
        if (s.overflow) exact_g_ = true;
        for (const int x : s.define) define.push_back({s.line, x});
        for (const int x : s.straddle) straddle.push_back({s.line, x});
        for (std::size_t b = 0; b < s.bins.size(); ++b) {
            if (s.bins[b] == 0) continue;
            if (b >= bins_.size()) bins_.resize(b + 1, 0);
            bins_[b] += s.bins[b];
        }
        for (const auto& kv : s.far) far_[kv.first] += kv.second;
    }
    for (auto it = slots_.begin(); it != used; ++it) {
        for (const Cand& c : it->cands) {
            if (c.hi > m.ex && c.hi >= m.lo) m.fresh.push_back(c);
        }
    }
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
        } else {
            v = exact5_of(k.line, k.x);
        }
        m.exact(v);
    }
}

// ---- Local ratios --------------------------------------------------------------------------

void RiverEngine::local_lines(int a, int b) {
    for (int r = a; r < b; ++r) {
        flags5_.append();
        value5_.append();
        exact5_.append();
        glo_.append();
        ghi_.append();
        if (mode_ == Mode::images) img1_.append();
    }
    const int ia = inner_ ? std::max(a, r0_) : b;
    const int ib = inner_ ? std::max(ia, std::min(b, r1_ + 1)) : b;
    if (!exact_all_ && ia < ib) local_columns(ia, ib);
    run_tasks(a, b, [&](Slot& s, int r, int c0, int c1) { local_task(s, r, c0, c1, ia); });
    std::vector<Pixel> define, straddle;
    merge_slots(m1_, define, straddle);
    resolve_local(define, straddle);
    l_done_ = b;
}

// Column sums of the window lines of centre lines [a, b), into bl_.
void RiverEngine::local_columns(int a, int b) {
    const std::size_t P = static_cast<std::size_t>(C_);
    parallel::for_bands(0, C_, 512, [&](int, int c0, int c1) {
        int64_t* V2 = vl_.data();
        int64_t* V3 = V2 + P;
        int64_t* VC = V3 + P;
        for (int r = a; r < b; ++r) {
            if (r == r0_) {
                for (int c = c0; c < c1; ++c) V2[c] = V3[c] = VC[c] = 0;
                for (int k = 0; k <= 2 * h_; ++k) {
                    const int64_t* p2 = held(f2_, k);
                    const int64_t* p3 = held(f3_, k);
                    const int64_t* pc = held(fc_, k);
                    for (int c = c0; c < c1; ++c) {
                        V2[c] += p2[c];
                        V3[c] += p3[c];
                        VC[c] += pc[c];
                    }
                }
            } else {
                const int64_t* n2 = held(f2_, r + h_);
                const int64_t* n3 = held(f3_, r + h_);
                const int64_t* nc = held(fc_, r + h_);
                const int64_t* o2 = held(f2_, r - h_ - 1);
                const int64_t* o3 = held(f3_, r - h_ - 1);
                const int64_t* oc = held(fc_, r - h_ - 1);
                for (int c = c0; c < c1; ++c) {
                    V2[c] += n2[c] - o2[c];
                    V3[c] += n3[c] - o3[c];
                    VC[c] += nc[c] - oc[c];
                }
            }
            int64_t* out = bl_.data() + static_cast<std::size_t>(r - a) * 3 * P;
            std::memcpy(out + c0, V2 + c0, sizeof(int64_t) * static_cast<std::size_t>(c1 - c0));
            std::memcpy(out + P + c0, V3 + c0, sizeof(int64_t) * static_cast<std::size_t>(c1 - c0));
            std::memcpy(out + 2 * P + c0, VC + c0, sizeof(int64_t) * static_cast<std::size_t>(c1 - c0));
        }
    });
}

void RiverEngine::local_task(Slot& s, int r, int c0, int c1, int first) {
    unsigned char* fl = held(flags5_, r);
    double* v5 = held(value5_, r);
    int64_t* gl = held(glo_, r);
    int64_t* gh = held(ghi_, r);
    const unsigned char* on = held(on_, r);
    unsigned char* im = mode_ == Mode::images ? held(img1_, r) : nullptr;
    for (int c = c0; c < c1; ++c) {
        fl[c] = 0;
        v5[c] = 0.0;
        gl[c] = gh[c] = 0;
        if (im) im[c] = on[c] ? 0 : 255;
    }
    if (!inner_ || r < r0_ || r > r1_) return;
    const int xa = std::max(c0, x0_);
    const int xb = std::min(c1, x1_ + 1);
    if (xa >= xb) return;
    if (exact_all_) {
        for (int x = xa; x < xb; ++x) {
            if (on[x]) s.define.push_back(x);
        }
        return;
    }
    const std::size_t P = static_cast<std::size_t>(C_);
    const int64_t* V2 = bl_.data() + static_cast<std::size_t>(r - first) * 3 * P;
    const int64_t* V3 = V2 + P;
    const int64_t* VC = V3 + P;
    int64_t S2 = 0, S3 = 0, SC = 0;
    for (int c = xa - h_; c <= xa + h_; ++c) {
        S2 += V2[c];
        S3 += V3[c];
        SC += VC[c];
    }
    const bool images = mode_ == Mode::images;
    for (int x = xa;; ++x) {
        const int64_t n2 = SC & kLow;
        if (on[x] && n2 > 0) {
            const int64_t nd = SC >> 32;
            double lo;
            double hi;
            bool known = true;
            if (nd == 0) {
                lo = hi = 1.0;  // equal 2D and 3D sums
            } else if (sl_.exact && S3 < fixed::k2p53) {
                lo = hi = local_ratio_of(static_cast<double>(S2) * il_.unit, static_cast<double>(S3) * il_.unit);
            } else {
                const double l2 = il_.lower(S2, n2);
                const double h2 = il_.upper(S2, n2);
                const double l3 = il_.lower(S3, n2 + nd);
                const double h3 = il_.upper(S3, n2 + nd);
                known = l2 > 0.0;
                lo = h2 >= l3 ? 1.0 : local_ratio_of(h2, l3);
                hi = local_ratio_of(l2, h3);
            }
            if (!known) {
                s.define.push_back(x);
            } else {
                const bool point = lo == hi;
                fl[x] = static_cast<unsigned char>(kValued | (point ? kPoint : kLoose) |
                                                   (point && !on_grid(lo, grid_) ? kLoose : 0));
                v5[x] = lo;
                if (!exact_g_) {
                    if (hi > b5_) {
                        s.overflow = true;
                    } else {
                        gl[x] = lane_fixed(lo, sg_);
                        gh[x] = point ? gl[x] : lane_fixed(hi, sg_);
                    }
                }
                if (images) {
                    const unsigned char b = river_byte(lo, dmax1_);
                    if (point || b == river_byte(hi, dmax1_)) {
                        im[x] = b;
                    } else {
                        s.straddle.push_back(x);
                    }
                } else if (point) {
                    if (lo > s.ex) s.ex = lo;
                    if (lo > s.lo) s.lo = lo;
                } else {
                    if (lo > s.lo) s.lo = lo;
                    if (hi > s.ex && hi >= s.lo) s.cands.push_back({r, x, hi});
                }
            }
        }
        if (x + 1 >= xb) break;
        const int add = x + 1 + h_;
        const int sub = x - h_;
        S2 += V2[add] - V2[sub];
        S3 += V3[add] - V3[sub];
        SC += VC[add] - VC[sub];
    }
}

void RiverEngine::resolve_local(const std::vector<Pixel>& define, const std::vector<Pixel>& straddle) {
    if (define.empty() && straddle.empty()) return;
    std::vector<double> dv, sv;
    exact5_batch(define, dv);
    exact5_batch(straddle, sv);
    for (std::size_t k = 0; k < define.size(); ++k) {
        const int r = define[k].line;
        const int x = define[k].x;
        const double v = dv[k];
        const bool valued = v > 0.0;
        unsigned char* fl = held(flags5_, r);
        fl[x] = valued ? static_cast<unsigned char>(kValued | kPoint | (on_grid(v, grid_) ? 0 : kLoose)) : 0;
        held(value5_, r)[x] = v;
        if (valued && !exact_g_) {
            if (!(v <= b5_)) {
                exact_g_ = true;
            } else {
                held(glo_, r)[x] = held(ghi_, r)[x] = lane_fixed(v, sg_);
            }
        }
        if (mode_ == Mode::images) {
            held(img1_, r)[x] = river_byte(v, dmax1_);
        } else {
            m1_.exact(v);
        }
    }
    for (std::size_t k = 0; k < straddle.size(); ++k) {
        const int r = straddle[k].line;
        const int x = straddle[k].x;
        held(exact5_, r)[x] = sv[k];
        held(flags5_, r)[x] |= kCached;
        held(img1_, r)[x] = river_byte(sv[k], dmax1_);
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
        for (int i = a; i < b; ++i) {
            std::memcpy(band_.image1.data() + static_cast<std::size_t>(i - a) * P, held(img1_, i), P);
        }
    }
    const int ia = inner_ ? std::max(a, r0_) : b;
    const int ib = inner_ ? std::max(ia, std::min(b, r1_ + 1)) : b;
    if (!exact_g_ && h_ > 0 && ia < ib) global_columns(ia, ib);
    run_tasks(a, b, [&](Slot& s, int i, int c0, int c1) { global_task(s, i, c0, c1, ia); });
    std::vector<Pixel> px, straddle;
    merge_slots(m2_max_, px, straddle);
    px.insert(px.end(), straddle.begin(), straddle.end());
    resolve_global(px);
    if (mode_ == Mode::images) emit_(band_);
    g_done_ = b;
}

// Column sums of the block lines of centre lines [a, b), into bg_: lower and upper bounds
// of the local ratios, and the counts of contributing and of loose pixels.
void RiverEngine::global_columns(int a, int b) {
    const std::size_t P = static_cast<std::size_t>(C_);
    parallel::for_bands(0, C_, 512, [&](int, int c0, int c1) {
        int64_t* VL = vg_.data();
        int64_t* VH = VL + P;
        int64_t* VC = VH + P;
        auto count = [](unsigned char f) -> int64_t {
            return ((f & kValued) ? 1 : 0) + ((f & kLoose) ? kHigh : 0);
        };
        for (int i = a; i < b; ++i) {
            if (i == r0_) {
                for (int c = c0; c < c1; ++c) VL[c] = VH[c] = VC[c] = 0;
                for (int k = 0; k < 2 * h_; ++k) {
                    const int64_t* pl = held(glo_, k);
                    const int64_t* ph = held(ghi_, k);
                    const unsigned char* pf = held(flags5_, k);
                    for (int c = c0; c < c1; ++c) {
                        VL[c] += pl[c];
                        VH[c] += ph[c];
                        VC[c] += count(pf[c]);
                    }
                }
            } else {
                const int64_t* nl = held(glo_, i + h_ - 1);
                const int64_t* nh = held(ghi_, i + h_ - 1);
                const unsigned char* nf = held(flags5_, i + h_ - 1);
                const int64_t* ol = held(glo_, i - h_ - 1);
                const int64_t* oh = held(ghi_, i - h_ - 1);
                const unsigned char* of = held(flags5_, i - h_ - 1);
                for (int c = c0; c < c1; ++c) {
                    VL[c] += nl[c] - ol[c];
                    VH[c] += nh[c] - oh[c];
                    VC[c] += count(nf[c]) - count(of[c]);
                }
            }
            int64_t* out = bg_.data() + static_cast<std::size_t>(i - a) * 3 * P;
            std::memcpy(out + c0, VL + c0, sizeof(int64_t) * static_cast<std::size_t>(c1 - c0));
            std::memcpy(out + P + c0, VH + c0, sizeof(int64_t) * static_cast<std::size_t>(c1 - c0));
            std::memcpy(out + 2 * P + c0, VC + c0, sizeof(int64_t) * static_cast<std::size_t>(c1 - c0));
        }
    });
}

void RiverEngine::global_task(Slot& s, int i, int c0, int c1, int first) {
    const bool images = mode_ == Mode::images;
    unsigned char* out = images ? band_.image2.data() + static_cast<std::size_t>(i - band_.first) * C_ : nullptr;
    if (images) std::memset(out + c0, 255, static_cast<std::size_t>(c1 - c0));
    if (!inner_ || i < r0_ || i > r1_) return;
    const int xa = std::max(c0, x0_);
    const int xb = std::min(c1, x1_ + 1);
    if (xa >= xb) return;
    // A certain value, or bounds [lo, hi] of the plain one.
    auto put = [&](int x, double lo, double hi) {
        const bool point = lo == hi;
        if (images) {
            const unsigned char b = river_byte(lo, dmax2_);
            if (point || b == river_byte(hi, dmax2_)) {
                out[x] = b;
            } else {
                s.straddle.push_back(x);
            }
            return;
        }
        if (lo > s.lo) s.lo = lo;
        if (point) {
            if (lo > s.ex) s.ex = lo;
            s.bin(tenths(lo));
            return;
        }
        const int64_t t = tenths(lo);
        if (t != tenths(hi)) {
            s.straddle.push_back(x);
            return;
        }
        s.bin(t);
        if (hi > s.ex && hi >= s.lo) s.cands.push_back({i, x, hi});
    };
    if (h_ == 0) {  // empty blocks
        for (int x = xa; x < xb; ++x) put(x, 0.0, 0.0);
        return;
    }
    if (exact_g_) {
        for (int x = xa; x < xb; ++x) s.define.push_back(x);
        return;
    }
    const std::size_t P = static_cast<std::size_t>(C_);
    const int64_t* VL = bg_.data() + static_cast<std::size_t>(i - first) * 3 * P;
    const int64_t* VH = VL + P;
    const int64_t* VC = VH + P;
    int64_t SL = 0, SH = 0, SC = 0;
    for (int c = xa - h_; c < xa + h_; ++c) {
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
            } else {
                put(x, ig_.lower(SL, n) / dn, ig_.upper(SH, n) / dn);
            }
        }
        if (x + 1 >= xb) break;
        const int add = x + h_;
        const int sub = x - h_;
        SL += VL[add] - VL[sub];
        SH += VH[add] - VH[sub];
        SC += VC[add] - VC[sub];
    }
}

void RiverEngine::resolve_global(const std::vector<Pixel>& px) {
    if (px.empty()) return;
    ensure_blocks(px);
    std::vector<double> v(px.size());
    const int n = static_cast<int>(px.size());
    parallel::for_bands(0, n, 16, [&](int, int b, int e) {
        for (int k = b; k < e; ++k) v[static_cast<std::size_t>(k)] = exact6(px[k].line, px[k].x);
    });
    for (std::size_t k = 0; k < px.size(); ++k) {
        if (mode_ == Mode::images) {
            band_.image2[static_cast<std::size_t>(px[k].line - band_.first) * C_ + px[k].x] = river_byte(v[k], dmax2_);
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
// each summing its own window in line order (dense lines as vectors of lanes, sparse lines
// by their non-zero columns).
void RiverEngine::exact5_run(int r, int xa, int n, double* out) const {
    const int h = h_;
    for (int done = 0; done < n;) {
        const int lanes = std::min(8, n - done);
        const int x = xa + done;
        double a2[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        double a3[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int k = r - h; k <= r + h; ++k) {
            const double* p2 = held(m2_, k);
            const double* p3 = held(m3_, k);
            const int32_t nz = *held(nnz_, k);
            if (lanes == 8 && static_cast<int64_t>(nz) * 8 > C_) {
                Pair s2[4];
                Pair s3[4];
                std::memcpy(s2, a2, sizeof a2);
                std::memcpy(s3, a3, sizeof a3);
                const double* q2 = p2 + (x - h);
                const double* q3 = p3 + (x - h);
                for (int t = 0; t <= 2 * h; ++t) {
                    Pair v[4];
                    std::memcpy(v, q2 + t, sizeof v);
                    s2[0] += v[0];
                    s2[1] += v[1];
                    s2[2] += v[2];
                    s2[3] += v[3];
                    std::memcpy(v, q3 + t, sizeof v);
                    s3[0] += v[0];
                    s3[1] += v[1];
                    s3[2] += v[2];
                    s3[3] += v[3];
                }
                std::memcpy(a2, s2, sizeof a2);
                std::memcpy(a3, s3, sizeof a3);
            } else {
                const int32_t* cl = held(cols_, k);
                const int32_t* p = std::lower_bound(cl, cl + nz, x - h);
                const int32_t* end = cl + nz;
                const int last = x + lanes - 1 + h;
                for (; p != end && *p <= last; ++p) {
                    const int c = *p;
                    const int j0 = std::max(0, c - x - h);
                    const int j1 = std::min(lanes - 1, c - x + h);
                    const double v2 = p2[c];
                    const double v3 = p3[c];
                    for (int j = j0; j <= j1; ++j) {
                        a2[j] += v2;
                        a3[j] += v3;
                    }
                }
            }
        }
        for (int j = 0; j < lanes; ++j) out[done + j] = local_ratio_of(a2[j], a3[j]);
        done += lanes;
    }
}

// Plain local ratios of pixels sorted by line and column, runs of neighbours together.
void RiverEngine::exact5_batch(const std::vector<Pixel>& px, std::vector<double>& out) const {
    out.assign(px.size(), 0.0);
    struct Run {
        std::size_t at;
        int n;
    };
    std::vector<Run> runs;
    for (std::size_t k = 0; k < px.size();) {
        std::size_t e = k + 1;
        while (e < px.size() && e - k < 64 && px[e].line == px[k].line && px[e].x == px[e - 1].x + 1) ++e;
        runs.push_back({k, static_cast<int>(e - k)});
        k = e;
    }
    parallel::for_each(static_cast<int>(runs.size()), [&](int q) {
        const Run& run = runs[static_cast<std::size_t>(q)];
        exact5_run(px[run.at].line, px[run.at].x, run.n, out.data() + run.at);
    });
}

double RiverEngine::exact5_of(int r, int x) {
    unsigned char& f = held(flags5_, r)[x];
    if (f & kPoint) return held(value5_, r)[x];
    double& e = held(exact5_, r)[x];
    if (!(f & kCached)) {
        exact5_run(r, x, 1, &e);
        f |= kCached;
    }
    return e;
}

// Computes the plain local ratio of every contributing pixel of the blocks of `centres`
// whose value is not known yet.
void RiverEngine::ensure_blocks(const std::vector<Pixel>& centres) {
    if (h_ == 0 || centres.empty()) return;
    // Column ranges of the blocks, merged per centre line, then per block line.
    std::map<int, std::vector<std::pair<int, int>>> spans;
    for (std::size_t k = 0; k < centres.size();) {
        std::size_t e = k;
        const int i = centres[k].line;
        std::vector<std::pair<int, int>> merged;
        for (; e < centres.size() && centres[e].line == i; ++e) {
            const int c0 = centres[e].x - h_;
            const int c1 = centres[e].x + h_ - 1;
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
        k = e;
    }
    std::vector<Pixel> need;
    for (auto& kv : spans) {
        const int line = kv.first;
        auto& v = kv.second;
        std::sort(v.begin(), v.end());
        unsigned char* fl = held(flags5_, line);
        int done_to = INT_MIN;
        for (const auto& span : v) {
            for (int l = std::max(span.first, done_to + 1); l <= span.second; ++l) {
                if ((fl[l] & kValued) && !(fl[l] & (kPoint | kCached | kQueued))) {
                    fl[l] |= kQueued;
                    need.push_back({line, l});
                }
            }
            done_to = std::max(done_to, span.second);
        }
    }
    if (need.empty()) return;
    std::vector<double> v;
    exact5_batch(need, v);
    for (std::size_t k = 0; k < need.size(); ++k) {
        held(exact5_, need[k].line)[need[k].x] = v[k];
        unsigned char& f = held(flags5_, need[k].line)[need[k].x];
        f = static_cast<unsigned char>((f & ~kQueued) | kCached);
    }
}

// The plain loop's global ratio of (i, x), from the known local ratios of its block.
double RiverEngine::exact6(int i, int x) const {
    if (h_ == 0) return 0.0;
    int pix_red = 0;
    double gt_sd = 0.0;
    for (int k = i - h_; k < i + h_; ++k) {
        const unsigned char* fl = held(flags5_, k);
        const double* v5 = held(value5_, k);
        const double* e5 = held(exact5_, k);
        for (int l = x - h_; l < x + h_; ++l) {
            const unsigned char f = fl[l];
            if (!(f & kValued)) continue;
            if (!(f & (kPoint | kCached))) throw std::logic_error("river-length pass: local ratio not evaluated");
            ++pix_red;
            gt_sd += (f & kPoint) ? v5[l] : e5[l];
        }
    }
    return pix_red > 0 ? gt_sd / pix_red : 0.0;
}

// ---- Passes --------------------------------------------------------------------------------

RiverStatsPass::RiverStatsPass(int nb_lig, int nb_col, int hws, const DistanceSummary& summary, int round_lines)
    : engine_(std::make_unique<RiverEngine>(nb_lig, nb_col, hws, summary, RiverEngine::Mode::stats, 0.0, 0.0,
                                            nullptr, round_lines)) {}
RiverStatsPass::~RiverStatsPass() = default;
void RiverStatsPass::push(const DistanceBand& band) { engine_->push(band); }
RiverMaxima RiverStatsPass::finish() {
    engine_->finish();
    return engine_->maxima();
}

RiverImagesPass::RiverImagesPass(int nb_lig, int nb_col, int hws, const DistanceSummary& summary, double dmax1,
                                 double dmax2, std::function<void(const RiverImageBand&)> emit, int round_lines)
    : engine_(std::make_unique<RiverEngine>(nb_lig, nb_col, hws, summary, RiverEngine::Mode::images, dmax1, dmax2,
                                            std::move(emit), round_lines)) {}
RiverImagesPass::~RiverImagesPass() = default;
void RiverImagesPass::push(const DistanceBand& band) { engine_->push(band); }
void RiverImagesPass::finish() { engine_->finish(); }
