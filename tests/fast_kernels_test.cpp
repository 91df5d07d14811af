// The fast window kernels against the plain loops: every stored byte, every stored double
// (or, for the moving window's ASCII output, every six-decimal text and tenths value), the
// local and global ratios, the river-length maximum, image and histogram.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dendis.h"
#include "distance.h"
#include "exact.h"
#include "random_basin.h"
#include "river_length.h"
#include "text_reader.h"
#include "window_kernels.h"

namespace {

// Builds small basins from seeds and runs the fast window kernels and the plain literal loops over
// the same rasters, taking the literal result as the expected one. Each basin goes through
// compare_dendis, which checks the four output series of the moving-window and quadrant passes, or
// compare_river, which checks the local ratio and hands it on to compare_global for the ratio,
// maximum, image and histogram. Some tests skip part of that path and plant their own distances or
// ratios to land on rounding and saturation limits. The cell loops give up after five mismatches,
// so a broken kernel does not flood the log.
struct Basin {
    int L = 0;
    int C = 0;
    int grey = 255;
    double pix = 10.0;
    ByteRaster tab;
    RealRaster z, d2, d3, dx;
};

using Shape = testing_support::BasinShape;

// The generated rasters are moved into the basin first, because network_distances reads them there
// to fill d2, d3 and dx. Those three must already have their size, and make takes the columns
// before the lines. The exaggeration is used here and not kept.
Basin make_basin(uint32_t seed, const Shape& sh) {
    testing_support::RandomBasin r = testing_support::random_basin(seed, sh);
    Basin b;
    b.L = r.L;
    b.C = r.C;
    b.grey = r.grey;
    b.pix = r.pix;
    b.tab = std::move(r.tab);
    b.z = std::move(r.z);
    b.d2.make(b.C, b.L);
    b.d3.make(b.C, b.L);
    b.dx.make(b.C, b.L);
    network_distances(b.tab, b.grey, b.z, b.L, b.C, b.pix, r.exag, b.d2, b.d3, b.dx);
    return b;
}

std::string fixed6(double v) {
    std::string s;
    append_fixed6(s, v);
    return s;
}

// Outputs of one pass. The byte rasters start at 255, so a cell that neither pass writes compares
// equal, while one that a single pass writes with another value shows up.
struct Series {
    ByteRaster tab[4];
    RealRaster ftab[4];
    Series(int L, int C) {
        for (int s = 0; s < 4; ++s) {
            tab[s].make(C, L);
            ftab[s].make(C, L);
            for (int i = 0; i < L; ++i) std::memset(tab[s][i], 255, static_cast<std::size_t>(C));
        }
    }
    // The result points into this object's rasters, so the Series must outlive the call that
    // receives it.
    SeriesOut out(bool real) {
        return SeriesOut{{&tab[0], &tab[1], &tab[2], &tab[3]}, {&ftab[0], &ftab[1], &ftab[2], &ftab[3]}, real};
    }
};

using Pass = void (*)(const DendisInput&, const WindowGeometry&, const SeriesOut&);

// Both output kinds of one pass, fast against literal. `exact_reals`: the stored doubles
// must be equal (quadrants); otherwise their texts and tenths.
void compare_pass(const Basin& b, int hws, Pass fast, Pass literal, bool exact_reals, const char* what) {
    SCOPED_TRACE(std::string(what) + " hws " + std::to_string(hws));
    const DendisInput in{b.tab, b.grey, b.d2, b.d3, b.dx, b.L, b.C};
    // The second argument is the window side, 2 * hws + 1 pixels, times 0.001: hws 3 with pixel 10
    // gives 0.07.
    const WindowGeometry g = window_geometry(hws, static_cast<double>(2 * hws + 1) * b.pix * 0.001);
    for (const bool real : {false, true}) {
        // New rasters for each output kind, so nothing left by the byte run can hide a difference
        // in the real one.
        Series f(b.L, b.C);
        Series l(b.L, b.C);
        fast(in, g, f.out(real));
        literal(in, g, l.out(real));
        // Each of the three loops tests this count, so the fifth mismatch ends them all; it
        // restarts for the other output kind.
        int bad = 0;
        for (int s = 0; s < 4 && bad < 5; ++s) {
            for (int i = 0; i < b.L && bad < 5; ++i) {
                for (int j = 0; j < b.C && bad < 5; ++j) {
                    const std::string at = "series " + std::to_string(s + 1) + " at " + std::to_string(i) + "," +
                                           std::to_string(j);
                    if (!real) {
                        if (f.tab[s][i][j] != l.tab[s][i][j]) {
                            ++bad;
                            ADD_FAILURE() << at << ": byte " << int(f.tab[s][i][j]) << " vs " << int(l.tab[s][i][j]);
                        }
                        continue;
                    }
                    const double vf = f.ftab[s][i][j];
                    const double vl = l.ftab[s][i][j];
                    // Both the text and the tenths are needed. The double nearest 2.3 and the next
                    // one above both print 2.300000, yet the first truncates to 22 tenths and the
                    // second to 23.
                    const bool same = exact_reals ? std::memcmp(&vf, &vl, sizeof vf) == 0
                                                  : fixed6(vf) == fixed6(vl) && tenths(vf) == tenths(vl);
                    if (!same) {
                        ++bad;
                        ADD_FAILURE() << at << ": " << fixed6(vf) << " vs " << fixed6(vl);
                    }
                }
            }
        }
    }
}

void compare_dendis(const Basin& b, int hws) {
    compare_pass(b, hws, moving_window_pass, literal_moving_window_pass, false, "moving window");
    compare_pass(b, hws, quadrant_pass, literal_quadrant_pass, true, "quadrants");
}

// Compares the stored bits: unlike ==, it tells 0.0 from -0.0 and accepts two NaNs with the same
// bits.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Global ratio and its products from a given dtab5.
void compare_global(const Basin& b, int hws, const RealRaster& dtab5) {
    SCOPED_TRACE("global ratio hws " + std::to_string(hws));
    RealRaster lit;
    RealRaster fast;
    lit.make(b.C, b.L);
    fast.make(b.C, b.L);
    literal_global_ratio(b.tab, b.grey, dtab5, b.L, b.C, hws, lit);
    global_ratio(b.tab, b.grey, dtab5, b.L, b.C, hws, fast);
    // The expected maximum comes from the literal raster and also scales the expected image,
    // whereas global_ratio_products gets only dtab5 and has to arrive at the same maximum, image
    // and histogram by itself.
    const double dmax = raster_max(lit, b.L, b.C);
    ByteRaster tab2;
    tab2.make(b.C, b.L);
    for (int i = 0; i < b.L; ++i) std::memset(tab2[i], 255, static_cast<std::size_t>(b.C));
    const kernels::GlobalRatioProducts p = kernels::global_ratio_products(b.tab, b.grey, dtab5, b.L, b.C, hws, tab2);
    EXPECT_TRUE(same_bits(p.dmax, dmax)) << p.dmax << " vs " << dmax;
    int bad = 0;
    for (int i = 0; i < b.L && bad < 5; ++i) {
        for (int j = 0; j < b.C && bad < 5; ++j) {
            if (!same_bits(fast[i][j], lit[i][j])) {
                ++bad;
                ADD_FAILURE() << "dtab6 at " << i << "," << j << ": " << fast[i][j] << " vs " << lit[i][j];
            }
            const bool inner = i >= hws && i < b.L - hws && j >= hws && j < b.C - hws;
            const unsigned char want = inner ? scale_254(lit[i][j], dmax) : 255;
            if (tab2[i][j] != want) {
                ++bad;
                ADD_FAILURE() << "image 2 at " << i << "," << j << ": " << int(tab2[i][j]) << " vs " << int(want);
            }
        }
    }
    const Histogram h = global_histogram(lit, b.L, b.C, hws);
    std::vector<std::pair<int64_t, int64_t>> want;
    std::vector<std::pair<int64_t, int64_t>> got;
    // Flattening to (bin, count) pairs compares the non-empty bins, their counts and the order in
    // which they are visited.
    h.for_each_nonempty([&](int64_t bin, int64_t n) { want.emplace_back(bin, n); });
    p.histogram.for_each_nonempty([&](int64_t bin, int64_t n) { got.emplace_back(bin, n); });
    EXPECT_EQ(got, want);
}

void compare_river(const Basin& b, int hws) {
    SCOPED_TRACE("river length hws " + std::to_string(hws));
    RealRaster lit;
    RealRaster fast;
    lit.make(b.C, b.L);
    fast.make(b.C, b.L);
    literal_local_ratio(b.tab, b.grey, b.d2, b.d3, b.L, b.C, hws, lit);
    local_ratio(b.tab, b.grey, b.d2, b.d3, b.L, b.C, hws, fast);
    int bad = 0;
    for (int i = 0; i < b.L && bad < 5; ++i) {
        for (int j = 0; j < b.C && bad < 5; ++j) {
            if (!same_bits(fast[i][j], lit[i][j])) {
                ++bad;
                ADD_FAILURE() << "dtab5 at " << i << "," << j << ": " << fast[i][j] << " vs " << lit[i][j];
            }
        }
    }
    // Passes on the literal local ratio, not the fast one, so an error in local_ratio is not
    // reported a second time as a global one.
    compare_global(b, hws, lit);
}

TEST(FastKernels, RandomBasinsMatchTheLiteralLoops) {
    const double pixels[6] = {10.0, 12.5, 0.3, 30.9, 1.0, 7.3};
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed * 7919u);
        // Sides run from 8 to 57 and hws below from 1 to 8, so some windows, up to 17 cells wide,
        // may exceed the image. Braced initialisers are evaluated left to right, which keeps the
        // draws in a fixed order and lets a seed reproduce its basin.
        const Shape sh{8 + static_cast<int>(rng() % 50), 8 + static_cast<int>(rng() % 50), pixels[rng() % 6],
                       rng() % 3 == 0, rng() % 4 == 0, rng() % 5 == 0, 1 + static_cast<int>(rng() % 12)};
        const Basin b = make_basin(seed, sh);
        SCOPED_TRACE("seed " + std::to_string(seed) + " size " + std::to_string(b.L) + "x" + std::to_string(b.C) +
                     " pixel " + std::to_string(b.pix));
        const int hws = 1 + static_cast<int>(rng() % 8);
        compare_dendis(b, hws);
        compare_river(b, hws);
    }
}

