// Windows over their valid cells, clipped to the image (window_edges.h; the valid passes of
// dendis_kernels.h; the river-length images pass over clipped windows) against plain loops
// over whole rasters: for every pixel or tile, the window clipped to the image, its cells
// with data counted, its lengths summed in line order, then the formulas. Random basins
// with nodata rims (a basin-clipped DEM), holes, nodata frames and networks along the edges;
// ranges from 1 to beyond the image; min-valid 0.01, 0.5, 1 and others; 1, 2 and 7 threads;
// bands of several sizes. Every value must be the plain loops' to the last bit of its
// Float32, every window below the rule without a value. The seed of each basin is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "dendis_kernels.h"
#include "distance.h"
#include "exact.h"
#include "histogram.h"
#include "parallel.h"
#include "raster_lines.h"
#include "river_kernels.h"
#include "window_edges.h"

#include "support/prior_scales.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- The rule ------------------------------------------------------------------------------

// The least v whose share v / cells, one correctly rounded division of doubles, reaches F;
// by trying every v (cells below 2^53, so both are exact doubles).
int64_t least_by_trial(double F, int64_t cells) {
    for (int64_t v = 1; v <= cells; ++v) {
        if (static_cast<double>(v) / static_cast<double>(cells) >= F) return v;
    }
    return cells;
}

TEST(ValidWindows, TheRuleHoldsTheFractionAsWrittenWithExactCounts) {
    struct Case {
        double F;
        int hws;
        int64_t least;
    };
    const std::vector<Case> cases = {
        {0.5, 1, 5},      // 4.5 of 9 cells
        {1.0, 1, 9},      // every cell
        {1.0, 0, 1},
        {0.5, 0, 1},
        {0.2, 2, 5},      // 5 of 25 is 0.2 as written, though the double 0.2 is above 1/5
        {0.04, 2, 1},
        {0.6, 2, 15},
        {0.2, 12, 125},   // 625 cells
        {0.01, 1, 1},
        {1e-300, 3, 1},
        {5e-324, 100, 1},  // the least positive double
        {1e-323, 2, 1},    // the subnormals above it
        {1e-310, 5, 1},
        {std::numeric_limits<double>::min(), 1, 1},  // the least normal double
        {std::nextafter(1.0, 0.0), 1, 9},
        // (2^31 − 1)² cells: shares within 2^-55 below 0.5 round to 0.5, 127 cells fewer
        // than half of them (2^61 − 2^31 + 0.5)
        {0.5, 1073741823, (int64_t{1} << 61) - (int64_t{1} << 31) - 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("F " + std::to_string(c.F) + " range " + std::to_string(c.hws));
        EXPECT_EQ(min_valid_cells(c.F, c.hws), c.least);
    }
    // Random fractions, and those just around k / cells.
    std::mt19937_64 rng(20);
    for (int t = 0; t < 3000; ++t) {
        const int hws = static_cast<int>(rng() % 12);
        const int64_t cells = (2 * int64_t{hws} + 1) * (2 * hws + 1);
        double F = 0.0;
        switch (t % 3) {
            case 0:
                F = std::ldexp(static_cast<double>(rng() >> 11), -53);
                break;
            case 1:
                F = static_cast<double>(1 + rng() % static_cast<uint64_t>(cells)) / static_cast<double>(cells);
                break;
            default:
                F = std::nextafter(static_cast<double>(1 + rng() % static_cast<uint64_t>(cells)) / static_cast<double>(cells),
                                   t % 2 ? 0.0 : 2.0);
        }
        if (!(F > 0.0) || F > 1.0) continue;
        SCOPED_TRACE("F " + std::to_string(F) + " range " + std::to_string(hws));
        ASSERT_EQ(min_valid_cells(F, hws), least_by_trial(F, cells));
    }
}

TEST(ValidWindows, ClippedSlideVisitsEveryClippedWindow) {
    std::mt19937 rng(7);
    for (int t = 0; t < 400; ++t) {
        const int lo = static_cast<int>(rng() % 10);
        const int hi = lo + static_cast<int>(rng() % 30);
        const int hws = static_cast<int>(rng() % 40);
        const int x0 = lo + static_cast<int>(rng() % (hi - lo + 1));
        const int x1 = x0 + 1 + static_cast<int>(rng() % 20);
        std::vector<int> in(static_cast<std::size_t>(hi + 1), 0);
        std::vector<std::pair<int64_t, int64_t>> seen;
        int64_t sum = 0;
        clipped_slide(
            lo, hi, hws, x0, x1, [&](int c) { ++in[static_cast<std::size_t>(c)]; sum += c; },
            [&](int c) { --in[static_cast<std::size_t>(c)]; sum -= c; }, [&](int x) { seen.push_back({x, sum}); });
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(x1 - x0));
        for (const auto& s : seen) {
            int64_t want = 0;
            for (int64_t c = std::max<int64_t>(lo, s.first - hws); c <= std::min<int64_t>(hi - 1, s.first + hws); ++c) want += c;
            ASSERT_EQ(s.second, want) << "x " << s.first << " in [" << lo << ", " << hi << ") range " << hws;
        }
    }
}

