// The previous window kernels; see previous_kernels.h.
#include "previous_kernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "exact.h"
#include "fixed_sum.h"
#include "parallel.h"
#include "river_kernels.h"

namespace kernels {

namespace {

using namespace fixed;

// The 128-bit lanes these kernels sum in: values rounded to the nearest unit of a scale of
// the family with room for sums below 2^124 units, and the shift that brings every window
// sum below 2^62.
struct Scale128 {
    // Stays false when the statistics are not ok, when no scale of the family fits, or when the
    // caller clears it, as moving_window_pass does for an unusable divisor A.
    bool usable = false;  // false: every window is summed the plain way
    bool exact = false;   // every value is an integer in units of 2^-K
    int K = 0;
    // Worked number: with K = 60 and a sum bound of 1000, ilogb gives 9, so the shift is 9 + 1 +
    // 60 - 62 = 8. The sums are then below 2^70 units and below 2^62 once shifted, which an
    // int64_t holds.
    int shift = 0;        // every window sum >> shift fits in 62 bits
};
// max_terms must bound the terms of every window sum, including what a sliding sum holds between
// two windows. A rejected input returns the default scale, whose usable = false sends the callers
// to the plain sums.
Scale128 choose_scale128(const Stats& st, double max_terms) {
    Scale128 s;
    if (!st.ok) return s;
    const Scale sc = choose_scale(st, max_terms, Room{124, INT_MAX, std::numeric_limits<double>::infinity()});
    if (!sc.usable) return s;
    s.usable = true;
    s.exact = sc.exact;
    s.K = sc.K;
    // The sums stay below 2^(e + 1) of their bound, as choose_scale takes it.
    if (st.max > 0.0) s.shift = std::max(0, std::ilogb(max_terms * st.max * (1 + 0x1p-40)) + 1 + s.K - 62);
    return s;
}
// An unusable scale gives 0 for every value, so a sweep can still run for its exact pixel count
// while its fixed sums go unread.
inline i128 to_fixed(double x, const Scale128& sc) { return sc.usable ? nearest_units(x, sc.K) : 0; }

// The certificate of these lanes.
constexpr i128 k2p53 = static_cast<i128>(1) << 53;
constexpr i128 kCap = static_cast<i128>(1) << 125;  // above every window sum

// When the fixed sum S alone tells the plain loop's double: all values are exact and every
// partial sum of the loop is an integer below 2^53 units, hence a double.
inline bool sum_is_exact(i128 S, const Scale128& sc) { return sc.exact && S < k2p53; }
// Call it only after sum_is_exact: below 2^53 units the casts to int64_t and to double lose
// nothing, and ldexp then changes only the exponent.
inline double exact_sum(i128 S, const Scale128& sc) {
    return std::ldexp(static_cast<double>(static_cast<int64_t>(S)), -sc.K);
}

// Doubles lo ≤ hi holding the plain loop's sum of n non-negative terms whose fixed sum is S.
void sum_bounds(i128 S, const Scale128& sc, long double n, double& lo, double& hi) {
    const long double m = 0x1p-60L;  // covers the roundings of this long double arithmetic
    const long double sf = std::ldexp(static_cast<long double>(S), -sc.K);
    // Rounding a value to the nearest unit moves it by at most half a unit, so n values move the
    // sum by at most n/2 units: 100 terms give 50 · 2^-K. Exact values need no such allowance.
    const long double e = sc.exact ? 0.0L : std::ldexp(n * 0.5L, -sc.K);
    // Relative allowance for the roundings the plain loop makes while adding n doubles. It applies
    // even when the values are exact, because the loop's partial sums may pass 53 bits.
    const long double g = gamma_of(n);
    long double l = (sf * (1 - m) - e) * (1 - g) * (1 - m);
    const long double h = (sf * (1 + m) + e) * (1 + g) * (1 + m);
    // The allowances can push the lower bound under zero, but terms that are all non-negative
    // cannot sum below it.
    if (l < 0) l = 0;
    lo = round_down(l);
    hi = round_up(h);
}

// Clamps before the cast, since converting an out-of-range floating value to an integer is
// undefined. The negated comparison also sends a NaN to kCap. Rounding down can only make the test
// S < L[b] harder to pass.
inline i128 cap_floor(long double v) {
    if (!(v < static_cast<long double>(kCap))) return kCap;
    if (v < -static_cast<long double>(kCap)) return -kCap;
    return static_cast<i128>(std::floor(v));
}
// Same clamping as cap_floor, but rounding up, so that the test S ≥ H[b] can only become harder to
// pass.
inline i128 cap_ceil(long double v) {
    if (!(v < static_cast<long double>(kCap))) return kCap;
    if (v < -static_cast<long double>(kCap)) return -kCap;
    return static_cast<i128>(std::ceil(v));
}

// Fixed-sum zones of the stored bytes of sum / A: S ≥ H[b] makes the byte at least b,
// S < L[b] makes it below b; a window whose S passes both tests of its tentative byte b
// (S ≥ H[b], S < L[b + 1]) has that byte for certain. n_max bounds the terms of a sum.
struct ByteZones {
    // For b from 1 to 254, the sums from L[b] up to H[b] form the doubtful strip around the
    // threshold of byte b. A sum in that strip is not certified by byte_certain and needs another
    // way to its byte.
    i128 H[256];
    i128 L[256];
    double q_scale = 0.0;  // (S >> shift) · q_scale ≈ tenths
};
// Each threshold is converted to units and widened on both sides by a relative margin and by e + 2
// units. With inexact values and n_max = 100, e is 50, so a threshold at 1000 units gives H of at
// least 1052 and L of at most 948. The entries -kCap and kCap leave byte 0 without a lower limit
// and byte 254 without an upper one.
ByteZones byte_zones(double A, const Scale128& sc, double n_max) {
    ByteZones z;
    z.H[0] = -kCap;
    z.L[0] = -kCap;
    z.L[255] = kCap;
    z.H[255] = kCap;
    const long double g = gamma_of(n_max);
    const long double m = 0x1p-58L;
    const long double e = sc.exact ? 0.0L : static_cast<long double>(n_max) * 0.5L;
    for (int b = 1; b <= 254; ++b) {
        const long double tk = std::ldexp(static_cast<long double>(byte_threshold(A, b)), sc.K);
        z.H[b] = cap_ceil(tk * (1 + 2 * g + m) + e + 2);
        z.L[b] = cap_floor(tk * (1 - 2 * g - m) - e - 2);
    }
    // Undoes the shift and the scale and multiplies by 10 / A in one factor. With A = 200, a sum
    // of 50 gives 50 · 0.05 = 2.5, hence the tentative byte 2.
    z.q_scale = std::ldexp(10.0 / A, sc.shift - sc.K);
    return z;
}

// A quick guess in double arithmetic that may land on the wrong side of a threshold, so it counts
// only once byte_certain accepts it. The limit of 254 is applied before the cast to int, so a huge
// quotient cannot overflow it.
inline int tentative_byte(i128 S, const Scale128& sc, const ByteZones& z) {
    const double q = static_cast<double>(static_cast<int64_t>(S >> sc.shift)) * z.q_scale;
    return q >= 254.0 ? 254 : static_cast<int>(q);
}
// Reads L[b + 1], so b must not exceed 254, which tentative_byte ensures.
inline bool byte_certain(i128 S, int b, const ByteZones& z) { return S >= z.H[b] && S < z.L[b + 1]; }

// Drops the first argument that parallel::for_bands hands over; the bodies here need only their
// half-open range of lines [b, e).
void for_bands_plain(int begin, int end, int min_band, const std::function<void(int, int)>& f) {
    parallel::for_bands(begin, end, min_band, [&](int, int b, int e) { f(b, e); });
}

// Per line, the ascending columns of the selected pixels.
struct SparseRows {
    // Lines holding 2, 0 and 3 selected pixels give 0, 2, 2, 5: an empty line has equal begin and
    // end, and the last offset is the total count.
    std::vector<int64_t> start;  // nb_lig + 1 offsets into col
    std::vector<int32_t> col;
    int64_t begin(int k) const { return start[static_cast<std::size_t>(k)]; }
    int64_t end(int k) const { return start[static_cast<std::size_t>(k) + 1]; }
    std::size_t size() const { return col.size(); }
};

// Two parallel passes, one counting and one filling, with the offsets summed in between. The
// predicate is called twice for each pixel and from several threads, so it must give the same
// answer both times and change no shared state.
template <class Sel>
SparseRows sparse_rows(int nb_lig, int nb_col, Sel selected) {
    SparseRows sr;
    sr.start.assign(static_cast<std::size_t>(nb_lig) + 1, 0);
    if (nb_lig <= 0) return sr;
    for_bands_plain(0, nb_lig, 16, [&](int b, int e) {
        for (int k = b; k < e; ++k) {
            int64_t n = 0;
            for (int c = 0; c < nb_col; ++c) n += selected(k, c) ? 1 : 0;
            // Line k stores its count one slot further on, leaving start[0] at zero, so the
            // running sum below turns counts into offsets in place.
            sr.start[static_cast<std::size_t>(k) + 1] = n;
        }
    });
    // Must run between the two passes and in line order: it fixes the size of col and gives each
    // line its own stretch, which lets the bands fill col without locking.
    for (int k = 0; k < nb_lig; ++k) sr.start[static_cast<std::size_t>(k) + 1] += sr.start[static_cast<std::size_t>(k)];
    sr.col.resize(static_cast<std::size_t>(sr.start.back()));
    for_bands_plain(0, nb_lig, 16, [&](int b, int e) {
        for (int k = b; k < e; ++k) {
            int64_t p = sr.begin(k);
            for (int c = 0; c < nb_col; ++c) {
                if (selected(k, c)) sr.col[static_cast<std::size_t>(p++)] = c;
            }
        }
    });
    return sr;
}

// Range of the entries of line k whose columns lie in [c0, c1].
inline std::pair<const int32_t*, const int32_t*> columns_in(const SparseRows& sr, int k, int c0, int c1) {
    // Binary search works because the columns of a line ascend. Both limits are inclusive, and a
    // line with nothing in the interval gives two equal pointers.
    const int32_t* first = sr.col.data() + sr.begin(k);
    const int32_t* last = sr.col.data() + sr.end(k);
    first = std::lower_bound(first, last, c0);
    last = std::upper_bound(first, last, c1);
    return {first, last};
}

// ---- Sliding sums ------------------------------------------------------------------------

// For every centre line r of [r0, r1) and centre column x of [x0, x1], the fixed sums of
// NS values and the count over the window of lines r−up .. r+down and columns
// x−left .. x+right, formed from the column sums of the window's lines.
// fix(k, c, f, w) gives the fixed values f[0..NS) and the count weight w of pixel (k, c).
template <int NS, class Fix, class Emit, class RowDone>
void sweep(const SparseRows& sr, int r0, int r1, int up, int down, int x0, int x1, int left, int right,
           int nb_col, Fix fix, Emit emit, RowDone row_done) {
    // V holds, for each column, the NS fixed sums over the lines now in the window, with value s
    // of column c at c * NS + s; N holds the matching counts. Both are local to one call, so bands
    // running side by side share nothing.
    std::vector<i128> V(static_cast<std::size_t>(nb_col) * NS, 0);
    std::vector<int64_t> N(static_cast<std::size_t>(nb_col), 0);
    // Adds or removes one line's selected pixels. The sums are integers, so a removal cancels its
    // addition exactly and no error builds up as the window slides, provided fix returns the same
    // values on both calls.
    auto update = [&](int k, bool add) {
        for (int64_t e = sr.begin(k); e < sr.end(k); ++e) {
            const int c = sr.col[static_cast<std::size_t>(e)];
            i128 f[NS];
            int w = 0;
            fix(k, c, f, w);
            i128* v = &V[static_cast<std::size_t>(c) * NS];
            if (add) {
                for (int s = 0; s < NS; ++s) v[s] += f[s];
                N[static_cast<std::size_t>(c)] += w;
            } else {
                for (int s = 0; s < NS; ++s) v[s] -= f[s];
                N[static_cast<std::size_t>(c)] -= w;
            }
        }
    };
    // Loads the full window of the first centre line. Lines r0 - up to r0 + down must exist, as
    // must those reached by later centre lines; nothing here checks it.
    for (int k = r0 - up; k <= r0 + down; ++k) update(k, true);
    for (int r = r0; r < r1; ++r) {
        if (r > r0) {
            update(r - 1 - up, false);
            update(r + down, true);
        }
        i128 S[NS];
        for (int s = 0; s < NS; ++s) S[s] = 0;
        int64_t n = 0;
        // Only the first window of a line is summed over all its columns; the others follow from
        // it by one column in and one out.
        for (int c = x0 - left; c <= x0 + right; ++c) {
            for (int s = 0; s < NS; ++s) S[s] += V[static_cast<std::size_t>(c) * NS + s];
            n += N[static_cast<std::size_t>(c)];
        }
        emit(r, x0, S, n);
        for (int x = x0 + 1; x <= x1; ++x) {
            // With left = right = 2 and x = 10, column 12 enters and column 7 leaves.
            const std::size_t a = static_cast<std::size_t>(x + right);
            const std::size_t b = static_cast<std::size_t>(x - 1 - left);
            for (int s = 0; s < NS; ++s) S[s] += V[a * NS + s] - V[b * NS + s];
            n += N[a] - N[b];
            emit(r, x, S, n);
        }
        // Runs after every window of line r has been emitted, so the callback may copy finished
        // results.
        row_done(r);
    }
}

// ---- Dissection density ------------------------------------------------------------------

// The plain loop's three length sums of the window centred on (r, x).
void sparse_window(const DendisInput& in, const SparseRows& nz, int r, int x, int hws, double sums[3]) {
    // Lines and columns are visited in ascending order because double addition depends on order.
    // The pixels left out hold 0.0 in all three rasters, and adding 0.0 would not change the sums,
    // so the result is that of a loop over the full window.
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
    for (int k = r - hws; k <= r + hws; ++k) {
        const auto range = columns_in(nz, k, x - hws, x + hws);
        const double* p2 = in.d2[k];
        const double* p3 = in.d3[k];
        const double* px = in.dexag[k];
        for (const int32_t* p = range.first; p != range.second; ++p) {
            a += p2[*p];
            b += p3[*p];
            c += px[*p];
        }
    }
    sums[0] = a;
    sums[1] = b;
    sums[2] = c;
}

// A pixel is kept if it counts as network or carries any non-zero length. A length outside the
// network still enters the sums, and a network pixel without length still enters the count.
SparseRows dendis_support(const DendisInput& in) {
    return sparse_rows(in.nb_lig, in.nb_col, [&](int k, int c) {
        return in.tab[k][c] == in.val_red || in.d2[k][c] != 0.0 || in.d3[k][c] != 0.0 || in.dexag[k][c] != 0.0;
    });
}

}  // namespace

// Gathers statistics of the values, picks one scale for the whole raster, then sweeps the windows
// in parallel bands. Each result is certified from its fixed sum or recomputed by sparse_window,
// so the band limits do not affect which scale or margins apply.
void moving_window_pass(const DendisInput& in, const WindowGeometry& g, const SeriesOut& out) {
    const int hws = g.hws;
    const int L = in.nb_lig;
    const int C = in.nb_col;
    const int last_r = L - hws - 1;
    const int last_x = C - hws - 1;
    if (hws < 1 || last_r < hws || last_x < hws) return;

    const SparseRows nz = dendis_support(in);
    Stats st;
    {
        // One entry per line, so that no two bands write to the same one; they are merged in line
        // order afterwards.
        std::vector<Stats> band_stats(static_cast<std::size_t>(L));
        for_bands_plain(0, L, 16, [&](int b, int e) {
            for (int k = b; k < e; ++k) {
                Stats& s = band_stats[static_cast<std::size_t>(k)];
                for (int64_t i = nz.begin(k); i < nz.end(k); ++i) {
                    const int c = nz.col[static_cast<std::size_t>(i)];
                    s.account(in.d2[k][c]);
                    s.account(in.d3[k][c]);
                    s.account(in.dexag[k][c]);
                }
            }
        });
        for (const Stats& s : band_stats) st.merge(s);
    }
    // No window can add more terms than there are selected pixels in the raster, so a sparse
    // network gets a smaller bound and narrower margins.
    const double n_max = std::min(g.surf_pix, static_cast<double>(nz.size()));
    Scale128 sc = choose_scale128(st, n_max + 2.0 * g.wind_size + 2);
    const double A = g.A;
    // The negated test catches zero, negative and NaN divisors, and the second test an infinite
    // one. The zones would mean nothing then, so every window takes the plain sums; the pixel
    // counts remain valid.
    if (!(A > 0.0) || !std::isfinite(A)) sc.usable = false;
    ByteZones zones{};
    if (sc.usable && !out.real) zones = byte_zones(A, sc, n_max);

    // Series 1 from the exact count.
    const bool pix_table = n_max < (1 << 22);
    std::vector<unsigned char> pix_byte;
    std::vector<double> pix_value;
    if (pix_table) {
        const std::size_t n = static_cast<std::size_t>(n_max) + 1;
        pix_byte.resize(n);
        pix_value.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Uses the same expression as the fallback in ratio_pix, so both paths give the same
            // double: 5 pixels with a surf_pix of 25 give 20.
            pix_value[i] = static_cast<int>(i) / g.surf_pix * 100;
            pix_byte[i] = tenths_byte(pix_value[i]);
        }
    }
    auto ratio_pix = [&](int64_t n) {
        return pix_table ? pix_value[static_cast<std::size_t>(n)] : static_cast<int>(n) / g.surf_pix * 100;
    };

