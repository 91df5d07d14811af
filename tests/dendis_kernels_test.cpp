// The streaming dissection-density passes against the plain loops over whole rasters:
// every stored byte; every stored double of the quadrants and of the moving window's pixel
// share; for the moving window's lengths, what reaches the files: the six-decimal text (or,
// for a map, the Float32) and the tenths value. Fed through the distance model in bands of many sizes, with several
// thread counts; every result line must come exactly once, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <vector>

#include "dendis.h"
#include "dendis_kernels.h"
#include "distance.h"
#include "literal.h"
#include "exact.h"
#include "raster_lines.h"
#include "text_reader.h"

#include "support/kernel_inputs.h"
#include "support/prior_scales.h"

namespace {

constexpr int kWhole = 0;  // band size: the whole image in one band
constexpr int kBandSizes[] = {1, 2, 3, 7, 64, kWhole};

using Feed = std::function<void(const std::function<void(const DistanceBand&)>&)>;

// The distance bands of a basin: from its network and relief through the distance model, or
// cut from its distance rasters as they are (values the model never makes).
Feed model_feed(const Basin& b, int band_lines) {
    return [&b, band_lines](const std::function<void(const DistanceBand&)>& consume) {
        RasterLines<unsigned char> net(b.tab, b.L, b.C);
        RasterLines<double> z(b.z, b.L, b.C);
        const DistanceParams p{b.L, b.grey, b.pix, b.exag};
        distance_pass(net, z, p, consume, band_lines == kWhole ? b.L : band_lines);
    };
}

Feed raster_feed(const Basin& b, int band_lines) {
    return [&b, band_lines](const std::function<void(const DistanceBand&)>& consume) {
        const int B = band_lines == kWhole ? b.L : band_lines;
        DistanceBand band;
        for (int first = 0; first < b.L; first += B) {
            const int n = std::min(B, b.L - first);
            band.reshape(first, n, b.C);
            for (int i = first; i < first + n; ++i) {
                for (int j = 0; j < b.C; ++j) {
                    const std::size_t o = band.at(i) + static_cast<std::size_t>(j);
                    band.on[o] = b.tab[i][j] == b.grey ? 1 : 0;
                    band.d2[o] = b.d2[i][j];
                    band.d3[o] = b.d3[i][j];
                    band.dexag[o] = b.dx[i][j];
                }
            }
            consume(band);
        }
    };
}

DistanceSummary summary_of(const Feed& feed) {
    DistanceTotals totals;
    feed([&](const DistanceBand& band) { totals.add(band); });
    return totals.summary();
}

// Receives the result bands of a pass into a whole image, checking that every line comes
// once and in order. What no band brings holds 7 or −1.0, never a result.
struct Collector {
    Series got;
    bool real;
    SeriesValues values;  // what the pass is told its reals reach (ASCII text unless a map)
    int next = 0;
    Collector(int L, int C, bool r) : got(L, C), real(r), values(r ? SeriesValues::text : SeriesValues::bytes) {
        for (int s = 0; s < 4; ++s) {
            for (int i = 0; i < L; ++i) {
                std::memset(got.tab[s][i], 7, static_cast<std::size_t>(C));
                std::fill(got.ftab[s][i], got.ftab[s][i] + C, -1.0);
            }
        }
    }
    SeriesSink sink() {
        return [this](const SeriesBand& band) {
            ASSERT_EQ(band.first, next) << "result lines out of order";
            ASSERT_GE(band.n, 1);
            ASSERT_LE(band.end(), got.L);
            ASSERT_EQ(band.cols, got.C);
            ASSERT_EQ(band.real, real);
            for (int i = band.first; i < band.end(); ++i) {
                for (int s = 0; s < 4; ++s) {
                    if (real) {
                        std::memcpy(got.ftab[s][i], band.real_line(s, i), sizeof(double) * static_cast<std::size_t>(got.C));
                    } else {
                        std::memcpy(got.tab[s][i], band.byte_line(s, i), static_cast<std::size_t>(got.C));
                    }
                }
            }
            next = band.end();
        };
    }
};

enum class Kind { moving_window, quadrants };

WindowGeometry geometry(int hws, double pix) { return window_geometry(hws, static_cast<double>(2 * hws + 1) * pix * 0.001); }

// Runs the streaming pass over the feed; returns the windows it summed the plain way.
template <class Pass>
int64_t stream(const Feed& feed, const DistanceSummary& summary, int L, int C, const WindowGeometry& g,
               Collector& c) {
    Pass pass(L, C, g, summary, c.values, c.sink());
    feed([&](const DistanceBand& band) { pass.push(band); });
    pass.finish();
    if constexpr (std::is_same<Pass, MovingWindowPass>::value) {
        return pass.plain_windows();
    } else {
        return 0;
    }
}

struct PassRun {
    Kind kind;
    int hws;
    int band_lines;
    int threads;
    bool real;
    bool map = false;  // reals of a map: their Float32 and tenths are checked
};

std::string describe(const PassRun& r) {
    return std::string(r.kind == Kind::moving_window ? "moving window" : "quadrants") + " hws " +
           std::to_string(r.hws) + " band " + (r.band_lines == kWhole ? std::string("whole") : std::to_string(r.band_lines)) +
           " threads " + std::to_string(r.threads) + (r.map ? " map" : r.real ? " reals" : " bytes");
}

// One streaming run against the plain loop; returns the windows summed the plain way. With
// `prior`, the pass takes its scale from these statistics instead of the lengths' own.
int64_t compare(const Basin& b, const PassRun& run, bool through_model, const fixed::Stats* prior = nullptr) {
    SCOPED_TRACE(describe(run));
    const Threads threads(run.threads);
    const Feed feed = through_model ? model_feed(b, run.band_lines) : raster_feed(b, run.band_lines);
    DistanceSummary summary = summary_of(feed);
    if (prior != nullptr) summary.stats = *prior;
    const WindowGeometry g = geometry(run.hws, b.pix);
    const DendisInput in{b.tab, b.grey, b.d2, b.d3, b.dx, b.L, b.C};
    Series want(b.L, b.C);
    Collector c(b.L, b.C, run.real);
    if (run.map) c.values = SeriesValues::map;
    int64_t plain = 0;
    if (run.kind == Kind::moving_window) {
        literal_moving_window_pass(in, g, want.out(run.real));
        plain = stream<MovingWindowPass>(feed, summary, b.L, b.C, g, c);
    } else {
        literal_quadrant_pass(in, g, want.out(run.real));
        plain = stream<QuadrantPass>(feed, summary, b.L, b.C, g, c);
    }
    EXPECT_EQ(c.next, b.L) << "result lines missing";
    // The moving window's certified lengths: the text (or a map's Float32) and the tenths
    // that reach the files.
    const bool text_only = run.kind == Kind::moving_window;
    int bad = 0;
    for (int s = 0; s < 4 && bad < 5; ++s) {
        for (int i = 0; i < b.L && bad < 5; ++i) {
            for (int j = 0; j < b.C && bad < 5; ++j) {
                const std::string at = "series " + std::to_string(s + 1) + " at " + std::to_string(i) + "," + std::to_string(j);
                if (!run.real) {
                    if (c.got.tab[s][i][j] != want.tab[s][i][j]) {
                        ++bad;
                        ADD_FAILURE() << at << ": byte " << int(c.got.tab[s][i][j]) << " vs " << int(want.tab[s][i][j]);
                    }
                    continue;
                }
                const double vg = c.got.ftab[s][i][j];
                const double vw = want.ftab[s][i][j];
                const bool certified = run.map ? static_cast<float>(vg) == static_cast<float>(vw) || same_bits(vg, vw)
                                               : fixed6(vg) == fixed6(vw);
                const bool same = text_only && s > 0 ? certified && tenths(vg) == tenths(vw) : same_bits(vg, vw);
                if (!same) {
                    ++bad;
                    ADD_FAILURE() << at << ": " << fixed6(vg) << " vs " << fixed6(vw) << " (Float32 "
                                  << static_cast<float>(vg) << " vs " << static_cast<float>(vw) << ")";
                }
            }
        }
    }
    return plain;
}

// Both passes and the three kinds of values.
void compare_all(const Basin& b, int hws, int band_lines, int threads, bool through_model = true) {
    for (const Kind kind : {Kind::moving_window, Kind::quadrants}) {
        for (const bool real : {false, true}) compare(b, PassRun{kind, hws, band_lines, threads, real}, through_model);
        compare(b, PassRun{kind, hws, band_lines, threads, true, true}, through_model);
    }
}

}  // namespace