// ---- Random basins with nodata -------------------------------------------------------------

struct Basin {
    int L = 0;
    int C = 0;
    double pix = 10.0;
    double exag = 1.5;
    uint32_t seed = 0;
    std::vector<unsigned char> net;     // 255 on the channels, 0 elsewhere
    std::vector<double> z;              // metres
    std::vector<unsigned char> nodata;  // 1 where the DEM has no data
    bool any_nodata = false;
    bool set = false;  // the lengths below are set, not the model's
    // The distance model's lengths and network flags, as the passes receive them.
    std::vector<unsigned char> on;
    std::vector<double> d[3];
    std::size_t at(int i, int j) const { return static_cast<std::size_t>(i) * static_cast<std::size_t>(C) + static_cast<std::size_t>(j); }
};

enum class Holes { none, rim, holes, frame, most };
const char* const kHoles[] = {"no nodata", "a basin rim", "holes", "a frame", "nearly all nodata"};

// Channels as random walks (along the edges too, sometimes), relief with decimals, and nodata
// as a basin clipped to an irregular outline, holes, a frame of a few lines and columns, or
// nearly everything; channels never on nodata (the command line refuses them).
Basin make_basin(uint32_t seed, int L, int C, Holes holes) {
    std::mt19937 rng(seed);
    Basin b;
    b.L = L;
    b.C = C;
    b.seed = seed;
    const double pixels[] = {10.0, 0.3, 30.0, 1.0};
    b.pix = pixels[rng() % 4];
    b.exag = rng() % 2 ? 1.5 : 0.0001;
    const std::size_t n = static_cast<std::size_t>(L) * static_cast<std::size_t>(C);
    b.net.assign(n, 0);
    b.z.assign(n, 0.0);
    b.nodata.assign(n, 0);
    for (std::size_t k = 0; k < n; ++k) b.z[k] = 100.0 + static_cast<double>(rng() % 40000) * 0.0137;
    const int walks = 1 + static_cast<int>(rng() % 4);
    for (int w = 0; w < walks; ++w) {
        int i = static_cast<int>(rng() % static_cast<unsigned>(L));
        int j = static_cast<int>(rng() % static_cast<unsigned>(C));
        const int steps = 3 + static_cast<int>(rng() % static_cast<unsigned>(2 * (L + C)));
        for (int s = 0; s < steps; ++s) {
            b.net[b.at(i, j)] = 255;
            const Neighbour& nb = kNeighbours[rng() % 8];
            i = std::min(L - 1, std::max(0, i + nb.di));
            j = std::min(C - 1, std::max(0, j + nb.dj));
        }
    }
    if (rng() % 3 == 0) {  // a channel along an edge
        const bool line = rng() % 2;
        const int at = line ? (rng() % 2 ? 0 : L - 1) : (rng() % 2 ? 0 : C - 1);
        for (int k = 0; k < (line ? C : L); ++k) b.net[line ? b.at(at, k) : b.at(k, at)] = 255;
    }
    const double ci = (L - 1) / 2.0;
    const double cj = (C - 1) / 2.0;
    const double ri = L / 2.0 * (0.6 + 0.4 * static_cast<double>(rng() % 100) / 100.0);
    const double rj = C / 2.0 * (0.6 + 0.4 * static_cast<double>(rng() % 100) / 100.0);
    const int frame = 1 + static_cast<int>(rng() % 3);
    const double wobble = static_cast<double>(rng() % 100) / 100.0;
    for (int i = 0; i < L; ++i) {
        for (int j = 0; j < C; ++j) {
            bool no = false;
            switch (holes) {
                case Holes::none:
                    break;
                case Holes::rim: {
                    const double di = (i - ci) / ri;
                    const double dj = (j - cj) / rj;
                    const double angle = std::atan2(di, dj);
                    no = di * di + dj * dj > 1.0 + 0.3 * wobble * std::sin(3 * angle);
                    break;
                }
                case Holes::holes:
                    no = rng() % 7 == 0;
                    break;
                case Holes::frame:
                    no = i < frame || j < frame || i >= L - frame;
                    break;
                case Holes::most:
                    no = rng() % 13 != 0;
                    break;
            }
            if (no) {
                b.nodata[b.at(i, j)] = 1;
                b.net[b.at(i, j)] = 0;
                b.any_nodata = true;
            }
        }
    }
    return b;
}

