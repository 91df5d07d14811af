// The distance model: half links, diagonals, relief, border pixels, the exaggeration
// question and the overall result in the info file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "distance.h"
#include "failure.h"
#include "literal.h"
#include "parallel.h"
#include "distance2.h"
#include "raster_lines.h"

#include "support/runs.h"
#include "support/temp_root.h"

using namespace talvex::treatments;

using testing_support::TempRoot;

namespace {

// One network pixel of a test image: i is its line, j its column and z its ground elevation.
struct Pixel {
    int i, j;
    double z;
};

// The three lengths held for each pixel: d2 is planimetric, d3 follows the relief, and dx follows
// the exaggerated relief.
struct Distances {
    RealRaster d2, d3, dx;
};

// A nb_lig x nb_col image whose network (grey 255) is `pixels`; elsewhere the ground is at 0.
Distances distances_of(int nb_lig, int nb_col, const std::vector<Pixel>& pixels, double pixel_size, double exag) {
    ByteRaster net;
    RealRaster z;
    Distances d;
    // make takes the columns first, whereas indexing and network_distances take the line first.
    // Swapping the two goes unnoticed on square images and shows only on others, such as the 5 x 6
    // case.
    net.make(nb_col, nb_lig);
    z.make(nb_col, nb_lig);
    d.d2.make(nb_col, nb_lig);
    d.d3.make(nb_col, nb_lig);
    d.dx.make(nb_col, nb_lig);
    for (const Pixel& p : pixels) {
        // Only listed pixels are written; the others keep the zeros they have after make, which is
        // neither the network's grey nor raised ground.
        net[p.i][p.j] = 255;
        z[p.i][p.j] = p.z;
    }
    network_distances(net, 255, z, nb_lig, nb_col, pixel_size, exag, d.d2, d.d3, d.dx);
    return d;
}

// The lengths expected at one pixel, in the order planimetric, with relief, with exaggerated
// relief.
struct Expect {
    int i, j;
    double d2, d3, dx;
};

struct DistanceCase {
    const char* name;
    int nb_lig, nb_col;
    std::vector<Pixel> pixels;
    double pixel_size, exag;
    std::vector<Expect> expect;
};

}  // namespace

TEST(NetworkDistances, HalfLinksDiagonalsReliefAndBorders) {
    const double half_diag = 10 * (std::sqrt(2.0) * 0.5);
    // A link gives each end half its length, and the exaggeration is added on top of the real
    // relief. In the diagonal case half the link is the root of 50 and half the relief is 2, so d3
    // is the root of 50 + 4. With exag 1 the half relief becomes 2 + 2 = 4, and dx is the root of
    // 50 + 16. In the last case half of 8 is 4 and half of 6 is 3, so d3 is 5, and exag 0.5 turns
    // the 3 into 4.5.
    const std::vector<DistanceCase> cases = {
        {"isolated pixel", 5, 5, {{2, 2, 7.0}}, 10, 1, {{2, 2, 0, 0, 0}}},
        {"flat horizontal pair", 5, 5, {{2, 1, 3.0}, {2, 2, 3.0}}, 10, 1, {{2, 1, 5, 5, 5}, {2, 2, 5, 5, 5}}},
        {"diagonal pair, 4 m relief, exag 1", 5, 5, {{1, 1, 100.0}, {2, 2, 104.0}}, 10, 1,
         {{1, 1, half_diag, std::sqrt(54.0), std::sqrt(66.0)}, {2, 2, half_diag, std::sqrt(54.0), std::sqrt(66.0)}}},
        {"link to line 0 counts only its interior half", 5, 5, {{0, 2, 0.0}, {1, 2, 0.0}}, 10, 1,
         {{0, 2, 0, 0, 0}, {1, 2, 5, 5, 5}}},
        {"network along the last column carries nothing", 5, 5, {{0, 4, 0}, {1, 4, 1}, {2, 4, 2}, {3, 4, 3}, {4, 4, 4}},
         10, 1, {{0, 4, 0, 0, 0}, {1, 4, 0, 0, 0}, {2, 4, 0, 0, 0}, {3, 4, 0, 0, 0}, {4, 4, 0, 0, 0}}},
        {"centre with a straight and a diagonal neighbour", 5, 5, {{2, 2, 0}, {2, 3, 0}, {1, 1, 0}}, 10, 3,
         {{2, 2, half_diag + 5, half_diag + 5, half_diag + 5}, {1, 1, half_diag, half_diag, half_diag}, {2, 3, 5, 5, 5}}},
        {"relief on a straight link, exag 0.5", 5, 6, {{2, 2, 10.0}, {2, 3, 16.0}}, 8, 0.5,
         {{2, 2, 4, 5, std::sqrt(4.5 * 4.5 + 16.0)}, {2, 3, 4, 5, std::sqrt(4.5 * 4.5 + 16.0)}}},
    };
    for (const DistanceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Distances d = distances_of(c.nb_lig, c.nb_col, c.pixels, c.pixel_size, c.exag);
        for (const Expect& e : c.expect) {
            SCOPED_TRACE("pixel (" + std::to_string(e.i) + ", " + std::to_string(e.j) + ")");
            EXPECT_DOUBLE_EQ(d.d2[e.i][e.j], e.d2);
            EXPECT_DOUBLE_EQ(d.d3[e.i][e.j], e.d3);
            EXPECT_DOUBLE_EQ(d.dx[e.i][e.j], e.dx);
        }
        // Pixels off the network carry nothing.
        for (int i = 0; i < c.nb_lig; ++i) {
            for (int j = 0; j < c.nb_col; ++j) {
                // Looks the pixel up in the case's own list, so network pixels without an
                // expectation are left out of the zero check too.
                bool on = false;
                for (const Pixel& p : c.pixels) on = on || (p.i == i && p.j == j);
                if (!on) {
                    // Lengths are not negative, so one zero sum shows that all three are zero.
                    EXPECT_EQ(d.d2[i][j] + d.d3[i][j] + d.dx[i][j], 0.0) << i << "," << j;
                }
            }
        }
    }
    // Ties the symbolic value to a plain number, since the expectations above are built from
    // half_diag itself.
    EXPECT_NEAR(half_diag, 7.0710678, 1e-7);
}