TEST(DendisKernels, RandomBasinsMatchTheLiteralLoops) {
    const double pixels[6] = {10.0, 12.5, 0.3, 30.9, 1.0, 7.3};
    const uint32_t base = std::random_device{}();
    for (uint32_t k = 0; k < 120; ++k) {
        const uint32_t seed = base + k;
        std::mt19937 rng(seed);
        const Shape sh{4 + static_cast<int>(rng() % 60), 4 + static_cast<int>(rng() % 60), pixels[rng() % 6],
                       rng() % 3 == 0, rng() % 4 == 0, rng() % 5 == 0, 1 + static_cast<int>(rng() % 12)};
        const Basin b = make_basin(seed, sh);
        SCOPED_TRACE("seed " + std::to_string(seed) + " size " + std::to_string(b.L) + "x" + std::to_string(b.C) +
                     " pixel " + std::to_string(b.pix));
        const int hws = 1 + static_cast<int>(rng() % 8);
        const int band = kBandSizes[rng() % 6];
        const int threads = kThreadCounts[rng() % 4];
        compare_all(b, hws, band, threads);
    }
}

// Orthogonal links with exact (10, 12.5) and inexact (0.3, 30.9) half links, on flat and
// rough ground, with and without lines along the borders, for every range 1–8 and a few
// large ones: many windows fall exactly on a tenth.
TEST(DendisKernels, OrthogonalNetworksEveryRange) {
    const double pixels[4] = {10.0, 12.5, 0.3, 30.9};
    uint32_t seed = 1000;
    int run = 0;
    for (const double pix : pixels) {
        for (const bool flat : {true, false}) {
            ++seed;
            const Basin b = make_basin(seed, Shape{37, 41, pix, true, flat, seed % 2 == 0, 10});
            SCOPED_TRACE("seed " + std::to_string(seed) + " pixel " + std::to_string(pix) + (flat ? " flat" : ""));
            for (const int hws : {1, 2, 3, 4, 5, 6, 7, 8, 12, 18, 20}) {  // 20: wider than the image
                ++run;
                compare_all(b, hws, kBandSizes[run % 6], kThreadCounts[run % 4]);
            }
        }
    }
}

