// The corner rule of the distance model: with corner links dropped, a diagonal link that
// closes a three-pixel corner is no link, and both of its ends lose their half. Small
// networks checkable by hand (a corner, a bend, a staircase, a 2 x 2 block, junctions, a
// straight diagonal line), and random networks against two models written here: a count of
// the links pair by pair, and plain loops over the neighbours with the rule, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "distance.h"
#include "raster_lines.h"

namespace {

constexpr double kPixel = 10.0;
const double kSide = kPixel * 0.5;
const double kDiag = kPixel * (std::sqrt(2.0) * 0.5);

// A network of L x C pixels (1 for a network pixel), line 0 first.
struct Net {
    int L = 0;
    int C = 0;
    std::vector<unsigned char> on;
    bool at(int i, int j) const { return i >= 0 && j >= 0 && i < L && j < C && on[static_cast<std::size_t>(i) * C + j] != 0; }
};

Net net_of(int L, int C, const std::vector<std::pair<int, int>>& pixels) {
    Net n{L, C, std::vector<unsigned char>(static_cast<std::size_t>(L) * C, 0)};
    for (const auto& p : pixels) n.on[static_cast<std::size_t>(p.first) * C + p.second] = 1;
    return n;
}

struct Lengths {
    std::vector<double> d2, d3, dx;
};

// One pass of the model over the network `n` and the elevations `z` (empty: flat), in bands
// of `band` lines (0: the pass chooses).
void pass(const Net& n, const std::vector<double>& z, CornerLinks rule, double exag, int band,
          const std::function<void(const DistanceBand&)>& consume) {
    ByteRaster net;
    RealRaster zr;
    net.make(n.C, n.L);
    zr.make(n.C, n.L);
    for (int i = 0; i < n.L; ++i) {
        for (int j = 0; j < n.C; ++j) {
            net[i][j] = n.at(i, j) ? 255 : 0;
            zr[i][j] = z.empty() ? 0.0 : z[static_cast<std::size_t>(i) * n.C + j];
        }
    }
    RasterLines<unsigned char> nl(net, n.L, n.C);
    RasterLines<double> zl(zr, n.L, n.C);
    distance_pass(nl, zl, DistanceParams{n.L, 255, kPixel, exag, rule}, consume, band);
}

// The model's lengths over bands of `band` lines (0: the pass chooses).
Lengths model(const Net& n, const std::vector<double>& z, CornerLinks rule, double exag = 1.0, int band = 0) {
    Lengths out;
    const std::size_t size = static_cast<std::size_t>(n.L) * n.C;
    out.d2.assign(size, -1.0);
    out.d3 = out.dx = out.d2;
    pass(n, z, rule, exag, band, [&](const DistanceBand& b) {
        for (int i = b.first; i < b.end(); ++i) {
            for (int j = 0; j < n.C; ++j) {
                const std::size_t k = static_cast<std::size_t>(i) * n.C + j;
                out.d2[k] = b.d2_line(i)[j];
                out.d3[k] = b.d3_line(i)[j];
                out.dx[k] = b.dexag_line(i)[j];
            }
        }
    });
    return out;
}

// The links, counted pair by pair: for every two touching network pixels, once, whether the
// rule keeps their link; each end away from the image's edge counts it. Gives, per pixel,
// its side links and its diagonal links.
struct LinkCount {
    std::vector<int> sides, diagonals;
};

LinkCount count_links(const Net& n, bool drop) {
    LinkCount c;
    c.sides.assign(n.on.size(), 0);
    c.diagonals.assign(n.on.size(), 0);
    auto interior = [&](int i, int j) { return i > 0 && j > 0 && i < n.L - 1 && j < n.C - 1; };
    auto credit = [&](int i, int j, bool diagonal) {
        if (!interior(i, j)) return;
        ++(diagonal ? c.diagonals : c.sides)[static_cast<std::size_t>(i) * n.C + j];
    };
    // Each unordered pair once: the neighbour to the east, south-east, south or south-west.
    const int step[4][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}};
    for (int i = 0; i < n.L; ++i) {
        for (int j = 0; j < n.C; ++j) {
            if (!n.at(i, j)) continue;
            for (const auto& s : step) {
                const int k = i + s[0];
                const int l = j + s[1];
                if (!n.at(k, l)) continue;
                const bool diagonal = s[0] != 0 && s[1] != 0;
                // The two pixels that touch both ends by a side: (i, l) and (k, j).
                if (diagonal && drop && (n.at(i, l) || n.at(k, j))) continue;
                credit(i, j, diagonal);
                credit(k, l, diagonal);
            }
        }
    }
    return c;
}

