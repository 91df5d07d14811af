// Dissection-density passes over windows clipped to the image, over their valid cells; see
// dendis_kernels.h ("Windows over their valid cells").
//
// Both passes keep, per strip of columns, the support pixels of the lines their windows need
// (dendis_entries.h) and, when the image has cells without data, per column the count of such
// cells over the window's lines (bytes of those lines kept to take them away again). A window
// clipped to the image has rows × columns cells; its valid cells are these less the cells
// without data. Lines and columns are image indices from 0.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "dendis_entries.h"
#include "dendis_kernels.h"
#include "fixed_sum.h"
#include "parallel.h"
#include "window_edges.h"

using namespace dendis;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The area divisor of a window of `valid` valid cells: the whole window's A times the share
// of its cells that are valid (exactly A for a whole window).
inline double valid_area(int64_t valid, const WindowGeometry& g) {
    return g.A * (static_cast<double>(valid) / g.surf_pix);
}

// The share of network pixels among the valid cells, percent.
inline double valid_share(int64_t network, int64_t valid) {
    return static_cast<double>(network) / static_cast<double>(valid) * 100;
}

// The four values of a window from its plain sums, or no value below min_cells.
void valid_values(const Sums& s, int64_t valid, int64_t min_cells, const WindowGeometry& g, double v[4]) {
    if (valid < min_cells) {
        for (int l = 0; l < 4; ++l) v[l] = kNaN;
        return;
    }
    const double a = valid_area(valid, g);
    v[0] = valid_share(s.n, valid);
    for (int l = 0; l < 3; ++l) v[l + 1] = s.d[l] / a;
}

// The nodata bytes of the last lines of a strip, by line number, and per column the cells
// without data over the lines counted so far.
struct NodataLines {
    LineRing<std::vector<unsigned char>> ring;
    std::vector<int64_t> count;  // column c at c − lo
    void reset(int lines, int lo, int hi) {
        ring.reset(lines, std::vector<unsigned char>(static_cast<std::size_t>(hi - lo)));
        count.assign(static_cast<std::size_t>(hi - lo), 0);
    }
    // Line k's bytes of columns [lo, hi) (from the band's line, `from` its column lo) kept and counted.
    void add(const unsigned char* from) {
        std::vector<unsigned char>& l = ring.append();
        std::memcpy(l.data(), from, l.size());
        for (std::size_t c = 0; c < l.size(); ++c) count[c] += l[c];
    }
    void remove(int k) {
        const std::vector<unsigned char>& l = ring.line(k);
        for (std::size_t c = 0; c < l.size(); ++c) count[c] -= l[c];
    }
};

// Lines a strip keeps: those of a window, and the one that leaves it.
int lines_held(int hws, int nb_lig) {
    return static_cast<int>(std::min<int64_t>(2 * int64_t{hws} + 1, nb_lig) + 1);
}

// Lengths off the network (which the distance model never makes) send their windows to the
// plain sums, as lengths the lanes cannot hold do: then a window's network pixels are all its
// terms, which bounds what their truncation in the lanes lost.
void off_network_plain(EntryLine& line) {
    for (Entry& e : line) {
        if (!(e.flag & kOn)) e.flag |= kBad;
    }
}

// A band and its nodata lines into a pass's state, in chunks of at most a band of results.
template <class State>
void push_to(State& s, const DistanceBand& band, const unsigned char* nodata) {
    if ((nodata != nullptr) != s.valid.nodata) {
        throw std::logic_error("valid-window pass: nodata lines given to a pass told otherwise, or missing");
    }
    if (s.strips.empty()) {
        if (band.n > 0) throw std::logic_error("valid-window pass: lines for an image without them");
        return;
    }
    chunks(band, s.pushed, s.L, s.C, s.out.band_lines(), [&](int f, int m) { s.chunk(band, nodata, f, m); });
}

template <class State>
void check_complete(const State& s) {
    if (s.pushed != s.L || s.out.next() != s.L) throw std::logic_error("window pass: image not complete");
}

}  // namespace