// A basin wide enough for many strips of columns, which each thread count cuts otherwise
// (as many strips as the runner makes, or a multiple of the threads below that): the same
// results as the literal loops.
TEST(DendisKernels, StripsOfAWideBasinWhateverTheThreadCount) {
    const Basin b = make_basin(1400, Shape{24, 3100, 10.0, false, false, true, 40});
    for (const int threads : {1, 2, 5, 7, 15}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        compare_all(b, 5, kBandSizes[threads % 6], threads);
    }
}

// Every band size with every thread count on one basin.
TEST(DendisKernels, BandSizesAndThreadCountsDoNotMatter) {
    const Basin b = make_basin(1500, Shape{150, 97, 30.9, false, false, true, 30});
    for (const int band : kBandSizes) {
        for (const int threads : kThreadCounts) compare_all(b, 3, band, threads);
    }
    // Wide enough for several strips of columns.
    const Basin wide = make_basin(1501, Shape{40, 1400, 10.0, false, false, false, 80});
    for (const int threads : kThreadCounts) {
        compare_all(wide, 2, 7, threads);
        compare_all(wide, 9, 64, threads);
    }
}

// The scale bounded in advance from the relief (one reading of the inputs), one far coarser,
// whose certificates fail more often, and one far too fine (most lengths above its maximum,
// flagged): the windows they cannot settle are summed the plain way, and every byte, text and
// map Float32 is the plain loops' still.
TEST(DendisKernels, ScalesBoundInAdvanceGiveThePlainResults) {
    for (uint32_t seed = 2200; seed < 2206; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Basin b = make_basin(seed, Shape{57, 71, seed % 2 ? 30.9 : 1.0, false, seed % 3 == 0, seed % 2 == 0, 40});
        double lo = b.z[0][0];
        double hi = b.z[0][0];
        for (int i = 0; i < b.L; ++i) {
            for (int j = 0; j < b.C; ++j) {
                lo = std::min(lo, b.z[i][j]);
                hi = std::max(hi, b.z[i][j]);
            }
        }
        const fixed::Stats bound = length_bound(DistanceParams{b.L, b.grey, b.pix, b.exag, CornerLinks::keep}, hi - lo);
        int run = static_cast<int>(seed);
        for (const fixed::Stats& scale : testing_support::prior_scales(bound)) {
            const fixed::Stats* prior = &scale;
            for (const int hws : {1, 3, 8, 20}) {
                ++run;
                for (const bool real : {false, true}) {
                    compare(b, PassRun{Kind::moving_window, hws, kBandSizes[run % 6], kThreadCounts[run % 4], real}, true,
                            prior);
                }
                compare(b, PassRun{Kind::moving_window, hws, kBandSizes[run % 6], kThreadCounts[run % 4], true, true},
                        true, prior);
            }
        }
    }
}

