// Short of memory with several threads: a whole run of the real program under an address
// space too small for it ends with the "Not enough memory" message and status 1, never
// with an abort (a thread that could not start, or a band that could not get its memory,
// used to end the program with std::terminate), and never hangs. On the command line GDAL
// took part: its compression threads that could not start left the run waiting forever,
// and its fatal errors aborted without a word.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/answers.h"
#include "support/basins.h"
#include "support/geotiff.h"
#include "support/process.h"
#include "support/temp_root.h"

using testing_support::Answers;
using testing_support::Output;
using testing_support::raw_basin_run;
using testing_support::TempRoot;

namespace {

constexpr int kSide = 1500;

// The network and the elevation of cell (i, j) of the basins below.
bool basin_channel(int i, int j) { return i % 37 == 5 || (i + j) % 53 == 0; }
int basin_elevation(int i, int j) { return 100 + (i * 7 + j * 3) % 900; }

// A basin of `lines` x `cols`: a network of diagonal and straight lines over a 16-bit ramp.
testing_support::RawBasin lattice_basin(int lines, int cols) {
    testing_support::RawBasin b;
    b.lines = lines;
    b.cols = cols;
    b.network.assign(static_cast<std::size_t>(lines) * cols, '\0');
    b.elevations.reserve(b.network.size());
    for (int i = 0; i < lines; ++i) {
        for (int j = 0; j < cols; ++j) {
            if (basin_channel(i, j)) b.network[static_cast<std::size_t>(i) * cols + j] = static_cast<char>(255);
            b.elevations.push_back(basin_elevation(i, j));
        }
    }
    b.dem_min = 100;
    return b;
}

// The dialogue with `answers`, TALVEX_THREADS=8 and at most `mb` megabytes of address space.
testing_support::RunResult run_limited(const std::string& root, const std::string& answers, long mb) {
    return testing_support::run_process({TALVEX_BINARY}, answers, mb, 120, {{"TALVEX_ROOT", root}, {"TALVEX_THREADS", "8"}});
}

}  // namespace

TEST(MemoryLimit, EveryTreatmentEndsWithTheMessageWhenMemoryIsShort) {
    if (testing_support::kSanitized) GTEST_SKIP() << "address-space limits and the sanitizer's shadow memory do not mix";
    TempRoot root;
    testing_support::write_raw_basin(root, "b", lattice_basin(kSide, kSide));
    const std::string treatments[] = {
        raw_basin_run(Output::raw).moving_window().normalised(false).range(25).confirm().exaggeration(1).text(),
        raw_basin_run(Output::raw).quadrants().normalised().range(25).confirm().exaggeration(1).text(),
        raw_basin_run(Output::ascii).river_length().range(25).confirm().corner(0, 0).text(),
    };
    int short_runs = 0;
    for (const std::string& t : treatments) {
        for (const long mb : {24L, 40L, 64L, 96L, 160L, 250L}) {
            SCOPED_TRACE(t + " under " + std::to_string(mb) + " MB");
            const testing_support::RunResult e = run_limited(root.path(), t, mb);
            ASSERT_TRUE(e.status == 0 || e.status == 1) << "status " << e.status << "\n" << e.out;
            if (e.status == 1) {
                ++short_runs;
                EXPECT_NE(e.out.find("Not enough memory"), std::string::npos) << e.out;
            }
        }
    }
    EXPECT_GT(short_runs, 0);  // the limits do reach the program
}

// A range wider than the basin leaves no window anywhere, so no line needs another: the
// river-length passes hold a round of lines. They held every line of the image up to range
// 2^29 (about 1 KB a line: "Not enough memory" here under 150 MB), and one line beyond.
TEST(MemoryLimit, ARangeWiderThanTheBasinHoldsNoMoreThanARoundOfLines) {
    if (testing_support::kSanitized) GTEST_SKIP() << "address-space limits and the sanitizer's shadow memory do not mix";
    TempRoot root;
    testing_support::write_raw_basin(root, "b", lattice_basin(200000, 3));
    // Raw output keeps the answer at its end that no question reads, as it always had.
    for (const std::string& t :
         {raw_basin_run(Output::raw).river_length().range(536870877).confirm().left_over("1").text(),
          raw_basin_run(Output::ascii).river_length().range(1073741823).confirm().corner(0, 0).text()}) {
        SCOPED_TRACE(t);
        const testing_support::RunResult e = run_limited(root.path(), t, 150);
        EXPECT_EQ(e.status, 0) << e.out.substr(e.out.size() > 2000 ? e.out.size() - 2000 : 0);
    }
}

