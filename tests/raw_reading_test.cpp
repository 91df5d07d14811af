// Raw inputs read in parts by several threads at once (each part its own positional read):
// the lines of the network and the DEM, and the DEM's range, are those of the file read in
// turn whatever the thread count and however a pass cuts its reads; a file cut short fails
// with its name at every thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dem.h"
#include "parallel.h"
#include "raw_raster.h"

#include "support/runs.h"
#include "support/temp_root.h"

using testing_support::run_step;
using testing_support::TempRoot;

namespace {

// Sample k of the file, as plainly as it can be said: little-endian, two's complement.
int64_t plain_sample(const std::string& bytes, std::size_t k, int width) {
    uint64_t u = 0;
    for (int b = width - 1; b >= 0; --b) u = u << 8 | static_cast<unsigned char>(bytes[k * static_cast<std::size_t>(width) + static_cast<std::size_t>(b)]);
    const uint64_t sign = uint64_t{1} << (8 * width - 1);
    return static_cast<int64_t>(u ^ sign) - static_cast<int64_t>(sign);
}

struct Shape {
    int lines, cols, width;  // width 1: a network of bytes
};

// Shapes whose reads make one part or several, rows narrow and wide.
const Shape kShapes[] = {{1, 1, 1}, {5000, 129, 1}, {3000, 300, 1}, {7, 70000, 1}, {1, 1, 2}, {3000, 129, 2},
                         {3000, 129, 4}, {40, 20000, 4}, {5, 70000, 4}, {2, 3, 4}};

TEST(RawReading, LinesReadInPartsByManyThreadsAreTheFileInOrder) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    TempRoot root;
    for (const Shape& s : kShapes) {
        const std::size_t samples = static_cast<std::size_t>(s.lines) * static_cast<std::size_t>(s.cols);
        std::string bytes(samples * static_cast<std::size_t>(s.width), '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        root.write("f.raw", bytes);
        for (const int threads : {1, 2, 7, 15}) {
            SCOPED_TRACE(std::to_string(s.lines) + " x " + std::to_string(s.cols) + " x " + std::to_string(s.width) +
                         ", " + std::to_string(threads) + " threads");
            const parallel::Threads t(threads);
            bool same = true;
            int64_t lo = 0;
            int64_t hi = 0;
            DemRange range;
            const auto r = run_step("", [&] {
                platform::Stream f;
                ASSERT_TRUE(f.open_read(testing_support::images(), "c:\\images\\f.raw", "rb"));
                // Reads of random numbers of lines, twice over (a later pass starts again).
                for (int pass = 0; pass < 2; ++pass) {
                    std::vector<unsigned char> got8;
                    std::vector<double> got;
                    RawByteLines net(f, s.lines, s.cols);
                    RawDemLines dem(f, s.lines, s.cols, s.width == 1 ? 2 : s.width, 10.0);
                    int first = 0;
                    while (first < s.lines) {
                        const int n = std::min(s.lines - first, 1 + static_cast<int>(rng() % static_cast<uint32_t>(s.lines)));
                        const std::size_t o = static_cast<std::size_t>(first) * static_cast<std::size_t>(s.cols);
                        const std::size_t m = static_cast<std::size_t>(n) * static_cast<std::size_t>(s.cols);
                        if (s.width == 1) {
                            got8.resize(m);
                            net.read(n, got8.data());
                            for (std::size_t k = 0; k < m; ++k) same = same && got8[k] == static_cast<unsigned char>(bytes[o + k]);
                        } else {
                            got.resize(m);
                            dem.read(n, got.data());
                            for (std::size_t k = 0; k < m; ++k) {
                                same = same && got[k] == static_cast<double>(plain_sample(bytes, o + k, s.width)) / 10.0;
                            }
                        }
                        first += n;
                    }
                }
                if (s.width != 1) range = dem_range(f, s.lines, s.cols, s.width);
            });
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(same);
            if (s.width != 1) {
                lo = hi = plain_sample(bytes, 0, s.width);
                for (std::size_t k = 0; k < samples; ++k) {
                    lo = std::min(lo, plain_sample(bytes, k, s.width));
                    hi = std::max(hi, plain_sample(bytes, k, s.width));
                }
                EXPECT_EQ(range.min, lo);
                EXPECT_EQ(range.max, hi);
            }
        }
    }
}

// A file shorter than its lines: the read that reaches past its end fails, naming the file,
// whichever part (and thread) meets the end.
TEST(RawReading, AFileCutShortFailsWithItsNameAtEveryThreadCount) {
    TempRoot root;
    const int lines = 3000;
    const int cols = 129;
    root.write("f.raw", std::string(static_cast<std::size_t>(lines) * cols * 4 - 1000, '\x01'));
    for (const int threads : {1, 2, 7, 15}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const parallel::Threads t(threads);
        for (const int width : {1, 4}) {
            const auto r = run_step("", [&] {
                platform::Stream f;
                ASSERT_TRUE(f.open_read(testing_support::images(), "c:\\images\\f.raw", "rb"));
                if (width == 1) {
                    // Bytes: the file holds 4 bytes a pixel, so read past 4 times as many lines.
                    std::vector<unsigned char> out(static_cast<std::size_t>(lines) * cols * 4);
                    RawByteLines net(f, lines * 4, cols);
                    net.read(lines * 4, out.data());
                } else {
                    std::vector<double> out(static_cast<std::size_t>(lines) * cols);
                    RawDemLines dem(f, lines, cols, 4, 1.0);
                    dem.read(lines, out.data());
                }
            });
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find("Cannot read the file c:\\images\\f.raw"), std::string::npos) << r.out;
            const auto scan = run_step("", [&] {
                platform::Stream f;
                ASSERT_TRUE(f.open_read(testing_support::images(), "c:\\images\\f.raw", "rb"));
                dem_range(f, lines, cols, 4);
            });
            EXPECT_EQ(scan.status, 1);
            EXPECT_NE(scan.out.find("Cannot read the file c:\\images\\f.raw"), std::string::npos) << scan.out;
        }
    }
}

}  // namespace