// The model as plain loops over the neighbours in their order, with the rule, as the
// classic loops are with every link: lengths equal to the last bit.
Lengths plain(const Net& n, const std::vector<double>& z, bool drop, double exag) {
    Lengths out;
    out.d2.assign(n.on.size(), 0.0);
    out.d3 = out.dx = out.d2;
    const int di[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    const int dj[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    for (int i = 1; i < n.L - 1; ++i) {
        for (int j = 1; j < n.C - 1; ++j) {
            if (!n.at(i, j)) continue;
            const double z0 = z[static_cast<std::size_t>(i) * n.C + j];
            double h = 0.0, v = 0.0, v3 = 0.0;
            for (int q = 0; q < 8; ++q) {
                const int k = i + di[q];
                const int l = j + dj[q];
                if (!n.at(k, l)) continue;
                const bool diagonal = di[q] != 0 && dj[q] != 0;
                if (drop && diagonal && (n.at(k, j) || n.at(i, l))) continue;
                const double dist1 = diagonal ? kPixel * (std::sqrt(2.0) * 0.5) : kPixel * 0.5;
                const double alt2 = std::fabs(z[static_cast<std::size_t>(k) * n.C + l] - z0);
                const double a = alt2 * 0.5;
                const double a3 = a * exag + a;
                h += dist1;
                v += alt2 == 0.0 ? dist1 : std::sqrt(a * a + dist1 * dist1);
                v3 += alt2 == 0.0 ? dist1 : std::sqrt(a3 * a3 + dist1 * dist1);
            }
            const std::size_t at = static_cast<std::size_t>(i) * n.C + j;
            out.d2[at] = h;
            out.d3[at] = v;
            out.dx[at] = v3;
        }
    }
    return out;
}

// Sum of a length raster in line order.
double total(const std::vector<double>& d) {
    double s = 0.0;
    for (const double x : d) s += x;
    return s;
}

struct Case {
    const char* name;
    int L, C;
    std::vector<std::pair<int, int>> pixels;
    double keep_total;  // the network's 2D length with every link, worked out by hand
    double drop_total;  // and without the corners' diagonals
};

}  // namespace

// Each case's total length worked out by hand, and every pixel's length against the link
// count, for both rules.
TEST(CornerLinks, SmallNetworksAgainstTheirLinks) {
    const double s = kPixel;                      // a side link, both halves
    const double d = kPixel * std::sqrt(2.0);     // a diagonal link
    const std::vector<Case> cases = {
        // .##    the corner's diagonal is the only link dropped
        // ..#
        {"corner of three pixels", 5, 5, {{1, 2}, {1, 3}, {2, 3}}, 2 * s + d, 2 * s},
        // ###.   a channel turning south: one diagonal across the bend
        // ..#.
        // ..#.
        {"bend", 6, 6, {{1, 1}, {1, 2}, {1, 3}, {2, 3}, {3, 3}, {4, 3}}, 5 * s + d, 5 * s},
        // ##..   a staircase of side steps: every diagonal closes a corner
        // .##.
        // ..##
        {"staircase", 6, 7, {{1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 3}, {3, 4}}, 5 * s + 4 * d, 5 * s},
        // ##     a 2 x 2 block keeps its four sides, loses both diagonals
        // ##
        {"2 x 2 block", 4, 4, {{1, 1}, {1, 2}, {2, 1}, {2, 2}}, 4 * s + 2 * d, 4 * s},
        // ..#..  a tributary from the north meets a channel: two diagonals at the junction
        // #####
        {"T junction", 5, 7, {{1, 3}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}}, 5 * s + 2 * d, 5 * s},
        // #....  a tributary arriving diagonally: its last diagonal to the main channel
        // .#...  closes a corner with the pixel below it, and goes
        // ####.
        {"Y junction", 5, 6, {{1, 1}, {2, 2}, {3, 1}, {3, 2}, {3, 3}, {3, 4}}, 3 * s + 3 * d + s, 3 * s + d + s},
        // #...   a straight diagonal line: no corner, nothing dropped
        // .#..
        // ..#.
        {"straight diagonal line", 6, 6, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}, 3 * d, 3 * d},
        // #.#    diagonals that meet without a side between them: kept
        // .#.
        {"diagonal fork", 5, 5, {{1, 1}, {1, 3}, {2, 2}, {3, 2}}, 2 * d + s, 2 * d + s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Net n = net_of(c.L, c.C, c.pixels);
        for (const bool drop : {false, true}) {
            SCOPED_TRACE(drop ? "drop" : "keep");
            const Lengths got = model(n, {}, drop ? CornerLinks::drop : CornerLinks::keep);
            const LinkCount links = count_links(n, drop);
            for (int i = 0; i < n.L; ++i) {
                for (int j = 0; j < n.C; ++j) {
                    const std::size_t k = static_cast<std::size_t>(i) * n.C + j;
                    const double want = links.sides[k] * kSide + links.diagonals[k] * kDiag;
                    EXPECT_NEAR(got.d2[k], want, 1e-12) << "pixel (" << i << ", " << j << ")";
                    EXPECT_EQ(got.d2[k], got.d3[k]);  // flat ground
                    EXPECT_EQ(got.d2[k], got.dx[k]);
                }
            }
            EXPECT_NEAR(total(got.d2), drop ? c.drop_total : c.keep_total, 1e-9);
        }
    }
}