// The distance bands of the basin through the model, `band_lines` lines each (0: chosen by
// the pass), each handed over with its nodata lines; the lengths kept for the plain loops.
// A basin whose lengths are set (`set`) is cut into bands as it is instead.
void feed(Basin& b, int band_lines, const std::function<void(const DistanceBand&, const unsigned char*)>& push) {
    if (b.set) {
        const int B = band_lines > 0 ? band_lines : b.L;
        DistanceBand band;
        for (int first = 0; first < b.L; first += B) {
            band.reshape(first, std::min(B, b.L - first), b.C);
            for (int i = first; i < band.end(); ++i) {
                for (int j = 0; j < b.C; ++j) {
                    const std::size_t o = band.at(i) + static_cast<std::size_t>(j);
                    band.on[o] = b.on[b.at(i, j)];
                    band.tone[o] = b.on[b.at(i, j)] ? 255 : 0;
                    band.d2[o] = b.d[0][b.at(i, j)];
                    band.d3[o] = b.d[1][b.at(i, j)];
                    band.dexag[o] = b.d[2][b.at(i, j)];
                }
            }
            push(band, b.any_nodata ? b.nodata.data() + b.at(first, 0) : nullptr);
        }
        return;
    }
    VectorLines<unsigned char> net(b.net, b.L, b.C);
    VectorLines<double> z(b.z, b.L, b.C);
    const DistanceParams p{b.L, 255, b.pix, b.exag};
    const std::size_t n = static_cast<std::size_t>(b.L) * static_cast<std::size_t>(b.C);
    b.on.assign(n, 0);
    for (auto& v : b.d) v.assign(n, 0.0);
    distance_pass(
        net, z, p,
        [&](const DistanceBand& band) {
            const std::size_t o = b.at(band.first, 0);
            const std::size_t m = static_cast<std::size_t>(band.n) * static_cast<std::size_t>(b.C);
            std::copy(band.on.begin(), band.on.begin() + static_cast<std::ptrdiff_t>(m), b.on.begin() + static_cast<std::ptrdiff_t>(o));
            std::copy(band.d2.begin(), band.d2.begin() + static_cast<std::ptrdiff_t>(m), b.d[0].begin() + static_cast<std::ptrdiff_t>(o));
            std::copy(band.d3.begin(), band.d3.begin() + static_cast<std::ptrdiff_t>(m), b.d[1].begin() + static_cast<std::ptrdiff_t>(o));
            std::copy(band.dexag.begin(), band.dexag.begin() + static_cast<std::ptrdiff_t>(m), b.d[2].begin() + static_cast<std::ptrdiff_t>(o));
            push(band, b.any_nodata ? b.nodata.data() + o : nullptr);
        },
        band_lines);
}

