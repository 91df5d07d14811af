// The plain evaluation of river-length ratios; see river_plain.h.
#include "river_plain.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

#include "parallel.h"
#include "river_formulas.h"
#include "river_lanes.h"

namespace river {

PlainRatios::PlainRatios(int hws, int nb_lig, int nb_col, RiverLines& lines, const RiverTuning& tuning)
    : h_(hws),
      L_(nb_lig),
      C_(nb_col),
      lines_(lines),
      binade_runs_(tuning.binade_runs),
      plain_local_(tuning.plain_local),
      plain_global_(tuning.plain_global) {}

// The plain loop's local ratios of centres (r, xa .. xa + n − 1): eight centres side by side,
// each summing its own window in line order (full lines as vectors of lanes, others by
// their network pixels).
void PlainRatios::sum_run(int r, int xa, int n, double* out) const {
    const int h = h_;
    for (int done = 0; done < n;) {
        const int lanes = std::min(8, n - done);
        const int x = xa + done;
        double a2[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        double a3[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        // The windows' lines and columns in the image (all of them, but at its edges when
        // windows are clipped).
        const int k0 = static_cast<int>(std::max<int64_t>(0, int64_t{r} - h));
        const int k1 = static_cast<int>(std::min<int64_t>(L_ - 1, int64_t{r} + h));
        const bool inside = int64_t{x} - h >= 0 && int64_t{x} + lanes - 1 + h < C_;
        for (int k = k0; k <= k1; ++k) {
            const RawLine& rl = lines_.raw.line(k);
            if (lanes == 8 && rl.full && inside) {
                add_lanes(rl.m2.data() + (x - h), rl.m3.data() + (x - h), 2 * h + 1, a2, a3);
                continue;
            }
            const std::pair<std::size_t, std::size_t> e = entries_in(
                rl, static_cast<int>(std::max<int64_t>(0, int64_t{x} - h)),
                static_cast<int>(std::min<int64_t>(C_ - 1, int64_t{x} + lanes - 1 + h)));
            for (std::size_t q = e.first; q < e.second; ++q) {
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

// Many neighbours together go by binade runs when that is cheaper, the others eight
// neighbours side by side.
void PlainRatios::locals(const std::vector<Pixel>& px, std::vector<double>& out) const {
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
            for (int line = std::max(0, l0 - h_); line <= std::min(L_ - 1, l1 + h_); ++line) {
                const std::pair<std::size_t, std::size_t> e = entries_in(lines_.raw.line(line), x0 - h_, x1 + h_);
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
        const Run& rn = runs[static_cast<std::size_t>(q)];
        const Pixel& first = px[plain[rn.at]];
        sum_run(first.line, first.x, rn.n, out.data() + plain[rn.at]);
    });
    if (plain_local_) {
        for (std::size_t k = 0; k < px.size(); ++k) plain_local_(px[k].line, px[k].x, out[k]);
    }
}

// The plain local ratios of the centres `c` (one neighbourhood) by binade runs; false
// (nothing written) when the lengths there are not all finite and non-negative.
bool PlainRatios::binade_ratios(const std::vector<Pixel>& c, double* out) const {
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
    const std::size_t WW = static_cast<std::size_t>(W);
    const std::size_t area = static_cast<std::size_t>(H) * WW;
    double* const a2 = scratch_.a2.get(area);
    double* const a3 = scratch_.a3.get(area);
    std::vector<char> usable(static_cast<std::size_t>(H), 1);
    parallel::for_bands(0, H, 8, [&](int, int b, int en) {
        for (int y = b; y < en; ++y) {
            const RawLine& rl = lines_.raw.line(y0 + y);
            const std::pair<std::size_t, std::size_t> e = entries_in(rl, z0, z0 + W - 1);
            double* p2 = a2 + static_cast<std::size_t>(y) * WW;
            double* p3 = a3 + static_cast<std::size_t>(y) * WW;
            std::fill(p2, p2 + W, 0.0);
            std::fill(p3, p3 + W, 0.0);
            for (std::size_t q = e.first; q < e.second; ++q) {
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
// large that W of them could pass 2^62, kept out of the sums). Binades go lowest first, each
// window taking up where it left off. The first additions (up to 2^-12 of the window's sum)
// are plain.
void PlainRatios::binade_sums(const double* a, int y0, int z0, int H, int W, const std::vector<Pixel>& c,
                              std::vector<double>& out) const {
    const int h = h_;
    const int w = 2 * h + 1;
    const std::size_t N = c.size();
    const std::size_t WW = static_cast<std::size_t>(W);
    const std::size_t W1 = WW + 1;
    const std::size_t HH = static_cast<std::size_t>(H);
    const int nz = W - 2 * h;  // centre columns of the neighbourhood
    double big = 0x1p52;       // m from here on is outsized
    while (big * static_cast<double>(W1) > 0x1p62) big *= 0.5;
    auto binade = [](double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return static_cast<int>((bits >> 52) & 0x7ff) - 1023;  // for normal v > 0
    };
    // Value at window line `row`, column `col` of the window whose top left is (yt, zl).
    auto term = [&](int y, int z) { return a[static_cast<std::size_t>(y) * WW + static_cast<std::size_t>(z)]; };
    struct At {
        int row = 0;  // window line
        int col = 0;  // column within it
        bool done() const { return row < 0; }
    };
    out.assign(N, 0.0);
    std::vector<At> at(N);
    const int n_windows = static_cast<int>(N);
    // Rough window sums, only to choose where the runs begin.
    double* const rough = scratch_.rough.get((HH + 1) * W1);
    std::fill(rough, rough + W1, 0.0);
    parallel::for_bands(0, H, 16, [&](int, int b, int en) {
        for (int y = b; y < en; ++y) {
            double* out_row = rough + static_cast<std::size_t>(y + 1) * W1;
            double line = 0.0;
            out_row[0] = 0.0;
            for (int z = 0; z < W; ++z) out_row[z + 1] = line += term(y, z);
        }
    });
    parallel::for_bands(0, static_cast<int>(W1), 256, [&](int, int b, int en) {
        for (std::size_t y = 1; y <= HH; ++y) {
            double* row = rough + y * W1;
            const double* above = row - W1;
            for (int z = b; z < en; ++z) row[z] += above[z];
        }
    });
    auto rough_at = [&](int y, int z) { return rough[static_cast<std::size_t>(y) * W1 + static_cast<std::size_t>(z)]; };
    parallel::for_bands(0, n_windows, 64, [&](int, int b, int e) {
        for (int kk = b; kk < e; ++kk) {
            const std::size_t k = static_cast<std::size_t>(kk);
            const int yt = c[k].line - h - y0;
            const int zl = c[k].x - h - z0;
            const double r = rough_at(yt + w, zl + w) - rough_at(yt, zl + w) - rough_at(yt + w, zl) + rough_at(yt, zl);
            const double start =
                r > 0.0 && r < 0x1p900 ? std::max(std::ldexp(1.0, std::ilogb(r) - 12), 0x1p-900) : INFINITY;
            double s = 0.0;
            int row = 0;
            int col = 0;
            while (row < w && !(s >= start)) {
                s += term(yt + row, zl + col);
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
    const int bands = parallel::band_count(n_windows, 64);
    std::vector<int> lowest(static_cast<std::size_t>(std::max(1, bands)), INT_MAX);
    auto lowest_binade = [&] {
        int e = INT_MAX;
        for (const int v : lowest) e = std::min(e, v);
        return e;
    };
    parallel::for_bands(0, n_windows, 64, [&](int t, int b, int en) {
        int e = INT_MAX;
        for (int kk = b; kk < en; ++kk) {
            const std::size_t k = static_cast<std::size_t>(kk);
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
                    const double* row = a + static_cast<std::size_t>(y) * WW;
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
        parallel::for_bands(0, n_windows, 64, [&](int t, int b, int en) {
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
                        for (; col < w; ++col) s += term(yt + row, zl + col);
                    }
                    out[k] = s;
                    at[k].row = -1;
                    continue;
                }
                const int64_t* M = lines + static_cast<std::size_t>(yt) * NZ + static_cast<std::size_t>(zl);
                auto line_m = [&](int rw) { return M[static_cast<std::size_t>(rw) * NZ]; };
                int64_t units = static_cast<int64_t>(s * inv_u);  // exact: s is a multiple of u
                int64_t room = (int64_t{1} << 53) - units;
                bool left = false;
                while (row < w) {
                    if (col == 0) {  // whole window lines while they fit
                        for (; row + 4 <= w; row += 4) {  // four lines a test (terms are ≥ 0)
                            const int64_t four = line_m(row) + line_m(row + 1) + line_m(row + 2) + line_m(row + 3);
                            if (!(four < room)) break;
                            units += four;
                            room -= four;
                        }
                        while (row < w && line_m(row) < room) {
                            units += line_m(row);
                            room -= line_m(row);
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
                                const double width = static_cast<double>(R[hi] - R[lo]);
                                const double want = static_cast<double>(room - (R[lo] - R[zb]));
                                mid = lo + static_cast<int>(static_cast<double>(hi - lo) * (want / width));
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
                    s = static_cast<double>(units) * u + term(y, lo);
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

double PlainRatios::local(int r, int x) {
    const std::size_t q = entry_of(lines_, r, x);
    LocalLine& loc = lines_.local.line(r);
    if (loc.flags[q] & kPoint) return loc.v5[q];
    if (!(loc.flags[q] & kCached)) {
        sum_run(r, x, 1, &loc.ex5[q]);
        loc.flags[q] |= kCached;
        if (plain_local_) plain_local_(r, x, loc.ex5[q]);
    }
    return loc.ex5[q];
}

// Computes the plain local ratio of every contributing pixel of the blocks of `centres`
// (sorted by line) whose value is not known yet.
void PlainRatios::ensure_blocks(const std::vector<Pixel>& centres) {
    if (h_ == 0 || centres.empty()) return;
    // Column ranges of the blocks, merged per centre line, then gathered per block line.
    std::map<int, std::vector<std::pair<int, int>>> spans;
    for (std::size_t k = 0; k < centres.size();) {
        const int i = centres[k].line;
        std::vector<std::pair<int, int>> merged;
        for (; k < centres.size() && centres[k].line == i; ++k) {
            const int c0 = static_cast<int>(std::max<int64_t>(0, int64_t{centres[k].x} - h_));
            const int c1 = static_cast<int>(std::min<int64_t>(C_ - 1, int64_t{centres[k].x} + h_ - 1));
            if (!merged.empty() && c0 <= merged.back().second + 1) {
                merged.back().second = std::max(merged.back().second, c1);
            } else {
                merged.push_back({c0, c1});
            }
        }
        const int64_t last = std::min<int64_t>(L_ - 1, int64_t{i} + h_ - 1);
        for (int64_t line = std::max<int64_t>(0, int64_t{i} - h_); line <= last; ++line) {
            auto& v = spans[static_cast<int>(line)];
            v.insert(v.end(), merged.begin(), merged.end());
        }
    }
    std::vector<Pixel> need;
    std::vector<std::size_t> entry;
    for (auto& kv : spans) {
        const int line = kv.first;
        auto& v = kv.second;
        std::sort(v.begin(), v.end());
        const RawLine& rl = lines_.raw.line(line);
        LocalLine& loc = lines_.local.line(line);
        int done_to = INT_MIN;
        for (const auto& sp : v) {
            const std::pair<std::size_t, std::size_t> e = entries_in(rl, std::max(sp.first, done_to + 1), sp.second);
            for (std::size_t q = e.first; q < e.second; ++q) {
                unsigned char& f = loc.flags[q];
                if ((f & kValued) && !(f & (kPoint | kCached | kQueued))) {
                    f |= kQueued;
                    need.push_back({line, rl.col[q]});
                    entry.push_back(q);
                }
            }
            done_to = std::max(done_to, sp.second);
        }
    }
    if (need.empty()) return;
    std::vector<double> v;
    locals(need, v);
    for (std::size_t k = 0; k < need.size(); ++k) {
        LocalLine& loc = lines_.local.line(need[k].line);
        loc.ex5[entry[k]] = v[k];
        loc.flags[entry[k]] = static_cast<unsigned char>((loc.flags[entry[k]] & ~kQueued) | kCached);
    }
}

// The plain loop's global ratio of (i, x), from the known local ratios of its block.
double PlainRatios::block_ratio(int i, int x) const {
    if (h_ == 0) return 0.0;
    int64_t pix_red = 0;  // a block may hold more than 2^31 of them
    double gt_sd = 0.0;
    const int k0 = static_cast<int>(std::max<int64_t>(0, int64_t{i} - h_));
    const int k1 = static_cast<int>(std::min<int64_t>(L_ - 1, int64_t{i} + h_ - 1));
    for (int k = k0; k <= k1; ++k) {
        const RawLine& rl = lines_.raw.line(k);
        const LocalLine& loc = lines_.local.line(k);
        const std::pair<std::size_t, std::size_t> e =
            entries_in(rl, static_cast<int>(std::max<int64_t>(0, int64_t{x} - h_)),
                       static_cast<int>(std::min<int64_t>(C_ - 1, int64_t{x} + h_ - 1)));
        for (std::size_t q = e.first; q < e.second; ++q) {
            const unsigned char f = loc.flags[q];
            if (!(f & kValued)) continue;
            if (!(f & (kPoint | kCached))) throw std::logic_error("river-length pass: local ratio not evaluated");
            ++pix_red;
            gt_sd += (f & kPoint) ? loc.v5[q] : loc.ex5[q];
        }
    }
    return global_ratio_of(gt_sd, pix_red);
}

void PlainRatios::globals(const std::vector<Pixel>& px, std::vector<double>& out) {
    out.assign(px.size(), 0.0);
    if (px.empty()) return;
    ensure_blocks(px);
    parallel::for_bands(0, static_cast<int>(px.size()), 16, [&](int, int b, int e) {
        for (int kk = b; kk < e; ++kk) {
            const std::size_t k = static_cast<std::size_t>(kk);
            out[k] = block_ratio(px[k].line, px[k].x);
        }
    });
    if (plain_global_) {
        for (std::size_t k = 0; k < px.size(); ++k) plain_global_(px[k].line, px[k].x, out[k]);
    }
}

double PlainRatios::global(int i, int x) {
    ensure_blocks({{i, x}});
    const double v = block_ratio(i, x);
    if (plain_global_) plain_global_(i, x, v);
    return v;
}

}  // namespace river
