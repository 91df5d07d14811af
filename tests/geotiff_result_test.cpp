// What a GeoTIFF result of the command line says of itself and how its file is laid out, as
// GDAL's own tools read it: the band's description and unit and the run's parameters
// (gdalinfo), the overviews (each pixel the mean of the values of its block, against plain
// loops over the file's own pixels), Cloud-Optimized GeoTIFFs (GDAL's
// validate_cloud_optimized_geotiff.py), the QGIS style beside each file, and the progress
// lines for wrappers. The pixels are the same whatever the layout. Without gdalinfo and
// python3-gdal the tests are skipped, except in CI (CI=true), where that is a failure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <gdal_priv.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "number_text.h"
#include "version.h"

#include "support/clients.h"
#include "support/geotiff.h"
#include "support/shell.h"
#include "support/temp_root.h"

using testing_support::TempRoot;
using testing_support::shell;
using testing_support::shell_quoted;

namespace {

const char* const kValidator = "/usr/lib/python3/dist-packages/osgeo_utils/samples/validate_cloud_optimized_geotiff.py";

const std::string& missing() {
    static const std::string m =
        testing_support::missing_clients({"/usr/bin/python3", "/usr/bin/gdalinfo"}, "osgeo.gdal", "python3-gdal") +
        (::access(kValidator, R_OK) == 0 ? "" : std::string(" ") + kValidator + " (python3-gdal)");
    return m;
}
#define REQUIRE_GDAL() REQUIRE_CLIENTS_OF(missing())

// A basin of 600 lines and 520 columns (two overview levels: 300 x 260, 150 x 130): channels
// along every 9th column and the middle line over a tilted, rippled DEM whose north-west
// corner (60 x 70 cells, no channel there) has no data, so that some overview blocks have no
// value at all and some only a part.
constexpr int kLines = 600;
constexpr int kCols = 520;

struct Basin {
    TempRoot root;
    Basin() {
        testing_support::TifSpec net = testing_support::line_network_tif(kLines, kCols);
        testing_support::TifSpec dem = testing_support::ramp_dem_tif(kLines, kCols);
        dem.has_nodata = true;
        dem.nodata = -9999.0;
        for (int i = 0; i < kLines; ++i) {
            for (int j = 0; j < kCols; ++j) {
                const std::size_t k = static_cast<std::size_t>(i) * kCols + j;
                const bool hole = i < 60 && j < 70;
                if (j % 9 == 4 && i > 2 && i < kLines - 3 && !hole) net.values[k] = 255;
                if (hole) net.values[k] = 0;
                dem.values[k] = hole ? -9999.0 : dem.values[k] + 3.0 * std::sin(i * 0.05) * std::cos(j * 0.07);
            }
        }
        testing_support::write_tif(root.file("net.tif"), net);
        testing_support::write_tif(root.file("dem.tif"), dem);
        root.write("out/.keep", "");
    }
    std::string inputs() const {
        return " --network " + shell_quoted(root.file("net.tif")) + " --dem " + shell_quoted(root.file("dem.tif"));
    }
};

using Ran = testing_support::RunResult;

// The program with arguments (`args` already quoted for the shell).
Ran run(const std::string& args) { return testing_support::run_shell(shell_quoted(TALVEX_BINARY) + " " + args); }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) v.push_back(line);
    return v;
}

// A GeoTIFF's band and overviews as GDAL reads them.
struct Tif {
    int cols = 0, lines = 0;
    std::vector<float> pixels;
    std::vector<std::vector<float>> overviews;  // level by level
    std::vector<std::pair<int, int>> overview_sizes;
    std::string layout;  // IMAGE_STRUCTURE's LAYOUT ("COG"), "" for none
};

Tif read_tif(const std::string& path) {
    GDALAllRegister();
    Tif t;
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    if (ds == nullptr) {
        ADD_FAILURE() << "GDAL cannot open " << path;
        return t;
    }
    GDALRasterBand* b = ds->GetRasterBand(1);
    t.cols = ds->GetRasterXSize();
    t.lines = ds->GetRasterYSize();
    auto read = [](GDALRasterBand* band) {
        std::vector<float> v(static_cast<std::size_t>(band->GetXSize()) * band->GetYSize());
        if (band->RasterIO(GF_Read, 0, 0, band->GetXSize(), band->GetYSize(), v.data(), band->GetXSize(), band->GetYSize(),
                           GDT_Float32, 0, 0, nullptr) != CE_None) {
            ADD_FAILURE() << "cannot read a band";
        }
        return v;
    };
    t.pixels = read(b);
    for (int k = 0; k < b->GetOverviewCount(); ++k) {
        GDALRasterBand* o = b->GetOverview(k);
        t.overviews.push_back(read(o));
        t.overview_sizes.emplace_back(o->GetXSize(), o->GetYSize());
    }
    const char* layout = ds->GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE");
    t.layout = layout != nullptr ? layout : "";
    GDALClose(ds);
    return t;
}