// The low byte of 511 is 255, the tone of every pixel here. If the grey were narrowed to a byte
// before the comparison, the four interior pixels would link up and the sum would no longer be
// zero.
TEST(NetworkDistances, GreyOutsideTheByteRangeMatchesNothing) {
    ByteRaster net;
    RealRaster z, d2, d3, dx;
    net.make(4, 4);
    z.make(4, 4);
    d2.make(4, 4);
    d3.make(4, 4);
    dx.make(4, 4);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) net[i][j] = 255;
    }
    network_distances(net, 511, z, 4, 4, 10, 1, d2, d3, dx);
    EXPECT_EQ(raster_sum(d2, 4, 4), 0.0);
}

namespace {

// What one run of distance2 leaves behind: the console and status, the info file's text, and the
// exaggeration factor stored in the state.
struct Distance2Run {
    testing_support::RunResult run;
    std::string info;
    double exag;
};

// distance2 on a 5 x 5 state whose network is `pixels`, with `answers` for its question.
Distance2Run distance2_on(const TempRoot& root, int treat_type, const std::vector<Pixel>& pixels, const std::string& answers) {
    State s;
    s.in.nb_lig = 5;
    s.in.nb_col = 5;
    s.in.dpix_size = 10;
    s.p.val_red = 255;
    s.p.treat_type = treat_type == 0 ? Treatment::river_length : Treatment::dissection_density;
    ByteRaster tab;
    RealRaster z;
    tab.make(5, 5);
    z.make(5, 5);
    for (const Pixel& p : pixels) {
        tab[p.i][p.j] = 255;
        z[p.i][p.j] = p.z;
    }
    s.in.network = std::make_unique<RasterLines<unsigned char>>(tab, 5, 5);
    s.in.dem = std::make_unique<RasterLines<double>>(z, 5, 5);
    s.info.finfo.create(testing_support::images(), "c:\\images\\i.txt", "w");
    Distance2Run r;
    r.run = testing_support::run_step(answers, [&](platform::Console& c, const platform::FileNames&) {
        distance2(s.p, s.in, s.info, s.distances, c);
    });
    s.info.finfo.close();
    r.info = root.read("i.txt");
    r.exag = s.p.exag;
    return r;
}

}  // namespace

