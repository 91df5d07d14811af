// The streaming river-length passes against the plain loops: both maxima bit for bit, every
// histogram bin, every byte of both images, whatever the band sizes, the lines a round
// takes and the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "distance.h"
#include "literal.h"
#include "whole.h"
#include "raster_lines.h"
#include "river_kernels.h"
#include "river_length.h"

#include "support/kernel_inputs.h"

namespace {

// An image as both sides read it: the network and the 2D and 3D lengths.
struct Image {
    int L = 0;
    int C = 0;
    int grey = 255;
    ByteRaster tab;
    RealRaster z;  // elevations, when the lengths come from the distance model
    RealRaster d2, d3;
    bool from_model = true;
    double pix = 10.0;
    double exag = 0.0001;

    void make(int lines, int cols) {
        L = lines;
        C = cols;
        tab.make(C, L);
        z.make(C, L);
        d2.make(C, L);
        d3.make(C, L);
    }
    void model() {
        RealRaster dx;
        dx.make(C, L);
        network_distances(tab, grey, z, L, C, pix, exag, d2, d3, dx);
        from_model = true;
    }
};

// Random walks of network pixels over rough or flat ground, distances by the model.
Image random_image(uint32_t seed, const Shape& sh) {
    Basin r = make_basin(seed, sh);
    Image im;
    im.make(sh.L, sh.C);
    im.grey = r.grey;
    im.pix = r.pix;
    im.exag = r.exag;
    im.tab = std::move(r.tab);
    im.z = std::move(r.z);
    im.model();
    return im;
}

// Every pixel a network pixel (grey 0 on a 0 background), over rough or gently rolling ground.
Image dense_basin(uint32_t seed, int L, int C, bool rough) {
    std::mt19937 rng(seed);
    Image im;
    im.make(L, C);
    im.grey = 0;
    im.pix = seed % 2 ? 30.9 : 10.0;
    for (int i = 0; i < L; ++i) {
        for (int j = 0; j < C; ++j) {
            im.z[i][j] = rough ? static_cast<double>(rng() % 4000) * 0.1 : 100.0 + 0.5 * i + 0.25 * j + (rng() % 3) * 0.1;
        }
    }
    im.model();
    return im;
}

// The plain loops' results.
struct Results {
    RealRaster dtab5, dtab6;
    double dmax1 = 0.0;
    double dmax2 = 0.0;
    std::vector<std::pair<int64_t, int64_t>> histogram;
    std::vector<unsigned char> image1, image2;
};

std::vector<std::pair<int64_t, int64_t>> bins_of(const Histogram& h) {
    std::vector<std::pair<int64_t, int64_t>> v;
    h.for_each_nonempty([&](int64_t b, int64_t n) { v.emplace_back(b, n); });
    return v;
}

Results literal(const Image& im, int hws) {
    Results r;
    RealRaster& dtab5 = r.dtab5;
    RealRaster& dtab6 = r.dtab6;
    dtab5.make(im.C, im.L);
    dtab6.make(im.C, im.L);
    literal_local_ratio(im.tab, im.grey, im.d2, im.d3, im.L, im.C, hws, dtab5);
    literal_global_ratio(im.tab, im.grey, dtab5, im.L, im.C, hws, dtab6);
    r.dmax1 = raster_max(dtab5, im.L, im.C);
    r.dmax2 = raster_max(dtab6, im.L, im.C);
    r.histogram = bins_of(global_histogram(dtab6, im.L, im.C, hws));
    for (int i = 0; i < im.L; ++i) {
        for (int j = 0; j < im.C; ++j) {
            const bool inner = i >= hws && i < im.L - hws && j >= hws && j < im.C - hws;
            r.image1.push_back(im.tab[i][j] == im.grey ? river_byte(dtab5[i][j], r.dmax1) : 255);
            r.image2.push_back(inner ? river_byte(dtab6[i][j], r.dmax2) : 255);
        }
    }
    return r;
}

// How the lines reach the passes.
struct Feed {
    int band_lines = 0;    // 0: the whole image in one band
    int round_lines = 0;   // 0: the passes choose
    int threads = 0;       // 0: as set
    int binade_runs = -1;  // plain sums by binade runs: 1 always, 0 never, -1 when cheaper
    bool listed = false;   // the model lists each line's network pixels (DistanceParams::list_network)
};

// Calls consume(band) over the whole image, as the distance model gives it, its network
// pixels listed or not (or, for lengths made by hand, as bands cut from the rasters).
void each_band(const Image& im, int band_lines, const std::function<void(const DistanceBand&)>& consume,
               bool listed = false) {
    const int B = band_lines > 0 ? band_lines : std::max(1, im.L);
    if (im.from_model) {
        RasterLines<unsigned char> nl(im.tab, im.L, im.C);
        RasterLines<double> zl(im.z, im.L, im.C);
        DistanceParams p{im.L, im.grey, im.pix, im.exag};
        p.list_network = listed;
        distance_pass(nl, zl, p, consume, B);
        return;
    }
    for (const DistanceBand& b : distance_bands(im.tab, im.grey, im.d2, im.d3, im.d3, im.L, im.C, B)) consume(b);
}

DistanceSummary summary_of(const Image& im) {
    DistanceTotals t;
    each_band(im, 0, [&](const DistanceBand& b) { t.add(b); });
    return t.summary();
}

struct Passes {
    RiverMaxima maxima;
    std::vector<unsigned char> image1, image2;
    // Every ratio a pass evaluated the plain way: line, column, value.
    std::vector<std::tuple<int, int, double>> plain_local, plain_global;
};

// Pass 2, then pass 3 scaled by the given maxima (the plain ones, so that each pass is
// judged on its own).
Passes run_passes(const Image& im, int hws, const DistanceSummary& summary, const Feed& f, double dmax1,
                  double dmax2) {
    std::unique_ptr<Threads> threads;
    if (f.threads > 0) threads = std::make_unique<Threads>(f.threads);
    Passes p;
    RiverTuning tuning{f.round_lines, f.binade_runs, nullptr, nullptr};
    tuning.plain_local = [&](int i, int x, double v) { p.plain_local.emplace_back(i, x, v); };
    tuning.plain_global = [&](int i, int x, double v) { p.plain_global.emplace_back(i, x, v); };
    RiverStatsPass stats(im.L, im.C, hws, summary, tuning);
    each_band(im, f.band_lines, [&](const DistanceBand& b) { stats.push(b); }, f.listed);
    p.maxima = stats.finish();
    int next = 0;
    RiverImagesPass images(
        im.L, im.C, hws, summary, dmax1, dmax2,
        [&](const RiverImageBand& b) {
            EXPECT_EQ(b.first, next) << "image lines out of order";
            EXPECT_EQ(b.cols, im.C);
            for (int i = b.first; i < b.first + b.n; ++i) {
                p.image1.insert(p.image1.end(), b.line1(i), b.line1(i) + im.C);
                p.image2.insert(p.image2.end(), b.line2(i), b.line2(i) + im.C);
            }
            next = b.first + b.n;
        },
        tuning);
    each_band(im, f.band_lines, [&](const DistanceBand& b) { images.push(b); }, f.listed);
    images.finish();
    EXPECT_EQ(next, im.L) << "not every image line came out";
    return p;
}


std::string describe(const Feed& f) {
    return "bands of " + std::to_string(f.band_lines) + " lines, rounds of " + std::to_string(f.round_lines) +
           ", threads " + std::to_string(f.threads) + ", binade runs " + std::to_string(f.binade_runs) +
           (f.listed ? ", network listed" : "");
}

// Each ratio the passes evaluated the plain way is the plain loops' to the bit.
void expect_plain_values(const Passes& got, const Results& want) {
    int bad = 0;
    for (const auto& t : got.plain_local) {
        const double v = want.dtab5[std::get<0>(t)][std::get<1>(t)];
        if (!same_bits(std::get<2>(t), v) && bad++ < 5) {
            ADD_FAILURE() << "plain local ratio at " << std::get<0>(t) << "," << std::get<1>(t) << ": " << std::get<2>(t)
                          << " vs " << v;
        }
    }
    for (const auto& t : got.plain_global) {
        const double v = want.dtab6[std::get<0>(t)][std::get<1>(t)];
        if (!same_bits(std::get<2>(t), v) && bad++ < 5) {
            ADD_FAILURE() << "plain global ratio at " << std::get<0>(t) << "," << std::get<1>(t) << ": "
                          << std::get<2>(t) << " vs " << v;
        }
    }
}

// Both passes against the plain loops, on pass 1's summary or on `summary` when given.
void compare(const Image& im, int hws, const Feed& f = {}, const DistanceSummary* summary = nullptr) {
    SCOPED_TRACE("hws " + std::to_string(hws) + ", " + std::to_string(im.L) + "x" + std::to_string(im.C) + ", " +
                 describe(f));
    const Results want = literal(im, hws);
    const Passes got = run_passes(im, hws, summary != nullptr ? *summary : summary_of(im), f, want.dmax1, want.dmax2);
    EXPECT_TRUE(same_bits(got.maxima.dmax1, want.dmax1)) << got.maxima.dmax1 << " vs " << want.dmax1;
    EXPECT_TRUE(same_bits(got.maxima.dmax2, want.dmax2)) << got.maxima.dmax2 << " vs " << want.dmax2;
    EXPECT_EQ(bins_of(got.maxima.histogram), want.histogram);
    expect_plain_values(got, want);
    ASSERT_EQ(got.image1.size(), want.image1.size());
    ASSERT_EQ(got.image2.size(), want.image2.size());
    int bad = 0;
    for (std::size_t k = 0; k < want.image1.size() && bad < 5; ++k) {
        const int i = static_cast<int>(k / static_cast<std::size_t>(im.C));
        const int j = static_cast<int>(k % static_cast<std::size_t>(im.C));
        if (got.image1[k] != want.image1[k]) {
            ++bad;
            ADD_FAILURE() << "image 1 at " << i << "," << j << ": " << int(got.image1[k]) << " vs " << int(want.image1[k]);
        }
        if (got.image2[k] != want.image2[k]) {
            ++bad;
            ADD_FAILURE() << "image 2 at " << i << "," << j << ": " << int(got.image2[k]) << " vs " << int(want.image2[k]);
        }
    }
}

constexpr int kBandLines[] = {1, 2, 3, 7, 64, 0};
constexpr int kRoundLines[] = {0, 1, 2, 3, 5, 9};

Feed random_feed(std::mt19937& rng) {
    return Feed{kBandLines[rng() % 6], kRoundLines[rng() % 6], kThreadCounts[rng() % 4],
                static_cast<int>(rng() % 3) - 1, rng() % 2 == 0};
}

}  // namespace