// Orthogonal links with exact (10, 12.5) and inexact (0.3, 30.9) half links, on flat and
// rough ground, with and without lines along the borders, for every range 1–8 and a few
// large ones: many windows fall exactly on a tenth.
TEST(FastKernels, OrthogonalNetworksEveryRange) {
    const double pixels[4] = {10.0, 12.5, 0.3, 30.9};
    uint32_t seed = 1000;
    for (const double pix : pixels) {
        for (const bool flat : {true, false}) {
            ++seed;
            // Seeds run from 1001 to 1008, odd on flat ground and even on rough, so the sixth
            // field is false for the flat basins and true for the others.
            const Basin b = make_basin(seed, Shape{37, 41, pix, true, flat, seed % 2 == 0, 10});
            SCOPED_TRACE("seed " + std::to_string(seed) + " pixel " + std::to_string(pix) + (flat ? " flat" : ""));
            for (int hws = 1; hws <= 8; ++hws) {
                compare_dendis(b, hws);
                compare_river(b, hws);
            }
            // 18 gives a window of 37 cells, exactly the shorter side.
            for (const int hws : {12, 18, 20}) {  // 20: the window is wider than the image
                compare_dendis(b, hws);
                compare_river(b, hws);
            }
        }
    }
}

TEST(FastKernels, DenseDiagonalNetworksAndLargeRanges) {
    for (uint32_t seed = 2000; seed < 2004; ++seed) {
        const Basin b = make_basin(seed, Shape{61, 53, seed % 2 ? 30.9 : 1.0, false, false, true, 40});
        SCOPED_TRACE("seed " + std::to_string(seed));
        // 30 gives a window of 61 cells, equal to the longer side and beyond the shorter one, so
        // no full window fits.
        for (const int hws : {1, 2, 9, 15, 26, 30}) {  // 26: window of the whole image height
            compare_dendis(b, hws);
            compare_river(b, hws);
        }
    }
}

