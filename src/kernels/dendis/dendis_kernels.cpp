// Dissection-density window passes over distance bands; see dendis_kernels.h.
#include "dendis_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "dendis_entries.h"
#include "exact.h"
#include "fixed_sum.h"
#include "parallel.h"

void SeriesBand::reshape(int first_line, int lines, int columns, bool real_values) {
    first = first_line;
    n = lines;
    cols = columns;
    real = real_values;
    const std::size_t size = static_cast<std::size_t>(lines) * static_cast<std::size_t>(columns);
    for (int s = 0; s < 4; ++s) {
        if (real) {
            reals[s].resize(size);
        } else {
            bytes[s].resize(size);
        }
    }
}

WindowGeometry window_geometry(int hws, double kilom) {
    WindowGeometry g;
    g.hws = hws;
    g.wind_size = 2 * hws + 1;
    g.surf_pix = static_cast<double>(g.wind_size) * g.wind_size;
    g.kil = kilom * 1000;
    g.A = 0.001 * (g.kil * g.kil);
    return g;
}

using namespace dendis;

// ---- Moving window ---------------------------------------------------------------------------
//
// Each strip of centre columns [a, b) keeps the entries of its columns [a − hws, b + hws) for
// the last wind_size + 1 lines, and per column the fixed-point sums over the window's lines
// of the three lengths (lanes 0–2) and, in lane 3, the network pixels plus 2^32 per entry
// whose lengths the lanes do not hold. A line entering adds its entries, the line leaving
// takes its own away, and the window sums slide along the line.

struct MovingWindowPass::State {
    struct Strip {
        int a = 0;
        int b = 0;
        int c0 = 0;  // first column held: a − hws
        int c1 = 0;  // end of the columns held: b + hws
        EntryRing ring;
        std::vector<int64_t> V;  // 4 lanes per column held
        mutable int64_t plain = 0;  // windows summed the plain way
    };

    int L;
    int C;
    WindowGeometry g;
    int hws;
    int w;
    bool real;
    bool map;  // the reals reach a map: their Float32 must be the plain loop's
    bool active = false;  // some window fits in the image
    bool fast = false;    // the fixed-point lanes are usable
    fixed::Scale sc;
    fixed::QuotientFactors quotients;
    fixed::ByteZones zones{};
    std::vector<unsigned char> pix_byte;  // by network pixel count, when the window is small
    std::vector<double> pix_value;
    std::vector<Strip> strips;
    Emitter out;
    SeriesBand last;  // the last computed line, which the lines below it repeat
    int pushed = 0;