    ByteRaster* const* btab = out.tab;
    RealRaster* const* rtab = out.ftab;
    auto fix = [&](int k, int c, i128* f, int& w) {
        f[0] = to_fixed(in.d2[k][c], sc);
        f[1] = to_fixed(in.d3[k][c], sc);
        f[2] = to_fixed(in.dexag[k][c], sc);
        w = in.tab[k][c] == in.val_red ? 1 : 0;
    };
    // The result of centre (r, x) is stored at (r - hws, x - hws), the top left corner of its
    // window. The cheapest proof is tried first: the zones, then an exact sum, then the plain
    // window sum.
    auto emit_bytes = [&](int r, int x, const i128* S, int64_t n) {
        const int y = r - hws;
        const int c = x - hws;
        (*btab[0])[y][c] = pix_table ? pix_byte[static_cast<std::size_t>(n)] : tenths_byte(ratio_pix(n));
        int b[3];
        bool certain = sc.usable;
        if (certain) {
            for (int s = 0; s < 3; ++s) {
                b[s] = tentative_byte(S[s], sc, zones);
                if (!byte_certain(S[s], b[s], zones)) {
                    if (sum_is_exact(S[s], sc)) {
                        b[s] = tenths_byte(exact_sum(S[s], sc) / A);
                    } else {
                        // One doubtful series is enough to recompute all three, since
                        // sparse_window yields the three sums in a single walk.
                        certain = false;
                    }
                }
            }
        }
        if (!certain) {
            double sums[3];
            sparse_window(in, nz, r, x, hws, sums);
            for (int s = 0; s < 3; ++s) b[s] = tenths_byte(sums[s] / A);
        }
        for (int s = 0; s < 3; ++s) (*btab[s + 1])[y][c] = static_cast<unsigned char>(b[s]);
    };
    auto emit_reals = [&](int r, int x, const i128* S, int64_t n) {
        const int y = r - hws;
        const int c = x - hws;
        (*rtab[0])[y][c] = ratio_pix(n);
        double v[3];
        bool certain = sc.usable;
        if (certain) {
            for (int s = 0; s < 3; ++s) {
                if (sum_is_exact(S[s], sc)) {
                    v[s] = exact_sum(S[s], sc) / A;
                    continue;
                }
                double lo = 0.0;
                double hi = 0.0;
                sum_bounds(S[s], sc, n_max, lo, hi);
                const double v_lo = lo / A;
                const double v_hi = hi / A;
                // When both ends of the interval agree in tenths and under same_fixed6, the upper
                // end is stored. It may differ in its last bits from the plain loop's double, so
                // real output is not matched bit for bit on this path.
                if (tenths(v_lo) == tenths(v_hi) && same_fixed6(v_lo, v_hi)) {
                    v[s] = v_hi;
                } else {
                    certain = false;
                }
            }
        }
        if (!certain) {
            double sums[3];
            sparse_window(in, nz, r, x, hws, sums);
            for (int s = 0; s < 3; ++s) v[s] = sums[s] / A;
        }
        for (int s = 0; s < 3; ++s) (*rtab[s + 1])[y][c] = v[s];
    };
    // Pixels right of the last window's block take the last window of their line; the lines
    // below the last centre line's block take that line.
    auto row_done = [&](int r) {
        const int y = r - hws;
        // With C = 10 and hws = 2, last_x is 7 and c0 is 5: columns 6 to 8 copy column 5, and
        // column 9 is left as it was.
        const int c0 = last_x - hws;
        // Only the band holding the last centre line fills the lines below, up to L - 2. For other
        // lines y_end equals y and the copying loops do nothing, so bands never write to each
        // other's lines.
        const int y_end = r == last_r ? L - 2 : y;
        for (int s = 0; s < 4; ++s) {
            if (out.real) {
                double* row = (*rtab[s])[y];
                for (int c = c0 + 1; c <= C - 2; ++c) row[c] = row[c0];
                for (int yy = y + 1; yy <= y_end; ++yy) std::memcpy((*rtab[s])[yy], row, sizeof(double) * (C - 1));
            } else {
                unsigned char* row = (*btab[s])[y];
                for (int c = c0 + 1; c <= C - 2; ++c) row[c] = row[c0];
                for (int yy = y + 1; yy <= y_end; ++yy) std::memcpy((*btab[s])[yy], row, static_cast<std::size_t>(C - 1));
            }
        }
    };
    // Each band starts by loading a whole window of lines, so bands much shorter than a window
    // would spend most of their time on that.
    for_bands_plain(hws, last_r + 1, std::max(32, 2 * g.wind_size), [&](int b, int e) {
        if (out.real) {
            sweep<3>(nz, b, e, hws, hws, hws, last_x, hws, hws, C, fix, emit_reals, row_done);
        } else {
            sweep<3>(nz, b, e, hws, hws, hws, last_x, hws, hws, C, fix, emit_bytes, row_done);
        }
    });
}

