// River-length statistics: local and global ratios, their windows, the histogram, the
// undefined ratios, and the files of each output type.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "literal.h"
#include "river_kernels.h"

#include "support/answers.h"
#include "support/basins.h"
#include "support/runs.h"
#include "support/temp_root.h"

using testing_support::Answers;
using testing_support::Output;
using testing_support::TempRoot;
using testing_support::Unit;

namespace {

// One set of input and output rasters for calling the kernels directly. The constructor takes
// lines then columns, but make takes columns then lines, so swapping them would only show in a
// test whose raster is not square. Tests fill in just the pixels they need and count on the rest
// reading as zero.
struct Rasters {
    int L, C;
    ByteRaster tab;
    RealRaster d2, d3, dtab5, dtab6;
    Rasters(int lines, int cols) : L(lines), C(cols) {
        tab.make(C, L);
        d2.make(C, L);
        d3.make(C, L);
        dtab5.make(C, L);
        dtab6.make(C, L);
    }
};

}  // namespace

// With half-width 1, the windows of (3, 3) and (3, 4) both hold the two network pixels, so 2D sums
// to 100 and 3D to 110. That is 10 percent more, and the local ratio adds 1, giving 11. The added
// 1 keeps a river with no extra length (1.0) apart from a pixel without value (0.0), which is what
// (3, 2), off the network, must stay.
TEST(RiverLengthRatios, TenPercentMoreThreeDGivesEleven) {
    Rasters r(7, 7);
    r.tab[3][3] = r.tab[3][4] = 255;
    r.d2[3][3] = r.d2[3][4] = 50;
    r.d3[3][3] = r.d3[3][4] = 55;
    literal_local_ratio(r.tab, 255, r.d2, r.d3, 7, 7, 1, r.dtab5);
    EXPECT_DOUBLE_EQ(r.dtab5[3][3], 11.0);
    EXPECT_DOUBLE_EQ(r.dtab5[3][4], 11.0);
    EXPECT_EQ(r.dtab5[3][2], 0.0);
}

TEST(RiverLengthRatios, WindowAndBlockOfHws2) {
    // Every pixel is a network pixel with its own lengths; pixel (10, 10) must see rows and
    // columns 8-12 for its local ratio and 8-11 for its global one.
    std::mt19937 rng(99);
    Rasters r(21, 21);
    for (int i = 0; i < 21; ++i) {
        for (int j = 0; j < 21; ++j) {
            r.tab[i][j] = 7;
            r.d2[i][j] = 1 + rng() % 50;
            // The 3D length is never below the 2D one, and the 2D length is at least 1, so every
            // window has a nonzero divisor.
            r.d3[i][j] = r.d2[i][j] + rng() % 20;
        }
    }
    literal_local_ratio(r.tab, 7, r.d2, r.d3, 21, 21, 2, r.dtab5);
    double zen = 0, d3 = 0;
    for (int k = 8; k <= 12; ++k) {
        for (int l = 8; l <= 12; ++l) {
            zen += r.d2[k][l];
            d3 += r.d3[k][l];
        }
    }
    // Exact equality, not a tolerance: the lengths are whole numbers, so their sums carry no
    // rounding, and the formula must be evaluated in the same order as in the kernel.
    EXPECT_EQ(r.dtab5[10][10], (d3 - zen) / zen * 100 + 1.0);
    literal_global_ratio(r.tab, 7, r.dtab5, 21, 21, 2, r.dtab6);
    double sum = 0;
    // The global block is not centred: it runs from i - 2 to i + 1, so half-width 2 gives 4 x 4 =
    // 16 pixels, against 5 x 5 for the local window.
    for (int k = 8; k <= 11; ++k) {
        for (int l = 8; l <= 11; ++l) sum += r.dtab5[k][l];
    }
    EXPECT_EQ(r.dtab6[10][10], sum / 16);
    // The outer frame has no value of either kind.
    EXPECT_EQ(r.dtab5[1][10], 0.0);
    // Column 19 is the first of the right frame, since inner columns run from 2 to 21 - 2 - 1 =
    // 18.
    EXPECT_EQ(r.dtab6[10][19], 0.0);
}