TEST(RiverKernels, RandomBasinsMatchTheLiteralLoops) {
    const double pixels[6] = {10.0, 12.5, 0.3, 30.9, 1.0, 7.3};
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        std::mt19937 rng(seed * 7919u);
        const Shape sh{4 + static_cast<int>(rng() % 56), 4 + static_cast<int>(rng() % 56), pixels[rng() % 6],
                       rng() % 3 == 0, rng() % 4 == 0, rng() % 5 == 0, 1 + static_cast<int>(rng() % 12)};
        const Image im = random_image(seed, sh);
        SCOPED_TRACE("seed " + std::to_string(seed) + " pixel " + std::to_string(im.pix));
        const int hws = static_cast<int>(rng() % 9);
        compare(im, hws, random_feed(rng));
    }
}

// A seed of its own each run, printed, besides the fixed ones.
TEST(RiverKernels, FreshSeedMatchesTheLiteralLoops) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int k = 0; k < 6; ++k) {
        const Shape sh{4 + static_cast<int>(rng() % 70), 4 + static_cast<int>(rng() % 70), 10.0 + rng() % 30,
                       rng() % 3 == 0, rng() % 4 == 0, rng() % 5 == 0, 1 + static_cast<int>(rng() % 15)};
        const Image im = random_image(static_cast<uint32_t>(rng()), sh);
        compare(im, static_cast<int>(rng() % 10), random_feed(rng));
    }
}