void quadrant_pass(const DendisInput& in, const WindowGeometry& g, const SeriesOut& out) {
    const int hws = g.hws;
    if (hws < 1) return;
    const int L = in.nb_lig;
    const int C = in.nb_col;
    const int n_rows = L - hws > hws ? (L - hws - hws + 2 * hws - 1) / (2 * hws) : 0;  // centre lines
    if (n_rows <= 0 || C - hws <= hws) return;
    const SparseRows nz = dendis_support(in);
    for_bands_plain(0, n_rows, 1, [&](int b, int e) {
        for (int t = b; t < e; ++t) {
            const int r = hws + 2 * hws * t;
            for (int x = hws; x < C - hws; x += 2 * hws) {
                int pix_red = 0;
                for (int k = r - hws; k <= r + hws; ++k) {
                    const unsigned char* row = in.tab[k];
                    for (int l = x - hws; l <= x + hws; ++l) pix_red += row[l] == in.val_red ? 1 : 0;
                }
                double sums[3];
                sparse_window(in, nz, r, x, hws, sums);
                const double values[4] = {pix_red / g.surf_pix * 100, sums[0] / g.A, sums[1] / g.A, sums[2] / g.A};
                for (int s = 0; s < 4; ++s) {
                    if (out.real) {
                        for (int y = r - hws; y < r + hws; ++y) {
                            double* row = (*out.ftab[s])[y];
                            for (int c = x - hws; c < x + hws; ++c) row[c] = values[s];
                        }
                    } else {
                        const unsigned char v = tenths_byte(values[s]);
                        for (int y = r - hws; y < r + hws; ++y) {
                            std::memset((*out.tab[s])[y] + (x - hws), v, static_cast<std::size_t>(2 * hws));
                        }
                    }
                }
            }
        }
    });
}