TEST(RiverLengthRatios, NoPlanimetricLengthAndOuterFrameOnlyBlocks) {
    Rasters r(10, 10);
    // An isolated inner pixel: no 2D length in its window (no value).
    r.tab[5][5] = 255;
    // Network only in the outer frame for the block of (2, 2): rows and columns 0-3.
    r.tab[1][1] = r.tab[1][0] = 255;
    // This pixel does have lengths, so its zero local ratio comes from lying in the frame and not
    // from a missing divisor.
    r.d2[1][1] = 5;
    r.d3[1][1] = 6;
    literal_local_ratio(r.tab, 255, r.d2, r.d3, 10, 10, 2, r.dtab5);
    EXPECT_EQ(r.dtab5[5][5], 0.0);
    EXPECT_EQ(r.dtab5[1][1], 0.0);
    literal_global_ratio(r.tab, 255, r.dtab5, 10, 10, 2, r.dtab6);
    EXPECT_EQ(r.dtab6[2][2], 0.0);
    EXPECT_EQ(r.dtab6[6][6], 0.0);  // its block holds only the pixel without value
    EXPECT_EQ(raster_max(r.dtab6, 10, 10), 0.0);
    // A raster without any value has maximum 0, and scaling by that maximum must still give byte
    // 0.
    EXPECT_EQ(river_byte(0.0, 0.0), 0);
}

TEST(RiverLengthRatios, HistogramCountsEveryInnerPixel) {
    Rasters r(5, 6);
    r.dtab6[1][1] = 25.0;
    r.dtab6[1][2] = 25.5;
    r.dtab6[1][3] = 30.0;
    // Bins are tenths of a ratio and the fraction is cut, not rounded: 2.3 is stored slightly
    // below 2.3, so it is expected in bin 22 rather than 23.
    r.dtab6[2][1] = 2.3;
    r.dtab6[0][0] = 99;  // outer frame: not counted
    const Histogram h = global_histogram(r.dtab6, 5, 6, 1);
    EXPECT_EQ(h.count(250), 1);
    EXPECT_EQ(h.count(255), 1);
    EXPECT_EQ(h.count(300), 1);
    EXPECT_EQ(h.count(22), 1);
    EXPECT_EQ(h.count(990), 0);
    // The inner area of 5 x 6 with a frame of 1 is 3 x 4 = 12 pixels; four were set, so the other
    // eight fall in bin 0, which also makes 0 the lowest bin.
    EXPECT_EQ(h.count(0), 3 * 4 - 4);
    EXPECT_EQ(h.highest(0), 300);
    EXPECT_EQ(h.lowest(10000000), 0);
}

namespace {

// A basin of `L` x `C` pixels whose network (grey 255) is `net`, over flat ground or a ramp,
// as raw files or ASCII grids under b/.
void write_channel_basin(const TempRoot& root, int L, int C, const std::vector<std::pair<int, int>>& net, bool ramp,
                 bool ascii_net) {
    testing_support::RawBasin b;
    b.lines = L;
    b.cols = C;
    b.network.assign(static_cast<std::size_t>(L) * C, '\0');
    for (const auto& p : net) b.network[static_cast<std::size_t>(p.first) * C + p.second] = static_cast<char>(255);
    for (int i = 0; i < L; ++i) {
        // The ramp rises by 10 per column and is constant down each column; elevations are
        // appended row by row, matching the network's index.
        for (int j = 0; j < C; ++j) b.elevations.push_back(ramp ? 10 * j : 50);
    }
    for (const auto& [rel, bytes] : testing_support::raw_basin_files("b", b)) {
        // With an ASCII network only the elevation files are kept from the raw set, so the network
        // exists in one format only.
        if (!ascii_net || rel.rfind("b/dem_m2.", 0) == 0) root.write(rel, bytes);
    }
    if (ascii_net) {
        std::string g = "ncols " + std::to_string(C) + "\nnrows " + std::to_string(L) +
                        "\nxllcorner 5\nyllcorner 6\ncellsize 10\nnodata_value -1\n";
        // The cast through unsigned char matters where char is signed: 255 would otherwise be
        // printed as -1, the nodata value declared in the header.
        for (char c : b.network) g += std::to_string(static_cast<unsigned char>(c)) + " ";
        root.write("b/net.asc", g);
    }
}

// River-length statistics of range `hws` into output type `out`; the map corner 7.5, 8.25
// when `corner`.
std::string answers(int out, int hws, bool ascii_net, bool corner = false) {
    Answers a = Answers().folder("b");
    ascii_net ? a.network_ascii("net") : a.network_raw("net");
    a.dem_raw16("dem", Unit::metres).generic("r1").output(static_cast<Output>(out)).grey(255).river_length();
    a.range(hws).confirm();
    if (corner) a.corner(7.5, 8.25);
    return a.text();
}

// A straight river along row 3 that touches both side edges, so its end pixels lie in the outer
// frame.
std::vector<std::pair<int, int>> line3(int C) {
    std::vector<std::pair<int, int>> net;
    for (int j = 0; j < C; ++j) net.push_back({3, j});
    return net;
}

}  // namespace