// Window sums whose plain quotient lies on a Float32 rounding boundary (halfway between two
// floats), a few doubles below or above it: a map must hold the plain value's Float32, which
// the interval of a scale that holds no value exactly (a bound known in advance) cannot
// always settle. One channel pixel a window, each of its own sum.
TEST(DendisKernels, MapValuesNextToAFloat32BoundaryAreThePlainOnes) {
    const int hws = 2;
    const double pix = 10.0;
    const WindowGeometry g = geometry(hws, pix);
    const int step = 2 * hws + 1;
    Basin b = blank_basin(7 * step, 9 * step, pix);
    int k = 0;
    for (int i = hws; i < b.L; i += step) {
        for (int j = hws; j < b.C; j += step, ++k) {
            // Floats of tenths 3 to 254, then halfway to the next float, nudged by −4 .. 4 doubles.
            const float f = static_cast<float>(0.3 + (k * 7919 % 2500) * 0.01);
            const double half = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, INFINITY))) / 2;
            double D = half * g.A;
            for (int n = 0; n < std::abs(k % 9 - 4); ++n) D = std::nextafter(D, k % 9 < 4 ? 0.0 : INFINITY);
            b.tab[i][j] = static_cast<unsigned char>(b.grey);
            b.d2[i][j] = D;
            b.d3[i][j] = std::nextafter(D, INFINITY);
            b.dx[i][j] = std::nextafter(D, 0.0);
        }
    }
    fixed::Stats prior;
    prior.max = 1e6;
    prior.min_lsb = -1074;
    for (const int threads : {1, 3}) {
        for (const int band : {1, 7, kWhole}) {
            compare(b, PassRun{Kind::moving_window, hws, band, threads, true, true}, false, &prior);
            compare(b, PassRun{Kind::moving_window, hws, band, threads, true, true}, false);
        }
    }
}

TEST(DendisKernels, DenseDiagonalNetworksAndLargeRanges) {
    for (uint32_t seed = 2000; seed < 2004; ++seed) {
        const Basin b = make_basin(seed, Shape{61, 53, seed % 2 ? 30.9 : 1.0, false, false, true, 40});
        SCOPED_TRACE("seed " + std::to_string(seed));
        int run = static_cast<int>(seed);
        for (const int hws : {1, 2, 9, 15, 26, 30}) {  // 26: window of the whole image height
            ++run;
            compare_all(b, hws, kBandSizes[run % 6], kThreadCounts[run % 4]);
        }
    }
}

// Every pixel a channel, on a rough slope: the windows are full and their values far from
// zero, yet nearly all of them are settled by the fixed-point sums.
TEST(DendisKernels, EveryPixelAChannel) {
    for (const double pix : {1.0, 30.0, 1000.0}) {
        Basin b = make_basin(2100, Shape{70, 66, pix, false, false, false, 0});
        std::mt19937 rng(2101);
        for (int i = 0; i < b.L; ++i) {
            std::memset(b.tab[i], b.grey, static_cast<std::size_t>(b.C));
            for (int j = 0; j < b.C; ++j) b.z[i][j] = (0.05 * i + 0.03 * j) * pix + static_cast<double>(rng() % 100) * 0.01;
        }
        network_distances(b.tab, b.grey, b.z, b.L, b.C, b.pix, b.exag, b.d2, b.d3, b.dx);
        SCOPED_TRACE("pixel " + std::to_string(pix));
        for (const int hws : {1, 5, 12}) {
            for (const bool real : {false, true}) {
                const int64_t windows = static_cast<int64_t>(b.L - 2 * hws) * (b.C - 2 * hws);
                const int64_t plain = compare(b, PassRun{Kind::moving_window, hws, 16, 3, real}, true);
                EXPECT_LT(plain * 20, windows) << "hws " << hws << (real ? " reals" : " bytes") << ": " << plain
                                               << " of " << windows << " windows summed the plain way";
            }
            compare(b, PassRun{Kind::quadrants, hws, 16, 3, false}, true);
            compare(b, PassRun{Kind::quadrants, hws, 16, 3, true}, true);
        }
    }
}

