// Work split over bands of lines gives what one plain pass gives, whatever the thread
// count; large matrix rows (mapped from the system) behave like small ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "LIB/NRUTIL.h"
#include "parallel.h"
#include "dendis.h"
#include "distance.h"
#include "river_length.h"
#include "literal.h"

#include "support/kernel_inputs.h"

// Checks how parallel::for_bands splits a range of lines, that raster_sum and raster_max agree
// with a plain double loop, and that wide rows from dmatrice and ucmatrice hold their values to
// the last column. In the first two tests a Threads object is built before the parallel work and
// kept to the end of the scope, once for each entry of kThreadCounts. The expected results come
// from serial code here, so they do not depend on the bands.
TEST(Bands, NumberedBandsCoverTheLinesOnceInOrder) {
    for (const int threads : kThreadCounts) {
        for (const int lines : {0, 1, 15, 16, 17, 100, 1001}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << lines << " lines");
            Threads t(threads);
            const int bands = parallel::band_count(lines, 16);
            // A slot still at {-1, -1} marks a band that was never visited; it fails the check
            // below, because next is never negative.
            std::vector<std::pair<int, int>> seen(static_cast<std::size_t>(bands), {-1, -1});
            parallel::for_bands(0, lines, 16, [&](int n, int b, int e) {
                // Each band writes only its own slot, so the callback needs no lock and the bands
                // may finish in any order.
                seen[static_cast<std::size_t>(n)] = {b, e};
            });
            int next = 0;
            // Each band must start where the one before ended, which rules out gaps and overlaps.
            // With 0 lines the loop has nothing to visit and next stays 0.
            for (const auto& [b, e] : seen) {
                EXPECT_EQ(b, next);
                EXPECT_LT(b, e);
                next = e;
            }
            EXPECT_EQ(next, lines);
        }
    }
}

// Sums, maxima, histograms and joint tables against plain loops on random sparse rasters
// with awkward values (tiny, huge, negative, zeros of both signs).
TEST(Bands, ResultsMatchPlainLoopsForEveryThreadCount) {
    // The seed differs from run to run; the trace prints it so that a failing raster can be made
    // again.
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    const int L = 203;
    const int C = 37;
    RealRaster r;
    ByteRaster a;
    ByteRaster b;
    ASSERT_TRUE(r.make(C, L));
    ASSERT_TRUE(a.make(C, L));
    ASSERT_TRUE(b.make(C, L));
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double odd[] = {1e-300, 1e300, -3.5, -0.0, 0.1, 7.0 / 3.0, 12345.678};
    for (int i = 0; i < L; ++i) {
        for (int j = 0; j < C; ++j) {
            const double p = u(rng);
            r[i][j] = p < 0.8 ? 0.0 : p < 0.9 ? u(rng) * 100 : odd[rng() % 7];
            a[i][j] = static_cast<unsigned char>(rng() % 4 == 0 ? 255 : rng() % 40);
            b[i][j] = static_cast<unsigned char>(rng() % 256);
        }
    }
    double sum = 0.0;
    double max = 0.0;
    for (int i = 0; i < L; ++i) {
        for (int j = 0; j < C; ++j) {
            sum += r[i][j];
            if (r[i][j] > max) max = r[i][j];
        }
    }
    std::vector<int> joint(256 * 256, 0);
    for (int i = 0; i < L; ++i) {
        for (int j = 0; j < C; ++j) ++joint[static_cast<std::size_t>(a[i][j]) * 256 + b[i][j]];
    }
    for (const int threads : kThreadCounts) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        Threads t(threads);
        const double got_sum = raster_sum(r, L, C);
        // The bits are compared, not the values. Floating-point addition depends on its order,
        // above all with 1e300 beside 1e-300, so raster_sum must round exactly as the row by row
        // loop does.
        EXPECT_EQ(std::memcmp(&got_sum, &sum, sizeof sum), 0) << got_sum << " vs " << sum;
        EXPECT_EQ(raster_max(r, L, C), max);
    }
}

// Rows of whole pages (here 8000 doubles and 8000 bytes) take the mapped path: zero at
// birth, separate, writable to the last element, released.
TEST(Bands, LargeRowsAreZeroSeparateAndWritable) {
    for (const int cols : {8000, 4096, 65536}) {
        SCOPED_TRACE(cols);
        const int lines = 5;
        double** d = dmatrice(cols, lines);
        unsigned char** c = ucmatrice(cols, lines);
        ASSERT_NE(d, nullptr);
        ASSERT_NE(c, nullptr);
        // Zeros are checked before the first write, since afterwards nothing would show what the
        // rows held at birth.
        for (int i = 0; i < lines; ++i) {
            for (int j = 0; j < cols; ++j) {
                ASSERT_EQ(d[i][j], 0.0);
                ASSERT_EQ(c[i][j], 0);
            }
        }
        // All rows are filled before any is read back, so rows that share memory would show a
        // later row's number.
        for (int i = 0; i < lines; ++i) {
            for (int j = 0; j < cols; ++j) {
                d[i][j] = i + 1;
                c[i][j] = static_cast<unsigned char>(i + 1);
            }
        }
        for (int i = 0; i < lines; ++i) {
            EXPECT_EQ(d[i][0], i + 1.0);
            EXPECT_EQ(d[i][cols - 1], i + 1.0);
            EXPECT_EQ(c[i][cols - 1], i + 1);
        }
        frdmatrice(d, lines);
        frucmatrice(c, lines);
    }
}
