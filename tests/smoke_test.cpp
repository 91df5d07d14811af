// The bundled quickest whole run: a tiny flat basin through the quadrant treatment.
#include <gtest/gtest.h>

#include "support/basins.h"
#include "support/runs.h"
#include "support/temp_root.h"


using testing_support::TempRoot;

TEST(WholeRun, TinyQuadrantRunEndsNormally) {
    TempRoot root;
    root.write("b/net.raw", testing_support::line_network(7));
    root.write("b/net.txt", "7\n7\n1\n0\n255\n10.000000\n");
    root.write("b/dem_m2.raw", std::string(7 * 7 * 2, '\0'));
    root.write("b/dem_m2.txt", "7\n7\n2\n0\n0\n10\n");
    const auto r = testing_support::run_scripted("b net 0 dem 0 0 0 r1 0 255 1 1 0 1 1 1 1\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(root.exists("b/r1_talvex_image.raw"));
    EXPECT_TRUE(root.exists("b/r1_info.txt"));
}