// A basin with many channels: the fixed-point sums settle nearly every window.
TEST(DendisKernels, FewWindowsAreSummedThePlainWay) {
    const Basin b = make_basin(2200, Shape{120, 130, 7.3, false, false, false, 40});
    for (const bool real : {false, true}) {
        const int64_t windows = static_cast<int64_t>(b.L - 10) * (b.C - 10);
        const int64_t plain = compare(b, PassRun{Kind::moving_window, 5, 64, 2, real}, true);
        EXPECT_LT(plain * 100, windows) << plain << " of " << windows;
    }
}

// Images smaller than a window, and images of one, two or three lines or columns.
TEST(DendisKernels, SmallAndThinImages) {
    uint32_t seed = 2300;
    const int sizes[] = {1, 2, 3, 4, 5, 8};
    for (const int L : sizes) {
        for (const int C : sizes) {
            ++seed;
            const Basin b = make_basin(seed, Shape{L, C, 10.0, false, false, seed % 2 == 0, 3});
            SCOPED_TRACE("size " + std::to_string(L) + "x" + std::to_string(C));
            for (const int hws : {1, 2, 3}) compare_all(b, hws, kBandSizes[seed % 6], kThreadCounts[seed % 4]);
        }
    }
    for (const auto& [L, C] : std::vector<std::pair<int, int>>{{1, 300}, {300, 1}, {2, 300}, {300, 2}, {3, 300}, {300, 3}}) {
        ++seed;
        const Basin b = make_basin(seed, Shape{L, C, 10.0, false, false, false, 6});
        SCOPED_TRACE("size " + std::to_string(L) + "x" + std::to_string(C));
        for (const int band : kBandSizes) compare_all(b, 1, band, 3);
    }
}

// Ranges whose window just fits, fits no pixel, or whose sides and steps (2·hws + 1, 2·hws)
// come near the int limit: no value wherever no window fits, like the plain loops.
TEST(DendisKernels, RangesAtTheImagesEdgeAndTheIntLimits) {
    uint32_t seed = 2400;
    for (const Shape& sh : {Shape{30, 40, 10.0, false, false, true, 8}, Shape{150, 7, 30.9, false, false, true, 6},
                            Shape{5, 160, 1.0, false, false, true, 6}}) {
        ++seed;
        const Basin b = make_basin(seed, sh);
        SCOPED_TRACE("size " + std::to_string(b.L) + "x" + std::to_string(b.C));
        for (const int hws : edge_and_limit_ranges(b.L, b.C)) {
            ++seed;
            compare_all(b, hws, kBandSizes[seed % 6], kThreadCounts[seed % 4]);
        }
    }
}

// Window sums exactly on the byte thresholds, one ulp below and above (threshold_basin).
TEST(DendisKernels, SumsOnTheThresholds) {
    for (const int hws : {1, 2, 3, 5}) {
        for (uint32_t seed = 3000; seed < 3006; ++seed) {
            const double pix = seed % 2 ? 10.0 : 30.9;
            const Basin b = threshold_basin(seed, hws, pix, geometry(hws, pix).A);
            SCOPED_TRACE("seed " + std::to_string(seed));
            compare_all(b, hws, kBandSizes[seed % 6], kThreadCounts[seed % 4], false);
        }
    }
}

// Lengths the fixed-point lanes cannot hold (negative, infinite, not a number, huge, zeros
// of both signs) take the plain sums, for the windows that hold them.
TEST(DendisKernels, UnusualValuesFallBackToPlainSums) {
    Basin b = make_basin(5000, Shape{30, 30, 10.0, false, false, false, 8});
    b.d2[10][10] = -3.0;
    b.d3[12][12] = INFINITY;
    b.dx[14][14] = 1e300;
    b.d2[20][5] = NAN;
    b.d3[3][3] = -0.0;
    b.d2[25][25] = 1e-300;
    for (const int hws : {2, 4}) compare_all(b, hws, 7, 2, false);
}

