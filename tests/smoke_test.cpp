// The bundled quickest whole run: a tiny flat basin through the quadrant treatment.
#include <gtest/gtest.h>

#include "support/answers.h"
#include "support/basins.h"
#include "support/runs.h"
#include "support/temp_root.h"

using testing_support::Output;
using testing_support::TempRoot;

// Runs the whole dialogue in-process over a small raw basin whose 49 elevations are all 0, then
// checks the exit status and that the image and the info file were left in folder b.
TEST(WholeRun, TinyQuadrantRunEndsNormally) {
    TempRoot root;
    testing_support::RawBasin flat = testing_support::line_basin(7);
    // The stated minimum and maximum are set along with the cells, so that they agree with them.
    flat.elevations.assign(49, 0);
    flat.dem_min = flat.dem_max = 0;
    testing_support::write_raw_basin(root, "b", flat);
    const auto r = testing_support::run_scripted(testing_support::raw_basin_run(Output::raw)
                                                     .quadrants()
                                                     .normalised(false)
                                                     .range(1)
                                                     .confirm()
                                                     .exaggeration(1)
                                                     .text());
    // The captured console text is printed on failure.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(root.exists("b/r1_talvex_image.raw"));
    EXPECT_TRUE(root.exists("b/r1_info.txt"));
}