// Level `factor` of the file's own pixels by plain loops: the mean of each block's values.
std::vector<float> plain_overview(const Tif& t, int factor) {
    std::vector<float> v;
    for (int i = 0; i < (t.lines + factor - 1) / factor; ++i) {
        for (int j = 0; j < (t.cols + factor - 1) / factor; ++j) {
            double sum = 0.0;
            int n = 0;
            for (int y = i * factor; y < std::min(t.lines, (i + 1) * factor); ++y) {
                for (int x = j * factor; x < std::min(t.cols, (j + 1) * factor); ++x) {
                    const float p = t.pixels[static_cast<std::size_t>(y) * t.cols + x];
                    if (p == -9999.0f) continue;
                    sum += p;
                    ++n;
                }
            }
            v.push_back(n > 0 ? static_cast<float>(sum / n) : -9999.0f);
        }
    }
    return v;
}

// No file below the root whose name holds `part` (a sidecar, a temporary name).
void expect_no_file_like(const TempRoot& root, const std::string& part) {
    for (const std::string& f : root.files()) EXPECT_EQ(f.find(part), std::string::npos) << f;
}

const char* const kDensity[] = {"talvex1", "talvex2", "talvex3", "talvex4"};
const char* const kRiver[] = {"river_length1", "river_length2"};

}  // namespace