    State(int nb_lig, int nb_col, const WindowGeometry& geometry, const DistanceSummary& summary, SeriesValues values,
          SeriesSink emit)
        : L(nb_lig), C(nb_col), g(geometry), hws(geometry.hws), w(2 * geometry.hws + 1),
          real(values != SeriesValues::bytes), map(values == SeriesValues::map),
          out(nb_col, real, band_lines_for(nb_col), std::move(emit)) {
        active = hws >= 1 && L >= w && C >= w;
        if (!active) return;
        const double n_max = g.surf_pix;
        // Lane 3 holds two counts of up to surf_pix each.
        fast = n_max < 2147483648.0 && g.A > 0.0 && std::isfinite(g.A);
        if (fast) {
            sc = fixed::choose_scale(summary.stats, n_max + 2.0 * w + 2, fixed::kTruncatedRoom);
            fast = sc.usable;
        }
        if (fast) {
            quotients = fixed::quotient_factors(sc, n_max, g.A);
            if (!real) zones = fixed::byte_zones(g.A, sc, n_max);
        }
        if (n_max <= (1 << 22)) {
            const std::size_t n = static_cast<std::size_t>(n_max) + 1;
            pix_value.resize(n);
            pix_byte.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                pix_value[i] = static_cast<int>(i) / g.surf_pix * 100;
                pix_byte[i] = tenths_byte(pix_value[i]);
            }
        }
        const int centres = C - 2 * hws;
        // Strips of at least 256 centres, several a thread (parallel.h): a held-up thread
        // does not hold up the band. Past one a thread, a multiple of the threads: 31 strips
        // on 15 threads left 14 threads waiting for the last strip of every band (measured:
        // the pass alone 10–14 % faster with 30).
        int parts = std::max(1, parallel::band_count(centres, 256));
        const int threads = parallel::thread_count();
        if (parts > threads) parts -= parts % threads;
        strips.resize(static_cast<std::size_t>(parts));
        for (int s = 0; s < parts; ++s) {
            Strip& st = strips[static_cast<std::size_t>(s)];
            st.a = hws + split(centres, parts, s);
            st.b = hws + split(centres, parts, s + 1);
            st.c0 = st.a - hws;
            st.c1 = st.b + hws;
            st.ring.reset(w + 1);
            if (fast) st.V.assign(static_cast<std::size_t>(st.c1 - st.c0) * 4, 0);
        }
    }

    double ratio_pix(int64_t n) const {
        return pix_value.empty() ? static_cast<double>(n) / g.surf_pix * 100 : pix_value[static_cast<std::size_t>(n)];
    }
    unsigned char pix_tenths(int64_t n) const {
        return pix_byte.empty() ? tenths_byte(ratio_pix(n)) : pix_byte[static_cast<std::size_t>(n)];
    }

    // The window centred on (r, x) summed the plain way.
    Sums plain(const Strip& st, int r, int x) const {
        ++st.plain;
        return window_sums(st.ring, r - hws, r + hws, x - hws, x + hws);
    }

    // Results of centre line r, for the strip's columns of result line y of ob.
    void centre_line(const Strip& st, int r, SeriesBand& ob, int y) const {
        const std::size_t row = ob.at(y);
        if (!fast) {
            for (int x = st.a; x < st.b; ++x) {
                double v[4];
                window_values(plain(st, r, x), g, v);
                put(ob, row + static_cast<std::size_t>(x - hws), v);
            }
        } else if (real) {
            slide(st, [&](int x, const Lanes& S) { store_reals(st, r, x, S, ob, row); });
        } else {
            unsigned char* o[4];
            for (int s = 0; s < 4; ++s) o[s] = ob.bytes[s].data() + row;
            bytes_line(st, r, o[0], o[1], o[2], o[3]);
        }
        if (st.b == C - hws) {
            // Columns right of the last window's block take the last window; the last column none.
            repeat_column(ob, y, C - 2 * hws - 1, C - 2 * hws, C - 1);
            no_value(ob, y, C - 1, C);
        }
    }

    // The window sums of one window: three lengths, and the count lane.
    struct Lanes {
        int64_t s[4];
    };

    // Calls f(x, S) with the window sums S of every centre column x of the strip.
    template <class F>
    void slide(const Strip& st, F f) const {
        const int64_t* V = st.V.data();
        Lanes S{{0, 0, 0, 0}};
        for (int c = 0; c < w; ++c) {
            for (std::size_t l = 0; l < 4; ++l) S.s[l] += V[static_cast<std::size_t>(c) * 4 + l];
        }
        f(st.a, S);
        const int64_t* in = V + static_cast<std::size_t>(w) * 4;
        const int64_t* gone = V;
        for (int x = st.a + 1; x < st.b; ++x, in += 4, gone += 4) {
            for (int l = 0; l < 4; ++l) S.s[l] += in[l] - gone[l];
            f(x, S);
        }
    }

    // The bytes of centre line r into o0..o3 (result columns): the window sums
    // slide along the line and each window's bytes are mostly those of the window before,
    // which two comparisons a lane confirm.
    void bytes_line(const Strip& st, int r, unsigned char* o0, unsigned char* o1, unsigned char* o2,
                    unsigned char* o3) const {
        const int64_t* V = st.V.data();
        int64_t s0 = 0;
        int64_t s1 = 0;
        int64_t s2 = 0;
        int64_t s3 = 0;
        for (const int64_t* v = V; v != V + static_cast<std::size_t>(w) * 4; v += 4) {
            s0 += v[0];
            s1 += v[1];
            s2 += v[2];
            s3 += v[3];
        }
        const int64_t* H = zones.H;
        const int64_t* Lo = zones.L;
        const unsigned char* pix = pix_byte.empty() ? nullptr : pix_byte.data();
        int b0 = 0;
        int b1 = 0;
        int b2 = 0;
        const int64_t* in = V + static_cast<std::size_t>(w) * 4;
        const int64_t* gone = V;
        for (int x = st.a;;) {
            const std::size_t c = static_cast<std::size_t>(x - hws);
            const int64_t n = s3 & 0xffffffff;
            o0[c] = pix != nullptr ? pix[n] : pix_tenths(n);
            if ((s3 >> 32) != 0 || s0 < H[b0] || s0 >= Lo[b0 + 1] || s1 < H[b1] || s1 >= Lo[b1 + 1] || s2 < H[b2] ||
                s2 >= Lo[b2 + 1]) {
                const int64_t S[4] = {s0, s1, s2, s3};
                const int packed = settle_bytes(st, r, x, S, b0 | b1 << 8 | b2 << 16);
                b0 = packed & 0xff;
                b1 = (packed >> 8) & 0xff;
                b2 = packed >> 16;
            }
            o1[c] = static_cast<unsigned char>(b0);
            o2[c] = static_cast<unsigned char>(b1);
            o3[c] = static_cast<unsigned char>(b2);
            if (++x == st.b) break;
            s0 += in[0] - gone[0];
            s1 += in[1] - gone[1];
            s2 += in[2] - gone[2];
            s3 += in[3] - gone[3];
            in += 4;
            gone += 4;
        }
    }

    // The bytes of the window whose sums are S, when they are not those of the window before
    // (packed: a byte each).
    [[gnu::noinline]] int settle_bytes(const Strip& st, int r, int x, const int64_t* S, int packed) const {
        int b[3] = {packed & 0xff, (packed >> 8) & 0xff, packed >> 16};
        bool certain = (S[3] >> 32) == 0;
        for (int l = 0; l < 3 && certain; ++l) {
            if (fixed::byte_certain(S[l], b[l], zones)) continue;
            b[l] = fixed::tentative_byte(S[l], zones);
            if (fixed::byte_certain(S[l], b[l], zones)) continue;
            if (fixed::sum_is_exact(S[l], sc)) {
                b[l] = tenths_byte(fixed::exact_sum(S[l], sc) / g.A);
            } else {
                certain = false;
            }
        }
        if (!certain) {
            const Sums p = plain(st, r, x);
            for (int l = 0; l < 3; ++l) b[l] = tenths_byte(p.d[l] / g.A);
        }
        return b[0] | b[1] << 8 | b[2] << 16;
    }

    void store_reals(const Strip& st, int r, int x, const Lanes& L4, SeriesBand& ob, std::size_t row) const {
        const int64_t* S = L4.s;
        const std::size_t c = row + static_cast<std::size_t>(x - hws);
        ob.reals[0][c] = ratio_pix(S[3] & 0xffffffff);
        double v[3];
        bool certain = (S[3] >> 32) == 0;
        for (int l = 0; l < 3 && certain; ++l) {
            if (fixed::sum_is_exact(S[l], sc)) {
                v[l] = fixed::exact_sum(S[l], sc) / g.A;
                continue;
            }
            double v_lo = 0.0;
            double v_hi = 0.0;
            fixed::quotient_bounds(S[l], quotients, v_lo, v_hi);
            // Every double of [v_lo, v_hi] gives the same tenths as the plain one, and the same
            // text (ASCII output) or Float32 (a map: rounding to a float is monotonic).
            const bool same = map ? static_cast<float>(v_lo) == static_cast<float>(v_hi)
                                  : fixed::same_fixed6(v_lo, v_hi);
            if (same && fixed::same_tenths(v_lo, v_hi)) {
                v[l] = v_lo;
            } else {
                certain = false;
            }
        }
        if (!certain) {
            const Sums p = plain(st, r, x);
            for (int l = 0; l < 3; ++l) v[l] = p.d[l] / g.A;
        }
        for (int l = 0; l < 3; ++l) ob.reals[l + 1][c] = v[l];
    }

    // Lines [f, f + m) into the strip; the result lines they complete into ob.
    void run_strip(Strip& st, const DistanceBand& band, int f, int m, SeriesBand* ob) const {
        for (int k = f; k < f + m; ++k) {
            EntryLine& line = st.ring.append();
            gather(band, k, st.c0, st.c1, fast ? &sc : nullptr, line);
            if (fast) {
                add_entries<true>(st.V.data(), st.c0, line, sc);
                if (k >= w) add_entries<false>(st.V.data(), st.c0, st.ring.line(k - w), sc);
            }
            if (k >= 2 * hws) centre_line(st, k - hws, *ob, k - 2 * hws);
        }
    }

    void chunk(const DistanceBand& band, int f, int m) {
        if (!active) {
            pushed = f + m;
            out.no_value_lines(pushed);
            return;
        }
        // Lines k of the chunk complete the windows of centre line k − hws, which give result
        // line k − 2·hws.
        const int y1 = f + m - 2 * hws;
        SeriesBand* ob = nullptr;
        if (y1 > out.next()) ob = &out.start(y1 - out.next());
        parallel::for_each(static_cast<int>(strips.size()), [&](int s) {
            run_strip(strips[static_cast<std::size_t>(s)], band, f, m, ob);
        });
        pushed = f + m;
        if (ob != nullptr) {
            if (pushed == L) {
                last.reshape(L - w, 1, C, real);
                copy_line(last, L - w, *ob, L - w);
            }
            out.send();
        }
        if (pushed == L) {
            // The lines below the last centre line's block take that line; the last line none.
            out.lines(L - 1, [&](SeriesBand& b, int y) { copy_line(b, y, last, L - w); });
            out.no_value_lines(L);
        }
    }
};

