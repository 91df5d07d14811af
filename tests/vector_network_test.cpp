// A network given as a layer of lines: the layer chosen (the only layer of lines, a named
// one, refusals that list the layers), lines in another CRS reprojected, and the burn onto
// the DEM's grid against gdal_rasterize's own burn of the same layer on the same grid (the
// real binary), pixel for pixel: one pixel wide along a line, the parts outside the extent
// left out, a Byte GeoTIFF of 0 and 255 that reads back as the network. Layers are made here
// with OGR.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include "distance.h"
#include "gdal_io.h"
#include "network_inputs.h"
#include "text.h"

#include "support/clients.h"
#include "support/geotiff.h"
#include "support/runs.h"
#include "support/shell.h"
#include "support/temp_root.h"
#include "support/vector_fixtures.h"

using testing_support::TempRoot;
using testing_support::shell;
using testing_support::shell_quoted;
using testing_support::srs_of;

namespace {

// The DEM's grid: 60 lines of 80 columns of 10 m in UTM zone 33N.
constexpr int kL = 60;
constexpr int kC = 80;
constexpr double kX0 = 500000.0;
constexpr double kY0 = 4000600.0;
constexpr double kPixel = 10.0;

void write_dem(const std::string& path, bool with_crs = true) {
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), kC, kL, 1, GDT_Float32, nullptr);
    ASSERT_NE(ds, nullptr);
    double gt[6] = {kX0, kPixel, 0.0, kY0, 0.0, -kPixel};
    ds->SetGeoTransform(gt);
    if (with_crs) {
        const OGRSpatialReference s = srs_of(32633);
        ds->SetSpatialRef(&s);
    }
    std::vector<float> z(static_cast<std::size_t>(kL) * kC);
    for (int i = 0; i < kL; ++i) {
        for (int j = 0; j < kC; ++j) z[static_cast<std::size_t>(i) * kC + j] = static_cast<float>(100 + 0.75 * i + 0.25 * j);
    }
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, kC, kL, z.data(), kC, kL, GDT_Float32, 0, 0, nullptr), CE_None);
    GDALClose(ds);
}

using Line = std::vector<std::pair<double, double>>;  // x, y in UTM 33N

// A river meandering from west of the DEM to east of it (both ends outside), a tributary
// from the north that joins it, and a short stream wholly outside.
double river_y(double x) { return kY0 - 300.0 + 110.0 * std::sin((x - kX0) / 90.0); }
Line river() {
    Line l;
    for (double x = kX0 - 60.0; x <= kX0 + kC * kPixel + 60.0; x += 23.0) l.push_back({x, river_y(x)});
    return l;
}
Line tributary() {
    return {{kX0 + 410.0, kY0 - 15.0}, {kX0 + 395.5, kY0 - 80.2}, {kX0 + 430.1, kY0 - 160.7}, {kX0 + 402.0, river_y(kX0 + 402.0)}};
}
Line far_away() { return {{kX0 - 900.0, kY0 + 300.0}, {kX0 - 700.0, kY0 + 500.0}}; }

// `lines` transformed from UTM 33N to `epsg`.
Line in_crs(const Line& l, int epsg) {
    if (epsg == 32633) return l;
    const OGRSpatialReference from = srs_of(32633);
    const OGRSpatialReference to = srs_of(epsg);
    std::unique_ptr<OGRCoordinateTransformation> ct(OGRCreateCoordinateTransformation(&from, &to));
    Line out = l;
    for (auto& p : out) ct->Transform(1, &p.first, &p.second);
    return out;
}

struct LayerContents {
    std::string name;
    OGRwkbGeometryType type;
    std::vector<Line> lines;  // for points, each line's first point; for polygons, a ring
    int epsg = 32633;         // 0: no CRS
    bool multi = false;       // the lines as one MultiLineString
};