// ---- River-length statistics -------------------------------------------------------------

void local_ratio(const ByteRaster& tab, int grey, const RealRaster& d2, const RealRaster& d3, int nb_lig,
                 int nb_col, int hws, RealRaster& dtab5) {
    if (hws < 0 || nb_lig - hws <= hws || nb_col - hws <= hws) return;
    const SparseRows net = sparse_rows(nb_lig, nb_col, [&](int k, int c) { return tab[k][c] == grey; });
    const int w = 2 * hws + 1;
    for_bands_plain(hws, nb_lig - hws, 8, [&](int b, int e) {
        // One cursor per window line into the sparse columns. The centres of a line come in
        // ascending column order, so a cursor only ever moves right and each line is not searched
        // again for each centre.
        std::vector<int64_t> p(static_cast<std::size_t>(w));
        for (int i = b; i < e; ++i) {
            double* out = dtab5[i];
            // Pixels outside the network are never visited below, so their 0 has to be written
            // here.
            for (int j = hws; j < nb_col - hws; ++j) out[j] = 0.0;
            for (int kk = 0; kk < w; ++kk) p[static_cast<std::size_t>(kk)] = net.begin(i - hws + kk);
            for (int64_t centre = net.begin(i); centre < net.end(i); ++centre) {
                const int j = net.col[static_cast<std::size_t>(centre)];
                if (j < hws || j >= nb_col - hws) continue;
                double dist_zen = 0.0;
                double dist_3d = 0.0;
                for (int kk = 0; kk < w; ++kk) {
                    const int k = i - hws + kk;
                    const int64_t end = net.end(k);
                    int64_t q = p[static_cast<std::size_t>(kk)];
                    while (q < end && net.col[static_cast<std::size_t>(q)] < j - hws) ++q;
                    // The cursor is saved at the window's left edge, before the summing moves q
                    // on: the next window may overlap this one and need the same pixels again.
                    p[static_cast<std::size_t>(kk)] = q;
                    const double* r2 = d2[k];
                    const double* r3 = d3[k];
                    for (; q < end && net.col[static_cast<std::size_t>(q)] <= j + hws; ++q) {
                        const int l = net.col[static_cast<std::size_t>(q)];
                        dist_zen += r2[l];
                        dist_3d += r3[l];
                    }
                }
                // Leaves the 0 written above and avoids dividing by zero.
                if (dist_zen == 0.0) continue;
                const double sd = (dist_3d - dist_zen) / dist_zen * 100;
                // The added 1 sets a true ratio of 0 % apart from the 0 of a pixel without value:
                // lengths 100 and 102 give 3.0, and equal lengths give 1.0.
                out[j] = sd + 1.0;
            }
        }
    });
}