// Summaries bounded in advance from a relief (river_prior) in place of pass 1's: the true
// relief, one far too large, and ones too small for the lengths (these turn the pass to the
// plain evaluation where a length breaks them): the same maxima to the bit, histogram and
// bytes. A seed of its own each run, printed.
TEST(RiverKernels, SummariesBoundInAdvanceGiveThePlainResults) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const double pixels[5] = {10.0, 12.5, 0.3, 30.9, 1.0};
    const double reliefs[] = {1.0, 1000.0, 0.5, 0.0, 1e-3};  // times the image's own
    int usable = 0;
    for (int k = 0; k < 24; ++k) {
        const Shape sh{4 + static_cast<int>(rng() % 50), 4 + static_cast<int>(rng() % 50), pixels[rng() % 5],
                       rng() % 3 == 0, rng() % 4 == 0, rng() % 5 == 0, 1 + static_cast<int>(rng() % 12)};
        const Image im = random_image(static_cast<uint32_t>(rng()), sh);
        double lo = INFINITY, hi = -INFINITY;
        for (int i = 0; i < im.L; ++i) {
            for (int j = 0; j < im.C; ++j) {
                lo = std::min(lo, im.z[i][j]);
                hi = std::max(hi, im.z[i][j]);
            }
        }
        const double factor = reliefs[rng() % 5];
        const DistanceSummary prior = river_prior(DistanceParams{im.L, im.grey, im.pix, im.exag}, (hi - lo) * factor, im.C);
        SCOPED_TRACE("relief " + std::to_string((hi - lo) * factor) + " of " + std::to_string(hi - lo) + ", pixel " +
                     std::to_string(im.pix));
        ASSERT_TRUE(prior.stats.ok);
        if (factor >= 1.0) {
            // The bound holds what pass 1 found.
            const DistanceSummary s = summary_of(im);
            EXPECT_LE(s.stats.max, prior.stats.max);
            EXPECT_LE(s.max_ratio, prior.max_ratio);
            EXPECT_LE(s.network, prior.network);
            ++usable;
        }
        compare(im, static_cast<int>(rng() % 9), random_feed(rng), &prior);
    }
    EXPECT_GT(usable, 0);
}