// A vector dataset of the given layers, with OGR's driver `driver`.
void write_vector(const std::string& path, const char* driver, const std::vector<LayerContents>& layers) {
    GDALDriver* d = GetGDALDriverManager()->GetDriverByName(driver);
    ASSERT_NE(d, nullptr) << driver;
    GDALDataset* ds = d->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_NE(ds, nullptr) << path;
    for (const LayerContents& s : layers) {
        OGRSpatialReference srs = srs_of(s.epsg == 0 ? 32633 : s.epsg);
        OGRLayer* layer = ds->CreateLayer(s.name.c_str(), s.epsg == 0 ? nullptr : &srs, s.type, nullptr);
        ASSERT_NE(layer, nullptr) << s.name;
        auto add = [&](OGRGeometry& g) {
            OGRFeature f(layer->GetLayerDefn());
            f.SetGeometry(&g);
            ASSERT_EQ(layer->CreateFeature(&f), OGRERR_NONE);
        };
        OGRMultiLineString multi;
        for (const Line& raw : s.lines) {
            const Line l = in_crs(raw, s.epsg == 0 ? 32633 : s.epsg);
            if (wkbFlatten(s.type) == wkbPoint) {
                OGRPoint p(l[0].first, l[0].second);
                add(p);
            } else if (wkbFlatten(s.type) == wkbPolygon) {
                OGRLinearRing ring;
                for (const auto& p : l) ring.addPoint(p.first, p.second);
                ring.closeRings();
                OGRPolygon poly;
                poly.addRing(&ring);
                add(poly);
            } else {
                OGRLineString ls;
                for (const auto& p : l) ls.addPoint(p.first, p.second);
                if (s.multi) {
                    multi.addGeometry(&ls);
                } else {
                    add(ls);
                }
            }
        }
        if (s.multi) add(multi);
    }
    GDALClose(ds);
}

// gdal_rasterize's burn of the layer `layer` of `vector` on the grid of root/dem.tif.
std::vector<double> gdal_rasterize_burn(const TempRoot& root, const std::string& vector, const std::string& layer) {
    return testing_support::gdal_rasterize_burn(root.file("dem.tif"), vector, layer, root.file("gdal_rasterize.tif"));
}

