// tools/preview on the command line's GeoTIFF results: the real program writes them for a
// small basin, the preview draws them, and a judge written apart from the tool reads the
// PNG with Pillow and the GeoTIFF with GDAL. Every cell must show its value (no value in
// its own colour, the lowest and highest values at the ends of the ramp), the value range
// must be that of the file, and the quantity and unit must come from the band, else from
// the run's summary, else from the file's name. Without python3-gdal and python3-pil the
// tests are skipped, except in CI (CI=true).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "client_tools.h"
#include "preview_judge.h"
#include "tool_basins.h"

using testing_support::expect_texts;
using testing_support::run_tool;
using testing_support::shell_quoted;
using testing_support::TempRoot;
using testing_support::ToolRun;
using testing_support::Verdict;

#define REQUIRE_GDAL_AND_PILLOW() \
    REQUIRE_CLIENTS_OF(testing_support::missing_clients({}, "osgeo.gdal, PIL", "python3-gdal python3-pil"))

namespace {

std::string q(const std::string& s) { return shell_quoted(s); }

// After kJudgeHead: a "fail: ..." line for each cell or figure that does not show what the
// GeoTIFF holds. "local" previews draw the pixels without a value white (the local ratio's
// network on its page), others magenta; "sampled" ones are judged by their range alone.
const char* const kJudgeRest = R"PY(
from osgeo import gdal
if kind == "local":
    NODATA = (255, 255, 255)
ds = gdal.Open(data)
band = ds.GetRasterBand(1)
nd = band.GetNoDataValue()
lines, cols = ds.RasterYSize, ds.RasterXSize
values = struct.unpack("<%dd" % (lines * cols), band.ReadRaster(buf_type=gdal.GDT_Float64))
valid = [v for v in values if v != nd]
lo, hi = min(valid), max(valid)
a, b = [float(x) for x in im.text["ValueRange"].split(" to ")]
if abs(a - lo) > 0.05 + 1e-9 or abs(b - hi) > 0.05 + 1e-9:
    print("fail: value range %s, the file holds %r to %r" % (im.text["ValueRange"], lo, hi))
if kind != "sampled":
    x0, y0, scale = ints("Layout")
    for i in range(lines):
        for j in range(cols):
            v = values[i * cols + j]
            c = at(x0 + j * scale + scale // 2, y0 + i * scale + scale // 2)
            want = NODATA if v == nd else TOP if v == hi else BOTTOM if v == lo else None
            if (want is not None and c != want) or (want is None and c in (NODATA, TOP, BOTTOM)):
                print("fail: cell %d,%d value %r shows %s" % (i, j, v, c))
)PY";

const std::string kJudge = std::string(testing_support::kJudgeHead) + kJudgeRest;

// The results of one density run and one river-length run on the small basin, in out/.
class GeoTiffResults {
public:
    GeoTiffResults() {
        testing_support::write_small_basin(root, "b");
        root.write("judge.py", kJudge);
        ::mkdir(root.file("out").c_str(), 0755);
        for (const char* run : {"density --output out/d", "river-length --output out/r"}) {
            const ToolRun r = run_tool("cd " + q(root.path()) + " && " + q(TALVEX_BINARY) + " " + run +
                                       " --range 1 --network b/net.asc --dem b/dem.asc");
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }

    // tools/preview on `rel`, then the judge; `kind` as the judge takes it.
    Verdict preview(const std::string& rel, const std::string& kind, std::string* said = nullptr) const {
        const std::string png = root.file(rel + ".png");
        std::string out;
        const int st = testing_support::shell(
            q(testing_support::top_dir() + "/tools/preview") + " " + q(root.file(rel)) + " " + q(png) + " 2>&1", &out);
        EXPECT_EQ(st, 0) << out;
        if (said != nullptr) *said = out;
        if (st != 0) return Verdict{{}, "fail: no preview\n"};
        EXPECT_EQ(testing_support::shell("/usr/bin/python3 " + q(root.file("judge.py")) + " " + q(png) + " " + kind +
                                             " " + q(root.file(rel)) + " 2>&1",
                                         &out),
                  0)
            << out;
        return testing_support::parse_verdict(out);
    }

    TempRoot root;
};

// Regression: tools/preview refused .tif, the command line's default output.
// The quantity and unit come from the band, which the command line describes.
TEST(PreviewOfGeoTiff, EachResultShowsItsValuesWithTheQuantityAndUnitOfItsBand) {
    REQUIRE_GDAL_AND_PILLOW();
    const GeoTiffResults results;
    struct Case {
        const char* file;
        const char* kind;
        std::vector<std::pair<std::string, std::string>> texts;
    };
    const std::vector<Case> cases = {
        {"out/d_talvex1.tif", "map",
         {{"Quantity", "=share of network pixels"},
          {"Unit", "=percent"},
          {"Title", "Share of network pixels (percent)"},
          {"Title", "dissection density by moving window of range 1: windows of 3 \u00d7 3 pixels (0.03 km)"},
          {"Title", "d_talvex1.tif: 7 lines \u00d7 7 columns, values 0 to "}}},
        {"out/d_talvex2.tif", "map", {{"Quantity", "=2D river length per area"}, {"Unit", "=km/km2"}}},
        {"out/d_talvex4.tif", "map",
         {{"Quantity", "=exaggerated 3D river length per area"}, {"Treatment", "=dissection density by moving window"},
          {"Range", "=1"}}},
        {"out/r_river_length1.tif", "local",
         {{"Quantity", "=local ratio of 3D to 2D length"},
          {"Unit", "=percent + 1"},
          {"Title", "river-length statistics of range 1"},
          {"Title", "ratio = (3D \u2212 2D) / 2D \u00d7 100 + 1"}}},
        {"out/r_river_length2.tif", "map",
         {{"Quantity", "=global ratio of 3D to 2D length"}, {"Unit", "=percent + 1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string said;
        expect_texts(results.preview(c.file, c.kind, &said), c.texts);
        // The frame of the moving window has no value.
        EXPECT_NE(said.find(", has no-value pixels"), std::string::npos) << said;
    }
}

// Where the summary is not beside the file, the treatment comes from the info file or the
// summary alone, and the quantity from the file's name; the band's own description and unit
// come before either.
TEST(PreviewOfGeoTiff, QuantityAndUnitComeFromTheBandThenTheSummaryThenTheName) {
    REQUIRE_GDAL_AND_PILLOW();
    const GeoTiffResults results;
    const TempRoot& root = results.root;
    ASSERT_EQ(testing_support::shell("cd " + q(root.path()) + " && mkdir lone only && cp out/d_talvex2.tif lone/x_talvex2.tif && "
                                     "cp out/d_talvex3.tif only/s_talvex3.tif && cp out/d_summary.json only/s_summary.json && "
                                     "cp out/d_talvex2.tif out/m_talvex2.tif && cp out/d_summary.json out/m_summary.json"),
              0);
    // The band's own texts: a user's in m_talvex2.tif, none in the copies that show what
    // comes after them.
    const std::string set_band = "import sys\nfrom osgeo import gdal\nds = gdal.Open(sys.argv[1], gdal.GA_Update)\n"
                                 "b = ds.GetRasterBand(1)\nb.SetDescription(sys.argv[2])\nb.SetUnitType(sys.argv[3])\n"
                                 "ds = None\n";
    for (const auto& [file, description, unit] :
         {std::tuple<std::string, std::string, std::string>{"out/m_talvex2.tif", "drainage density", "km-1"},
          {"lone/x_talvex2.tif", "", ""},
          {"only/s_talvex3.tif", "", ""}}) {
        ASSERT_EQ(testing_support::shell("/usr/bin/python3 -c " + q(set_band) + " " + q(root.file(file)) + " " +
                                         q(description) + " " + q(unit)),
                  0)
            << file;
    }
    struct Case {
        const char* file;
        std::vector<std::pair<std::string, std::string>> texts;
    };
    const std::vector<Case> cases = {
        {"lone/x_talvex2.tif",
         {{"Quantity", "=dissection density: 2D river length per area"},
          {"Unit", "=km/km\u00b2"},
          {"Title", "no info file beside it: treatment and range unknown"}}},
        {"only/s_talvex3.tif",
         {{"Quantity", "=dissection density: 3D river length per area"},
          {"Unit", "=km/km2"},
          {"Treatment", "=dissection density by moving window"},
          {"Range", "=1"},
          {"Title", "windows of 3 \u00d7 3 pixels (0.03 km)"}}},
        {"out/m_talvex2.tif", {{"Quantity", "=drainage density"}, {"Unit", "=km-1"}, {"Title", "Drainage density (km-1)"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        expect_texts(results.preview(c.file, "map"), c.texts);
    }
}

// A GeoTIFF wider than a picture is read at one pixel in n x n, yet its value range is that
// of every pixel.
TEST(PreviewOfGeoTiff, ALargeGeoTiffIsDrawnFromASampleWithTheRangeOfEveryPixel) {
    REQUIRE_GDAL_AND_PILLOW();
    TempRoot root;
    root.write("judge.py", kJudge);
    ASSERT_EQ(testing_support::shell(
                  "/usr/bin/python3 -c " +
                  q("import struct, sys\nfrom osgeo import gdal\n"
                    "ds = gdal.GetDriverByName('GTiff').Create(sys.argv[1], 3300, 4, 1, gdal.GDT_Float32)\n"
                    "ds.SetGeoTransform((500000, 10, 0, 4000040, 0, -10))\nb = ds.GetRasterBand(1)\nb.SetNoDataValue(-9999)\n"
                    "v = [(j % 97) * 0.25 for j in range(3300)] * 4\nv[0] = 999.5\nv[1] = -9999\nv[3300 * 3 + 3299] = -3.5\n"
                    "b.WriteRaster(0, 0, 3300, 4, struct.pack('<%df' % len(v), *v))\nds = None\n") +
                  " " + q(root.file("big_talvex2.tif"))),
              0);
    std::string out;
    ASSERT_EQ(testing_support::shell(q(testing_support::top_dir() + "/tools/preview") + " " + q(root.file("big_talvex2.tif")) +
                                         " " + q(root.file("big.png")) + " 2>&1",
                                     &out),
              0)
        << out;
    EXPECT_NE(out.find("from big_talvex2.tif 3300x4"), std::string::npos) << out;
    ASSERT_EQ(testing_support::shell("/usr/bin/python3 " + q(root.file("judge.py")) + " " + q(root.file("big.png")) +
                                         " sampled " + q(root.file("big_talvex2.tif")),
                                     &out),
              0)
        << out;
    EXPECT_EQ(out.find("fail: "), std::string::npos) << out;
    EXPECT_NE(out.find("ValueRange: -3.50 to 999.5"), std::string::npos) << out;
    EXPECT_NE(out.find("big_talvex2.tif: 4 lines \u00d7 3300 columns"), std::string::npos) << out;
    EXPECT_NE(out.find("drawn from one pixel in 3 \u00d7 3"), std::string::npos) << out;
}

TEST(PreviewOfGeoTiff, AFileGdalCannotReadIsRefusedWithAMessage) {
    REQUIRE_GDAL_AND_PILLOW();
    TempRoot root;
    root.write("bad_talvex2.tif", "not a tiff\n");
    std::string out;
    EXPECT_EQ(testing_support::shell(q(testing_support::top_dir() + "/tools/preview") + " " + q(root.file("bad_talvex2.tif")) +
                                         " " + q(root.file("bad.png")) + " 2>&1",
                                     &out),
              1);
    EXPECT_NE(out.find("preview: " + root.file("bad_talvex2.tif") + ": GDAL cannot read it ("), std::string::npos) << out;
    EXPECT_EQ(out.find("Traceback"), std::string::npos) << out;
    EXPECT_FALSE(root.exists("bad.png"));
}

}  // namespace