// Random networks of every density, with relief, over bands of every size: the rule
// against the plain loops to the last bit and against the link count; the classic rule is
// the default and stays the classic model; dropping never lengthens a pixel.
TEST(CornerLinks, RandomNetworksAgainstPlainLoopsAndTheLinkCount) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (int round = 0; round < 30; ++round) {
        const int L = 1 + static_cast<int>(rng() % 30);
        const int C = 1 + static_cast<int>(rng() % 30);
        const unsigned density = 1 + rng() % 9;  // in tenths
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << L << " x " << C << ", density " << density);
        Net n{L, C, std::vector<unsigned char>(static_cast<std::size_t>(L) * C, 0)};
        std::vector<double> z(n.on.size());
        for (std::size_t k = 0; k < n.on.size(); ++k) {
            n.on[k] = rng() % 10 < density ? 1 : 0;
            z[k] = static_cast<double>(rng() % 500) * 0.25;
        }
        const double exag = 0.5 + static_cast<double>(rng() % 4);
        const Lengths want = plain(n, z, true, exag);
        const Lengths keep = model(n, z, CornerLinks::keep, exag);
        const Lengths classic = plain(n, z, false, exag);
        const LinkCount links = count_links(n, true);
        for (const int band : {1, 2, 3, 7, 0}) {
            SCOPED_TRACE(testing::Message() << "bands of " << band << " lines");
            const Lengths got = model(n, z, CornerLinks::drop, exag, band);
            for (std::size_t k = 0; k < n.on.size(); ++k) {
                const int i = static_cast<int>(k) / C;
                const int j = static_cast<int>(k) % C;
                ASSERT_EQ(std::memcmp(&got.d2[k], &want.d2[k], sizeof(double)), 0) << i << "," << j;
                ASSERT_EQ(std::memcmp(&got.d3[k], &want.d3[k], sizeof(double)), 0) << i << "," << j;
                ASSERT_EQ(std::memcmp(&got.dx[k], &want.dx[k], sizeof(double)), 0) << i << "," << j;
                ASSERT_NEAR(got.d2[k], links.sides[k] * kSide + links.diagonals[k] * kDiag, 1e-9) << i << "," << j;
                ASSERT_LE(got.d2[k], keep.d2[k]) << i << "," << j;
                ASSERT_LE(got.d3[k], keep.d3[k]) << i << "," << j;
            }
        }
        for (std::size_t k = 0; k < n.on.size(); ++k) {
            ASSERT_EQ(std::memcmp(&keep.d2[k], &classic.d2[k], sizeof(double)), 0);
            ASSERT_EQ(std::memcmp(&keep.d3[k], &classic.d3[k], sizeof(double)), 0);
            ASSERT_EQ(std::memcmp(&keep.dx[k], &classic.dx[k], sizeof(double)), 0);
        }
        EXPECT_EQ(DistanceParams{}.corners, CornerLinks::keep);
    }
}