namespace {

// Network pixels whose local ratio is 0 or less are dropped, so they enter neither the sum nor the
// divisor of the global ratio.
SparseRows valued_pixels(const ByteRaster& tab, int grey, const RealRaster& dtab5, int nb_lig, int nb_col) {
    return sparse_rows(nb_lig, nb_col, [&](int k, int c) { return tab[k][c] == grey && dtab5[k][c] > 0; });
}

// The plain loop's global ratio of pixel (i, j).
double block_exact(const SparseRows& vp, const RealRaster& dtab5, int i, int j, int hws) {
    // The block is half-open, 2·hws lines by 2·hws columns, with line i + hws and column j + hws
    // left out. The sweeps match it by passing hws - 1 for down and right; changing one without
    // the other would make them disagree.
    int pix_red = 0;
    double gt_sd = 0.0;
    for (int k = i - hws; k < i + hws; ++k) {
        const auto range = columns_in(vp, k, j - hws, j + hws - 1);
        const double* row = dtab5[k];
        for (const int32_t* p = range.first; p != range.second; ++p) {
            ++pix_red;
            gt_sd += row[*p];
        }
    }
    return pix_red > 0 ? gt_sd / pix_red : 0.0;
}

// The global ratio of one pixel from its fixed sum S of n values: exact, or an interval.
struct Ratio {
    // When true, lo and hi both equal the plain loop's ratio; otherwise that ratio lies between
    // them.
    bool exact;
    double lo;
    double hi;
};

}  // namespace