// Orthogonal links with exact (10, 12.5) and inexact (0.3, 30.9) half links, on flat and
// rough ground, with and without lines along the borders, for every range 1-8 and a few
// large ones (the last wider than the image).
TEST(RiverKernels, EveryRangeOnOrthogonalNetworks) {
    const double pixels[4] = {10.0, 12.5, 0.3, 30.9};
    uint32_t seed = 1000;
    for (const double pix : pixels) {
        for (const bool flat : {true, false}) {
            ++seed;
            const Image im = random_image(seed, Shape{37, 41, pix, true, flat, seed % 2 == 0, 10});
            SCOPED_TRACE("seed " + std::to_string(seed) + " pixel " + std::to_string(pix) + (flat ? " flat" : ""));
            std::mt19937 rng(seed);
            for (int hws = 1; hws <= 8; ++hws) compare(im, hws, random_feed(rng));
            for (const int hws : {12, 18, 20}) compare(im, hws, random_feed(rng));
        }
    }
}

TEST(RiverKernels, DiagonalNetworksOnTheBordersAndLargeRanges) {
    for (uint32_t seed = 2000; seed < 2004; ++seed) {
        const Image im = random_image(seed, Shape{61, 53, seed % 2 ? 30.9 : 1.0, false, false, true, 40});
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        for (const int hws : {1, 2, 9, 15, 26, 30}) compare(im, hws, random_feed(rng));
    }
}

// Every pixel a channel: no window is sparse, every block is full.
TEST(RiverKernels, DenseNetworks) {
    for (uint32_t seed = 3000; seed < 3004; ++seed) {
        const Image im = dense_basin(seed, 40 + static_cast<int>(seed % 3), 45, seed % 2 == 0);
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        for (const int hws : {1, 2, 5, 9, 15}) compare(im, hws, random_feed(rng));
    }
}

TEST(RiverKernels, FlatTerrainGivesOneEverywhere) {
    for (const bool dense : {false, true}) {
        Image im = dense ? dense_basin(4000, 30, 33, false) : random_image(4001, Shape{30, 33, 10.0, false, true, false, 8});
        if (dense) {
            for (int i = 0; i < im.L; ++i) {
                for (int j = 0; j < im.C; ++j) im.z[i][j] = 250.0;
            }
            im.model();
        }
        SCOPED_TRACE(dense ? "dense" : "sparse");
        for (const int hws : {1, 3, 7}) {
            compare(im, hws);
            const Passes p = run_passes(im, hws, summary_of(im), {}, 1.0, 1.0);
            EXPECT_EQ(p.maxima.dmax1, 1.0);
            EXPECT_EQ(p.maxima.dmax2, 1.0);
        }
    }
}