DistanceSummary summary_of(Basin& b) {
    DistanceTotals totals;
    feed(b, 0, [&](const DistanceBand& band, const unsigned char*) { totals.add(band); });
    return totals.summary();
}

// ---- Plain loops ---------------------------------------------------------------------------

// The window of lines [r0, r1] and columns [c0, c1] (already clipped): its cells with data
// counted, its lengths and network pixels over them in line order, then the formulas; no
// value when the share of valid cells, valid / (2·hws + 1)², is below F.
void plain_window(const Basin& b, int hws, double F, const WindowGeometry& g, int64_t r0, int64_t r1, int64_t c0,
                  int64_t c1, double v[4]) {
    double sum[3] = {0.0, 0.0, 0.0};
    int64_t network = 0;
    int64_t valid = 0;
    for (int64_t k = r0; k <= r1; ++k) {
        for (int64_t l = c0; l <= c1; ++l) {
            const std::size_t q = b.at(static_cast<int>(k), static_cast<int>(l));
            if (b.nodata[q]) continue;
            ++valid;
            network += b.on[q];
            for (int s = 0; s < 3; ++s) sum[s] += b.d[s][q];
        }
    }
    const double w = 2.0 * hws + 1;
    if (static_cast<double>(valid) / (w * w) < F) {
        for (int s = 0; s < 4; ++s) v[s] = kNaN;
        return;
    }
    v[0] = static_cast<double>(network) / static_cast<double>(valid) * 100;
    const double area = g.A * (static_cast<double>(valid) / g.surf_pix);
    for (int s = 0; s < 3; ++s) v[s + 1] = sum[s] / area;
}

struct Maps {
    std::vector<double> v[4];
};

// Every pixel's values as the plain loops give them: the window centred on it (moving), or on
// its tile's first pixel + hws (quadrants); none on a pixel without data.
Maps plain_maps(const Basin& b, int hws, double F, const WindowGeometry& g, bool quadrants) {
    Maps m;
    for (auto& s : m.v) s.assign(b.on.size(), kNaN);
    const int64_t step = 2 * int64_t{hws};
    for (int y = 0; y < b.L; ++y) {
        for (int x = 0; x < b.C; ++x) {
            if (b.nodata[b.at(y, x)]) continue;
            const int64_t r = quadrants ? hws + step * (y / step) : y;
            const int64_t c = quadrants ? hws + step * (x / step) : x;
            double v[4];
            plain_window(b, hws, F, g, std::max<int64_t>(0, r - hws), std::min<int64_t>(b.L - 1, r + hws),
                         std::max<int64_t>(0, c - hws), std::min<int64_t>(b.C - 1, c + hws), v);
            for (int s = 0; s < 4; ++s) m.v[s][b.at(y, x)] = v[s];
        }
    }
    return m;
}

// The pass's maps: every result line once, in order. With `prior`, the pass takes its scale
// from these statistics instead of the lengths' own.
template <typename Pass>
Maps pass_maps(Basin& b, int hws, double F, const WindowGeometry& g, int band_lines, int64_t* plain = nullptr,
               const fixed::Stats* prior = nullptr) {
    DistanceSummary d = summary_of(b);
    if (prior != nullptr) d.stats = *prior;
    Maps m;
    for (auto& s : m.v) s.assign(static_cast<std::size_t>(b.L) * static_cast<std::size_t>(b.C), -1.0);
    int next = 0;
    ValidWindows valid{min_valid_cells(F, hws), b.any_nodata};
    Pass pass(b.L, b.C, g, d, valid, [&](const SeriesBand& r) {
        EXPECT_EQ(r.first, next);
        EXPECT_TRUE(r.real);
        for (int i = r.first; i < r.end(); ++i) {
            for (int s = 0; s < 4; ++s) std::copy(r.real_line(s, i), r.real_line(s, i) + b.C, m.v[s].begin() + static_cast<std::ptrdiff_t>(b.at(i, 0)));
        }
        next = r.end();
    });
    feed(b, band_lines, [&](const DistanceBand& band, const unsigned char* nodata) { pass.push(band, nodata); });
    pass.finish();
    EXPECT_EQ(next, b.L);
    if constexpr (std::is_same<Pass, ValidMovingWindowPass>::value) {
        if (plain != nullptr) *plain = pass.plain_windows();
    }
    return m;
}