// Window sums placed exactly on the byte thresholds (25.5 and multiples of 0.1 included),
// one ulp below and above, and made of several terms whose rounded sum decides the byte.
TEST(FastKernels, SumsOnTheThresholds) {
    const int L = 23;
    const int C = 29;
    for (const int hws : {1, 2, 3, 5}) {
        for (uint32_t seed = 3000; seed < 3006; ++seed) {
            std::mt19937 rng(seed + 17u * hws);
            Basin b;
            b.L = L;
            b.C = C;
            b.pix = seed % 2 ? 10.0 : 30.9;
            b.grey = 255;
            b.tab.make(C, L);
            b.d2.make(C, L);
            b.d3.make(C, L);
            b.dx.make(C, L);
            // Must match the geometry compare_pass builds from the same hws and pixel, or the
            // targets below would miss the thresholds.
            const WindowGeometry g = window_geometry(hws, static_cast<double>(2 * hws + 1) * b.pix * 0.001);
            // Isolated pixels whose value alone is a threshold (every window holding one
            // pixel has that sum), and clusters of terms summing close to one.
            for (int i = 0; i < L; ++i) {
                for (int j = 0; j < C; ++j) {
                    if (rng() % 9 != 0) continue;
                    b.tab[i][j] = 255;
                    // Runs from 1 to 260 and so passes 254, where tenths_byte saturates.
                    const int tenth = 1 + static_cast<int>(rng() % 260);  // 255: exactly 25.5
                    const double target = tenth * 0.1 * g.A;
                    const int terms = 1 + static_cast<int>(rng() % 4);
                    // Each pixel carries one share of the target: with 3 terms, three such pixels
                    // in a window are needed to come back near it.
                    double v = target / terms;
                    const int nudge = static_cast<int>(rng() % 5) - 2;
                    // Moves v by up to two representable doubles, towards zero for a negative
                    // nudge and upwards for a positive one; zero leaves it alone.
                    for (int k = 0; k < std::abs(nudge); ++k) v = std::nextafter(v, nudge < 0 ? 0.0 : INFINITY);
                    b.d2[i][j] = v;
                    // d3 takes either the nudged share or the whole target without nudge, and dx
                    // lies one double above v, so the three distances do not all meet a threshold
                    // together.
                    b.d3[i][j] = rng() % 2 ? v : target;
                    b.dx[i][j] = std::nextafter(v, INFINITY);
                }
            }
            SCOPED_TRACE("seed " + std::to_string(seed));
            compare_dendis(b, hws);
            // The same values as local ratios: global means on the tenths.
            compare_global(b, hws, b.d2);
            compare_global(b, hws, b.d3);
        }
    }
}