namespace {

// The same basin as GeoTIFFs, for the command line, of `lines` x `cols`.
void write_basin_tifs(const TempRoot& root, int lines, int cols) {
    testing_support::TifSpec net;
    net.lines = lines;
    net.cols = cols;
    testing_support::TifSpec dem = net;
    dem.type = GDT_Int16;
    for (int i = 0; i < lines; ++i) {
        for (int j = 0; j < cols; ++j) {
            net.values.push_back(basin_channel(i, j) ? 255 : 0);
            dem.values.push_back(basin_elevation(i, j));
        }
    }
    testing_support::write_tif(root.file("net.tif"), net);
    testing_support::write_tif(root.file("dem.tif"), dem);
}
void write_basin_tifs(const TempRoot& root, int side) { write_basin_tifs(root, side, side); }

testing_support::RunResult run_cli_limited(const std::vector<std::string>& args, long mb) {
    std::vector<std::string> argv = {TALVEX_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::run_process(argv, "", mb, 60);
}

}  // namespace

TEST(MemoryLimit, CommandLineRunsThroughGdalEndWithTheMessageWhenMemoryIsShort) {
    if (testing_support::kSanitized) GTEST_SKIP() << "address-space limits and the sanitizer's shadow memory do not mix";
    TempRoot root;
    write_basin_tifs(root, kSide);
    // GeoTIFF output: GDAL reads the inputs and compresses the results on its threads. The
    // build before the mend aborted (134, no message), crashed (139) or hung at these limits.
    int short_runs = 0;
    for (const char* threads : {"8", "15"}) {
        for (const long mb : {250L, 400L, 550L, 700L}) {
            SCOPED_TRACE(std::string(threads) + " threads under " + std::to_string(mb) + " MB");
            const testing_support::RunResult e = run_cli_limited(
                {"density", "--network", root.file("net.tif"), "--dem", root.file("dem.tif"), "--range", "5",
                       "--threads", threads, "--quiet", "--output", root.file("o" + std::string(threads) + "_" + std::to_string(mb))},
                mb);
            ASSERT_FALSE(e.timed_out) << "the run hung\n" << e.err;
            ASSERT_TRUE(e.status == 0 || e.status == 1) << "status " << e.status << "\n" << e.err;
            if (e.status == 1) {
                ++short_runs;
                EXPECT_NE(e.err.find("Not enough memory"), std::string::npos) << e.err;
            }
        }
    }
    EXPECT_GT(short_runs, 0);  // the limits do reach the program
}

// GDAL starts its compression threads while the results are written; when none could start
// (here the run's own 1024 threads took the address space first), it waited forever for
// the compression of the first tiles. The run now sizes them to what can start.
TEST(MemoryLimit, CompressionThreadsThatCannotStartDoNotHangTheRun) {
    if (testing_support::kSanitized) GTEST_SKIP() << "address-space limits and the sanitizer's shadow memory do not mix";
    TempRoot root;
    write_basin_tifs(root, 40);
    const testing_support::RunResult e =
        run_cli_limited({"density", "--network", root.file("net.tif"), "--dem", root.file("dem.tif"), "--range",
                               "2", "--threads", "1024", "--quiet", "--output", root.file("o")},
                        8000);
    ASSERT_FALSE(e.timed_out) << "the run hung\n" << e.err;
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_TRUE(root.exists("o_summary.json"));
}

// A wide raster of three lines in GeoTIFF output runs within what its raw run needs, give or
// take GDAL's buffers: its blocks were tiles 256 lines tall, which held 85 times its lines
// (3 x 400,000 needed 550-600 MB of address space against 400 for raw; now below 500).
TEST(MemoryLimit, AWideShortRasterInGeoTiffsNeedsLittleMoreThanRaw) {
    if (testing_support::kSanitized) GTEST_SKIP() << "address-space limits and the sanitizer's shadow memory do not mix";
    TempRoot root;
    write_basin_tifs(root, 3, 400000);
    for (const char* format : {"raw", "gtiff"}) {
        SCOPED_TRACE(format);
        const testing_support::RunResult e =
            run_cli_limited({"density", "--network", root.file("net.tif"), "--dem", root.file("dem.tif"), "--range", "1",
                             "--threads", "2", "--quiet", "--format", format, "--output", root.file(format)},
                            500);
        ASSERT_FALSE(e.timed_out) << e.err;
        EXPECT_EQ(e.status, 0) << e.err;
    }
}