// gdalinfo shows what each band holds, its unit, and every parameter of the run; nothing is
// written beside the files (no .aux.xml).
TEST(GeoTiffResults, EachSaysWhatItHoldsItsUnitAndTheRunsParameters) {
    REQUIRE_GDAL();
    Basin b;
    const std::string version = std::string("TALVEX_VERSION=") + kVersion;
    struct Case {
        std::string args, prefix;
        std::vector<std::vector<std::string>> bands;  // series, description, unit
        std::vector<std::string> metadata;            // gdalinfo's lines, in its order
    };
    const std::vector<Case> cases = {
        {"density --range 3 --exaggeration 2.5 --z-factor 0.1", "d",
         {{"talvex1", "share of network pixels", "percent"},
          {"talvex2", "2D river length per area", "km/km2"},
          {"talvex3", "3D river length per area", "km/km2"},
          {"talvex4", "exaggerated 3D river length per area", "km/km2"}},
         {"TALVEX_COMMAND=density", "TALVEX_COMPRESS=deflate", "TALVEX_EDGES=valid", "TALVEX_EXAGGERATION=2.5",
          "TALVEX_GREY=255", "TALVEX_METHOD=moving", "TALVEX_MIN_VALID=0.5", "TALVEX_RANGE=3", version,
          "TALVEX_WINDOW_SIDE_M=70", "TALVEX_WINDOW_SIDE_PIXELS=7", "TALVEX_ZLEVEL=1", "TALVEX_Z_FACTOR=0.1"}},
        {"density --range 2 --method quadrants --min-valid 0.25 --compress zstd --zlevel 7", "q",
         {{"talvex2", "2D river length per area", "km/km2"}},
         {"TALVEX_COMMAND=density", "TALVEX_COMPRESS=zstd", "TALVEX_EDGES=valid", "TALVEX_EXAGGERATION=1e-04",
          "TALVEX_GREY=255", "TALVEX_METHOD=quadrants", "TALVEX_MIN_VALID=0.25", "TALVEX_RANGE=2", version,
          "TALVEX_WINDOW_SIDE_M=50", "TALVEX_WINDOW_SIDE_PIXELS=5", "TALVEX_ZLEVEL=7", "TALVEX_Z_FACTOR=1"}},
        // No share of cells under nodata edges, as the summary's null; no level for lzw.
        {"river-length --range 4 --grey 255 --edges nodata --compress lzw", "r",
         {{"river_length1", "local ratio of 3D to 2D length", "percent + 1"},
          {"river_length2", "global ratio of 3D to 2D length", "percent + 1"}},
         {"TALVEX_COMMAND=river-length", "TALVEX_COMPRESS=lzw", "TALVEX_EDGES=nodata", "TALVEX_GREY=255", "TALVEX_RANGE=4",
          version, "TALVEX_WINDOW_SIDE_M=90",
          "TALVEX_WINDOW_SIDE_PIXELS=9", "TALVEX_Z_FACTOR=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Ran r = run(c.args + b.inputs() + " --output " + shell_quoted(b.root.file("out/" + c.prefix)));
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& band : c.bands) {
            SCOPED_TRACE(band[0]);
            std::string info;
            ASSERT_EQ(shell("gdalinfo " + shell_quoted(b.root.file("out/" + c.prefix + "_" + band[0] + ".tif")), &info),
                      0)
                << info;
            EXPECT_NE(info.find("\n  Description = " + band[1] + "\n"), std::string::npos) << info;
            EXPECT_NE(info.find("\n  Unit Type: " + band[2] + "\n"), std::string::npos) << info;
            std::vector<std::string> metadata;
            for (const std::string& line : lines_of(info)) {
                if (line.rfind("  TALVEX_", 0) == 0) metadata.push_back(line.substr(2));
            }
            EXPECT_EQ(metadata, c.metadata) << info;
        }
    }
    expect_no_file_like(b.root, ".aux.xml");
}

// Overviews by default: two levels here, each pixel the mean of the file's values over its
// block; a block without any value has none. --overviews none leaves them out, --cog makes
// Cloud-Optimized GeoTIFFs (with or without overviews) that GDAL's validator accepts; the
// pixels are the same in every layout.
TEST(GeoTiffResults, OverviewsAreTheMeansOfTheirBlocksAndCogsAreValidWithTheSamePixels) {
    REQUIRE_GDAL();
    Basin b;
    struct Layout {
        std::string options, prefix;
        bool overviews, cog;
    };
    const Layout layouts[] = {
        {"", "plain", true, false},
        {" --overviews none", "none", false, false},
        {" --overviews=average --cog", "cog", true, true},
        {" --cog --overviews none", "cognone", false, true},
    };
    struct Command {
        std::string args;
        std::vector<std::string> series;
    };
    const Command commands[] = {
        {"density --range 3", {kDensity, kDensity + 4}},
        {"density --range 2 --method quadrants", {kDensity + 1, kDensity + 2}},
        {"river-length --range 3", {kRiver, kRiver + 2}},
    };
    for (const Command& c : commands) {
        std::map<std::string, Tif> first;  // the default layout's, per series
        for (const Layout& l : layouts) {
            SCOPED_TRACE(c.args + l.options);
            const std::string prefix = "out/" + std::to_string(&c - commands) + l.prefix;
            const Ran r = run(c.args + l.options + b.inputs() + " --output " + shell_quoted(b.root.file(prefix)));
            ASSERT_EQ(r.status, 0) << r.err;
            for (const std::string& s : c.series) {
                SCOPED_TRACE(s);
                const std::string path = b.root.file(prefix + "_" + s + ".tif");
                const Tif t = read_tif(path);
                ASSERT_EQ(t.pixels.size(), static_cast<std::size_t>(kLines) * kCols);
                if (l.overviews) {
                    ASSERT_EQ(t.overview_sizes, (std::vector<std::pair<int, int>>{{260, 300}, {130, 150}}));
                    int without = 0;
                    for (std::size_t k = 0; k < t.overviews.size(); ++k) {
                        const std::vector<float> want = plain_overview(t, 2 << k);
                        ASSERT_EQ(t.overviews[k].size(), want.size());
                        for (std::size_t p = 0; p < want.size(); ++p) {
                            if (want[p] == -9999.0f) ++without;
                            ASSERT_NEAR(t.overviews[k][p], want[p], 1e-6 * std::fabs(want[p]))
                                << "level " << k << " pixel " << p;
                        }
                    }
                    EXPECT_GT(without, 0);  // the DEM's hole, and the frame of the windows
                } else {
                    EXPECT_TRUE(t.overviews.empty());
                }
                EXPECT_EQ(t.layout, l.cog ? "COG" : "");
                if (l.cog) {
                    std::string said;
                    EXPECT_EQ(shell("/usr/bin/python3 " + shell_quoted(kValidator) + " " + shell_quoted(path) + " 2>&1",
                                    &said),
                              0)
                        << said;
                    EXPECT_NE(said.find("is a valid cloud optimized GeoTIFF"), std::string::npos) << said;
                }
                if (l.prefix == "plain") {
                    first[s] = t;
                    continue;
                }
                const Tif& p = first[s];
                EXPECT_TRUE(t.pixels == p.pixels) << "the pixels differ from the default layout's";
                if (l.overviews) {
                    EXPECT_TRUE(t.overviews == p.overviews) << "the overviews differ from the default layout's";
                }
            }
        }
    }
    expect_no_file_like(b.root, ".part");  // no temporary file left behind
}

// Beside each GeoTIFF, the QGIS style of its own name spans the file's smallest to its
// largest value (exactly as the file holds them), with the unit in the legend.
TEST(GeoTiffResults, StyleBesideEachFileSpansItsValues) {
    REQUIRE_GDAL();
    Basin b;
    struct Case {
        std::string args, prefix;
        std::vector<std::pair<std::string, std::string>> series;  // name, legend suffix
    };
    const Case cases[] = {
        {"density --range 3", "d",
         {{"talvex1", " percent"}, {"talvex2", " km/km\u00b2"}, {"talvex3", " km/km\u00b2"}, {"talvex4", " km/km\u00b2"}}},
        {"river-length --range 3 --cog", "r", {{"river_length1", " percent + 1"}, {"river_length2", " percent + 1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Ran r = run(c.args + b.inputs() + " --output " + shell_quoted(b.root.file("out/" + c.prefix)));
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& [name, suffix] : c.series) {
            SCOPED_TRACE(name);
            const Tif t = read_tif(b.root.file("out/" + c.prefix + "_" + name + ".tif"));
            float low = 0, high = 0;
            bool any = false;
            for (const float v : t.pixels) {
                if (v == -9999.0f) continue;
                low = any ? std::min(low, v) : v;
                high = any ? std::max(high, v) : v;
                any = true;
            }
            ASSERT_TRUE(any);
            ASSERT_TRUE(b.root.exists("out/" + c.prefix + "_" + name + ".qml"));
            const std::string qml = b.root.read("out/" + c.prefix + "_" + name + ".qml");
            EXPECT_NE(qml.find("classificationMin=\"" + shortest_text(low) + "\" classificationMax=\"" +
                               shortest_text(high) + "\""),
                      std::string::npos)
                << qml;
            EXPECT_NE(qml.find("suffix=\"" + suffix + "\""), std::string::npos) << qml;
        }
    }
}

// --progress lines: "progress N%" lines on standard error, N rising to 99 over the passes and
// 100 once every file is written; no bar. A run refused before its passes says none.
TEST(GeoTiffResults, ProgressLinesRiseTo100AtTheEndOfARunThatEndsWell) {
    REQUIRE_GDAL();
    Basin b;
    // Density reads its inputs once (and once more to check the DEM's nodata, when it has some).
    for (const std::string& args : {std::string("density --range 3 --cog"), std::string("river-length --range 2 --format ascii"),
                                    std::string("density --range 2 --method quadrants --format raw"),
                                    std::string("density --range 2 --edges nodata --format gtiff")}) {
        SCOPED_TRACE(args);
        const Ran r = run(args + " --progress lines" + b.inputs() + " --output " + shell_quoted(b.root.file("out/p")));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
        std::vector<int> steps;
        for (const std::string& line : lines_of(r.err)) {
            if (line.rfind("new_talvex: warning: ", 0) == 0) continue;
            int p = -1;
            char end = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "progress %d%c", &p, &end), 2) << line;
            EXPECT_EQ(end, '%') << line;
            EXPECT_EQ(line, "progress " + std::to_string(p) + "%");
            steps.push_back(p);
        }
        ASSERT_GE(steps.size(), 3u) << r.err;
        for (std::size_t k = 1; k < steps.size(); ++k) EXPECT_GT(steps[k], steps[k - 1]) << r.err;
        EXPECT_EQ(steps.back(), 100) << r.err;
        EXPECT_EQ(steps[steps.size() - 2], 99) << r.err;
    }
    // Refused (the range fits no window): the message, no progress.
    const Ran r =
        run("density --range 400 --progress lines" + b.inputs() + " --output " + shell_quoted(b.root.file("out/f")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("progress"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--range 400"), std::string::npos) << r.err;
}