// Many equal block means (flat ground gives 1.0 everywhere) and exact tenths among them.
TEST(FastKernels, GlobalRatioTiesAndTenths) {
    for (uint32_t seed = 4000; seed < 4006; ++seed) {
        Basin b = make_basin(seed, Shape{40, 44, 10.0, false, true, false, 12});
        std::mt19937 rng(seed);
        RealRaster dtab5;
        dtab5.make(b.C, b.L);
        const double values[5] = {1.0, 1.1, 2.3, 25.5, 0.30000000000000004};
        for (int i = 0; i < b.L; ++i) {
            for (int j = 0; j < b.C; ++j) {
                // Odd seeds give every network pixel 1.0, so the means tie. Even seeds mix values
                // around tenths: 2.3 truncates to 22, while the last value, one double above 0.3,
                // gives 3 where 0.3 itself gives 2.
                if (b.tab[i][j] == b.grey) dtab5[i][j] = seed % 2 ? 1.0 : values[rng() % 5];
            }
        }
        SCOPED_TRACE("seed " + std::to_string(seed));
        for (const int hws : {1, 3, 6}) compare_global(b, hws, dtab5);
    }
}

// Values the fixed-point sums cannot hold (negative, infinite) take the sparse exact path.
TEST(FastKernels, UnusualValuesFallBackToExactSums) {
    Basin b = make_basin(5000, Shape{30, 30, 10.0, false, false, false, 8});
    // Planted after make_basin, which would otherwise overwrite them with computed distances. With
    // hws 2 the window centred on 12,12 spans 10 to 14 and holds all three cells.
    b.d2[10][10] = -3.0;
    b.d3[12][12] = INFINITY;
    b.dx[14][14] = 1e300;
    compare_dendis(b, 2);
    compare_dendis(b, 4);
}

TEST(FastKernels, ResultsDoNotDependOnTheThreadCount) {
    const Basin b = make_basin(6000, Shape{300, 90, 30.9, false, false, false, 60});
    const DendisInput in{b.tab, b.grey, b.d2, b.d3, b.dx, b.L, b.C};
    const WindowGeometry g = window_geometry(3, 7 * 30.9 * 0.001);
    Series one(b.L, b.C);
    Series many(b.L, b.C);
    const char* old = std::getenv("TALVEX_THREADS");
    // Copied because a later setenv may invalidate the pointer from getenv; old is afterwards
    // tested only for null.
    const std::string saved = old ? old : "";
    ::setenv("TALVEX_THREADS", "1", 1);
    moving_window_pass(in, g, one.out(false));
    ::setenv("TALVEX_THREADS", "7", 1);
    moving_window_pass(in, g, many.out(false));
    // Restored before the assertions, since a failing ASSERT leaves the test at once and would
    // pass the setting on to later tests. A variable that was unset is removed, not set to an
    // empty text.
    if (old) {
        ::setenv("TALVEX_THREADS", saved.c_str(), 1);
    } else {
        ::unsetenv("TALVEX_THREADS");
    }
    for (int s = 0; s < 4; ++s) {
        for (int i = 0; i < b.L; ++i) {
            ASSERT_EQ(std::memcmp(one.tab[s][i], many.tab[s][i], static_cast<std::size_t>(b.C)), 0) << s << " " << i;
        }
    }
    // Equal results for 1 and 7 threads could still be equally wrong, so the basin is also checked
    // against the literal loops.
    compare_dendis(b, 3);
}

}  // namespace