// A step run as a run runs it: a failure ends it with its message, which err holds here
// (with the warnings).
testing_support::RunResult cli_step(const std::function<void()>& f) {
    testing_support::RunResult r = testing_support::run_step("", f);
    r.err = r.out + r.err;
    return r;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The burn of `layer` of `vector` over the DEM of `root`, in bands of `band` lines, kept.
std::vector<double> burned(const TempRoot& root, const std::string& vector, const std::string& layer,
                           BurnedNetwork* result = nullptr, int band = 0) {
    std::vector<double> v;
    const auto r = cli_step([&] {
        GdalInput dem(root.file("dem.tif"), "DEM");
        LineLayer lines(vector, layer, dem);
        BurnedNetwork b = lines.burn(root.file("burned.tif"), true, band);
        v = testing_support::raster_cells(b.path);
        if (result != nullptr) *result = std::move(b);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    return v;
}

int64_t channel_count(const std::vector<double>& v) {
    int64_t n = 0;
    for (const double x : v) n += x == 255.0;
    return n;
}

// The channel pixels' 8-connected parts.
int parts(const std::vector<double>& v) {
    std::vector<int> seen(v.size(), 0);
    int n = 0;
    for (std::size_t start = 0; start < v.size(); ++start) {
        if (v[start] != 255.0 || seen[start] != 0) continue;
        ++n;
        std::vector<std::size_t> todo{start};
        seen[start] = 1;
        while (!todo.empty()) {
            const std::size_t k = todo.back();
            todo.pop_back();
            const int i = static_cast<int>(k) / kC;
            const int j = static_cast<int>(k) % kC;
            for (int di = -1; di <= 1; ++di) {
                for (int dj = -1; dj <= 1; ++dj) {
                    const int a = i + di;
                    const int b = j + dj;
                    if (a < 0 || b < 0 || a >= kL || b >= kC) continue;
                    const std::size_t q = static_cast<std::size_t>(a) * kC + b;
                    if (v[q] == 255.0 && seen[q] == 0) {
                        seen[q] = 1;
                        todo.push_back(q);
                    }
                }
            }
        }
    }
    return n;
}

// Blocks of 2 x 2 channel pixels.
int64_t blocks(const std::vector<double>& v) {
    int64_t n = 0;
    for (int i = 1; i < kL; ++i) {
        for (int j = 1; j < kC; ++j) {
            auto on = [&](int a, int b) { return v[static_cast<std::size_t>(a) * kC + b] == 255.0; };
            n += on(i, j) && on(i - 1, j) && on(i, j - 1) && on(i - 1, j - 1);
        }
    }
    return n;
}

}  // namespace

// A river whose vertices lie a fifth of a pixel apart, as a national hydrography gives them
// over a coarse DEM, meandering from west to east. Its x steps by 2.1 m, so that no vertex
// lies exactly a pixel from another.
Line dense_river() {
    Line l;
    for (double x = kX0 + 5.0; x <= kX0 + kC * kPixel - 5.0; x += 2.1) {
        l.push_back({x, kY0 - 250.0 + 90.0 * std::sin((x - kX0) / 70.0) + 3.0 * std::sin((x - kX0) / 9.0)});
    }
    return l;
}

// A line's vertices kept a pixel or more apart (in x or in y) from the last one kept, its
// first and last vertex always.
Line thinned(const Line& l, double px) {
    Line out;
    for (std::size_t k = 0; k < l.size(); ++k) {
        const bool ends = k == 0 || k + 1 == l.size();
        if (ends || std::max(std::fabs(l[k].first - out.back().first), std::fabs(l[k].second - out.back().second)) >= px) {
            out.push_back(l[k]);
        }
    }
    return out;
}

// Each layer burned as gdal_rasterize burns it, pixel for pixel: in the DEM's CRS, in
// EPSG:4326 (reprojected), as a MultiLineString, as GeoJSON, a shapefile and FlatGeobuf;
// the parts outside the extent left out; in bands of any size. Along lines whose vertices
// lie a pixel apart or more, no 2 x 2 block.
TEST(VectorNetwork, BurnsAsGdalRasterizeBurns) {
    REQUIRE_CLIENTS_OF(testing_support::missing_gdal_tools());
    gdal_start();
    TempRoot root;
    write_dem(root.file("dem.tif"));
    struct Case {
        const char* name;
        std::string file;
        const char* driver;
        LayerContents layer;
    };
    const std::vector<Case> cases = {
        {"GeoPackage in the DEM's CRS", "rivers.gpkg", "GPKG", {"rivers", wkbLineString, {river(), tributary(), far_away()}}},
        {"GeoJSON in EPSG:4326", "rivers.geojson", "GeoJSON", {"rivers", wkbLineString, {river(), tributary()}, 4326}},
        {"one MultiLineString in EPSG:3857", "multi.gpkg", "GPKG", {"multi", wkbMultiLineString, {river(), tributary()}, 3857, true}},
        {"shapefile", "rivers.shp", "ESRI Shapefile", {"rivers", wkbLineString, {river(), tributary()}}},
        {"FlatGeobuf", "rivers.fgb", "FlatGeobuf", {"rivers", wkbLineString, {river(), tributary()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root.file(c.file);
        write_vector(path, c.driver, {c.layer});
        BurnedNetwork b;
        const std::vector<double> got = burned(root, path, "", &b);
        const std::vector<double> want = gdal_rasterize_burn(root, path, c.layer.name);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(got, want);
        for (const int band : {1, 7, kL - 1}) {
            BurnedNetwork in_bands;
            EXPECT_EQ(burned(root, path, "", &in_bands, band), want) << band << " lines a band";
            EXPECT_EQ(in_bands.lines, b.lines);  // the layer is read once a band, counted once
            EXPECT_EQ(in_bands.outside, b.outside);
        }
        EXPECT_GT(channel_count(got), 100);
        // The river and its tributary join: one network; no 2 x 2 block along them.
        EXPECT_EQ(parts(got), 1);
        EXPECT_EQ(blocks(got), 0);
        EXPECT_EQ(b.lines, c.layer.multi ? 1 : static_cast<int64_t>(c.layer.lines.size()));
        EXPECT_EQ(b.outside, c.layer.lines.size() == 3 ? 1 : 0);
        EXPECT_EQ(b.unprojected, 0);
    }
    // A line that cannot be reprojected onto the DEM's CRS (a point 85 degrees of longitude
    // from UTM 33N's meridian) is left out and counted, as gdal_rasterize leaves it out.
    std::string coords;
    for (const auto& p : in_crs(river(), 4326)) coords += platform::format("%s[%.10f, %.10f]", coords.empty() ? "" : ", ", p.first, p.second);
    root.write("far.geojson", "{\"type\": \"FeatureCollection\", \"features\": ["
                              "{\"type\": \"Feature\", \"properties\": {}, \"geometry\": {\"type\": \"LineString\", "
                              "\"coordinates\": [" + coords + "]}},"
                              "{\"type\": \"Feature\", \"properties\": {}, \"geometry\": {\"type\": \"LineString\", "
                              "\"coordinates\": [[15.0, 36.1], [100.0, 0.0]]}}]}");
    BurnedNetwork far;
    const std::vector<double> river_only = burned(root, root.file("far.geojson"), "", &far);
    EXPECT_EQ(river_only, gdal_rasterize_burn(root, root.file("far.geojson"), "far"));
    EXPECT_GT(channel_count(river_only), 80);
    EXPECT_EQ(far.lines, 1);
    EXPECT_EQ(far.unprojected, 1);
    // Vertices closer than a pixel: gdal_rasterize burns every pixel the line crosses, a
    // staircase by sides with 2 x 2 blocks; the burn is gdal_rasterize's of the line thinned
    // to vertices a pixel apart, one pixel wide.
    write_vector(root.file("dense.gpkg"), "GPKG", {{"dense", wkbLineString, {dense_river()}}});
    write_vector(root.file("thinned.gpkg"), "GPKG", {{"thinned", wkbLineString, {thinned(dense_river(), kPixel)}}});
    const std::vector<double> unthinned = gdal_rasterize_burn(root, root.file("dense.gpkg"), "dense");
    const std::vector<double> want = gdal_rasterize_burn(root, root.file("thinned.gpkg"), "thinned");
    EXPECT_GT(blocks(unthinned), 0);
    EXPECT_EQ(burned(root, root.file("dense.gpkg"), ""), want);
    EXPECT_EQ(burned(root, root.file("dense.gpkg"), "", nullptr, 3), want);
    EXPECT_EQ(parts(want), 1);
    EXPECT_EQ(blocks(want), 0);
    // The same line in EPSG:4326, thinned once reprojected.
    write_vector(root.file("dense4326.gpkg"), "GPKG", {{"dense", wkbLineString, {dense_river()}, 4326}});
    const std::vector<double> from_degrees = burned(root, root.file("dense4326.gpkg"), "");
    EXPECT_EQ(parts(from_degrees), 1);
    EXPECT_EQ(blocks(from_degrees), 0);
    EXPECT_LT(channel_count(from_degrees), channel_count(unthinned));
}

// The burned network is a Byte GeoTIFF of 0 and 255 on the DEM's grid: the network input a
// run takes, on the same grid as the DEM, tiled; its lengths are those of a run from it.
TEST(VectorNetwork, TheBurnedNetworkIsAByteGeoTiffOnTheDemsGrid) {
    gdal_start();
    TempRoot root;
    write_dem(root.file("dem.tif"));
    write_vector(root.file("lines.gpkg"), "GPKG", {{"rivers", wkbLineString, {river(), tributary()}, 4326}});
    const auto r = cli_step([&] {
        GdalInput dem(root.file("dem.tif"), "DEM");
        LineLayer lines(root.file("lines.gpkg"), "", dem);
        EXPECT_TRUE(lines.reprojected());
        EXPECT_EQ(lines.name(), "rivers");
        ASSERT_EQ(lines.files().size(), 1u);
        EXPECT_EQ(lines.files()[0], root.file("lines.gpkg"));
        const BurnedNetwork b = lines.burn(root.file("net.tif"), true);
        GdalInput net(b.path, "network");
        check_metric_grid(net);
        check_same_grid(net, dem);
        EXPECT_EQ(net.band()->GetRasterDataType(), GDT_Byte);
        EXPECT_FALSE(net.has_nodata());
        int bx = 0, by = 0;
        net.band()->GetBlockSize(&bx, &by);
        EXPECT_EQ(bx, 256);
        EXPECT_EQ(by, 256);
        for (const double v : testing_support::raster_cells(b.path)) ASSERT_TRUE(v == 0.0 || v == 255.0) << v;
        // Its lines, as the distance model reads them, give one set of lengths, pass after pass.
        auto lengths = [&](GdalInput& in) {
            NetworkFile file;
            auto nl = network_lines(in, 255, file);
            auto zl = dem_lines(dem, 1.0);
            DistanceTotals t;
            distance_pass(*nl, *zl, DistanceParams{kL, 255, kPixel, 0.0001}, [&](const DistanceBand& band) { t.add(band); });
            return t.summary();
        };
        const DistanceSummary first = lengths(net);
        GdalInput again(b.path, "network");
        const DistanceSummary second = lengths(again);
        EXPECT_GT(first.dist_zen, 700.0);
        EXPECT_EQ(first.dist_zen, second.dist_zen);
        EXPECT_EQ(first.dist_3d, second.dist_3d);
        EXPECT_EQ(first.network, channel_count(testing_support::raster_cells(b.path)));
        EXPECT_EQ(first.wide_blocks, 0);
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

// A temporary network is removed when the run is done with it; the user's is kept; a burn
// that is refused halfway leaves no file.
TEST(VectorNetwork, TheBurnedFileStaysOnlyWhenAskedFor) {
    gdal_start();
    TempRoot root;
    write_dem(root.file("dem.tif"));
    write_vector(root.file("lines.gpkg"), "GPKG", {{"rivers", wkbLineString, {river()}}});
    const std::string temp = temporary_network_name(root.file("run1"));
    EXPECT_EQ(temp, root.file("run1_network.tmp.tif"));
    const auto r = cli_step([&] {
        GdalInput dem(root.file("dem.tif"), "DEM");
        LineLayer lines(root.file("lines.gpkg"), "", dem);
        {
            const BurnedNetwork b = lines.burn(temp, false);
            EXPECT_TRUE(exists(temp));
            EXPECT_GT(channel_count(testing_support::raster_cells(temp)), 50);
        }
        EXPECT_FALSE(exists(temp));
        { const BurnedNetwork b = lines.burn(root.file("kept.tif"), true); }
        EXPECT_TRUE(exists(root.file("kept.tif")));
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // A point among the lines of a layer of undeclared type is found while burning.
    const std::string mixed = root.file("mixed.geojson");
    root.write("mixed.geojson", "{\"type\": \"FeatureCollection\", \"features\": ["
                                "{\"type\": \"Feature\", \"properties\": {}, \"geometry\": {\"type\": \"LineString\", "
                                "\"coordinates\": [[15.0, 36.14], [15.004, 36.141]]}},"
                                "{\"type\": \"Feature\", \"properties\": {}, \"geometry\": {\"type\": \"Point\", "
                                "\"coordinates\": [15.001, 36.14]}}]}");
    const auto refused = cli_step([&] {
        GdalInput dem(root.file("dem.tif"), "DEM");
        LineLayer lines(mixed, "", dem);
        lines.burn(root.file("half.tif"), true);
    });
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("The layer mixed of the network " + mixed + " holds more than lines: its feature 1 is a "
                               "Point, not a line. Keep its lines only, e.g. ogr2ogr -dialect OGRSQL -sql \"SELECT * "
                               "FROM mixed WHERE OGR_GEOMETRY IN ('LINESTRING','MULTILINESTRING')\" lines.gpkg " + mixed),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(exists(root.file("half.tif")));
}

// Which layer is the network, and the refusals, each naming the layers or what to do.
TEST(VectorNetwork, LayerChoiceAndRefusals) {
    gdal_start();
    TempRoot root;
    write_dem(root.file("dem.tif"));
    const std::string two = root.file("two.gpkg");
    write_vector(two, "GPKG",
                 {{"rivers", wkbLineString, {river()}},
                  {"canals", wkbLineString, {tributary()}},
                  {"gauges", wkbPoint, {tributary()}},
                  {"lakes", wkbPolygon, {{{kX0 + 100, kY0 - 100}, {kX0 + 200, kY0 - 100}, {kX0 + 200, kY0 - 200}}}},
                  {"empty", wkbLineString, {}}});
    const std::string one = root.file("one.gpkg");
    write_vector(one, "GPKG", {{"gauges", wkbPoint, {tributary()}}, {"streams", wkbMultiLineString, {river()}}});
    const std::string points = root.file("points.gpkg");
    write_vector(points, "GPKG", {{"gauges", wkbPoint, {tributary()}}, {"lakes", wkbPolygon, {tributary()}}});
    const std::string no_crs = root.file("nocrs.gpkg");
    write_vector(no_crs, "GPKG", {{"rivers", wkbLineString, {river()}, 0}});
    root.write("mixed.geojson", "{\"type\": \"FeatureCollection\", \"features\": ["
                                "{\"type\": \"Feature\", \"properties\": {}, \"geometry\": {\"type\": \"LineString\", "
                                "\"coordinates\": [[15.0, 36.14], [15.004, 36.141]]}},"
                                "{\"type\": \"Feature\", \"properties\": {}, \"geometry\": {\"type\": \"MultiLineString\", "
                                "\"coordinates\": [[[15.001, 36.14], [15.002, 36.139]]]}}]}");
    struct Case {
        const char* name;
        std::string path, layer;
        std::string chosen;  // empty: refused with `message`
        std::string message;
    };
    const std::string ext = root.file("x");  // a stand-in to shorten the table
    const std::vector<Case> cases = {
        {"two layers of lines", two, "", "",
         "The network " + two + " holds 3 layers that may be the network: rivers, canals, empty; choose one with "
         "--network-layer NAME"},
        {"one of them named", two, "canals", "canals", ""},
        {"a name it does not hold", two, "river", "",
         "The network " + two + " has no layer river: its layers are rivers (lines), canals (lines), gauges (points), "
         "lakes (polygons), empty (lines)"},
        {"a layer of points named", two, "gauges", "",
         "The layer gauges of the network " + two + " holds points, not lines: the network must be a layer of lines"},
        {"a layer of polygons named", two, "lakes", "", "The layer lakes of the network " + two + " holds polygons, not lines"},
        {"the only layer of lines beside points", one, "", "streams", ""},
        {"no layer of lines", points, "", "",
         "The network " + points + " holds no layer of lines: its layers are gauges (points), lakes (polygons)"},
        {"lines without a CRS over a DEM with one", no_crs, "", "",
         "The layer rivers of the network " + no_crs + " has no CRS and the DEM " + root.file("dem.tif") +
         " has one (WGS 84 / UTM zone 33N, EPSG:32633): the lines cannot be placed on its grid. Give them the CRS they "
         "are in, e.g. ogr2ogr -a_srs EPSG:32633 lines_crs.gpkg " + no_crs + " rivers"},
        {"GeoJSON mixing LineString and MultiLineString", root.file("mixed.geojson"), "", "mixed", ""},
        {"a file GDAL cannot open", ext, "", "", "Cannot open the network " + ext + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string chosen;
        const auto r = cli_step([&] {
            GdalInput dem(root.file("dem.tif"), "DEM");
            LineLayer lines(c.path, c.layer, dem);
            chosen = lines.name();
        });
        if (c.chosen.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(chosen, c.chosen);
        }
    }
    // An empty layer, before anything is written; one whose features hold no geometry, when
    // it is burned, leaving no file.
    const auto empty = cli_step([&] {
        GdalInput dem(root.file("dem.tif"), "DEM");
        LineLayer lines(two, "empty", dem);
    });
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("The layer empty of the network " + two + " holds no line"), std::string::npos) << empty.err;
    root.write("void.geojson", "{\"type\": \"FeatureCollection\", \"features\": ["
                               "{\"type\": \"Feature\", \"properties\": {}, \"geometry\": null}]}");
    const auto no_geometry = cli_step([&] {
        GdalInput dem(root.file("dem.tif"), "DEM");
        LineLayer lines(root.file("void.geojson"), "", dem);
        lines.burn(root.file("void.tif"), true);
    });
    EXPECT_EQ(no_geometry.status, 1);
    EXPECT_NE(no_geometry.err.find("The layer void of the network " + root.file("void.geojson") + " holds no line"),
              std::string::npos)
        << no_geometry.err;
    EXPECT_FALSE(exists(root.file("void.tif")));
    // Lines and a DEM both without a CRS are taken as in the same coordinates.
    write_dem(root.file("dem.tif"), false);
    const auto both = cli_step([&] {
        GdalInput dem(root.file("dem.tif"), "DEM");
        LineLayer lines(no_crs, "", dem);
        EXPECT_FALSE(lines.reprojected());
        EXPECT_GT(channel_count(testing_support::raster_cells(lines.burn(root.file("nocrs.tif"), true).path)), 50);
    });
    EXPECT_EQ(both.status, 0) << both.err;
}

// Lines wholly outside the DEM burn nothing and are counted; a vector dataset is told from
// a raster.
TEST(VectorNetwork, LinesOutsideTheExtentAndWhatIsAVector) {
    gdal_start();
    TempRoot root;
    write_dem(root.file("dem.tif"));
    write_vector(root.file("far.gpkg"), "GPKG", {{"far", wkbLineString, {far_away(), far_away()}}});
    BurnedNetwork b;
    const std::vector<double> v = burned(root, root.file("far.gpkg"), "", &b);
    EXPECT_EQ(channel_count(v), 0);
    EXPECT_EQ(b.lines, 2);
    EXPECT_EQ(b.outside, 2);
    EXPECT_TRUE(is_vector_network(root.file("far.gpkg")));
    EXPECT_FALSE(is_vector_network(root.file("dem.tif")));
    EXPECT_FALSE(is_vector_network(root.file("burned.tif")));
    EXPECT_FALSE(is_vector_network(root.file("none.gpkg")));
    root.write("text.txt", "not a dataset\n");
    EXPECT_FALSE(is_vector_network(root.file("text.txt")));
}

namespace {

// A dendritic tree of rivers, as a hydrography draws them: a main stem that meanders, and
// tributaries that leave it on either side, each with tributaries of its own, three orders
// deep; vertices every `spacing` metres. A line stops short of the DEM's edge and of the
// other lines (rivers meet only where one flows into another).
struct Tree {
    std::vector<Line> lines;
    double length = 0.0;  // their vector length, by OGR
    double x0 = 0.0, y0 = 0.0, cell = 1.0;
    int n = 0;
    std::vector<int> owner;  // the line each grid cell lies on (-1: none)
    std::vector<int> parent;                   // of each line (-1: the main stem)
    std::vector<std::pair<double, double>> start;  // where each line leaves its parent
    int& at(double x, double y) {
        const int j = std::min(n - 1, std::max(0, static_cast<int>((x - x0) / cell)));
        const int i = std::min(n - 1, std::max(0, static_cast<int>((y0 - y) / cell)));
        return owner[static_cast<std::size_t>(i) * n + j];
    }
};

// The tree grown order by order: each river in full, then the tributaries it leaves, so
// that a tributary ends where it would run into a river drawn before it.
void grow(Tree& t, std::mt19937& rng, double x0, double y0, double heading0, double length0, double spacing) {
    struct Branch {
        double x, y, heading, length;
        int order, parent;
    };
    std::vector<Branch> todo{{x0, y0, heading0, length0, 0, -1}};
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (std::size_t next = 0; next < todo.size(); ++next) {
        const Branch b = todo[next];
        double x = b.x, y = b.y;
        const int id = static_cast<int>(t.lines.size());
        t.lines.emplace_back();
        t.parent.push_back(b.parent);
        t.start.push_back({x, y});
        Line l{{x, y}};
        const double wave = 800.0 + 1500.0 * u(rng);
        const double swing = 0.3 + 0.4 * u(rng);
        const double phase = 6.283 * u(rng);
        double next_branch = 500.0 + 1000.0 * u(rng);
        const double edge = 3 * t.cell;
        for (double s = spacing; s <= b.length; s += spacing) {
            const double h = b.heading + swing * std::sin(s / wave * 6.283 + phase);
            x += spacing * std::cos(h);
            y += spacing * std::sin(h);
            if (x < t.x0 + edge || x > t.x0 + t.n * t.cell - edge || y > t.y0 - edge || y < t.y0 - t.n * t.cell + edge) break;
            // Near a river drawn before (but its parent at their junction): the river ends.
            bool near = false;
            for (const double dx : {-2.0, 0.0, 2.0}) {
                for (const double dy : {-2.0, 0.0, 2.0}) {
                    const int o = t.at(x + dx * t.cell, y + dy * t.cell);
                    near = near || (o >= 0 && o != id && (o != b.parent || s > 5 * t.cell));
                }
            }
            if (near) break;
            l.push_back({x, y});
            t.at(x, y) = id;
            if (b.order < 4 && s >= next_branch) {
                const double side = u(rng) < 0.5 ? -1.0 : 1.0;
                todo.push_back({x, y, h + side * (0.8 + 0.5 * u(rng)), (b.length - s) * (0.4 + 0.4 * u(rng)), b.order + 1, id});
                next_branch = s + 400.0 + 1200.0 * u(rng);
            }
        }
        OGRLineString ls;
        for (const auto& p : l) ls.addPoint(p.first, p.second);
        t.length += ls.get_Length();
        t.lines[static_cast<std::size_t>(id)] = l;
    }
}

}  // namespace

// A line drawn again through the centres of the pixels it crosses, one pixel to the next
// by sides and diagonals and cutting no corner twice: the lines of a raster network, as
// GRASS's r.to.vect draws them.
Line on_pixel_centres(const Line& l, double px) {
    std::vector<std::pair<int, int>> crossed;
    for (const auto& p : l) {
        const std::pair<int, int> c{static_cast<int>(std::floor((kY0 - p.second) / px)),
                                    static_cast<int>(std::floor((p.first - kX0) / px))};
        if (crossed.empty() || crossed.back() != c) crossed.push_back(c);
    }
    auto touch = [](const std::pair<int, int>& a, const std::pair<int, int>& b) {
        return std::abs(a.first - b.first) <= 1 && std::abs(a.second - b.second) <= 1;
    };
    Line out;
    std::pair<int, int> last{-9, -9};
    for (std::size_t k = 0; k < crossed.size(); ++k) {
        // A pixel whose neighbours on the line touch each other is a corner the path cuts.
        if (k > 0 && k + 1 < crossed.size() && touch(last, crossed[k + 1])) continue;
        last = crossed[k];
        out.push_back({kX0 + (last.second + 0.5) * px, kY0 - (last.first + 0.5) * px});
    }
    return out;
}

// A tree of rivers burned on a 90 m grid, its 2D length with every link and with the
// corners' diagonals dropped against the lines' own length, for lines drawn with vertices a
// tenth of a pixel apart, two pixels apart, and through pixel centres: dropping them always
// brings the raster's length nearer the vector's. The figures go to the test's output.
TEST(VectorNetwork, LengthOfABurnedTreeAgainstItsVectorLength) {
    gdal_start();
    TempRoot root;
    constexpr int L = 300;
    constexpr int C = 300;
    constexpr double px = 90.0;
    {
        GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(root.file("dem.tif").c_str(), C, L, 1,
                                                                                   GDT_Float32, nullptr);
        double gt[6] = {kX0, px, 0.0, kY0, 0.0, -px};
        ds->SetGeoTransform(gt);
        const OGRSpatialReference s = srs_of(32633);
        ds->SetSpatialRef(&s);
        GDALClose(ds);  // a flat DEM of zeros: the 2D length is the concern
    }
    const uint32_t seed = 2021;
    struct Drawing {
        const char* name;
        double spacing;  // metres between the vertices drawn
        bool centres;    // drawn again through pixel centres
    };
    for (const Drawing& d : {Drawing{"vertices a tenth of a pixel apart", 9.0, false},
                             Drawing{"vertices two pixels apart", 180.0, false},
                             Drawing{"through pixel centres", 9.0, true}}) {
        SCOPED_TRACE(testing::Message() << d.name << ", seed " << seed);
        std::mt19937 rng(seed);
        Tree t;
        t.x0 = kX0;
        t.y0 = kY0;
        t.cell = px;
        t.n = C;
        t.owner.assign(static_cast<std::size_t>(L) * C, -1);
        grow(t, rng, kX0 + 0.5 * C * px, kY0 - 4 * px, -1.5708, 0.95 * L * px, d.spacing);
        std::vector<Line> lines;
        double length = 0.0;
        for (const Line& l : t.lines) {
            const Line drawn = d.centres ? on_pixel_centres(l, px) : l;
            if (drawn.size() < 2) continue;
            OGRLineString ls;
            for (const auto& p : drawn) ls.addPoint(p.first, p.second);
            length += ls.get_Length();
            lines.push_back(drawn);
        }
        const std::string path = root.file("tree.gpkg");
        ::unlink(path.c_str());
        write_vector(path, "GPKG", {{"tree", wkbLineString, lines}});
        double keep = 0.0, drop = 0.0;
        int64_t network = 0, wide = 0;
        const auto r = cli_step([&] {
            GdalInput dem(root.file("dem.tif"), "DEM");
            LineLayer layer(path, "", dem);
            const BurnedNetwork b = layer.burn(root.file("tree.tif"), false);
            GdalInput net(b.path, "network");
            for (const CornerLinks rule : {CornerLinks::keep, CornerLinks::drop}) {
                NetworkFile file;
                auto nl = network_lines(net, 255, file);
                auto zl = dem_lines(dem, 1.0);
                DistanceTotals totals;
                distance_pass(*nl, *zl, DistanceParams{L, 255, px, 0.0001, rule}, [&](const DistanceBand& band) { totals.add(band); });
                (rule == CornerLinks::keep ? keep : drop) = totals.summary().dist_zen;
                network = totals.summary().network;
                wide = totals.summary().wide_blocks;
            }
        });
        ASSERT_EQ(r.status, 0) << r.err;
        // Every diagonal dropped takes its two halves, a diagonal's length.
        const double dropped = (keep - drop) / (px * std::sqrt(2.0));
        std::printf("[ figures  ] %s: %zu lines, %lld network pixels, %lld 2 x 2 blocks; vector %.0f m, keep %.0f m "
                    "(%+.2f %%), drop %.0f m (%+.2f %%), %.0f diagonals dropped\n",
                    d.name, lines.size(), static_cast<long long>(network), static_cast<long long>(wide), length, keep,
                    (keep - length) / length * 100, drop, (drop - length) / length * 100, dropped);
        EXPECT_GT(lines.size(), 100u);
        EXPECT_LT(std::fabs(drop - length), std::fabs(keep - length));
        EXPECT_LT(drop, keep);
    }
}