// A network without a three-pixel corner (diagonal steps only, and side steps that never
// meet a diagonal) gives the same lengths under both rules, to the last bit.
TEST(CornerLinks, NetworksWithoutCornersAreUnchanged) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (int round = 0; round < 20; ++round) {
        const int L = 3 + static_cast<int>(rng() % 30);
        const int C = 3 + static_cast<int>(rng() % 30);
        Net n{L, C, std::vector<unsigned char>(static_cast<std::size_t>(L) * C, 0)};
        std::vector<double> z(n.on.size());
        for (double& v : z) v = static_cast<double>(rng() % 100);
        // Random pixels, each kept only when no 2 x 2 square around it would then hold three
        // network pixels or more (which is what a corner is).
        for (int tries = 0; tries < L * C; ++tries) {
            const int i = static_cast<int>(rng() % L);
            const int j = static_cast<int>(rng() % C);
            bool corner = false;
            for (const int di : {-1, 1}) {
                for (const int dj : {-1, 1}) {
                    const int others = int{n.at(i + di, j)} + int{n.at(i, j + dj)} + int{n.at(i + di, j + dj)};
                    corner = corner || others >= 2;
                }
            }
            if (!corner) n.on[static_cast<std::size_t>(i) * C + j] = 1;
        }
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << L << " x " << C);
        const Lengths keep = model(n, z, CornerLinks::keep, 2.0);
        const Lengths drop = model(n, z, CornerLinks::drop, 2.0);
        EXPECT_EQ(std::memcmp(keep.d2.data(), drop.d2.data(), keep.d2.size() * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(keep.d3.data(), drop.d3.data(), keep.d3.size() * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(keep.dx.data(), drop.dx.data(), keep.dx.size() * sizeof(double)), 0);
    }
}

// The first elevation that is not a number is the first that entered a length: across a
// dropped diagonal it enters none. The corner (1,1), (0,1), (0,2) on the first line, which
// is no centre: (0,2) is NaN, and so is (1,1). Kept, (1,1) links to (0,2), whose NaN comes
// first; dropped, the link (1,1)-(0,2) closes the corner, (0,1)-(0,2) is a link between
// two pixels of the first line that carry nothing, and (1,1) is named.
TEST(CornerLinks, ANotANumberElevationIsNamedWhereItEntersALength) {
    const Net n = net_of(4, 5, {{0, 1}, {0, 2}, {1, 1}, {2, 1}});
    std::vector<double> z(n.on.size(), 5.0);
    const double nan = std::nan("");
    z[2] = nan;           // (0, 2)
    z[1 * 5 + 1] = nan;   // (1, 1)
    struct Case {
        CornerLinks rule;
        int line, col;
    };
    for (const Case& c : {Case{CornerLinks::keep, 0, 2}, Case{CornerLinks::drop, 1, 1}}) {
        SCOPED_TRACE(c.rule == CornerLinks::keep ? "keep" : "drop");
        DistanceTotals t;
        pass(n, z, c.rule, 1.0, 0, [&](const DistanceBand& b) { t.add(b); });
        EXPECT_EQ(t.summary().nan_line, c.line);
        EXPECT_EQ(t.summary().nan_col, c.col);
    }
}