// Two flat neighbours each carry half of the 10 m link, 5 + 5 = 10 in both totals, so the relief
// adds nothing and the ratio is zero.
TEST(Distance2, InfoFileReportsBothTotalsAndTheRatio) {
    TempRoot root;
    const auto r = distance2_on(root, 1, {{2, 1, 0}, {2, 2, 0}}, "1\n");
    EXPECT_EQ(r.info,
              "\n\n\tOverall result\n\t\tbidimensional distance = 10.000000 meters "
              "\n\t\tthree-dimensional distance = 10.000000 meters \n\t\tRatio 2D/3D = 0.000000 ");
}

// A lone pixel has no link, so the planimetric total that the ratio divides by is zero; the report
// must then show 0 and not the result of 0/0. Treatment 0 asks no question, hence the empty
// answers.
TEST(Distance2, NoPlanimetricLengthGivesRatioZero) {
    TempRoot root;
    const auto r = distance2_on(root, 0, {{2, 2, 5}}, "");
    EXPECT_NE(r.info.find("bidimensional distance = 0.000000 meters "), std::string::npos) << r.info;
    EXPECT_NE(r.info.find("\n\t\tRatio 2D/3D = 0.000000 "), std::string::npos) << r.info;
}

TEST(Distance2, RatioOverTheWholeNetwork) {
    TempRoot root;
    // One vertical link with 10 m of relief: each end carries sqrt(5² + 5²).
    const auto r = distance2_on(root, 1, {{1, 2, 0}, {2, 2, 10}}, "1\n");
    // Half the link is 5 and half the relief is 5, so each end carries the root of 50 and the
    // total is about 14.142.
    const double d3 = 2 * std::sqrt(50.0);
    char want[128];
    // The reported figure is the percentage by which the length with relief exceeds the
    // planimetric one: (14.142 - 10) / 10 * 100, about 41.42.
    std::snprintf(want, sizeof want, "\n\t\tRatio 2D/3D = %lf ", (d3 - 10.0) / 10.0 * 100);
    EXPECT_NE(r.info.find(want), std::string::npos) << r.info;
}