// Both NaN, or the same Float32.
bool same_map_value(double got, double want) {
    if (std::isnan(want)) return std::isnan(got);
    return !std::isnan(got) && static_cast<float>(got) == static_cast<float>(want);
}

void expect_same_maps(const Basin& b, const Maps& got, const Maps& want) {
    for (int s = 0; s < 4; ++s) {
        for (int y = 0; y < b.L; ++y) {
            for (int x = 0; x < b.C; ++x) {
                const std::size_t q = b.at(y, x);
                ASSERT_TRUE(same_map_value(got.v[s][q], want.v[s][q]))
                    << "series " << s + 1 << " line " << y << " column " << x << ": " << got.v[s][q] << " against "
                    << want.v[s][q];
            }
        }
    }
}

struct Trial {
    int L, C, hws;
    double F;
    Holes holes;
    int threads;
    int band_lines;
};

std::string describe(const Trial& r, uint32_t seed) {
    return "seed " + std::to_string(seed) + ": " + std::to_string(r.L) + " x " + std::to_string(r.C) + ", range " +
           std::to_string(r.hws) + ", min-valid " + std::to_string(r.F) + ", " + kHoles[static_cast<int>(r.holes)] +
           ", " + std::to_string(r.threads) + " threads, bands of " + std::to_string(r.band_lines) + " lines";
}

std::vector<Trial> random_runs(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    const double fractions[] = {0.01, 0.5, 1.0, 0.2, 0.77};
    const int threads[] = {1, 2, 7};
    const int bands[] = {0, 1, 3, 17};
    std::vector<Trial> runs;
    for (int k = 0; k < count; ++k) {
        Trial r;
        r.L = 1 + static_cast<int>(rng() % 34);
        r.C = 1 + static_cast<int>(rng() % 34);
        // Ranges from 1 to past the image's longer side.
        r.hws = 1 + static_cast<int>(rng() % static_cast<unsigned>(std::max(r.L, r.C) + 3));
        if (k % 3 == 0) r.hws = 1 + static_cast<int>(rng() % 4);
        r.F = fractions[rng() % 5];
        r.holes = static_cast<Holes>(rng() % 5);
        r.threads = threads[rng() % 3];
        r.band_lines = bands[rng() % 4];
        runs.push_back(r);
    }
    return runs;
}