TEST(RiverLength, FlatTerrain) {
    TempRoot root;
    write_channel_basin(root, 8, 10, line3(10), false, false);
    const auto r = testing_support::run_scripted(answers(0, 1, false));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n\tDrainage Network Treatment\n\n\n\n\tMaximum value = 1.000000 \n\n\tGlobal Treatment\n\n"
                         "\n\n\tMaximum value = 1.000000 "),
              std::string::npos)
        << r.out;
    const std::string img1 = root.read("b/r1_river_length1.raw");
    const std::string img2 = root.read("b/r1_river_length2.raw");
    ASSERT_EQ(img1.size(), 80u);
    ASSERT_EQ(img2.size(), 80u);
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 10; ++j) {
            SCOPED_TRACE("pixel (" + std::to_string(i) + ", " + std::to_string(j) + ")");
            const int v1 = static_cast<unsigned char>(img1[static_cast<std::size_t>(i) * 10 + j]);
            const int v2 = static_cast<unsigned char>(img2[static_cast<std::size_t>(i) * 10 + j]);
            // Off the network is 255, a network pixel without value is 0, and the ratio 1.0, here
            // also the maximum, becomes 254.
            EXPECT_EQ(v1, i != 3 ? 255 : (j == 0 || j == 9) ? 0 : 254);
            const bool inner = i >= 1 && i <= 6 && j >= 1 && j <= 8;
            // With range 1 a block covers rows i - 1 to i, so only rows 3 and 4 see the river. At
            // j = 1 the block holds the valueless end pixel (3, 0) and (3, 1) with 1.0; the result
            // is still 1.0, so pixels without value are left out of the mean. In this image 255
            // marks the frame.
            EXPECT_EQ(v2, !inner ? 255 : (i == 3 || i == 4) ? 254 : 0);
        }
    }
    // The 6 x 8 = 48 inner pixels split into 2 x 8 = 16 with ratio 1.0 and 32 without value.
    // Record numbers are the bin plus one, so bin 10 is record 11.
    EXPECT_EQ(root.read("b/r1_river_length2_histo.xls"), "Record\tRatio 2D/3D\tFrequency\n1\t0.000000\t32\n11\t1.000000\t16\n");
    EXPECT_EQ(root.read("b/r1_river_length1.txt"), "8\n10\n1\n0\n255\n10\n");
    const std::string info = root.read("b/r1_info.txt");
    EXPECT_NE(info.find("\n\n\tImages created :\n\t\tc:\\images\\b\\r1_river_length1.raw\n\t\tc:\\images\\b\\r1_river_length2.raw"
                        "\n\tHistogram : c:\\images\\b\\r1_river_length2_histo.xls\n\n\tDrainage Network Treatment"
                        "\n\t\tSD max = 1.000000 \n\n\tGlobal Treatment\n\t\tSD_max = 1.000000 "),
              std::string::npos)
        << info;
}