void global_ratio(const ByteRaster& tab, int grey, const RealRaster& dtab5, int nb_lig, int nb_col, int hws,
                  RealRaster& dtab6) {
    if (hws < 0 || nb_lig - hws <= hws || nb_col - hws <= hws) return;
    const SparseRows vp = valued_pixels(tab, grey, dtab5, nb_lig, nb_col);
    for_bands_plain(hws, nb_lig - hws, 8, [&](int b, int e) {
        for (int i = b; i < e; ++i) {
            for (int j = hws; j < nb_col - hws; ++j) dtab6[i][j] = block_exact(vp, dtab5, i, j, hws);
        }
    });
}

// Three sweeps in a fixed order: a lower bound of the maximum, the maximum itself, then bytes and
// histogram. The last cannot start earlier because every byte depends on the final dmax. Windows
// that the fixed sums cannot settle go to block_exact.
GlobalRatioProducts global_ratio_products(const ByteRaster& tab, int grey, const RealRaster& dtab5, int nb_lig,
                                          int nb_col, int hws, ByteRaster& tab2) {
    GlobalRatioProducts res;
    if (hws < 1 || nb_lig - hws <= hws || nb_col - hws <= hws) {
        // No block (hws 0 gives empty blocks): every inner pixel holds 0.
        if (hws >= 0) {
            for (int i = hws; i < nb_lig - hws; ++i) {
                for (int j = hws; j < nb_col - hws; ++j) {
                    tab2[i][j] = 0;
                    res.histogram.add(0);
                }
            }
        }
        return res;
    }
    const SparseRows vp = valued_pixels(tab, grey, dtab5, nb_lig, nb_col);
    Stats st;
    for (int k = 0; k < nb_lig; ++k) {
        for (int64_t e = vp.begin(k); e < vp.end(k); ++e) st.account(dtab5[k][vp.col[static_cast<std::size_t>(e)]]);
    }
    const double block = 4.0 * hws * hws;
    const Scale128 sc = choose_scale128(st, std::min(block, static_cast<double>(vp.size())) + 4.0 * hws + 2);

    auto ratio = [&](i128 S, int64_t n) -> Ratio {
        if (n == 0) return {true, 0.0, 0.0};
        const double dn = static_cast<double>(static_cast<int>(n));
        // A single exact value converts to double without loss even above 2^53 units, because it
        // was a double to begin with; a sum of several values has no such guarantee.
        if (sc.exact && (S < k2p53 || n == 1)) {
            const double s = std::ldexp(static_cast<double>(S), -sc.K);
            return {true, s / dn, s / dn};
        }
        double lo = 0.0;
        double hi = 0.0;
        sum_bounds(S, sc, static_cast<long double>(n), lo, hi);
        // Both ends are divided by the same positive count, and rounded division keeps order, so
        // the plain quotient stays inside the interval.
        return {false, lo / dn, hi / dn};
    };
    auto fix = [&](int k, int c, i128* f, int& w) {
        f[0] = to_fixed(dtab5[k][c], sc);
        w = 1;
    };
    const int r0 = hws;
    const int r1 = nb_lig - hws;
    const int x1 = nb_col - hws - 1;
    const int min_band = std::max(32, 4 * hws);
    auto no_row = [](int) {};

    // Best lower bound of the maximum, then the exact maximum among the pixels that can reach it.
    std::vector<double> band_best(static_cast<std::size_t>(nb_lig), 0.0);
    for_bands_plain(r0, r1, min_band, [&](int b, int e) {
        double best = 0.0;
        if (sc.usable) {
            sweep<1>(vp, b, e, hws, hws - 1, hws, x1, hws, hws - 1, nb_col, fix,
                     [&](int, int, const i128* S, int64_t n) {
                         const Ratio q = ratio(S[0], n);
                         // The lower end never exceeds the pixel's true ratio, so the best of them
                         // is a value the maximum certainly reaches.
                         if (q.lo > best) best = q.lo;
                     },
                     no_row);
        }
        band_best[static_cast<std::size_t>(b)] = best;
    });
    const double lower = *std::max_element(band_best.begin(), band_best.end());
    // The slots are reused for exact values, so the lower bounds must be cleared first.
    std::fill(band_best.begin(), band_best.end(), 0.0);
    for_bands_plain(r0, r1, min_band, [&](int b, int e) {
        double best = 0.0;
        if (sc.usable) {
            sweep<1>(vp, b, e, hws, hws - 1, hws, x1, hws, hws - 1, nb_col, fix,
                     [&](int r, int x, const i128* S, int64_t n) {
                         const Ratio q = ratio(S[0], n);
                         // Skips a pixel whose upper end stays under the global lower bound or
                         // cannot beat this band's best. The pixel holding the maximum always
                         // reaches the bound, so the costly block_exact runs only for real
                         // contenders.
                         if (!(q.hi >= lower) || !(q.hi > best)) return;
                         const double v = q.exact ? q.lo : block_exact(vp, dtab5, r, x, hws);
                         if (v > best) best = v;
                     },
                     no_row);
        } else {
            for (int r = b; r < e; ++r) {
                for (int x = hws; x <= x1; ++x) {
                    const double v = block_exact(vp, dtab5, r, x, hws);
                    if (v > best) best = v;
                }
            }
        }
        band_best[static_cast<std::size_t>(b)] = best;
    });
    const double dmax = *std::max_element(band_best.begin(), band_best.end());
    res.dmax = dmax;

    // Image-2 bytes and tenths.
    struct Bins {
        // Tenths from 0 to 4095 are counted by direct index; negative or larger ones go to the
        // map, so no value is lost.
        std::vector<int64_t> dense = std::vector<int64_t>(4096, 0);
        std::map<int64_t, int64_t> other;
        void add(int64_t b) {
            if (b >= 0 && b < 4096) {
                ++dense[static_cast<std::size_t>(b)];
            } else {
                ++other[b];
            }
        }
    };
    Bins all;
    std::mutex merge;
    for_bands_plain(r0, r1, min_band, [&](int b, int e) {
        Bins bins;
        auto put = [&](int r, int x, double v) {
            tab2[r][x] = river_byte(v, dmax);
            bins.add(tenths(v));
        };
        if (sc.usable) {
            sweep<1>(vp, b, e, hws, hws - 1, hws, x1, hws, hws - 1, nb_col, fix,
                     [&](int r, int x, const i128* S, int64_t n) {
                         const Ratio q = ratio(S[0], n);
                         if (q.exact) {
                             put(r, x, q.lo);
                             return;
                         }
                         const unsigned char b_lo = river_byte(q.lo, dmax);
                         const int64_t t_lo = tenths(q.lo);
                         // If both ends give the same byte and the same tenths, so does the ratio
                         // between them, and the window need not be summed again.
                         if (b_lo == river_byte(q.hi, dmax) && t_lo == tenths(q.hi)) {
                             tab2[r][x] = b_lo;
                             bins.add(t_lo);
                         } else {
                             put(r, x, block_exact(vp, dtab5, r, x, hws));
                         }
                     },
                     no_row);
        } else {
            for (int r = b; r < e; ++r) {
                for (int x = hws; x <= x1; ++x) put(r, x, block_exact(vp, dtab5, r, x, hws));
            }
        }
        // Counting is done per band and the lock is held only for the merge. Integer counts add up
        // the same in whatever order the bands finish.
        const std::lock_guard<std::mutex> lock(merge);
        for (std::size_t k = 0; k < bins.dense.size(); ++k) all.dense[k] += bins.dense[k];
        for (const auto& kv : bins.other) all.other[kv.first] += kv.second;
    });
    for (std::size_t b = 0; b < all.dense.size(); ++b) {
        // The histogram takes one value per call, so each count is replayed as that many calls,
        // dense bins first and the map's keys after them in ascending order.
        for (int64_t c = 0; c < all.dense[b]; ++c) res.histogram.add(static_cast<int64_t>(b));
    }
    for (const auto& kv : all.other) {
        for (int64_t c = 0; c < kv.second; ++c) res.histogram.add(kv.first);
    }
    return res;
}

}  // namespace kernels