template <typename Pass>
void random_basins_against_plain_loops(bool quadrants, uint32_t seed0) {
    const std::vector<Trial> runs = random_runs(seed0, 220);
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const Trial& r = runs[k];
        const uint32_t seed = seed0 * 1000u + static_cast<uint32_t>(k);
        SCOPED_TRACE(describe(r, seed));
        const parallel::Threads threads(r.threads);
        Basin b = make_basin(seed, r.L, r.C, r.holes);
        const WindowGeometry g = window_geometry(r.hws, ((2 * r.hws + 1) * b.pix) * 0.001);
        const Maps got = pass_maps<Pass>(b, r.hws, r.F, g, r.band_lines);
        expect_same_maps(b, got, plain_maps(b, r.hws, r.F, g, quadrants));
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(ValidWindows, MovingWindowOnRandomBasinsIsThePlainLoopsToTheLastBitOfFloat32) {
    random_basins_against_plain_loops<ValidMovingWindowPass>(false, 1);
}

TEST(ValidWindows, QuadrantsOnRandomBasinsAreThePlainLoopsTheLastPartialTilesToo) {
    random_basins_against_plain_loops<ValidQuadrantPass>(true, 2);
}

// The certificates settle nearly every window: only a few are summed the plain way, so the
// pass keeps the speed of sliding sums (a broken certificate would cost the plain loops'
// time, never a wrong value).
TEST(ValidWindows, MovingWindowSettlesNearlyEveryWindowFromItsSlidingSums) {
    for (const Holes holes : {Holes::none, Holes::rim, Holes::holes}) {
        SCOPED_TRACE(kHoles[static_cast<int>(holes)]);
        Basin b = make_basin(77, 150, 170, holes);
        const int hws = 6;
        const WindowGeometry g = window_geometry(hws, ((2 * hws + 1) * b.pix) * 0.001);
        int64_t plain = -1;
        const Maps got = pass_maps<ValidMovingWindowPass>(b, hws, 0.5, g, 0, &plain);
        expect_same_maps(b, got, plain_maps(b, hws, 0.5, g, false));
        EXPECT_GE(plain, 0);
        EXPECT_LT(plain, 150 * 170 / 100) << plain << " windows summed the plain way";
    }
}

// Lengths the model never makes (off the network, huge, not finite) go to the plain sums,
// which give the plain loops' values all the same.
TEST(ValidWindows, MovingWindowSumsTheWindowsItCannotSettleThePlainWay) {
    std::mt19937 rng(11);
    int64_t all_plain = 0;
    for (int t = 0; t < 40; ++t) {
        const uint32_t seed = 1100u + static_cast<uint32_t>(t);
        SCOPED_TRACE("seed " + std::to_string(seed));
        Basin b = make_basin(seed, 5 + static_cast<int>(rng() % 20), 5 + static_cast<int>(rng() % 20),
                             t % 2 ? Holes::holes : Holes::rim);
        summary_of(b);  // the model's lengths, then some of them changed
        b.set = true;
        for (std::size_t q = 0; q < b.on.size(); ++q) {
            if (b.nodata[q] || rng() % 9 != 0) continue;
            const double v = t % 4 == 3 ? 1e300 : static_cast<double>(rng() % 1000) * 0.37;
            for (int s = 0; s < 3; ++s) b.d[s][q] = v * (1 + s);
        }
        const int hws = 1 + static_cast<int>(rng() % 4);
        const WindowGeometry g = window_geometry(hws, ((2 * hws + 1) * b.pix) * 0.001);
        int64_t plain = 0;
        const Maps got = pass_maps<ValidMovingWindowPass>(b, hws, 0.3, g, 3, &plain);
        expect_same_maps(b, got, plain_maps(b, hws, 0.3, g, false));
        all_plain += plain;
    }
    EXPECT_GT(all_plain, 100);
}

// A scale bounded in advance from the relief (one reading of the inputs), one far too coarse
// and one far too fine (most lengths above its maximum): every window they cannot settle is
// summed the plain way, and the maps are the plain loops' Float32 all the same.
TEST(ValidWindows, ScalesBoundInAdvanceGiveThePlainMaps) {
    for (uint32_t seed = 1300; seed < 1312; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Basin b = make_basin(seed, 20 + static_cast<int>(seed % 7) * 5, 25 + static_cast<int>(seed % 5) * 6,
                             static_cast<Holes>(seed % 4));
        summary_of(b);
        double lo = INFINITY;
        double hi = -INFINITY;
        for (std::size_t q = 0; q < b.z.size(); ++q) {
            if (b.nodata[q]) continue;
            lo = std::min(lo, b.z[q]);
            hi = std::max(hi, b.z[q]);
        }
        const fixed::Stats bound = length_bound(DistanceParams{b.L, 255, b.pix, b.exag}, hi - lo);
        const int hws = 1 + static_cast<int>(seed % 5);
        const double F = seed % 2 ? 0.5 : 0.01;
        const WindowGeometry g = window_geometry(hws, ((2 * hws + 1) * b.pix) * 0.001);
        const Maps want = plain_maps(b, hws, F, g, false);
        const Maps want_quadrants = plain_maps(b, hws, F, g, true);
        const std::array<fixed::Stats, 3> priors = testing_support::prior_scales(bound);
        for (const fixed::Stats& prior_scale : priors) {
            const fixed::Stats* prior = &prior_scale;
            const parallel::Threads threads(1 + static_cast<int>(seed % 3) * 3);
            int64_t plain = 0;
            expect_same_maps(b, pass_maps<ValidMovingWindowPass>(b, hws, F, g, 3, &plain, prior), want);
            if (prior == &priors[2]) {
                EXPECT_GT(plain, 0) << "lengths above the bound: their windows summed the plain way";
            }
            expect_same_maps(b, pass_maps<ValidQuadrantPass>(b, hws, F, g, 7, nullptr, prior), want_quadrants);
        }
    }
}

// A whole window of valid cells keeps the classic formula: D / A and n / surf_pix × 100.
TEST(ValidWindows, AWholeWindowOfValidCellsHasTheClassicValues) {
    Basin b = make_basin(5, 30, 31, Holes::none);
    const int hws = 3;
    const WindowGeometry g = window_geometry(hws, ((2 * hws + 1) * b.pix) * 0.001);
    const Maps got = pass_maps<ValidMovingWindowPass>(b, hws, 1.0, g, 0);
    int whole = 0;
    for (int y = 0; y < b.L; ++y) {
        for (int x = 0; x < b.C; ++x) {
            const std::size_t q = b.at(y, x);
            const bool inside = y >= hws && y < b.L - hws && x >= hws && x < b.C - hws;
            if (!inside) {
                ASSERT_TRUE(std::isnan(got.v[1][q])) << y << "," << x;  // min-valid 1: whole windows only
                continue;
            }
            ++whole;
            double sum = 0.0;
            int64_t n = 0;
            for (int k = y - hws; k <= y + hws; ++k) {
                for (int l = x - hws; l <= x + hws; ++l) {
                    sum += b.d[0][b.at(k, l)];
                    n += b.on[b.at(k, l)];
                }
            }
            ASSERT_EQ(static_cast<float>(got.v[1][q]), static_cast<float>(sum / g.A)) << y << "," << x;
            ASSERT_EQ(got.v[0][q], static_cast<double>(n) / g.surf_pix * 100) << y << "," << x;
        }
    }
    EXPECT_EQ(whole, (30 - 2 * hws) * (31 - 2 * hws));
}

// ---- River length over clipped windows -----------------------------------------------------

// The plain loops of the river-length ratios over windows and blocks clipped to the image:
// the local ratio of each network pixel from the 2D and 3D lengths of the network pixels of
// its window, the global ratio of each pixel the mean local ratio (those above 0) of the
// network pixels of its block (lines and columns − hws .. + hws − 1 around it), line order.
void plain_river(const Basin& b, int h, std::vector<double>& local, std::vector<double>& global) {
    local.assign(b.on.size(), 0.0);
    global.assign(b.on.size(), 0.0);
    for (int y = 0; y < b.L; ++y) {
        for (int x = 0; x < b.C; ++x) {
            if (!b.on[b.at(y, x)]) continue;
            double zen = 0.0;
            double d3 = 0.0;
            for (int64_t k = std::max<int64_t>(0, y - h); k <= std::min<int64_t>(b.L - 1, int64_t{y} + h); ++k) {
                for (int64_t l = std::max<int64_t>(0, x - h); l <= std::min<int64_t>(b.C - 1, int64_t{x} + h); ++l) {
                    const std::size_t q = b.at(static_cast<int>(k), static_cast<int>(l));
                    if (!b.on[q]) continue;
                    zen += b.d[0][q];
                    d3 += b.d[1][q];
                }
            }
            local[b.at(y, x)] = zen == 0.0 ? 0.0 : (d3 - zen) / zen * 100 + 1.0;
        }
    }
    for (int y = 0; y < b.L; ++y) {
        for (int x = 0; x < b.C; ++x) {
            double gt = 0.0;
            int64_t n = 0;
            for (int64_t k = std::max<int64_t>(0, y - h); k <= std::min<int64_t>(b.L - 1, int64_t{y} + h - 1); ++k) {
                for (int64_t l = std::max<int64_t>(0, x - h); l <= std::min<int64_t>(b.C - 1, int64_t{x} + h - 1); ++l) {
                    const std::size_t q = b.at(static_cast<int>(k), static_cast<int>(l));
                    if (!b.on[q] || !(local[q] > 0.0)) continue;
                    gt += local[q];
                    ++n;
                }
            }
            global[b.at(y, x)] = n > 0 ? gt / static_cast<double>(n) : 0.0;
        }
    }
}

// Both river-length passes over clipped windows: the images' reals, and the statistics'
// maxima and histogram, against the plain loops.
TEST(ValidWindows, RiverLengthOverClippedWindowsIsThePlainLoopsToTheLastBitOfFloat32) {
    const std::vector<Trial> runs = random_runs(3, 160);
    const int rounds[] = {0, 1, 5};
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const Trial& r = runs[k];
        const uint32_t seed = 3000u + static_cast<uint32_t>(k);
        const int round_lines = rounds[k % 3];
        SCOPED_TRACE(describe(r, seed) + ", rounds of " + std::to_string(round_lines) + " lines");
        const parallel::Threads threads(r.threads);
        Basin b = make_basin(seed, r.L, r.C, r.holes);
        if (k % 11 == 5) {  // a network on every cell with data
            for (std::size_t q = 0; q < b.net.size(); ++q) b.net[q] = b.nodata[q] ? 0 : 255;
        }
        const DistanceSummary d = summary_of(b);
        std::vector<double> local, global;
        plain_river(b, r.hws, local, global);
        const double dmax1 = *std::max_element(local.begin(), local.end());
        const double dmax2 = *std::max_element(global.begin(), global.end());
        // The statistics over the same windows: both maxima and the global ratios' tenths.
        {
            RiverTuning stats_tuning;
            stats_tuning.round_lines = round_lines;
            RiverStatsPass stats(b.L, b.C, r.hws, d, stats_tuning, RiverReach::clipped);
            feed(b, r.band_lines, [&](const DistanceBand& band, const unsigned char*) { stats.push(band); });
            const RiverMaxima m = stats.finish();
            ASSERT_EQ(m.dmax1, dmax1);
            ASSERT_EQ(m.dmax2, dmax2);
            Histogram want;
            for (const double v : global) want.add(tenths(v));
            std::vector<std::pair<int64_t, int64_t>> a, e;
            m.histogram.for_each_nonempty([&](int64_t bin, int64_t n) { a.push_back({bin, n}); });
            want.for_each_nonempty([&](int64_t bin, int64_t n) { e.push_back({bin, n}); });
            ASSERT_EQ(a, e);
        }
        std::vector<double> got1(b.on.size(), -1.0), got2(b.on.size(), -1.0);
        int next = 0;
        RiverTuning tuning;
        tuning.round_lines = round_lines;
        RiverImagesPass images(
            b.L, b.C, r.hws, d, dmax1, dmax2,
            [&](const RiverImageBand& band) {
                EXPECT_EQ(band.first, next);
                const std::size_t o = b.at(band.first, 0);
                std::copy(band.ratio1.begin(), band.ratio1.end(), got1.begin() + static_cast<std::ptrdiff_t>(o));
                std::copy(band.ratio2.begin(), band.ratio2.end(), got2.begin() + static_cast<std::ptrdiff_t>(o));
                next = band.first + band.n;
            },
            tuning, RiverReach::clipped);
        images.give_reals();
        feed(b, r.band_lines, [&](const DistanceBand& band, const unsigned char*) { images.push(band); });
        images.finish();
        ASSERT_EQ(next, b.L);
        for (int y = 0; y < b.L; ++y) {
            for (int x = 0; x < b.C; ++x) {
                const std::size_t q = b.at(y, x);
                ASSERT_EQ(static_cast<float>(got1[q]), static_cast<float>(local[q])) << "local, line " << y << " column " << x;
                ASSERT_EQ(static_cast<float>(got2[q]), static_cast<float>(global[q])) << "global, line " << y << " column " << x;
            }
        }
    }
}

}  // namespace