// Treatment 0 is not asked and gets 0.0001, and an answer of 0 is replaced by the same value. A
// negative factor is kept as typed, and text that is not a number brings the question again, which
// is why q appears twice in the last case.
TEST(Distance2, ExaggerationQuestionAndItsDefault) {
    struct Case {
        int treat_type;
        std::string answers;
        std::string console;
        double exag;
    };
    const std::string q = "\n\tVertical exaggeration factor (decimal value)? ";
    const std::vector<Case> cases = {
        {0, "", "\n", 0.0001},
        {1, "0\n", q + "\n", 0.0001},
        {1, "2.5\n", q + "\n", 2.5},
        {1, "-3\n", q + "\n", -3.0},
        {1, "abc\n1e0\n", q + q + "\n", 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("treat_type " + std::to_string(c.treat_type) + ", answers '" + c.answers + "'");
        TempRoot root;
        const auto r = distance2_on(root, c.treat_type, {{2, 2, 0}}, c.answers);
        EXPECT_EQ(r.run.status, 0);
        EXPECT_EQ(r.run.out, c.console);
        EXPECT_EQ(r.exag, c.exag);
    }
}

// The model over bands of any size, whose buffers are reused band after band, against the
// plain loops of the model over the whole image: every length bit for bit, and the totals.
TEST(DistancePass, BandsOfAnySizeGiveThePlainModel) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(seed);
        // Sizes start at 1, so some images have no interior at all and must give zero lengths
        // everywhere.
        const int L = 1 + static_cast<int>(rng() % 40);
        const int C = 1 + static_cast<int>(rng() % 40);
        // Tones and grey are both drawn from 0 to 2, so about a third of the pixels are network
        // and links are frequent.
        const int grey = static_cast<int>(rng() % 3);
        ByteRaster net;
        RealRaster z;
        net.make(C, L);
        z.make(C, L);
        for (int i = 0; i < L; ++i) {
            for (int j = 0; j < C; ++j) {
                net[i][j] = static_cast<unsigned char>(rng() % 3);
                z[i][j] = static_cast<double>(rng() % 1000) * 0.37;
            }
        }
        const double pixel = 12.5;
        const double exag = 1.7;
        // The plain loops.
        std::vector<double> p2(static_cast<std::size_t>(L) * C, 0.0), p3 = p2, px = p2;
        // The loops leave out the outer lines and columns: a border pixel gets no length itself,
        // but it still counts as a neighbour of an interior one.
        for (int i = 1; i < L - 1; ++i) {
            for (int j = 1; j < C - 1; ++j) {
                if (net[i][j] != grey) continue;
                double h = 0.0, v = 0.0, v3 = 0.0;
                for (const Neighbour& n : kNeighbours) {
                    if (net[i + n.di][j + n.dj] != grey) continue;
                    // The lengths are compared bit for bit below, so the grouping of these
                    // products matters; a mathematically equal form may round differently.
                    const double dist1 = n.diagonal ? pixel * (std::sqrt(2.0) * 0.5) : pixel * 0.5;
                    const double alt2 = std::fabs(z[i + n.di][j + n.dj] - z[i][j]);
                    const double a = alt2 * 0.5;
                    // The exaggerated half relief is a times (1 + exag): with a = 2 and exag 1.7
                    // it is 3.4 + 2 = 5.4.
                    const double a3 = a * exag + a;
                    h += dist1;
                    // A level link takes dist1 as it stands, without going through the square
                    // root.
                    v += alt2 == 0.0 ? dist1 : std::sqrt(a * a + dist1 * dist1);
                    v3 += alt2 == 0.0 ? dist1 : std::sqrt(a3 * a3 + dist1 * dist1);
                }
                const std::size_t k = static_cast<std::size_t>(i) * C + j;
                p2[k] = h;
                p3[k] = v;
                px[k] = v3;
            }
        }
        // The sums run line by line from the first pixel. Floating-point addition depends on the
        // order, and the totals must agree to the last bit.
        double zen = 0.0, d3d = 0.0;
        for (std::size_t k = 0; k < p2.size(); ++k) {
            zen += p2[k];
            d3d += p3[k];
        }
        // Images have at most 40 lines, so a band of 64 holds the whole image, while 1 puts a seam
        // after every line.
        for (const int band : {1, 2, 3, 7, 64, 0}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", bands of " + std::to_string(band) + " lines");
            // A reader moves forward through the lines as it is read, so each band size needs
            // fresh ones.
            RasterLines<unsigned char> nl(net, L, C);
            RasterLines<double> zl(z, L, C);
            DistanceTotals totals;
            int next = 0;
            distance_pass(nl, zl, DistanceParams{L, grey, pixel, exag}, [&](const DistanceBand& b) {
                // Bands must follow one another without gap or overlap; together with the check
                // against L after the pass, this proves that every line was delivered once. A
                // failed ASSERT leaves only the callback, so later bands are still handed over.
                ASSERT_EQ(b.first, next);
                next = b.end();
                totals.add(b);
                for (int i = b.first; i < b.end(); ++i) {
                    for (int j = 0; j < C; ++j) {
                        const std::size_t k = static_cast<std::size_t>(i) * C + j;
                        // The line accessors take the line number in the whole image, not the
                        // offset within the band.
                        ASSERT_EQ(b.on_line(i)[j], net[i][j] == grey ? 1 : 0);
                        // Comparing the bytes is stricter than ==, which would accept 0.0 for
                        // -0.0.
                        ASSERT_EQ(std::memcmp(&b.d2_line(i)[j], &p2[k], sizeof(double)), 0) << i << "," << j;
                        ASSERT_EQ(std::memcmp(&b.d3_line(i)[j], &p3[k], sizeof(double)), 0) << i << "," << j;
                        ASSERT_EQ(std::memcmp(&b.dexag_line(i)[j], &px[k], sizeof(double)), 0) << i << "," << j;
                    }
                }
            }, band);
            EXPECT_EQ(next, L);
            EXPECT_EQ(std::memcmp(&totals.summary().dist_zen, &zen, sizeof zen), 0);
            EXPECT_EQ(std::memcmp(&totals.summary().dist_3d, &d3d, sizeof d3d), 0);
        }
    }
}