MovingWindowPass::MovingWindowPass(int nb_lig, int nb_col, const WindowGeometry& g, const DistanceSummary& summary,
                                   SeriesValues values, SeriesSink emit)
    : s_(new State(nb_lig, nb_col, g, summary, values, std::move(emit))) {}

MovingWindowPass::~MovingWindowPass() = default;

void MovingWindowPass::push(const DistanceBand& band) {
    State& s = *s_;
    chunks(band, s.pushed, s.L, s.C, s.out.band_lines(), [&](int f, int m) { s.chunk(band, f, m); });
}

int64_t MovingWindowPass::plain_windows() const {
    int64_t n = 0;
    for (const State::Strip& st : s_->strips) n += st.plain;
    return n;
}

void MovingWindowPass::finish() {
    if (s_->pushed != s_->L || s_->out.next() != s_->L) throw std::logic_error("window pass: image not complete");
}

// ---- Quadrants ------------------------------------------------------------------------------
//
// A tile row is final once the last line of its windows arrives. Its windows are summed the
// plain way from the entries (each pixel is summed about once), and all lines of a tile row
// are the same line.

struct QuadrantPass::State {
    struct Strip {
        int ta = 0;  // tile columns [ta, tb)
        int tb = 0;
        int c0 = 0;  // columns held: [step · ta, step · tb + 1)
        int c1 = 0;
        EntryRing ring;
    };