// ---- Moving window ---------------------------------------------------------------------------
//
// Each strip of centre columns [a, b) keeps the columns [max(0, a − hws), min(C, b + hws)).
// The column sums hold the lines of the window of the next centre line as they arrive (lines
// max(0, r − hws) .. min(L − 1, r + hws)): a line enters when it is pushed, and centre line r
// is computed once line r + hws (or the last line) is in, after line r − hws − 1 left. Along
// the line the sums slide over the clipped windows (clipped_slide).

struct ValidMovingWindowPass::State {
    struct Strip {
        int a = 0;
        int b = 0;
        int lo = 0;
        int hi = 0;
        EntryRing ring;
        NodataLines nodata;
        std::vector<int64_t> V;  // 4 lanes per column held (add_entries)
        mutable int64_t plain = 0;
    };

    int L;
    int C;
    WindowGeometry g;
    int hws;
    ValidWindows valid;
    bool fast = false;  // the fixed-point lanes are usable
    double n_max = 0.0;  // the most cells of a window
    fixed::Scale sc;
    fixed::QuotientFactors sum_bounds;  // of the plain sum itself (a divisor of 1)
    std::vector<Strip> strips;
    Emitter out;
    int pushed = 0;

    State(int nb_lig, int nb_col, const WindowGeometry& geometry, const DistanceSummary& summary,
          const ValidWindows& v, SeriesSink emit)
        : L(nb_lig), C(nb_col), g(geometry), hws(geometry.hws), valid(v),
          out(nb_col, true, band_lines_for(nb_col), std::move(emit)) {
        if (hws < 0 || L <= 0 || C <= 0) return;
        n_max = static_cast<double>(largest_clipped_window(hws, L, C));
        // Lane 3 holds two counts of up to n_max each; the sums hold a line and a column more
        // than a window while one enters before another leaves.
        const int64_t w1 = 2 * int64_t{hws} + 2;
        const double transient = static_cast<double>(std::min<int64_t>(w1, L)) * static_cast<double>(std::min<int64_t>(w1, C));
        fast = n_max < 2147483648.0 && g.A > 0.0 && std::isfinite(g.A);
        if (fast) {
            sc = fixed::choose_scale(summary.stats, transient, fixed::kTruncatedRoom);
            fast = sc.usable;
        }
        if (fast) sum_bounds = fixed::quotient_factors(sc, n_max, 1.0);
        // Several strips a thread (parallel.h): a held-up thread does not hold up the band.
        const int parts = std::max(1, parallel::band_count(C, 256));
        strips.resize(static_cast<std::size_t>(parts));
        for (int s = 0; s < parts; ++s) {
            Strip& st = strips[static_cast<std::size_t>(s)];
            st.a = split(C, parts, s);
            st.b = split(C, parts, s + 1);
            st.lo = static_cast<int>(std::max<int64_t>(0, int64_t{st.a} - hws));
            st.hi = static_cast<int>(std::min<int64_t>(C, int64_t{st.b} + hws));
            st.ring.reset(lines_held(hws, L));
            if (valid.nodata) st.nodata.reset(lines_held(hws, L), st.lo, st.hi);
            if (fast) st.V.assign(static_cast<std::size_t>(st.hi - st.lo) * 4, 0);
        }
    }

    // The values of the window of centre (r, x) whose lanes are S and which has `cells` valid
    // cells, into column x of the result line at `row`.
    void store(const Strip& st, int r, int x, const int64_t* S, int64_t cells, SeriesBand& ob, std::size_t row) const {
        const std::size_t c = row + static_cast<std::size_t>(x);
        if (cells < valid.min_cells) {
            for (int l = 0; l < 4; ++l) ob.reals[l][c] = kNaN;
            return;
        }
        const double a = valid_area(cells, g);
        const int64_t network = S[3] & 0xffffffff;
        ob.reals[0][c] = valid_share(network, cells);
        double v[3];
        bool certain = (S[3] >> 32) == 0;
        for (int l = 0; l < 3 && certain; ++l) {
            if (fixed::sum_is_exact(S[l], sc)) {
                v[l] = fixed::exact_sum(S[l], sc) / a;
                continue;
            }
            // The plain sum lies in [lo, hi], so its quotient by a lies between theirs. Only
            // network pixels carry lengths here (off_network_plain), so each of them is a term
            // that truncation may have cut by less than a unit; a window without any has 0.
            const double lo = static_cast<double>(S[l]) * sum_bounds.lo;
            const double hi = (static_cast<double>(S[l]) + static_cast<double>(network)) * sum_bounds.hi;
            v[l] = lo / a;
            certain = static_cast<float>(v[l]) == static_cast<float>(hi / a);
        }
        if (!certain) {
            double p[4];
            valid_values(plain(st, r, x), cells, valid.min_cells, g, p);
            for (int l = 0; l < 3; ++l) v[l] = p[l + 1];
        }
        for (int l = 0; l < 3; ++l) ob.reals[l + 1][c] = v[l];
    }