// The tones of the network image and the 2 x 2 blocks of network pixels, gathered band by
// band, against plain loops over the whole image: blocks across the bands' seams count
// once, whatever the band size.
TEST(DistanceTotals, TonesAndWideBlocksMatchPlainLoopsForEveryBandSize) {
    // The seed differs at each run, so the trace below must print it for a failure to be repeated.
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (int round = 0; round < 20; ++round) {
        const int L = 1 + static_cast<int>(rng() % 40);
        const int C = 1 + static_cast<int>(rng() % 40);
        SCOPED_TRACE(testing::Message() << L << " x " << C);
        ByteRaster net;
        RealRaster z;
        ASSERT_TRUE(net.make(C, L));
        ASSERT_TRUE(z.make(C, L));
        // Dense enough for blocks; a few other tones besides the network's 255.
        for (int i = 0; i < L; ++i) {
            // About half the pixels are 255. The others stay between 0 and 4, so they can never be
            // taken for network.
            for (int j = 0; j < C; ++j) net[i][j] = static_cast<unsigned char>(rng() % 2 ? 255 : rng() % 5);
        }
        std::array<int64_t, 256> tones{};
        int64_t blocks = 0;
        for (int i = 0; i < L; ++i) {
            for (int j = 0; j < C; ++j) {
                ++tones[net[i][j]];
                // A block is counted at its lower right pixel, and overlapping blocks all count: a
                // solid 3 x 3 square gives 4. The test looks at the line above, which for a band's
                // first line belongs to the previous band.
                if (i > 0 && j > 0 && net[i - 1][j - 1] == 255 && net[i - 1][j] == 255 && net[i][j - 1] == 255 &&
                    net[i][j] == 255) {
                    ++blocks;
                }
            }
        }
        for (const int band : {1, 2, 3, 7, L}) {
            SCOPED_TRACE(testing::Message() << "bands of " << band << " lines");
            RasterLines<unsigned char> nl(net, L, C);
            RasterLines<double> zl(z, L, C);
            DistanceTotals totals;
            distance_pass(nl, zl, DistanceParams{L, 255, 10.0, 1.0}, [&](const DistanceBand& b) { totals.add(b); }, band);
            EXPECT_EQ(totals.summary().tones, tones);
            EXPECT_EQ(totals.summary().wide_blocks, blocks);
            // The network count covers border pixels too, although they carry no length.
            EXPECT_EQ(totals.summary().network, tones[255]);
        }
    }
}

// The next band's lines are read on a thread of their own while a band is worked on: a
// reader that fails there (a read error ends the run; memory may run short) reaches the
// caller once the band in hand is done, never as an abort.
TEST(DistancePass, AFailedReadAheadReachesTheCaller) {
    const int L = 40;
    const int C = 6;
    ByteRaster net;
    RealRaster z;
    net.make(C, L);
    z.make(C, L);
    struct Failing : RasterLines<unsigned char> {
        Failing(const ByteRaster& r, int l, int c, int at, bool memory) : RasterLines(r, l, c), at_(at), memory_(memory) {}
        void read(int n, unsigned char* out) override {
            if (done_ + n > at_) {
                if (memory_) throw std::bad_alloc();
                platform::fail("Cannot read the file c:\\images\\net.raw");
            }
            done_ += n;
            RasterLines::read(n, out);
        }
        int at_;
        bool memory_;
        int done_ = 0;
    };
    struct Case {
        int threads;  // 4 and more: the next band is read on a thread of its own
        bool memory;
    };
    for (const Case& c : {Case{1, false}, Case{1, true}, Case{4, false}, Case{4, true}}) {
        const int threads = c.threads;
        const bool memory = c.memory;
        SCOPED_TRACE(std::string(memory ? "short of memory" : "read error") + ", " + std::to_string(threads) + " threads");
        const parallel::Threads run_threads(threads);
        Failing nl(net, L, C, 25, memory);
        RasterLines<double> zl(z, L, C);
        int bands = 0;
        bool bad_alloc = false;
        const auto r = testing_support::run_step("", [&] {
            try {
                distance_pass(nl, zl, DistanceParams{L, 255, 10.0, 1.0}, [&](const DistanceBand&) { ++bands; }, 4);
            } catch (const std::bad_alloc&) {
                bad_alloc = true;
            }
        });
        EXPECT_EQ(bad_alloc, memory);
        EXPECT_EQ(r.status, memory ? 0 : 1);
        if (!memory) {
            EXPECT_NE(r.out.find("Cannot read the file c:\\images\\net.raw"), std::string::npos) << r.out;
        }
        EXPECT_GE(bands, 5);  // the bands read before the failure were worked on
        EXPECT_LT(bands, 10);
    }
}