// A summary that does not describe the bands (a length above its maximum) costs plain sums,
// never a wrong result.
TEST(DendisKernels, LengthsBeyondTheSummaryTakePlainSums) {
    const Basin b = make_basin(5100, Shape{40, 50, 10.0, false, false, false, 12});
    const Feed feed = model_feed(b, 8);
    DistanceSummary summary = summary_of(feed);
    summary.stats.max *= 0.5;
    const DendisInput in{b.tab, b.grey, b.d2, b.d3, b.dx, b.L, b.C};
    const WindowGeometry g = geometry(3, b.pix);
    for (const bool real : {false, true}) {
        Series want(b.L, b.C);
        literal_moving_window_pass(in, g, want.out(real));
        Collector c(b.L, b.C, real);
        stream<MovingWindowPass>(feed, summary, b.L, b.C, g, c);
        for (int s = 0; s < 4; ++s) {
            for (int i = 0; i < b.L; ++i) {
                for (int j = 0; j < b.C; ++j) {
                    if (real) {
                        ASSERT_EQ(fixed6(c.got.ftab[s][i][j]), fixed6(want.ftab[s][i][j])) << s << " " << i << " " << j;
                    } else {
                        ASSERT_EQ(c.got.tab[s][i][j], want.tab[s][i][j]) << s << " " << i << " " << j;
                    }
                }
            }
        }
    }
}

TEST(DendisKernels, BandsOutOfOrderAreRefused) {
    const Basin b = make_basin(5200, Shape{20, 20, 10.0, false, false, false, 4});
    const DistanceSummary summary = summary_of(model_feed(b, 5));
    std::vector<DistanceBand> bands;
    model_feed(b, 5)([&](const DistanceBand& band) { bands.push_back(band); });
    MovingWindowPass mw(b.L, b.C, geometry(2, b.pix), summary, SeriesValues::bytes, [](const SeriesBand&) {});
    QuadrantPass q(b.L, b.C, geometry(2, b.pix), summary, SeriesValues::bytes, [](const SeriesBand&) {});
    EXPECT_THROW(mw.push(bands[1]), std::logic_error);
    EXPECT_THROW(q.push(bands[1]), std::logic_error);
    mw.push(bands[0]);
    EXPECT_THROW(mw.finish(), std::logic_error);
}

// A pixel size of 0 makes the area divisor 0: the plain formulas give infinities and
// undefined values, and the passes give the same.
TEST(DendisKernels, ZeroPixelSizeGivesWhatThePlainLoopsGive) {
    Basin b = make_basin(5300, Shape{25, 31, 10.0, false, false, false, 6});
    b.pix = 0.0;
    for (const int hws : {1, 3}) compare_all(b, hws, 7, 2, false);
}

// A range below 1 has no window (the blocks of single-pixel windows are empty): every line
// comes, with no value.
TEST(DendisKernels, RangesBelowOneGiveNoValue) {
    const Basin b = make_basin(5400, Shape{12, 9, 10.0, false, false, false, 4});
    const Feed feed = model_feed(b, 5);
    const DistanceSummary summary = summary_of(feed);
    for (const bool real : {false, true}) {
        Collector mw(b.L, b.C, real);
        stream<MovingWindowPass>(feed, summary, b.L, b.C, geometry(0, b.pix), mw);
        Collector q(b.L, b.C, real);
        stream<QuadrantPass>(feed, summary, b.L, b.C, geometry(0, b.pix), q);
        for (const Collector* c : {&mw, &q}) {
            EXPECT_EQ(c->next, b.L);
            for (int s = 0; s < 4; ++s) {
                for (int i = 0; i < b.L; ++i) {
                    for (int j = 0; j < b.C; ++j) {
                        if (real) {
                            ASSERT_EQ(c->got.ftab[s][i][j], 0.0);
                        } else {
                            ASSERT_EQ(c->got.tab[s][i][j], 255);
                        }
                    }
                }
            }
        }
    }
}