    Sums plain(const Strip& st, int r, int x) const {
        ++st.plain;
        const Span rows = clipped_span(r, hws, L);
        const Span cols = clipped_span(x, hws, C);
        return window_sums(st.ring, static_cast<int>(rows.first), static_cast<int>(rows.last),
                           static_cast<int>(cols.first), static_cast<int>(cols.last));
    }

    // Centre line r of the strip into result line r of ob; the sums hold its window's lines.
    void centre_line(const Strip& st, int r, SeriesBand& ob) const {
        const std::size_t row = ob.at(r);
        const int64_t rows = clipped_span(r, hws, L).size();
        const int64_t* V = st.V.data();
        const int64_t* N = valid.nodata ? st.nodata.count.data() : nullptr;
        int64_t S[4] = {0, 0, 0, 0};
        int64_t without = 0;  // cells without data in the window
        auto add = [&](int c) {
            const std::size_t q = static_cast<std::size_t>(c - st.lo);
            if (fast) {
                for (std::size_t l = 0; l < 4; ++l) S[l] += V[q * 4 + l];
            }
            if (N != nullptr) without += N[q];
        };
        auto remove = [&](int c) {
            const std::size_t q = static_cast<std::size_t>(c - st.lo);
            if (fast) {
                for (std::size_t l = 0; l < 4; ++l) S[l] -= V[q * 4 + l];
            }
            if (N != nullptr) without -= N[q];
        };
        // A pixel without data is outside the basin: no value, whatever its window holds.
        const unsigned char* own = valid.nodata ? st.nodata.ring.line(r).data() : nullptr;
        clipped_slide(st.lo, st.hi, hws, st.a, st.b, add, remove, [&](int x) {
            const bool outside = own != nullptr && own[x - st.lo] != 0;
            const int64_t cells = outside ? 0 : rows * clipped_span(x, hws, C).size() - without;
            if (fast) {
                store(st, r, x, S, cells, ob, row);
            } else {
                double v[4];
                if (cells >= valid.min_cells) {
                    valid_values(plain(st, r, x), cells, valid.min_cells, g, v);
                } else {
                    for (double& e : v) e = kNaN;
                }
                put(ob, row + static_cast<std::size_t>(x), v);
            }
        });
    }

    // Centre line r of the strip: line r − hws − 1 leaves the sums first.
    void centre(Strip& st, int r, SeriesBand& ob) const {
        const int64_t gone = int64_t{r} - hws - 1;
        if (gone >= 0) {
            const int k = static_cast<int>(gone);
            if (fast) add_entries<false>(st.V.data(), st.lo, st.ring.line(k), sc);
            if (valid.nodata) st.nodata.remove(k);
        }
        centre_line(st, r, ob);
    }

    // Lines [f, f + m) into the strip, with the centre lines they complete.
    void run_strip(Strip& st, const DistanceBand& band, const unsigned char* nodata, int f, int m, SeriesBand& ob) const {
        for (int k = f; k < f + m; ++k) {
            EntryLine& line = st.ring.append();
            gather(band, k, st.lo, st.hi, fast ? &sc : nullptr, line);
            off_network_plain(line);
            if (fast) add_entries<true>(st.V.data(), st.lo, line, sc);
            if (valid.nodata) st.nodata.add(nodata + band.at(k) + static_cast<std::size_t>(st.lo));
            if (int64_t{k} - hws >= 0) centre(st, k - hws, ob);
        }
    }

