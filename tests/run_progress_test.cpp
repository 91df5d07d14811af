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
    const Inputs in;
    progress.total = 10 * passes_over_inputs(p, in, false);
    std::vector<std::pair<int64_t, int64_t>> reports;
    progress.report = [&](int64_t done, int64_t total) { reports.emplace_back(done, total); };
    std::unique_ptr<LineSource<unsigned char>> lines =
        counted_lines(std::make_unique<RasterLines<unsigned char>>(net, 10, 3), progress);
    EXPECT_EQ(lines->lines(), 10);
    EXPECT_EQ(lines->cols(), 3);
    std::vector<unsigned char> band(6 * 3);
    for (int pass = 0; pass < passes_over_inputs(p, in, false); ++pass) {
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
    struct Case {
        Treatment treat;
        Method method;
        double relief;  // negative: not known before the run
        double pixel;
        int passes;
    };
    const Case cases[] = {
        // The distance step, the maxima, the images.
        {Treatment::river_length, Method::moving_window, -1.0, 10.0, 3},
        // The maxima made in the distance step's pass: its scales bounded by the relief.
        {Treatment::river_length, Method::moving_window, 120.0, 10.0, 2},
        {Treatment::river_length, Method::quadrants, 0.0, 0.5, 2},
        // Lengths too large for any bound: the distance step first.
        {Treatment::river_length, Method::moving_window, 120.0, 1e300, 3},
        {Treatment::dissection_density, Method::quadrants, -1.0, 10.0, 2},
        {Treatment::dissection_density, Method::moving_window, -1.0, 10.0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "relief " << c.relief << ", pixel " << c.pixel);
        RunParameters p;
        p.treat_type = c.treat;
        p.window_type = c.method;
        Inputs in;
        in.nb_lig = in.nb_col = 50;
        in.dpix_size = c.pixel;
        in.relief = c.relief;
        EXPECT_EQ(passes_over_inputs(p, in, false), c.passes);
        // Dissection density's totals in the treatment's pass: one reading.
        if (c.treat == Treatment::dissection_density) {
            EXPECT_EQ(passes_over_inputs(p, in, true), 1);
        }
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
