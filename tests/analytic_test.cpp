// Analytic checks: whole runs of the program on tiny generated basins whose answers are
// known by hand. A straight channel of n pixels carries (n - 1) x dx in plan, a diagonal
// one (n - 1) x sqrt(2) x dx; on a plane whose slope along the channel is s, the 3D length
// is sqrt(1 + s^2) times the 2D one, and the river-length ratio images say the same as the
// info file's totals. The README's dissection-density example and its quadrant tiling
// formula are checked the same way.
//
// Every basin is a raw network (net.raw + net.txt) and a 16-bit DEM in decimetres
// (dem_m2.raw + dem_m2.txt, the README's descriptor lines). Channels keep away from the
// first and last line and column, which carry no length. Exact cases are compared to the
// last printed digit; a tolerance is given only where the value is irrational.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/answers.h"
#include "support/basins.h"
#include "support/numbers.h"
#include "support/repo_files.h"
#include "support/runs.h"
#include "support/temp_root.h"

using testing_support::Answers;
using testing_support::grid_cells;
using testing_support::Output;
using testing_support::read_file;
using testing_support::TempRoot;
using testing_support::top_dir;
using testing_support::Unit;

namespace {

// A basin in folder "a": network bytes (255 on the channel) and elevations in decimetres,
// line 0 at the top.
struct Basin {
    int lines, cols, dx;
    std::vector<unsigned char> net;
    std::vector<std::int16_t> dem_dm;

    Basin(int l, int c, int pixel) : lines(l), cols(c), dx(pixel), net(l * c, 0), dem_dm(l * c, 0) {}

    // n channel pixels from (i, j), each one step (di, dj) from the last.
    void channel(int i, int j, int di, int dj, int n) {
        for (int k = 0; k < n; ++k) net[(i + k * di) * cols + j + k * dj] = 255;
    }
    // A plane rising `rise_dm` decimetres from each column to the next.
    void plane(int rise_dm) {
        for (int i = 0; i < lines; ++i) {
            for (int j = 0; j < cols; ++j) dem_dm[i * cols + j] = static_cast<std::int16_t>(rise_dm * j);
        }
    }