// An elevation that is not a number spoils the lengths of the network pixels around it: the
// summary names that cell itself, the first such in line order, whatever the bands and the
// threads; one off the network, or under an isolated network pixel, is never read.
TEST(DistanceTotals, TheFirstElevationThatIsNotANumberIsNamedAtItsOwnCell) {
    const int L = 12;
    const int C = 9;
    const double nan = std::nan("");
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> nans;
        int line, col;  // −1: none named
    };
    // The network: line 5 from column 1 to 7, column 4 from line 0 to 11, an isolated pixel
    // at (9, 1).
    const std::vector<Case> cases = {
        {"on the network", {{5, 6}}, 5, 6},
        {"two, the first in line order named", {{8, 4}, {5, 2}}, 5, 2},
        {"a border cell, read as a neighbour", {{0, 4}}, 0, 4},
        {"off the network", {{2, 2}, {10, 7}}, -1, -1},
        {"under an isolated pixel", {{9, 1}}, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteRaster net;
        RealRaster z;
        ASSERT_TRUE(net.make(C, L));
        ASSERT_TRUE(z.make(C, L));
        for (int i = 0; i < L; ++i) {
            for (int j = 0; j < C; ++j) {
                net[i][j] = (i == 5 && j >= 1 && j <= 7) || j == 4 || (i == 9 && j == 1) ? 255 : 0;
                z[i][j] = 100.0 + i + 0.5 * j;
            }
        }
        for (const auto& p : c.nans) z[p.first][p.second] = nan;
        for (const int threads : {1, 3}) {
            const parallel::Threads run_threads(threads);
            for (const int band : {1, 2, 5, L}) {
                SCOPED_TRACE(testing::Message() << band << " lines a band, " << threads << " threads");
                RasterLines<unsigned char> nl(net, L, C);
                RasterLines<double> zl(z, L, C);
                DistanceTotals totals;
                distance_pass(nl, zl, DistanceParams{L, 255, 10.0, 1.0}, [&](const DistanceBand& b) { totals.add(b); },
                              band);
                EXPECT_EQ(totals.summary().nan_line, c.line);
                EXPECT_EQ(totals.summary().nan_col, c.col);
            }
        }
    }
}

namespace {

// Two summaries alike to the bit: the sums of lengths compared as bytes.
void expect_same_summary(const DistanceSummary& a, const DistanceSummary& b) {
    EXPECT_EQ(std::memcmp(&a.dist_zen, &b.dist_zen, sizeof(double)), 0) << a.dist_zen << " " << b.dist_zen;
    EXPECT_EQ(std::memcmp(&a.dist_3d, &b.dist_3d, sizeof(double)), 0) << a.dist_3d << " " << b.dist_3d;
    EXPECT_EQ(std::memcmp(&a.dist_exag, &b.dist_exag, sizeof(double)), 0) << a.dist_exag << " " << b.dist_exag;
    EXPECT_EQ(a.finite, b.finite);
    EXPECT_EQ(a.bad_line, b.bad_line);
    EXPECT_EQ(a.bad_col, b.bad_col);
    EXPECT_EQ(a.bad_kind, b.bad_kind);
    EXPECT_EQ(a.nan_line, b.nan_line);
    EXPECT_EQ(a.nan_col, b.nan_col);
    EXPECT_EQ(std::memcmp(&a.stats.max, &b.stats.max, sizeof(double)), 0);
    EXPECT_EQ(a.stats.min_lsb, b.stats.min_lsb);
    EXPECT_EQ(a.stats.ok, b.stats.ok);
    EXPECT_EQ(a.network, b.network);
    EXPECT_EQ(a.tones, b.tones);
    EXPECT_EQ(a.wide_blocks, b.wide_blocks);
    EXPECT_EQ(std::memcmp(&a.max_ratio, &b.max_ratio, sizeof(double)), 0) << a.max_ratio << " " << b.max_ratio;
}

}  // namespace