    void chunk(const DistanceBand& band, const unsigned char* nodata, int f, int m) {
        // Line k completes centre line k − hws; once the last line is in, every centre line.
        const int done = static_cast<int>(std::max<int64_t>(0, int64_t{f} + m - hws));
        SeriesBand& ob = out.start(std::max(0, done - out.next()));
        parallel::for_each(static_cast<int>(strips.size()), [&](int s) {
            run_strip(strips[static_cast<std::size_t>(s)], band, nodata, f, m, ob);
        });
        if (ob.n > 0) out.send();
        pushed = f + m;
        if (pushed < L) return;
        // The last centre lines, whose windows end with the image, in bands.
        while (out.next() < L) {
            SeriesBand& last = out.start(std::min(out.band_lines(), L - out.next()));
            parallel::for_each(static_cast<int>(strips.size()), [&](int s) {
                Strip& st = strips[static_cast<std::size_t>(s)];
                for (int r = last.first; r < last.end(); ++r) centre(st, r, last);
            });
            out.send();
        }
    }
};

ValidMovingWindowPass::ValidMovingWindowPass(int nb_lig, int nb_col, const WindowGeometry& g,
                                             const DistanceSummary& summary, const ValidWindows& valid,
                                             SeriesSink emit)
    : s_(new State(nb_lig, nb_col, g, summary, valid, std::move(emit))) {}

ValidMovingWindowPass::~ValidMovingWindowPass() = default;

void ValidMovingWindowPass::push(const DistanceBand& band, const unsigned char* nodata) {
    push_to(*s_, band, nodata);
}

void ValidMovingWindowPass::finish() { check_complete(*s_); }

int64_t ValidMovingWindowPass::plain_windows() const {
    int64_t n = 0;
    for (const State::Strip& st : s_->strips) n += st.plain;
    return n;
}

// ---- Quadrants ------------------------------------------------------------------------------
//
// Tile row t's windows hold lines 2·hws·t .. min(L − 1, 2·hws·t + 2·hws), the first line of
// the next row's windows being their last: the row is computed once that line is in, each
// window summed the plain way from the entries, and its counts start again from that line.

struct ValidQuadrantPass::State {
    struct Strip {
        int ta = 0;  // tile columns [ta, tb)
        int tb = 0;
        int lo = 0;  // columns held: [step · ta, min(C, step · tb + 1))
        int hi = 0;
        EntryRing ring;
        NodataLines nodata;
    };

    int L;
    int C;
    WindowGeometry g;
    int hws;
    int64_t step;
    ValidWindows valid;
    int T = 0;   // tile rows
    int Tc = 0;  // tile columns
    int done = 0;  // tile rows computed
    std::vector<Strip> strips;
    SeriesBand rows;  // one line per tile row computed in the current chunk
    Emitter out;
    int pushed = 0;

    State(int nb_lig, int nb_col, const WindowGeometry& geometry, const ValidWindows& v, SeriesSink emit)
        : L(nb_lig), C(nb_col), g(geometry), hws(geometry.hws), step(2 * int64_t{geometry.hws}), valid(v),
          out(nb_col, true, band_lines_for(nb_col), std::move(emit)) {
        if (hws < 1 || L <= 0 || C <= 0) return;
        T = static_cast<int>((L + step - 1) / step);
        Tc = static_cast<int>((C + step - 1) / step);
        const int parts = std::max(1, parallel::band_count(Tc, 1));
        strips.resize(static_cast<std::size_t>(parts));
        for (int s = 0; s < parts; ++s) {
            Strip& st = strips[static_cast<std::size_t>(s)];
            st.ta = split(Tc, parts, s);
            st.tb = split(Tc, parts, s + 1);
            st.lo = static_cast<int>(step * st.ta);
            st.hi = static_cast<int>(std::min<int64_t>(C, step * st.tb + 1));
            st.ring.reset(lines_held(hws, L));
            // The nodata lines stay until the tile's pixels on them are handed out, a band
            // after the windows' lines.
            if (valid.nodata) st.nodata.reset(lines_held(hws, L) + out.band_lines(), st.lo, st.hi);
        }
    }