    void write(const TempRoot& root) const {
        testing_support::RawBasin b;
        b.lines = lines;
        b.cols = cols;
        b.network.assign(net.begin(), net.end());
        b.elevations.assign(dem_dm.begin(), dem_dm.end());
        b.net_pixel = b.dem_pixel = std::to_string(dx);
        b.dem_min = *std::min_element(dem_dm.begin(), dem_dm.end());
        b.dem_max = *std::max_element(dem_dm.begin(), dem_dm.end());
        testing_support::write_raw_basin(root, "a", b);
    }
};

// The answers up to the output type: folder a, raw network net, raw 16-bit DEM dem in
// decimetres, generic name run (the texts one answer a line); then the grey tone 255.
Answers answers(Output out) {
    return Answers()
        .folder("a")
        .network_raw("net")
        .dem_raw16("dem", Unit::decimetres)
        .generic("run")
        .output(out)
        .grey(255);
}

// The number printed after `label` in the info file (NaN when the label is absent).
double info_number(const std::string& info, const std::string& label) {
    const auto at = info.find(label);
    return at == std::string::npos ? std::nan("") : std::strtod(info.c_str() + at + label.size(), nullptr);
}

struct LengthCase {
    const char* name;
    int lines, cols, dx;
    int i, j, di, dj, n;  // the channel
    int rise_dm;          // the plane: decimetres from one column to the next
    double tolerance;     // 0 where every length is exact
};

// Link length in plan, and the slope along the channel, of a case.
double link_2d(const LengthCase& c) { return c.dx * (c.di != 0 && c.dj != 0 ? std::sqrt(2.0) : 1.0); }
double slope(const LengthCase& c) { return c.dj == 0 ? 0.0 : c.rise_dm * 0.1 / link_2d(c); }

const std::vector<LengthCase> kLengths = {
    {"two pixels side by side", 5, 6, 10, 2, 2, 0, 1, 2, 0, 0},
    {"straight channel of 12 pixels, 25 m", 5, 16, 25, 2, 2, 0, 1, 12, 0, 0},
    {"vertical channel of 7 pixels, 30 m", 11, 5, 30, 2, 2, 1, 0, 7, 0, 0},
    {"diagonal channel of 6 pixels", 10, 10, 10, 2, 2, 1, 1, 6, 0, 1e-6},
    {"anti-diagonal channel of 4 pixels, 30 m", 8, 9, 30, 2, 6, 1, -1, 4, 0, 1e-6},
    // 7.5 m per 10 m: every half link is 5 m in plan and 6.25 m over the relief.
    {"straight channel up a plane of slope 0.75", 5, 12, 10, 2, 2, 0, 1, 8, 75, 0},
    {"straight channel up a plane of slope 0.1", 5, 12, 10, 2, 2, 0, 1, 8, 10, 1e-6},
    {"vertical channel across a plane of slope 0.75 (level)", 11, 6, 10, 2, 3, 1, 0, 7, 75, 0},
    {"diagonal channel up a plane of slope 0.75 across the columns", 10, 10, 10, 2, 2, 1, 1, 6, 75, 1e-6},
};

// River-length statistics (treatment 0, range 1, raw output) of each case: the info file's
// totals and ratio, and the two ratio images against them (byte b of image k stands for
// b / 254 x its maximum).
TEST(Analytic, ChannelLengthsAndTheirRatioOverAPlane) {
    for (const auto& c : kLengths) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        Basin b(c.lines, c.cols, c.dx);
        b.channel(c.i, c.j, c.di, c.dj, c.n);
        b.plane(c.rise_dm);
        b.write(root);
        const auto r =
            testing_support::run_binary(answers(Output::raw).river_length().range(1).confirm().lines(), root.path());
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string info = root.read("a/run_info.txt");

        const double d2 = (c.n - 1) * link_2d(c);
        const double d3 = d2 * std::sqrt(1 + slope(c) * slope(c));
        const double excess = (std::sqrt(1 + slope(c) * slope(c)) - 1) * 100;  // percent
        EXPECT_NEAR(info_number(info, "bidimensional distance = "), d2, c.tolerance) << info;
        EXPECT_NEAR(info_number(info, "three-dimensional distance = "), d3, c.tolerance) << info;
        EXPECT_NEAR(info_number(info, "Ratio 2D/3D = "), excess, c.tolerance) << info;
        // Every window sees the same slope: its local ratio, and the mean of them, is the
        // overall one plus 1.
        const double sd_max = info_number(info, "SD max = ");
        EXPECT_NEAR(sd_max, excess + 1, c.tolerance) << info;
        EXPECT_NEAR(info_number(info, "SD_max = "), excess + 1, c.tolerance) << info;

        const std::string local = root.read("a/run_river_length1.raw");
        const std::string global = root.read("a/run_river_length2.raw");
        ASSERT_EQ(local.size(), static_cast<std::size_t>(c.lines * c.cols));
        ASSERT_EQ(global.size(), local.size());
        // Exact ratios give the maximum's byte 254 on every channel pixel; irrational ones
        // may sit one rounding below the maximum, and so one byte below it.
        const int lowest = c.tolerance == 0 ? 254 : 253;
        int channel_bytes = 0;
        for (int p = 0; p < c.lines * c.cols; ++p) {
            const int v = static_cast<unsigned char>(local[p]);
            if (b.net[p] == 255) {
                ++channel_bytes;
                EXPECT_GE(v, lowest) << "pixel " << p;
                EXPECT_LE(v, 254) << "pixel " << p;
                EXPECT_NEAR(v / 254.0 * sd_max, excess + 1, sd_max / 254) << "pixel " << p;
            } else {
                EXPECT_EQ(v, 255) << "pixel " << p;
            }
            const int g = static_cast<unsigned char>(global[p]);
            const bool inner = p / c.cols >= 1 && p / c.cols <= c.lines - 2 && p % c.cols >= 1 && p % c.cols <= c.cols - 2;
            if (!inner) {
                EXPECT_EQ(g, 255) << "pixel " << p;
            } else if (g != 0) {
                EXPECT_GE(g, lowest) << "pixel " << p;
            }
        }
        EXPECT_EQ(channel_bytes, c.n);
        EXPECT_NE(global.find('\xfe'), std::string::npos) << "no global ratio at the maximum";
    }
}