// The totals the model gathers on its own threads, part by part as it computes each band,
// against those added band by band afterwards: the same summary to the bit (sums in
// doubles included), on random basins with rough relief, a few elevations that are not a
// number or infinite, both corner rules, whatever the bands and the threads.
TEST(DistanceTotals, GatheredByTheModelEqualTheTotalsOfItsBands) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (int round = 0; round < 16; ++round) {
        // Narrow basins are one part a band; wide ones (the model cuts bands of 2^15 pixels)
        // several, and the parts' seams fall inside the bands.
        const bool wide = round >= 8;
        const int L = 1 + static_cast<int>(rng() % (wide ? 30 : 60));
        const int C = wide ? 3000 + static_cast<int>(rng() % 2000) : 1 + static_cast<int>(rng() % 50);
        const bool spoilt = round % 4 == 3;
        const CornerLinks rule = round % 2 ? CornerLinks::drop : CornerLinks::keep;
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << L << " x " << C);
        ByteRaster net;
        RealRaster z;
        ASSERT_TRUE(net.make(C, L));
        ASSERT_TRUE(z.make(C, L));
        std::uniform_real_distribution<double> height(-50.0, 3000.0);
        for (int i = 0; i < L; ++i) {
            for (int j = 0; j < C; ++j) {
                net[i][j] = static_cast<unsigned char>(rng() % 3 ? 255 : rng() % 4);
                z[i][j] = height(rng);
                if (spoilt && rng() % 97 == 0) z[i][j] = rng() % 2 ? std::nan("") : HUGE_VAL;
            }
        }
        const DistanceParams p{L, 255, 0.5 + static_cast<double>(rng() % 40), 0.0001 + static_cast<double>(rng() % 3), rule};
        DistanceSummary alone;
        {
            const parallel::Threads one(1);
            RasterLines<unsigned char> nl(net, L, C);
            RasterLines<double> zl(z, L, C);
            DistanceTotals totals;
            distance_pass(nl, zl, p, [&](const DistanceBand& b) { totals.add(b); }, L);
            alone = totals.summary();
        }
        for (const int threads : {1, 2, 7}) {
            const parallel::Threads run_threads(threads);
            for (const int band : {1, 2, 5, 0}) {
                SCOPED_TRACE(testing::Message() << threads << " threads, bands of " << band << " lines");
                RasterLines<unsigned char> nl(net, L, C);
                RasterLines<double> zl(z, L, C);
                DistanceTotals gathered;
                int handed = 0;
                distance_pass(nl, zl, p, [&](const DistanceBand& b) { handed += b.n; }, band, &gathered);
                EXPECT_EQ(handed, L);
                expect_same_summary(gathered.summary(), alone);
            }
        }
    }
}

// The network pixels each band lists when asked (DistanceParams::list_network) are those of
// its lines, columns in order, with the lengths of its dense lines to the bit, whatever the
// threads and band sizes, the parts' seams inside the bands included (wide basins); a band
// not asked lists nothing. Lines are checked against the band's own dense lines, which the
// listing leaves as they were.
TEST(DistancePass, ListedNetworkPixelsAreThoseOfTheBandsLines) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (int round = 0; round < 8; ++round) {
        const bool wide = round >= 4;
        const int L = 1 + static_cast<int>(rng() % (wide ? 30 : 60));
        const int C = wide ? 3000 + static_cast<int>(rng() % 2000) : 1 + static_cast<int>(rng() % 50);
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << L << " x " << C);
        ByteRaster net;
        RealRaster z;
        ASSERT_TRUE(net.make(C, L));
        ASSERT_TRUE(z.make(C, L));
        const unsigned density = 1 + rng() % 20;  // one pixel in `density` off the network, or more
        for (int i = 0; i < L; ++i) {
            for (int j = 0; j < C; ++j) {
                net[i][j] = rng() % density == 0 ? 0 : 255;
                if (round % 2 == 1 && rng() % 5 != 0) net[i][j] = 0;  // sparse: runs off the network
                z[i][j] = static_cast<double>(rng() % 3000) * 0.1;
            }
        }
        for (const int threads : {1, 2, 7}) {
            const parallel::Threads run_threads(threads);
            for (const int band : {1, 3, 0}) {
                for (const bool listed : {true, false}) {
                    SCOPED_TRACE(testing::Message() << threads << " threads, bands of " << band << " lines"
                                                    << (listed ? "" : ", not listed"));
                    DistanceParams p{L, 255, 10.0, 0.0001};
                    p.list_network = listed;
                    RasterLines<unsigned char> nl(net, L, C);
                    RasterLines<double> zl(z, L, C);
                    int handed = 0;
                    distance_pass(nl, zl, p, [&](const DistanceBand& b) {
                        handed += b.n;
                        ASSERT_EQ(b.listed(), listed);
                        if (!listed) return;
                        for (int i = b.first; i < b.end(); ++i) {
                            std::vector<int32_t> col;
                            std::vector<double> d2, d3;
                            for (int j = 0; j < C; ++j) {
                                if (b.on_line(i)[j] == 0) continue;
                                col.push_back(j);
                                d2.push_back(b.d2_line(i)[j]);
                                d3.push_back(b.d3_line(i)[j]);
                            }
                            const DistanceBand::NetworkLine l = b.network_line(i);
                            ASSERT_EQ(l.n, col.size()) << "line " << i;
                            if (col.empty()) continue;
                            EXPECT_TRUE(std::equal(col.begin(), col.end(), l.col)) << "line " << i;
                            EXPECT_EQ(std::memcmp(d2.data(), l.d2, d2.size() * sizeof(double)), 0) << "line " << i;
                            EXPECT_EQ(std::memcmp(d3.data(), l.d3, d3.size() * sizeof(double)), 0) << "line " << i;
                        }
                    }, band);
                    EXPECT_EQ(handed, L);
                }
            }
        }
    }
}