TEST(RiverLength, NetworkWithoutPlanimetricLength) {
    TempRoot root;
    // No two network pixels touch, so none gets a 2D length even though the ground slopes; (0, 0)
    // is in the frame as well. Both maxima are then 0, and the run must still succeed and write
    // its files.
    write_channel_basin(root, 7, 7, {{2, 2}, {4, 5}, {0, 0}}, true, false);
    const auto r = testing_support::run_scripted(answers(0, 1, false));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n\n\tMaximum value = 0.000000 \n\n\tGlobal Treatment\n\n\n\n\tMaximum value = 0.000000 "),
              std::string::npos);
    const std::string img1 = root.read("b/r1_river_length1.raw");
    EXPECT_EQ(static_cast<unsigned char>(img1[2 * 7 + 2]), 0);
    EXPECT_EQ(static_cast<unsigned char>(img1[0]), 0);
    EXPECT_EQ(static_cast<unsigned char>(img1[1]), 255);
    const std::string img2 = root.read("b/r1_river_length2.raw");
    EXPECT_EQ(static_cast<unsigned char>(img2[1 * 7 + 1]), 0);
    EXPECT_EQ(static_cast<unsigned char>(img2[0]), 255);
    // All 5 x 5 inner pixels land in the zero bin.
    EXPECT_EQ(root.read("b/r1_river_length2_histo.xls"), "Record\tRatio 2D/3D\tFrequency\n1\t0.000000\t25\n");
    EXPECT_NE(root.read("b/r1_info.txt").find("\n\t\tRatio 2D/3D = 0.000000 "), std::string::npos);
}

TEST(RiverLength, FilesAndCoordinateQuestionsPerOutputType) {
    struct Case {
        int out;
        bool ascii_net;
        std::vector<std::string> files;
        int coordinate_questions;
    };
    // File names are listed in the order root.files() has to return them, since the comparison
    // below is order-sensitive. Coordinates are asked for only when a grid is written from a raw
    // network; an ASCII network brings its own corner.
    const std::vector<Case> cases = {
        {0, false, {"r1_river_length1.raw", "r1_river_length1.txt", "r1_river_length2.raw", "r1_river_length2.txt",
                    "r1_river_length2_histo.xls"}, 0},
        {1, false, {"r1_river_length1.bmp", "r1_river_length2.bmp", "r1_river_length2_histo.xls"}, 0},
        {2, false, {"r1_river_length1.asc", "r1_river_length2.asc", "r1_river_length2_histo.xls"}, 1},
        {2, true, {"r1_river_length1.asc", "r1_river_length2.asc", "r1_river_length2_histo.xls"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("out " + std::to_string(c.out) + (c.ascii_net ? ", ASCII network" : ", raw network"));
        TempRoot root;
        write_channel_basin(root, 8, 9, line3(9), true, c.ascii_net);
        const auto r = testing_support::run_scripted(answers(c.out, 1, c.ascii_net, c.coordinate_questions != 0));
        ASSERT_EQ(r.status, 0) << r.out;
        std::vector<std::string> made;
        for (const std::string& f : root.files()) {
            // The info report is dropped from the comparison, and substr(2) strips the leading
            // "b/".
            if (f.rfind("b/r1_", 0) == 0 && f != "b/r1_info.txt") made.push_back(f.substr(2));
        }
        EXPECT_EQ(made, c.files);
        std::size_t n = 0;
        // Stepping one past each match is what lets the search move on; without it the same prompt
        // would be found forever.
        for (std::size_t at = 0; (at = r.out.find("\n\tUTM coordinates required \n\t\tX_min ? \t\tY_min ? ", at)) != std::string::npos; ++at) ++n;
        EXPECT_EQ(n, static_cast<std::size_t>(c.coordinate_questions));
        if (c.out == 2) {
            const std::string g = root.read("b/r1_river_length1.asc");
            // A match at position 0 requires the header to open the file, with the corner taken
            // from the network grid (5, 6) or from the typed answers (7.5, 8.25).
            EXPECT_EQ(g.find(c.ascii_net ? "ncols 9\nnrows 8\nxllcorner 5.000000\nyllcorner 6.000000\n"
                                         : "ncols 9\nnrows 8\nxllcorner 7.500000\nyllcorner 8.250000\n"),
                      0u)
                << g;
        }
    }
}
