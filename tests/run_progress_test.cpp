// The progress of a run: every line its passes read of the network is counted, over every
// pass, and reported to the face's callback with the run's total; without a callback the
// lines read as they do uncounted.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "raster_lines.h"
#include "run_progress.h"
#include "select.h"

using namespace talvex::treatments;

TEST(RunProgress, EveryPassCountsTowardTheRunsTotal) {
    ByteRaster net;
    ASSERT_TRUE(net.make(3, 10));
    for (int i = 0; i < 10; ++i) net[i][1] = static_cast<unsigned char>(i);
    RunParameters p;
    p.treat_type = Treatment::river_length;
    RunProgress progress;
    progress.total = 10 * passes_over_inputs(p, false);
    std::vector<std::pair<int64_t, int64_t>> reports;
    progress.report = [&](int64_t done, int64_t total) { reports.emplace_back(done, total); };
    std::unique_ptr<LineSource<unsigned char>> lines =
        counted_lines(std::make_unique<RasterLines<unsigned char>>(net, 10, 3), progress);
    EXPECT_EQ(lines->lines(), 10);
    EXPECT_EQ(lines->cols(), 3);
    std::vector<unsigned char> band(6 * 3);
    for (int pass = 0; pass < passes_over_inputs(p, false); ++pass) {
        lines->restart();
        lines->read(4, band.data());
        EXPECT_EQ(band[1 + 3 * 3], 3);
        lines->read(6, band.data());
    }
    ASSERT_EQ(reports.size(), 6u);
    EXPECT_EQ(reports.front(), std::make_pair(int64_t{4}, int64_t{30}));
    EXPECT_EQ(reports.back(), std::make_pair(int64_t{30}, int64_t{30}));
    EXPECT_EQ(progress.done, 30);
}

TEST(RunProgress, PassesOfEachTreatment) {
    RunParameters p;
    p.treat_type = Treatment::river_length;
    EXPECT_EQ(passes_over_inputs(p, false), 3);  // the distance step, the maxima, the images
    p.treat_type = Treatment::dissection_density;
    for (const Method m : {Method::quadrants, Method::moving_window}) {
        p.window_type = m;
        EXPECT_EQ(passes_over_inputs(p, false), 2);
        EXPECT_EQ(passes_over_inputs(p, true), 1);  // the distance step's totals in the treatment's pass
    }
}

TEST(RunProgress, WithoutACallbackNothingIsReported) {
    ByteRaster net;
    ASSERT_TRUE(net.make(2, 2));
    RunProgress progress;
    std::unique_ptr<LineSource<unsigned char>> lines =
        counted_lines(std::make_unique<RasterLines<unsigned char>>(net, 2, 2), progress);
    std::vector<unsigned char> band(4);
    lines->read(2, band.data());
    EXPECT_EQ(progress.done, 2);
}