// The bands handed on while the next band is made and the one after it read (from 2 threads
// on, with the reading on a thread of its own from 4): each band the same to the bit as on
// one thread, in line order; a failure of the consumer while the next band is being made
// reaches the caller as the consumer's, whatever the threads.
TEST(DistancePass, BandsMadeAheadAreTheBandsMadeInTurn) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    const int L = 57;
    const int C = 3100;
    ByteRaster net;
    RealRaster z;
    ASSERT_TRUE(net.make(C, L));
    ASSERT_TRUE(z.make(C, L));
    std::uniform_real_distribution<double> height(0.0, 900.0);
    for (int i = 0; i < L; ++i) {
        for (int j = 0; j < C; ++j) {
            net[i][j] = static_cast<unsigned char>(rng() % 3 ? 255 : 0);
            z[i][j] = height(rng);
        }
    }
    const DistanceParams p{L, 255, 2.0, 1.5};
    // Every band's lengths, one after the other, and the totals.
    auto run = [&](int threads, int band, std::vector<double>& lengths) {
        const parallel::Threads run_threads(threads);
        RasterLines<unsigned char> nl(net, L, C);
        RasterLines<double> zl(z, L, C);
        DistanceTotals totals;
        int next = 0;
        distance_pass(nl, zl, p, [&](const DistanceBand& b) {
            EXPECT_EQ(b.first, next);
            next = b.end();
            for (int i = b.first; i < b.end(); ++i) {
                lengths.insert(lengths.end(), b.d2_line(i), b.d2_line(i) + C);
                lengths.insert(lengths.end(), b.d3_line(i), b.d3_line(i) + C);
                lengths.insert(lengths.end(), b.dexag_line(i), b.dexag_line(i) + C);
            }
        }, band, &totals);
        EXPECT_EQ(next, L);
        return totals.summary();
    };
    std::vector<double> alone;
    const DistanceSummary one = run(1, 0, alone);
    for (const int threads : {1, 2, 4, 7}) {
        for (const int band : {1, 3, 8, 0}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, bands of " << band << " lines");
            std::vector<double> lengths;
            const DistanceSummary s = run(threads, band, lengths);
            ASSERT_EQ(lengths.size(), alone.size());
            EXPECT_EQ(std::memcmp(lengths.data(), alone.data(), alone.size() * sizeof(double)), 0);
            expect_same_summary(s, one);
            const parallel::Threads run_threads(threads);
            RasterLines<unsigned char> nl(net, L, C);
            RasterLines<double> zl(z, L, C);
            int handed = 0;
            const auto r = testing_support::run_step("", [&] {
                distance_pass(nl, zl, p, [&](const DistanceBand&) {
                    if (++handed == 3) platform::fail("Cannot write the file c:\\images\\out.raw");
                }, band == 0 ? 8 : band);
            });
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find("Cannot write the file c:\\images\\out.raw"), std::string::npos) << r.out;
            EXPECT_EQ(handed, 3);
        }
    }
}