// Images no larger than the window, and lines or columns of 1 to 3 pixels.
TEST(RiverKernels, TinyImages) {
    uint32_t seed = 5000;
    for (const int L : {1, 2, 3, 5, 9}) {
        for (const int C : {1, 2, 3, 4, 11}) {
            ++seed;
            const Image im = random_image(seed, Shape{L, C, 10.0, false, false, seed % 2 == 0, 3});
            std::mt19937 rng(seed);
            for (const int hws : {0, 1, 2, 3, 6}) compare(im, hws, random_feed(rng));
        }
    }
}

// Ranges whose window just fits, fits no pixel, or whose ring of lines (4·hws + 2 rounds)
// passes the int range: the passes ran the first two like the plain loops, but from range
// 536870878 on a ring of one line threw "line 0 is no longer held". Where no window fits,
// image 1 holds 0 on the network and 255 elsewhere, image 2 only 255, both maxima are 0 and
// the histogram is empty.
TEST(RiverKernels, RangesAtTheImagesEdgeAndTheIntLimitsRunLikeThePlainLoops) {
    struct Case {
        const char* name;
        Image im;
    };
    std::vector<Case> cases;
    cases.push_back({"30 x 40", random_image(9300, Shape{30, 40, 10.0, false, false, true, 8})});
    cases.push_back({"30 x 40, every pixel a channel", dense_basin(9301, 30, 40, true)});
    cases.push_back({"tall", random_image(9302, Shape{150, 7, 30.9, false, false, true, 6})});
    cases.push_back({"wide", random_image(9303, Shape{5, 160, 1.0, false, false, true, 6})});
    std::mt19937 rng(9304);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DistanceSummary summary = summary_of(c.im);
        for (const int hws : edge_and_limit_ranges(c.im.L, c.im.C)) {
            for (const Feed& f : {Feed{}, random_feed(rng), Feed{1, 1, 3}}) compare(c.im, hws, f);
            if (2 * static_cast<int64_t>(hws) < std::min(c.im.L, c.im.C)) continue;
            SCOPED_TRACE("no window fits: range " + std::to_string(hws));
            const Passes p = run_passes(c.im, hws, summary, Feed{3, 2, 2}, 0.0, 0.0);
            EXPECT_EQ(p.maxima.dmax1, 0.0);
            EXPECT_EQ(p.maxima.dmax2, 0.0);
            EXPECT_TRUE(bins_of(p.maxima.histogram).empty());
            for (std::size_t k = 0; k < p.image1.size(); ++k) {
                const bool on = c.im.tab[static_cast<int>(k) / c.im.C][static_cast<int>(k) % c.im.C] == c.im.grey;
                ASSERT_EQ(p.image1[k], on ? 0 : 255) << "image 1 at " << k;
                ASSERT_EQ(p.image2[k], 255) << "image 2 at " << k;
            }
            // The ratios as reals (for real-valued results): none.
            int lines = 0;
            RiverImagesPass reals(c.im.L, c.im.C, hws, summary, 0.0, 0.0, [&](const RiverImageBand& b) {
                for (const double v : b.ratio1) ASSERT_EQ(v, 0.0);
                for (const double v : b.ratio2) ASSERT_EQ(v, 0.0);
                lines += b.n;
            });
            reals.give_reals();
            each_band(c.im, 4, [&](const DistanceBand& b) { reals.push(b); });
            reals.finish();
            EXPECT_EQ(lines, c.im.L);
        }
    }
}

// An image of lines without columns: pass 3 gives every line once (its bands of no
// pixels), pass 2 nothing, however the lines are pushed. Pushing them wrote into rings that
// had no room and gave the images' lines twice.
TEST(RiverKernels, LinesWithoutColumnsComeOutOnce) {
    const DistanceSummary none;
    for (const int band : {1, 3, 7, 0}) {
        for (const int hws : {0, 1, 5}) {
            SCOPED_TRACE("bands of " + std::to_string(band) + ", range " + std::to_string(hws));
            const int L = 7;
            std::vector<DistanceBand> bands;
            for (int first = 0; first < L;) {
                const int n = band > 0 ? std::min(band, L - first) : L;
                DistanceBand b;
                b.reshape(first, n, 0);
                bands.push_back(b);
                first += n;
            }
            RiverStatsPass stats(L, 0, hws, none);
            for (const DistanceBand& b : bands) stats.push(b);
            const RiverMaxima m = stats.finish();
            EXPECT_EQ(m.dmax1, 0.0);
            EXPECT_EQ(m.dmax2, 0.0);
            EXPECT_TRUE(bins_of(m.histogram).empty());
            std::vector<int> seen(L, 0);
            RiverImagesPass images(L, 0, hws, none, 0.0, 0.0, [&](const RiverImageBand& b) {
                EXPECT_EQ(b.cols, 0);
                for (int i = b.first; i < b.first + b.n; ++i) ++seen[static_cast<std::size_t>(i)];
            });
            for (const DistanceBand& b : bands) images.push(b);
            images.finish();
            for (int i = 0; i < L; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], 1) << "line " << i;
        }
    }
}