// The README's example: with 10 m pixels a straight channel across an 11-pixel window
// gives 110 m / 0.0121 km2 = 9.0909... km per km2, "about 9.1"; over a plane of slope 0.75
// the 3D series is 1.25 times that. Moving window of range 5 on a 15 x 15 basin whose
// channel crosses it on line 7: pixel (2, 2) carries the window of lines and columns 2-12,
// eleven channel pixels of 10 m each.
TEST(Analytic, ReadmeDissectionDensityExample) {
    const std::string readme = read_file(top_dir() + "/README.md");
    EXPECT_NE(readme.find("a single straight channel across an 11-pixel window gives 110 m / 0.0121 km\u00b2 \u2248 9.1"),
              std::string::npos)
        << "the README's example moved: keep this test with it";
    struct Case {
        int rise_dm;
        double ratio_3d;  // series 3 / series 2
    };
    for (const Case& c : {Case{0, 1.0}, Case{75, 1.25}}) {
        SCOPED_TRACE("rise " + std::to_string(c.rise_dm) + " dm per column");
        TempRoot root;
        Basin b(15, 15, 10);
        b.channel(7, 0, 0, 1, 15);
        b.plane(c.rise_dm);
        b.write(root);
        // ESRI ASCII output (asks the map corner), dissection density by moving window.
        const auto r = testing_support::run_binary(
            answers(Output::ascii).moving_window().range(5).confirm().exaggeration(0).corner(0, 0).lines(),
            root.path());
        ASSERT_EQ(r.status, 0) << r.out;
        const auto s2 = grid_cells(root.read("a/run_talvex2.asc"));
        const auto s3 = grid_cells(root.read("a/run_talvex3.asc"));
        ASSERT_EQ(s2.size(), 225u);
        ASSERT_EQ(s3.size(), 225u);
        const double density = 110.0 / 12.1;
        EXPECT_NEAR(s2[2 * 15 + 2], density, 1e-6);  // 9.090909 as the grid prints it
        EXPECT_EQ(std::round(s2[2 * 15 + 2] * 10) / 10, 9.1);
        EXPECT_NEAR(s3[2 * 15 + 2], density * c.ratio_3d, 1e-6);

        // Byte output keeps tenths, truncated: 90.9 tenths are stored as 90, i.e. 9.0.
        TempRoot bytes;
        b.write(bytes);
        const auto rb = testing_support::run_binary(
            answers(Output::raw).moving_window().normalised(false).range(5).confirm().exaggeration(0).lines(),
            bytes.path());
        ASSERT_EQ(rb.status, 0) << rb.out;
        const std::string t2 = bytes.read("a/run_talvex2.raw");
        ASSERT_EQ(t2.size(), 225u);
        EXPECT_EQ(static_cast<unsigned char>(t2[2 * 15 + 2]), 90);
    }
}

// Quadrants tile the image from the top-left corner in tiles of 2r x 2r pixels:
// floor((lines - 1) / 2r) tile rows and floor((columns - 1) / 2r) tile columns. What lies
// beyond the last whole tile keeps no value: a whole row and column of tiles when the
// size is a multiple of 2r, only the last line and column when it is 2rk + 1.
TEST(Analytic, QuadrantTilesLeaveWhatTheReadmeSays) {
    struct Case {
        int lines, cols, r;
        int empty_lines, empty_cols;  // at the bottom and at the right
    };
    const Case cases[] = {
        {240, 320, 8, 16, 16}, {241, 321, 8, 1, 1}, {101, 100, 5, 1, 10}, {11, 11, 5, 1, 1}, {10, 10, 5, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " x " + std::to_string(c.cols) + ", r " + std::to_string(c.r));
        EXPECT_EQ(c.lines - 2 * c.r * ((c.lines - 1) / (2 * c.r)), c.empty_lines);
        EXPECT_EQ(c.cols - 2 * c.r * ((c.cols - 1) / (2 * c.r)), c.empty_cols);
        TempRoot root;
        Basin(c.lines, c.cols, 10).write(root);
        const auto r = testing_support::run_binary(
            answers(Output::raw).quadrants().normalised(false).range(c.r).confirm().exaggeration(0).lines(),
            root.path());
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string s1 = root.read("a/run_talvex1.raw");
        ASSERT_EQ(s1.size(), static_cast<std::size_t>(c.lines * c.cols));
        // A line (column) keeps no value when every one of its pixels holds 255.
        auto line_empty = [&](int i) { return s1.substr(i * c.cols, c.cols).find_first_not_of('\xff') == std::string::npos; };
        auto col_empty = [&](int j) {
            for (int i = 0; i < c.lines; ++i) {
                if (s1[i * c.cols + j] != '\xff') return false;
            }
            return true;
        };
        int lines = 0, cols = 0;
        while (lines < c.lines && line_empty(c.lines - 1 - lines)) ++lines;
        while (cols < c.cols && col_empty(c.cols - 1 - cols)) ++cols;
        EXPECT_EQ(lines, c.empty_lines);
        EXPECT_EQ(cols, c.empty_cols);
        if (c.empty_lines < c.lines) {
            EXPECT_FALSE(line_empty(0));
            EXPECT_FALSE(col_empty(0));
        }
    }
}

}  // namespace