    // The line with which tile row t's windows are complete.
    int64_t ready(int t) const { return std::min<int64_t>(L - 1, step * (t + 1)); }

    void row(Strip& st, int t) {
        const int64_t r0 = step * t;
        const int64_t r1 = ready(t);
        for (int u = st.ta; u < st.tb; ++u) {
            const int64_t c0 = step * u;
            const int64_t c1 = std::min<int64_t>(C - 1, c0 + step);
            int64_t without = 0;
            if (valid.nodata) {
                for (int64_t c = c0; c <= c1; ++c) without += st.nodata.count[static_cast<std::size_t>(c - st.lo)];
            }
            const int64_t cells = (r1 - r0 + 1) * (c1 - c0 + 1) - without;
            double v[4];
            valid_values(window_sums(st.ring, static_cast<int>(r0), static_cast<int>(r1), static_cast<int>(c0),
                                     static_cast<int>(c1)),
                         cells, valid.min_cells, g, v);
            const int64_t end = std::min<int64_t>(C, c0 + step);
            for (int64_t c = c0; c < end; ++c) put(rows, rows.at(t) + static_cast<std::size_t>(c), v);
        }
    }

    void run_strip(Strip& st, const DistanceBand& band, const unsigned char* nodata, int f, int m) {
        for (int k = f; k < f + m; ++k) {
            gather(band, k, st.lo, st.hi, nullptr, st.ring.append());
            if (valid.nodata) st.nodata.add(nodata + band.at(k) + static_cast<std::size_t>(st.lo));
            for (int t = done; t < T && ready(t) <= k; ++t) {
                if (ready(t) < k) continue;
                row(st, t);
                // The row's last line is the first of the next row's windows: the counts
                // start again from it.
                if (valid.nodata) {
                    std::fill(st.nodata.count.begin(), st.nodata.count.end(), 0);
                    const std::vector<unsigned char>& l = st.nodata.ring.line(k);
                    for (std::size_t c = 0; c < l.size(); ++c) st.nodata.count[c] = l[c];
                }
            }
        }
    }

    void chunk(const DistanceBand& band, const unsigned char* nodata, int f, int m) {
        pushed = f + m;
        int t1 = done;
        while (t1 < T && ready(t1) < pushed) ++t1;
        rows.reshape(done, t1 - done, C, true);
        parallel::for_each(static_cast<int>(strips.size()), [&](int s) {
            run_strip(strips[static_cast<std::size_t>(s)], band, nodata, f, m);
        });
        done = t1;
        const int final_end = static_cast<int>(std::min<int64_t>(L, step * done));
        out.lines(final_end, [&](SeriesBand& b, int y) {
            copy_line(b, y, rows, static_cast<int>(y / step));
            if (!valid.nodata) return;
            // A pixel without data is outside the basin: no value, whatever its tile's.
            for (const Strip& st : strips) {
                const unsigned char* own = st.nodata.ring.line(y).data();
                const int end = static_cast<int>(std::min<int64_t>(C, step * st.tb));
                for (int c = st.lo; c < end; ++c) {
                    if (own[c - st.lo] == 0) continue;
                    for (int l = 0; l < 4; ++l) b.real_line(l, y)[c] = kNaN;
                }
            }
        });
    }
};

ValidQuadrantPass::ValidQuadrantPass(int nb_lig, int nb_col, const WindowGeometry& g, const DistanceSummary&,
                                     const ValidWindows& valid, SeriesSink emit)
    : s_(new State(nb_lig, nb_col, g, valid, std::move(emit))) {}

ValidQuadrantPass::~ValidQuadrantPass() = default;

void ValidQuadrantPass::push(const DistanceBand& band, const unsigned char* nodata) { push_to(*s_, band, nodata); }

void ValidQuadrantPass::finish() { check_complete(*s_); }