TEST(RiverKernels, BandSizesRoundsAndThreadCounts) {
    const Image im = random_image(6000, Shape{83, 47, 30.9, false, false, true, 25});
    for (const int band : kBandLines) {
        for (const int threads : kThreadCounts) {
            for (const int round : {0, 1, 4}) compare(im, 3, Feed{band, round, threads});
        }
    }
    const Image dense = dense_basin(6001, 50, 40, true);
    for (const int band : kBandLines) compare(dense, 6, Feed{band, 2, 3});
}

namespace {

// An image whose lengths are set by hand: network pixels at (i, j) with lengths (d2, d3).
struct Pixel {
    int i;
    int j;
    double d2;
    double d3;
};

Image hand_made(int L, int C, const std::vector<Pixel>& pixels) {
    Image im;
    im.make(L, C);
    im.from_model = false;
    for (const Pixel& p : pixels) {
        im.tab[p.i][p.j] = 255;
        im.d2[p.i][p.j] = p.d2;
        im.d3[p.i][p.j] = p.d3;
    }
    return im;
}

// A 3D length that gives the lone pixel of a window (2D length d2) the local ratio v, or the
// nearest the doubles allow.
double d3_for(double d2, double v) {
    double d3 = d2 * (1 + (v - 1) / 100);
    for (int k = 0; k < 200; ++k) {
        const double got = (d3 - d2) / d2 * 100 + 1.0;
        if (got == v) break;
        d3 = std::nextafter(d3, got < v ? INFINITY : 0.0);
    }
    return d3;
}

}  // namespace

// Lone network pixels (each window and block holds one) whose local ratios sit on the image
// bytes' and the tenths' thresholds, and one ulp to either side; the maximum is one of them.
TEST(RiverKernels, RatiosOnByteAndTenthsThresholds) {
    for (const int hws : {1, 2, 3}) {
        for (const double dmax : {254.0, 25.4, 2.0, 11.0}) {
            std::mt19937 rng(static_cast<uint32_t>(7000 + hws * 10 + dmax));
            const int step = 2 * hws + 1;
            const int L = 12 * step;
            const int C = 12 * step;
            std::vector<Pixel> px;
            for (int i = hws; i < L - hws; i += step) {
                for (int j = hws; j < C - hws; j += step) {
                    const int k = static_cast<int>(rng() % 255);
                    double v = rng() % 2 ? dmax * k / 254 : 1.0 + 0.1 * static_cast<double>(rng() % 250);
                    if (v < 1.0) v = 1.0;
                    const int nudge = static_cast<int>(rng() % 3) - 1;
                    if (nudge != 0) v = std::nextafter(v, nudge < 0 ? 0.0 : INFINITY);
                    if (v > dmax) v = dmax;
                    const double d2 = rng() % 2 ? 15.0 + rng() % 20 : 21.213203435596427;
                    px.push_back({i, j, d2, d3_for(d2, v)});
                }
            }
            px[px.size() / 2].d3 = d3_for(px[px.size() / 2].d2, dmax);
            const Image im = hand_made(L, C, px);
            SCOPED_TRACE("hws " + std::to_string(hws) + " dmax " + std::to_string(dmax));
            compare(im, hws, Feed{7, 3, 2});
        }
    }
}