    int L;
    int C;
    WindowGeometry g;
    int hws;
    int step;
    bool real;
    bool active = false;
    int T = 0;   // tile rows
    int Tc = 0;  // tile columns
    int done = 0;  // tile rows computed
    std::vector<Strip> strips;
    SeriesBand rows;  // one line per tile row computed in the current chunk
    Emitter out;
    int pushed = 0;

    State(int nb_lig, int nb_col, const WindowGeometry& geometry, bool real_values, SeriesSink emit)
        : L(nb_lig), C(nb_col), g(geometry), hws(geometry.hws), step(2 * geometry.hws), real(real_values),
          out(nb_col, real_values, band_lines_for(nb_col), std::move(emit)) {
        active = hws >= 1 && L >= step + 1 && C >= step + 1;
        if (!active) return;
        T = (L - 1) / step;
        Tc = (C - 1) / step;
        const int parts = std::max(1, parallel::band_count(Tc, 1));
        strips.resize(static_cast<std::size_t>(parts));
        for (int s = 0; s < parts; ++s) {
            Strip& st = strips[static_cast<std::size_t>(s)];
            st.ta = split(Tc, parts, s);
            st.tb = split(Tc, parts, s + 1);
            st.c0 = step * st.ta;
            st.c1 = step * st.tb + 1;
            st.ring.reset(step + 1);
        }
    }

    void run_strip(Strip& st, const DistanceBand& band, int f, int m) {
        for (int k = f; k < f + m; ++k) {
            gather(band, k, st.c0, st.c1, nullptr, st.ring.append());
            if (k < step || k % step != 0 || k / step - 1 >= T) continue;
            const int t = k / step - 1;
            const int r = hws + step * t;
            for (int j = st.ta; j < st.tb; ++j) {
                const int x = hws + step * j;
                double v[4];
                window_values(window_sums(st.ring, r - hws, r + hws, x - hws, x + hws), g, v);
                for (int c = x - hws; c < x + hws; ++c) put(rows, rows.at(t) + static_cast<std::size_t>(c), v);
            }
        }
    }

    void chunk(const DistanceBand& band, int f, int m) {
        pushed = f + m;
        if (!active) {
            out.no_value_lines(pushed);
            return;
        }
        // Tile row t is complete with line step · (t + 1).
        const int t1 = std::min(T, (pushed - 1) / step);
        rows.reshape(done, std::max(0, t1 - done), C, real);
        parallel::for_each(static_cast<int>(strips.size()), [&](int s) {
            run_strip(strips[static_cast<std::size_t>(s)], band, f, m);
        });
        for (int t = done; t < t1; ++t) no_value(rows, t, step * Tc, C);
        done = std::max(done, t1);
        const int final_end = done == T ? pushed : step * done;
        out.lines(final_end, [&](SeriesBand& b, int y) {
            if (y < step * T) {
                copy_line(b, y, rows, y / step);
            } else {
                no_value(b, y, 0, C);
            }
        });
    }
};

QuadrantPass::QuadrantPass(int nb_lig, int nb_col, const WindowGeometry& g, const DistanceSummary&, SeriesValues values,
                           SeriesSink emit)
    : s_(new State(nb_lig, nb_col, g, values != SeriesValues::bytes, std::move(emit))) {}

QuadrantPass::~QuadrantPass() = default;

void QuadrantPass::push(const DistanceBand& band) {
    State& s = *s_;
    chunks(band, s.pushed, s.L, s.C, s.out.band_lines(), [&](int f, int m) { s.chunk(band, f, m); });
}

void QuadrantPass::finish() {
    if (s_->pushed != s_->L || s_->out.next() != s_->L) throw std::logic_error("window pass: image not complete");
}