// A network pixel whose window holds no 2D length has no value (0, not counted in the
// global means); a block holding only such pixels, or only outer-frame pixels, gives 0;
// maxima of 0 scale everything to 0.
TEST(RiverKernels, UndefinedRatios) {
    struct Case {
        const char* name;
        int L, C, hws;
        std::vector<Pixel> pixels;
    };
    const std::vector<Case> cases = {
        {"lone pixels without length", 10, 10, 2, {{5, 5, 0, 0}, {2, 7, 0, 0}}},
        {"lengths only in the outer frame", 10, 10, 2, {{1, 1, 5, 6}, {1, 0, 5, 5}, {8, 9, 3, 4}}},
        {"one pixel with, one without", 12, 12, 1, {{4, 4, 10, 11}, {8, 8, 0, 0}}},
        {"range 0", 6, 7, 0, {{2, 2, 10, 12}, {3, 3, 0, 0}, {0, 0, 5, 5}}},
        {"no network", 8, 8, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        compare(hand_made(c.L, c.C, c.pixels), c.hws);
    }
}

// Lengths the fixed-point sums cannot hold: the passes evaluate the plain way.
TEST(RiverKernels, UnusualLengthsTakeThePlainPath) {
    const Image base = random_image(8000, Shape{40, 36, 10.0, false, false, false, 10});
    struct Case {
        const char* name;
        double d2, d3;
        bool summary_before;  // the summary does not know the odd pixel
    };
    const std::vector<Case> cases = {
        {"3D below 2D", 20.0, 19.0, false},
        {"3D without 2D (no bound on the local ratios: no block scale)", 0.0, 5.0, false},
        {"negative", -3.0, 4.0, false},
        {"infinite", 10.0, INFINITY, false},
        {"not a number", NAN, 10.0, true},
        {"beyond the summary", 10.0, 1e12, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image im = hand_made(base.L, base.C, {});
        for (int i = 0; i < base.L; ++i) {
            for (int j = 0; j < base.C; ++j) {
                im.tab[i][j] = base.tab[i][j] == base.grey ? 255 : 0;
                im.d2[i][j] = base.d2[i][j];
                im.d3[i][j] = base.d3[i][j];
            }
        }
        const DistanceSummary before = summary_of(im);
        for (const auto& at : {std::pair<int, int>{25, 20}, std::pair<int, int>{3, 30}}) {
            im.tab[at.first][at.second] = 255;
            im.d2[at.first][at.second] = c.d2;
            im.d3[at.first][at.second] = c.d3;
        }
        for (const int hws : {1, 4}) {
            const Results want = literal(im, hws);
            const Passes got = run_passes(im, hws, c.summary_before ? before : summary_of(im), Feed{5, 2, 3},
                                          want.dmax1, want.dmax2);
            EXPECT_TRUE(same_bits(got.maxima.dmax1, want.dmax1)) << got.maxima.dmax1 << " vs " << want.dmax1;
            EXPECT_TRUE(same_bits(got.maxima.dmax2, want.dmax2)) << got.maxima.dmax2 << " vs " << want.dmax2;
            EXPECT_EQ(bins_of(got.maxima.histogram), want.histogram);
            expect_plain_values(got, want);
            EXPECT_EQ(got.image1, want.image1);
            EXPECT_EQ(got.image2, want.image2);
        }
    }
}

TEST(RiverKernels, LinesMustComeInOrderAndAll) {
    const Image im = random_image(9000, Shape{12, 10, 10.0, false, false, false, 3});
    const DistanceSummary s = summary_of(im);
    std::vector<DistanceBand> bands;
    each_band(im, 4, [&](const DistanceBand& b) { bands.push_back(b); });
    RiverStatsPass skipped(im.L, im.C, 1, s);
    skipped.push(bands[0]);
    EXPECT_THROW(skipped.push(bands[2]), std::logic_error);
    RiverStatsPass short_of_lines(im.L, im.C, 1, s);
    short_of_lines.push(bands[0]);
    EXPECT_THROW(short_of_lines.finish(), std::logic_error);
}

// Every local ratio the plain way (a pixel with less 3D than 2D length turns the passes to
// it), the sums by binade runs: values whose roundings tie at some binade of the running sum,
// outsized values among small ones, and the distance model's own values.
TEST(RiverKernels, PlainSumsByBinadeRuns) {
    struct Case {
        const char* name;
        std::function<std::pair<double, double>(std::mt19937&)> lengths;
    };
    const std::vector<Case> cases = {
        // 2^19 .. 2^20 with a lowest bit of 2^-24: once the sum is in [2^29, 2^30) (windows of
        // 23 x 23 and more) each addition is a tie.
        {"ties", [](std::mt19937& rng) {
             const double d2 = 0x1p19 + static_cast<double>(rng() % 0x80000) +
                               static_cast<double>(2 * (rng() % 1000) + 1) * 0x1p-24;
             return std::pair<double, double>{d2, d2 + static_cast<double>(rng() % 64) * 0x1p-24};
         }},
        {"halves", [](std::mt19937& rng) {
             const double d2 = 0.5 * static_cast<double>(1 + rng() % 64);
             return std::pair<double, double>{d2, d2 + 0.25 * static_cast<double>(rng() % 8)};
         }},
        {"outsized among small", [](std::mt19937& rng) {
             const double d2 = rng() % 17 == 0 ? 1e9 * (1 + rng() % 5) : 1e-3 * (1 + rng() % 1000);
             return std::pair<double, double>{d2, d2 * (1 + 1e-3 * (rng() % 100))};
         }},
        {"zeros and model-like", [](std::mt19937& rng) {
             if (rng() % 3 == 0) return std::pair<double, double>{0.0, 0.0};
             const double d2 = 21.213203435596427 + 5.0 * (rng() % 4);
             return std::pair<double, double>{d2, std::sqrt(d2 * d2 + static_cast<double>(rng() % 50))};
         }},
    };
    uint32_t seed = 9100;
    for (const Case& c : cases) {
        for (const int hws : {1, 3, 6, 11, 16}) {
            ++seed;
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            const int L = 2 * hws + 9 + static_cast<int>(rng() % 6);
            const int C = 2 * hws + 7 + static_cast<int>(rng() % 9);
            std::vector<Pixel> px;
            for (int i = 0; i < L; ++i) {
                for (int j = 0; j < C; ++j) {
                    if (rng() % 8 == 0) continue;  // mostly full lines, some gaps
                    const auto d = c.lengths(rng);
                    px.push_back({i, j, d.first, d.second});
                }
            }
            const std::size_t odd = rng() % px.size();
            px[odd].d3 = px[odd].d2 * 0.5;  // less 3D than 2D: every pixel the plain way
            const Image im = hand_made(L, C, px);
            for (const int runs : {1, 0}) compare(im, hws, Feed{5, 3, 3, runs});
        }
    }
}

// The ratios as reals (for real-valued results): every local and global ratio within the
// certificate's bounds of the plain loops' double, 0 where the images have no ratio.
TEST(RiverKernels, RealsAreThePlainRatiosWithinTheirBounds) {
    std::mt19937 rng(20261218);
    for (int round = 0; round < 24; ++round) {
        const uint32_t seed = rng();
        const Shape sh{8 + static_cast<int>(rng() % 40), 8 + static_cast<int>(rng() % 40), 10.0, false,
                       round % 5 == 0, round % 3 == 0, 6};
        const Image im = round % 4 == 3 ? dense_basin(seed, sh.L, sh.C, true) : random_image(seed, sh);
        const int hws = 1 + static_cast<int>(rng() % 6);
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", range " << hws);
        const Results want = literal(im, hws);
        const DistanceSummary summary = summary_of(im);
        RiverImagesPass images(im.L, im.C, hws, summary, want.dmax1, want.dmax2, [&](const RiverImageBand& b) {
            ASSERT_EQ(b.ratio1.size(), static_cast<std::size_t>(b.n) * im.C);
            ASSERT_EQ(b.ratio2.size(), static_cast<std::size_t>(b.n) * im.C);
            for (int i = b.first; i < b.first + b.n; ++i) {
                for (int j = 0; j < im.C; ++j) {
                    const std::size_t k = static_cast<std::size_t>(i - b.first) * im.C + j;
                    const bool inner = i >= hws && i < im.L - hws && j >= hws && j < im.C - hws;
                    const double w1 = inner && im.tab[i][j] == im.grey ? want.dtab5[i][j] : 0.0;
                    const double w2 = inner ? want.dtab6[i][j] : 0.0;
                    EXPECT_NEAR(b.ratio1[k], w1, 1e-9 * std::fabs(w1)) << i << "," << j;
                    EXPECT_NEAR(b.ratio2[k], w2, 1e-9 * std::fabs(w2)) << i << "," << j;
                    if (w1 == 0.0) {
                        EXPECT_EQ(b.ratio1[k], 0.0) << i << "," << j;
                    }
                }
            }
        });
        images.give_reals();
        each_band(im, 1 + static_cast<int>(rng() % 9), [&](const DistanceBand& b) { images.push(b); });
        images.finish();
    }
}
