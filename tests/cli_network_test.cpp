// Networks as hydrologists have them, through the real program: a layer of lines burned onto
// the DEM's grid (against its own burned network run again, against gdal_rasterize's burn,
// in another CRS, chosen among the layers of a GeoPackage, partly or wholly outside the
// DEM), rasters of stream ids read with --channels nonzero (against their 0/255 versions),
// the warning for a band of many values, the corner rule against a count of the links, and
// the temporary burn removed whatever the end of the run. Layers are GeoJSON written here or
// made from it by ogr2ogr; rasters are made by GDAL.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/clients.h"
#include "support/geotiff.h"
#include "support/numbers.h"
#include "support/process.h"
#include "support/shell.h"
#include "support/temp_root.h"
#include "support/vector_fixtures.h"


using testing_support::json_number;
using testing_support::RunResult;
using testing_support::run_program_in;
using testing_support::TempRoot;
using testing_support::TifSpec;
using testing_support::shell;
using testing_support::shell_quoted;

namespace {

// The DEM's grid: 40 lines of 50 columns of 10 m in UTM zone 33N, upper-left corner
// (500000, 4000000).
constexpr int kL = 40;
constexpr int kC = 50;
constexpr double kX0 = 500000.0;
constexpr double kY0 = 4000000.0;
constexpr double kPx = 10.0;

using Line = std::vector<std::pair<double, double>>;

// A river meandering from west of the DEM to east of it (both ends outside), its vertices
// 23 m apart; a tributary from the north that joins it; a stream wholly outside.
double river_y(double x) { return kY0 - 200.0 + 80.0 * std::sin((x - kX0) / 90.0); }
Line river() {
    Line l;
    for (double x = kX0 - 50.0; x <= kX0 + kC * kPx + 50.0; x += 23.0) l.push_back({x, river_y(x)});
    return l;
}
Line tributary() {
    return {{kX0 + 310.0, kY0 - 12.0}, {kX0 + 296.5, kY0 - 75.3}, {kX0 + 331.2, kY0 - 140.6}, {kX0 + 302.0, river_y(kX0 + 302.0)}};
}
Line far_away() { return {{kX0 - 2000.0, kY0 + 900.0}, {kX0 - 1700.0, kY0 + 1300.0}}; }

// A GeoJSON feature collection in EPSG:epsg: a LineString feature per line, a Point feature
// per point.
std::string geojson(int epsg, const std::vector<Line>& lines, const Line& points = {}) {
    std::string j = "{\"type\": \"FeatureCollection\", \"crs\": {\"type\": \"name\", \"properties\": {\"name\": \"EPSG:" +
                    std::to_string(epsg) + "\"}}, \"features\": [";
    bool first = true;
    auto feature = [&](const std::string& geometry) {
        j += std::string(first ? "" : ",") + "\n{\"type\": \"Feature\", \"properties\": {}, \"geometry\": " + geometry + "}";
        first = false;
    };
    auto xy = [](const std::pair<double, double>& p) {
        char b[96];
        std::snprintf(b, sizeof b, "[%.6f, %.6f]", p.first, p.second);
        return std::string(b);
    };
    for (const Line& l : lines) {
        std::string c;
        for (const auto& p : l) c += (c.empty() ? "" : ", ") + xy(p);
        feature("{\"type\": \"LineString\", \"coordinates\": [" + c + "]}");
    }
    for (const auto& p : points) feature("{\"type\": \"Point\", \"coordinates\": " + xy(p) + "}");
    return j + "\n]}\n";
}

// The summary from its figures on ("pixel_size_m" to the end): what two runs of the same
// network, named otherwise, share.
std::string figures_of(const std::string& json) {
    const std::size_t at = json.find("\"pixel_size_m\"");
    return at == std::string::npos ? "no figures in: " + json : json.substr(at);
}

// An item of a GeoTIFF's metadata ("" when it has none of that key).
std::string metadata_item(const std::string& path, const char* key) {
    GDALAllRegister();
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    if (ds == nullptr) return "(no file)";
    const char* v = ds->GetMetadataItem(key);
    std::string item = v != nullptr ? v : "";
    GDALClose(ds);
    return item;
}

// The files of `dir` whose names start with `prefix`, with their contents.
std::map<std::string, std::string> outputs(const TempRoot& root, const std::string& dir, const std::string& prefix) {
    std::map<std::string, std::string> m;
    for (const std::string& f : root.files()) {
        if (f.compare(0, dir.size() + 1 + prefix.size(), dir + "/" + prefix) == 0) {
            m[f.substr(dir.size() + 1)] = root.read(f);
        }
    }
    return m;
}

// gdal_rasterize's burn of the layer `layer` of `vector` on the grid of root/dem.tif.
std::vector<double> gdal_rasterize_burn(const TempRoot& root, const std::string& vector, const std::string& layer) {
    return testing_support::gdal_rasterize_burn(root.file("dem.tif"), vector, layer, root.file("gdal_rasterize.tif"));
}

// A folder with dem.tif (a ramp) and rivers.geojson (river, tributary, far_away, in the
// DEM's CRS).
struct Basin {
    TempRoot root;
    Basin() {
        testing_support::write_tif(root.file("dem.tif"), testing_support::ramp_dem_tif(kL, kC, 100.0, 0.7, 0.3));
        root.write("rivers.geojson", geojson(32633, {river(), tributary(), far_away()}));
    }
};

}  // namespace

// A run from a layer of lines gives what a run from its burned network (--write-network)
// gives: the same figures and the same files, each command and format; the burned network is
// a Byte GeoTIFF of 0 and 255 on the DEM's grid, gdal_rasterize's burn of the layer (the
// parts outside the DEM left out), and the run leaves no temporary burn.
TEST(CommandLineNetwork, ALayerOfLinesRunsAsItsBurnedNetwork) {
    REQUIRE_CLIENTS_OF(testing_support::missing_gdal_tools());
    Basin b;
    TempRoot& root = b.root;
    root.write("v/.keep", "");
    root.write("r/.keep", "");
    const std::vector<std::vector<std::string>> commands = {
        {"density", "--range", "3"},
        {"density", "--range", "2", "--method", "quadrants", "--format", "raw"},
        {"river-length", "--range", "3"},
        {"river-length", "--range", "2", "--format", "ascii"},
    };
    for (const std::vector<std::string>& command : commands) {
        std::string name;
        for (const std::string& w : command) name += w + " ";
        SCOPED_TRACE(name);
        std::vector<std::string> from_lines = command;
        from_lines.insert(from_lines.end(), {"--network", "../rivers.geojson", "--dem", "../dem.tif", "--write-network",
                                             "../burned.tif", "--output", "o", "--quiet"});
        const RunResult v = run_program_in(root.file("v"), from_lines);
        ASSERT_EQ(v.status, 0) << v.err;
        std::vector<std::string> from_raster = command;
        from_raster.insert(from_raster.end(),
                           {"--network", "../burned.tif", "--dem", "../dem.tif", "--output", "o", "--quiet"});
        const RunResult r = run_program_in(root.file("r"), from_raster);
        ASSERT_EQ(r.status, 0) << r.err;
        // The same warnings (the quadrants' lost lines), naming the network as given.
        EXPECT_EQ(v.err, r.err);
        EXPECT_EQ(v.err.find("warning: the network"), std::string::npos) << v.err;

        std::map<std::string, std::string> got = outputs(root, "v", "o");
        std::map<std::string, std::string> want = outputs(root, "r", "o");
        EXPECT_EQ(got.count("o_network.tmp.tif"), 0u);
        ASSERT_EQ(got.size(), want.size());
        const std::string summary = got["o_summary.json"];
        EXPECT_EQ(figures_of(summary), figures_of(want["o_summary.json"]));
        EXPECT_GT(json_number(summary, "network_pixels"), 60);
        EXPECT_NE(summary.find("\"network\": \"../rivers.geojson\",\n    \"network_layer\": \"rivers\",\n"
                               "    \"layer_lines\": 3,\n    \"layer_lines_outside\": 1,\n"
                               "    \"layer_lines_unprojected\": 0,\n    \"layer_reprojected\": false,\n"
                               "    \"written_network\": \"../burned.tif\",\n"),
                  std::string::npos)
            << summary;
        // The info file names the network as given.
        std::string info = got["o_info.txt"];
        const std::size_t at = info.find("Drainage Network : ../rivers.geojson ");
        ASSERT_NE(at, std::string::npos) << info;
        info.replace(at, std::string("Drainage Network : ../rivers.geojson").size(), "Drainage Network : ../burned.tif");
        EXPECT_EQ(info, want["o_info.txt"]);
        for (const auto& f : want) {
            if (f.first == "o_summary.json" || f.first == "o_info.txt") continue;
            EXPECT_TRUE(got[f.first] == f.second) << f.first << " differs";
        }
    }
    // The burned network itself.
    GDALAllRegister();
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(root.file("burned.tif").c_str(), GA_ReadOnly));
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->GetRasterXSize(), kC);
    EXPECT_EQ(ds->GetRasterYSize(), kL);
    EXPECT_EQ(ds->GetRasterBand(1)->GetRasterDataType(), GDT_Byte);
    double gt[6];
    ASSERT_EQ(ds->GetGeoTransform(gt), CE_None);
    EXPECT_EQ(std::vector<double>(gt, gt + 6), (std::vector<double>{kX0, kPx, 0, kY0, 0, -kPx}));
    GDALClose(ds);
    const std::vector<double> burned = testing_support::raster_cells(root.file("burned.tif"));
    for (const double v : burned) ASSERT_TRUE(v == 0.0 || v == 255.0) << v;
    EXPECT_EQ(burned, gdal_rasterize_burn(root, root.file("rivers.geojson"), "rivers"));
}

// Lines in EPSG:4326 over a DEM in EPSG:32633 are reprojected onto it, as gdal_rasterize
// reprojects them, and give the lengths of the same lines in the DEM's CRS.
TEST(CommandLineNetwork, LinesInDegreesOverAProjectedDem) {
    REQUIRE_CLIENTS_OF(testing_support::missing_gdal_tools());
    Basin b;
    TempRoot& root = b.root;
    std::string out;
    ASSERT_EQ(shell("cd " + shell_quoted(root.path()) +
                        " && ogr2ogr -f GeoJSON -t_srs EPSG:4326 -nln degrees degrees.geojson rivers.geojson 2>&1",
                    &out),
              0)
        << out;
    const RunResult deg =
        run_program_in(root.path(), {"density", "--network", "degrees.geojson", "--dem", "dem.tif", "--range", "3",
                                     "--write-network", "deg.tif", "--output", "deg", "--quiet"});
    ASSERT_EQ(deg.status, 0) << deg.err;
    EXPECT_EQ(deg.err, "");
    const RunResult utm =
        run_program_in(root.path(), {"density", "--network", "rivers.geojson", "--dem", "dem.tif", "--range", "3",
                                     "--write-network", "utm.tif", "--output", "utm", "--quiet"});
    ASSERT_EQ(utm.status, 0) << utm.err;
    const std::string s = root.read("deg_summary.json");
    EXPECT_NE(s.find("\"layer_reprojected\": true"), std::string::npos) << s;
    EXPECT_NE(root.read("utm_summary.json").find("\"layer_reprojected\": false"), std::string::npos);
    EXPECT_EQ(testing_support::raster_cells(root.file("deg.tif")), gdal_rasterize_burn(root, root.file("degrees.geojson"), "degrees"));
    // The grid is the DEM's and the CRS its own: the results lie on the DEM.
    EXPECT_NE(s.find("\"geotransform\": [5e+05, 10, 0, 4e+06, 0, -10]"), std::string::npos) << s;
    EXPECT_NE(s.find("UTM zone 33N"), std::string::npos);
    EXPECT_NEAR(json_number(s, "length_2d_m"), json_number(root.read("utm_summary.json"), "length_2d_m"),
                0.01 * json_number(s, "length_2d_m"));
}

// A GeoPackage of several layers: two of lines are refused, listed, nothing written;
// --network-layer picks one; a layer of points, a missing layer and a file of points only
// are refused with what the file holds.
TEST(CommandLineNetwork, TheLayerOfAGeoPackageOfSeveralLayers) {
    REQUIRE_CLIENTS_OF(testing_support::missing_gdal_tools());
    Basin b;
    TempRoot& root = b.root;
    root.write("trib.geojson", geojson(32633, {tributary()}));
    root.write("gauges.geojson", geojson(32633, {}, {{kX0 + 100.0, kY0 - 100.0}, {kX0 + 200.0, kY0 - 150.0}}));
    std::string out;
    ASSERT_EQ(shell("cd " + shell_quoted(root.path()) +
                        " && ogr2ogr -f GPKG basin.gpkg rivers.geojson -nln rivers"
                        " && ogr2ogr -update basin.gpkg trib.geojson -nln streams"
                        " && ogr2ogr -update basin.gpkg gauges.geojson -nln gauges 2>&1",
                    &out),
              0)
        << out;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string says;  // on standard error (refusals), or the summary's layer
    };
    const std::vector<Case> cases = {
        {"two layers of lines", {"--network", "basin.gpkg"}, 1,
         "The network basin.gpkg holds 2 layers that may be the network: rivers, streams; choose one with "
         "--network-layer NAME"},
        {"the layer named", {"--network", "basin.gpkg", "--network-layer", "streams"}, 0, "\"network_layer\": \"streams\""},
        {"a layer of points named", {"--network", "basin.gpkg", "--network-layer", "gauges"}, 1,
         "The layer gauges of the network basin.gpkg holds points, not lines"},
        {"a layer it does not hold", {"--network", "basin.gpkg", "--network-layer", "rivers2"}, 1,
         "The network basin.gpkg has no layer rivers2: its layers are rivers (lines), streams (lines), gauges (points)"},
        {"points only", {"--network", "gauges.geojson"}, 1,
         "The network gauges.geojson holds no layer of lines: its layers are gauges (points)"},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        const auto before = root.files();
        const std::string prefix = "o" + std::to_string(k);
        std::vector<std::string> args = {"river-length", "--dem", "dem.tif", "--range", "2", "--output", prefix, "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run_program_in(root.path(), args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_NE(root.read(prefix + "_summary.json").find(c.says), std::string::npos);
            EXPECT_FALSE(root.exists(prefix + "_network.tmp.tif"));
        } else {
            EXPECT_EQ(r.err.rfind("new_talvex: " + c.says, 0), 0u) << r.err;
            EXPECT_EQ(root.files(), before) << "a refused run wrote";
        }
    }
}

// Lines wholly outside the DEM burn nothing: the run ends well with an empty network, and
// the warning names the layer, its file and the DEM's extent.
TEST(CommandLineNetwork, LinesWhollyOutsideTheDemMakeAnEmptyNetworkWithAWarning) {
    REQUIRE_CLIENTS_OF(testing_support::missing_gdal_tools());
    Basin b;
    TempRoot& root = b.root;
    root.write("far.geojson", geojson(32633, {far_away()}));
    root.write("farther.geojson", geojson(32633, {far_away(), far_away()}));
    for (const char* layer : {"far", "farther"}) {
        SCOPED_TRACE(layer);
        const std::string file = std::string(layer) + ".geojson";
        const RunResult r = run_program_in(root.path(), {"density", "--network", file, "--dem", "dem.tif", "--range",
                                                         "2", "--output", layer, "--quiet"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "new_talvex: warning: the lines of the layer " + std::string(layer) + " of the network " + file +
                             " burn no channel pixel onto the DEM's grid, so the network is empty: " +
                             (layer == std::string("far") ? "its only line lies" : "all its 2 lines lie") +
                             " outside the DEM dem.tif (x 500000 to 500500, y 3999600 to 4000000): check that the lines "
                             "and the DEM cover the same basin, and the CRS of each\n");
        EXPECT_EQ(json_number(root.read(std::string(layer) + "_summary.json"), "network_pixels"), 0);
    }
}

// Rasters of stream ids (UInt16, Int32, Float32, with nodata off the streams) read with
// --channels nonzero give the files of their 0/255 version; without it, a band of another
// type than bytes with more than two values is warned about, naming the file and the fix.
// A band of bytes, and a 0/255 band of reals, are not.
TEST(CommandLineNetwork, StreamIdRastersWithChannelsNonzeroRunAsTheirByteVersion) {
    TempRoot root;
    testing_support::write_tif(root.file("dem.tif"), testing_support::ramp_dem_tif(kL, kC, 100.0, 0.7, 0.3));
    // Three streams: a line, a column that joins it, a diagonal; a few nodata cells off them.
    std::vector<int> stream(static_cast<std::size_t>(kL) * kC, -1);
    for (int j = 2; j < kC - 2; ++j) stream[static_cast<std::size_t>(20) * kC + j] = 0;
    for (int i = 3; i < 20; ++i) stream[static_cast<std::size_t>(i) * kC + 30] = 1;
    for (int k = 0; k < 15; ++k) stream[static_cast<std::size_t>(22 + k) * kC + 5 + k] = 2;
    auto raster = [&](GDALDataType type, const std::vector<double>& ids, bool nodata, double nodata_value) {
        TifSpec t;
        t.lines = kL;
        t.cols = kC;
        t.type = type;
        t.has_nodata = nodata;
        t.nodata = nodata_value;
        for (std::size_t k = 0; k < stream.size(); ++k) t.values.push_back(stream[k] < 0 ? 0.0 : ids[static_cast<std::size_t>(stream[k])]);
        if (nodata) {
            for (const std::size_t k : {std::size_t{0}, std::size_t{77}, std::size_t{1500}}) t.values[k] = nodata_value;
        }
        return t;
    };
    testing_support::write_tif(root.file("net.tif"), raster(GDT_Byte, {255, 255, 255}, false, 0));
    root.write("byte/.keep", "");
    struct Case {
        const char* name;
        GDALDataType type;
        std::vector<double> ids;
        double nodata;
        int values;  // distinct values with data: 0 and the ids
    };
    const std::vector<Case> cases = {
        {"UInt16", GDT_UInt16, {1, 2, 513}, 65535, 4},
        {"Int32", GDT_Int32, {7, 100000, -5}, -1, 4},
        {"Float32", GDT_Float32, {1.5, 2, 1e6}, -9999, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string("ids_") + c.name + ".tif";
        testing_support::write_tif(root.file(file), raster(c.type, c.ids, true, c.nodata));
        const std::string dir = std::string("ids_") + c.name;
        root.write(dir + "/.keep", "");
        const RunResult byte = run_program_in(
            root.file("byte"),
            {"density", "--network", "../net.tif", "--dem", "../dem.tif", "--range", "3", "--output", "o", "--quiet"});
        ASSERT_EQ(byte.status, 0) << byte.err;
        const RunResult ids =
            run_program_in(root.file(dir), {"density", "--network", "../" + file, "--dem", "../dem.tif", "--range", "3",
                                            "--channels", "nonzero", "--output", "o", "--quiet"});
        ASSERT_EQ(ids.status, 0) << ids.err;
        EXPECT_EQ(ids.err, "");
        std::map<std::string, std::string> got = outputs(root, dir, "o");
        std::map<std::string, std::string> base = outputs(root, "byte", "o");
        ASSERT_EQ(got.size(), base.size());
        EXPECT_EQ(figures_of(got["o_summary.json"]), figures_of(base["o_summary.json"]));
        EXPECT_NE(got["o_summary.json"].find("\"grey\": 255,\n    \"channels\": \"nonzero\",\n"), std::string::npos);
        EXPECT_EQ(base["o_summary.json"].find("\"channels\""), std::string::npos);
        EXPECT_EQ(metadata_item(root.file(dir + "/o_talvex2.tif"), "TALVEX_CHANNELS"), "nonzero");
        EXPECT_EQ(metadata_item(root.file(dir + "/o_talvex2.tif"), "TALVEX_GREY"), "");
        EXPECT_EQ(metadata_item(root.file("byte/o_talvex2.tif"), "TALVEX_GREY"), "255");
        for (const auto& f : base) {
            if (f.first == "o_summary.json" || f.first == "o_info.txt") continue;
            // A GeoTIFF's metadata names the channel rule: its values are the same.
            if (f.first.size() > 4 && f.first.compare(f.first.size() - 4, 4, ".tif") == 0) {
                EXPECT_EQ(testing_support::raster_cells(root.file(dir + "/" + f.first)),
                          testing_support::raster_cells(root.file("byte/" + f.first)))
                    << f.first;
                continue;
            }
            EXPECT_TRUE(got[f.first] == f.second) << f.first << " differs";
        }
        // Without --channels: the ids of 255 only, none here, and the warning.
        const RunResult plain = run_program_in(root.path(), {"density", "--network", file, "--dem", "dem.tif",
                                                             "--range", "3", "--output", dir + "_plain", "--quiet"});
        EXPECT_EQ(plain.status, 0) << plain.err;
        EXPECT_NE(plain.err.find("new_talvex: warning: the network image " + file + " holds " + std::to_string(c.values) +
                                 " different values (a raster of stream ids?), of which only the cells of 255 are "
                                 "channel pixels; use --channels nonzero to take every cell that is neither 0 nor "
                                 "nodata as a channel\n"),
                  std::string::npos)
            << plain.err;
    }
    // Two values in a band of reals, many in a band of bytes: no such warning.
    testing_support::write_tif(root.file("real.tif"), raster(GDT_Float32, {255, 255, 255}, true, -9999));
    testing_support::write_tif(root.file("tones.tif"), raster(GDT_Byte, {255, 3, 4}, false, 0));
    for (const char* file : {"real.tif", "tones.tif"}) {
        SCOPED_TRACE(file);
        const RunResult r = run_program_in(root.path(), {"density", "--network", file, "--dem", "dem.tif", "--range",
                                                         "3", "--output", std::string("w_") + file, "--quiet"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("stream ids"), std::string::npos) << r.err;
    }
}

// The new options' usage errors (status 2) and refusals (status 1), nothing written.
TEST(CommandLineNetwork, TheNewOptionsRefuseWhatTheyCannotDo) {
    REQUIRE_CLIENTS_OF(testing_support::missing_gdal_tools());
    Basin b;
    TempRoot& root = b.root;
    testing_support::write_tif(root.file("net.tif"), testing_support::line_network_tif(kL, kC));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"--grey with --channels", {"--network", "net.tif", "--grey", "255", "--channels", "nonzero"}, 2,
         "--grey and --channels are two ways of naming the channels: give one"},
        {"--channels other than nonzero", {"--network", "net.tif", "--channels", "all"}, 2,
         "--channels: 'all' is not nonzero"},
        {"--corner-links other than keep or drop", {"--network", "net.tif", "--corner-links", "some"}, 2,
         "--corner-links: 'some' is neither keep nor drop"},
        {"an empty layer name", {"--network", "rivers.geojson", "--network-layer", ""}, 2, "--network-layer needs a name"},
        {"an empty network name", {"--network", "rivers.geojson", "--write-network", ""}, 2,
         "--write-network needs a name"},
        {"--write-network with a raster", {"--network", "net.tif", "--write-network", "w.tif"}, 1,
         "--write-network w.tif: the network net.tif is a raster already, not a layer of lines to burn: drop "
         "--write-network"},
        {"--network-layer with a raster", {"--network", "net.tif", "--network-layer", "rivers"}, 1,
         "--network-layer rivers: the network net.tif is a raster, which has no layer of lines: drop --network-layer"},
        {"a grey tone with lines", {"--network", "rivers.geojson", "--grey", "1"}, 1,
         "--grey 1: the lines of the network rivers.geojson are burned as channel pixels of 255 on 0: drop --grey"},
        {"the burn over the DEM", {"--network", "rivers.geojson", "--write-network", "dem.tif"}, 1,
         "The output dem.tif would overwrite the input dem.tif: choose another --write-network"},
        {"the burn over the lines", {"--network", "rivers.geojson", "--write-network", "./rivers.geojson"}, 1,
         "The output ./rivers.geojson would overwrite the input rivers.geojson: choose another --write-network"},
        {"the burn as a result", {"--network", "rivers.geojson", "--write-network", "o_talvex2.tif"}, 1,
         "--write-network o_talvex2.tif is the run's output o_talvex2.tif, which the run writes while it reads the "
         "network: choose another name for the network"},
        {"the burn as the temporary one", {"--network", "rivers.geojson", "--write-network", "o_network.tmp.tif"}, 1,
         "--write-network o_network.tmp.tif is the run's output o_network.tmp.tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = root.contents();
        std::vector<std::string> args = {"density", "--dem", "dem.tif", "--range", "2", "--output", "o", "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run_program_in(root.path(), args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.rfind("new_talvex: " + c.says, 0), 0u) << r.err;
        EXPECT_EQ(root.contents(), before) << "a refused run wrote";
    }
}

namespace {

// A network of pixels (line, column) on a 12 x 14 grid of 10 m.
using Pixels = std::vector<std::pair<int, int>>;
constexpr int kSmallL = 12;
constexpr int kSmallC = 14;
double small_z(int i, int j) { return 100.0 + 1.5 * j + 0.5 * i; }

// The 2D and 3D length of a network whose pixels lie away from the edges, counted link by
// link: every two touching pixels are linked, except with `drop` a diagonal pair with a
// network pixel beside both. A link is as long as the line between the two centres, over
// the relief for the 3D length.
std::pair<double, double> counted_lengths(const Pixels& p, bool drop) {
    auto on = [&](int i, int j) {
        for (const auto& q : p) {
            if (q.first == i && q.second == j) return true;
        }
        return false;
    };
    double d2 = 0.0, d3 = 0.0;
    for (std::size_t a = 0; a < p.size(); ++a) {
        for (std::size_t b = a + 1; b < p.size(); ++b) {
            const int di = p[b].first - p[a].first;
            const int dj = p[b].second - p[a].second;
            if (std::abs(di) > 1 || std::abs(dj) > 1) continue;
            const bool diagonal = di != 0 && dj != 0;
            if (drop && diagonal && (on(p[a].first + di, p[a].second) || on(p[a].first, p[a].second + dj))) continue;
            const double plan = diagonal ? kPx * std::sqrt(2.0) : kPx;
            const double dz = small_z(p[b].first, p[b].second) - small_z(p[a].first, p[a].second);
            d2 += plan;
            d3 += std::sqrt(plan * plan + dz * dz);
        }
    }
    return {d2, d3};
}

}  // namespace

// --corner-links drop on a three-pixel corner, a bend, a 2 x 2 block, a junction and a
// staircase, against the link count: the diagonals that close a corner go, a 2 x 2 block keeps
// its four sides, a staircase of diagonals keeps them all. --corner-links keep is the run
// without the option, file for file; drop adds one line to the info file, and both name the
// rule in the summary.
TEST(CommandLineNetwork, DroppedCornerLinksAgainstACountOfTheLinks) {
    TempRoot root;
    testing_support::write_tif(root.file("dem.tif"), testing_support::ramp_dem_tif(kSmallL, kSmallC, 100.0, 1.5, 0.5));
    struct Case {
        const char* name;
        Pixels pixels;
    };
    const std::vector<Case> cases = {
        {"a corner", {{5, 5}, {5, 6}, {6, 6}}},
        {"a bend", {{3, 2}, {3, 3}, {3, 4}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 6}, {8, 7}}},
        {"a 2 x 2 block", {{5, 5}, {5, 6}, {6, 5}, {6, 6}}},
        {"a junction", {{6, 2}, {6, 3}, {6, 4}, {6, 5}, {6, 6}, {6, 7}, {5, 5}, {4, 5}, {3, 5}, {7, 8}, {8, 9}}},
        {"a staircase", {{2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}}},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        TifSpec t;
        t.lines = kSmallL;
        t.cols = kSmallC;
        t.values.assign(static_cast<std::size_t>(kSmallL) * kSmallC, 0.0);
        for (const auto& p : c.pixels) t.values[static_cast<std::size_t>(p.first) * kSmallC + p.second] = 255;
        const std::string net = "net" + std::to_string(k) + ".tif";
        testing_support::write_tif(root.file(net), t);
        std::map<std::string, std::map<std::string, std::string>> files;
        for (const std::string rule : {"none", "keep", "drop"}) {
            SCOPED_TRACE(rule);
            root.write(rule + "/.keep", "");
            std::vector<std::string> args = {"density", "--network", "../" + net, "--dem", "../dem.tif", "--range", "2",
                                             "--format", "ascii", "--output", "o", "--quiet"};
            if (rule != "none") args.insert(args.end(), {"--corner-links", rule});
            const RunResult r = run_program_in(root.file(rule), args);
            ASSERT_EQ(r.status, 0) << r.err;
            files[rule] = outputs(root, rule, "o");
            const std::string& s = files[rule]["o_summary.json"];
            const std::pair<double, double> want = counted_lengths(c.pixels, rule == "drop");
            EXPECT_NEAR(json_number(s, "length_2d_m"), want.first, 1e-9 * want.first) << s;
            EXPECT_NEAR(json_number(s, "length_3d_m"), want.second, 1e-9 * want.second) << s;
            if (rule == "none") {
                EXPECT_EQ(s.find("\"corner_links\""), std::string::npos);
            } else {
                EXPECT_NE(s.find("\"corner_links\": \"" + rule + "\",\n"), std::string::npos) << s;
            }
            const bool line = files[rule]["o_info.txt"].find("\tCorner links : dropped (a diagonal link that closes a "
                                                             "three-pixel corner is no link)") != std::string::npos;
            EXPECT_EQ(line, rule == "drop");
        }
        for (const auto& f : files["none"]) {
            if (f.first == "o_summary.json") continue;
            EXPECT_TRUE(files["keep"][f.first] == f.second) << f.first << " differs with --corner-links keep";
        }
    }
    // GeoTIFF results name the rule in their metadata when it is given.
    for (const std::string rule : {"keep", "drop"}) {
        const RunResult r =
            run_program_in(root.path(), {"river-length", "--network", "net0.tif", "--dem", "dem.tif", "--range", "2",
                                         "--corner-links", rule, "--output", "t_" + rule, "--quiet"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(metadata_item(root.file("t_" + rule + "_river_length1.tif"), "TALVEX_CORNER_LINKS"), rule);
    }
}

namespace {

// A run reading its DEM from its standard input (/vsistdin/), in `dir`: what the test writes
// is what the run has of the DEM, so the run waits where the test stops writing.
class PipedDemRun {
public:
    PipedDemRun(const std::string& dir, const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[0], 0);
            ::close(fds[0]);
            ::close(fds[1]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            if (::chdir(dir.c_str()) != 0) ::_exit(127);
            std::vector<char*> argv = {const_cast<char*>(TALVEX_BINARY)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(TALVEX_BINARY, argv.data());
            ::_exit(127);
        }
        ::close(fds[0]);
        in_ = fds[1];
    }
    ~PipedDemRun() { end(); }
    void write(const std::string& bytes) const {
        for (std::size_t k = 0; k < bytes.size();) {
            const ssize_t n = ::write(in_, bytes.data() + k, bytes.size() - k);
            if (n <= 0) return;
            k += static_cast<std::size_t>(n);
        }
    }
    void signal(int sig) const { ::kill(pid_, sig); }
    // Its standard input closed, the run's exit status (128 + a signal).
    int end() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
        if (pid_ <= 0) return -1;
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = 0;
        return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
};

}  // namespace

// The temporary burn, PREFIX_network.tmp.tif, is removed when the run ends well, when it
// fails (a channel pixel on the DEM's nodata, found after the burn) and when SIGTERM ends
// it; a --write-network file, complete, stays after a failure.
TEST(CommandLineNetwork, TheTemporaryBurnGoesWhateverTheEnd) {
    REQUIRE_CLIENTS_OF(testing_support::missing_gdal_tools());
    Basin b;
    TempRoot& root = b.root;
    const RunResult ok = run_program_in(root.path(), {"river-length", "--network", "rivers.geojson", "--dem", "dem.tif",
                                                      "--range", "2", "--output", "ok", "--quiet"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_TRUE(root.exists("ok_summary.json"));
    EXPECT_FALSE(root.exists("ok_network.tmp.tif"));

    // A DEM without data under the river.
    TifSpec holes = testing_support::ramp_dem_tif(kL, kC);
    holes.has_nodata = true;
    holes.nodata = -9999;
    for (int i = 0; i < kL; ++i) holes.values[static_cast<std::size_t>(i) * kC + 20] = -9999;
    testing_support::write_tif(root.file("holes.tif"), holes);
    for (const bool write : {false, true}) {
        SCOPED_TRACE(write ? "--write-network" : "temporary");
        const std::string prefix = write ? "kept" : "failed";
        std::vector<std::string> args = {"river-length", "--network", "rivers.geojson", "--dem", "holes.tif", "--range", "2",
                                         "--output", prefix, "--quiet"};
        if (write) args.insert(args.end(), {"--write-network", "kept_net.tif"});
        const RunResult r = run_program_in(root.path(), args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("The DEM holes.tif has no elevation (nodata) under "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" channel pixels of the network rivers.geojson, the first at line "), std::string::npos)
            << r.err;
        EXPECT_FALSE(root.exists(prefix + "_network.tmp.tif"));
        EXPECT_FALSE(root.exists(prefix + "_info.txt"));
        EXPECT_FALSE(root.exists(prefix + ".lock"));
        EXPECT_EQ(root.exists("kept_net.tif"), write);
    }

    // SIGTERM once the burn is done: the DEM comes by a pipe, cut short after its start.
    root.write("big/.keep", "");
    TifSpec big = testing_support::ramp_dem_tif(1000, 1000);
    big.type = GDT_Float32;
    testing_support::write_tif(root.file("big/dem0.tif"), big);
    std::string out;
    // gdal_translate puts the TIFF's directory before its data, where a reader of a pipe
    // finds it.
    ASSERT_EQ(shell("cd " + shell_quoted(root.file("big")) + " && gdal_translate -q dem0.tif dem.tif 2>&1", &out), 0) << out;
    const std::string dem = root.read("big/dem.tif");
    ASSERT_GT(dem.size(), 3000000u);
    PipedDemRun run(root.file("big"), {"river-length", "--network", "../rivers.geojson", "--dem", "/vsistdin/", "--range",
                                       "2", "--output", "o", "--quiet"});
    run.write(dem.substr(0, 300000));
    // The info file is made once the burn is done and the inputs are checked.
    for (int k = 0; k < 1000 && !root.exists("big/o_info.txt"); ++k) ::usleep(10000);
    ASSERT_TRUE(root.exists("big/o_info.txt"));
    EXPECT_TRUE(root.exists("big/o_network.tmp.tif"));
    run.signal(SIGTERM);
    EXPECT_EQ(run.end(), 128 + SIGTERM);
    EXPECT_EQ(outputs(root, "big", "o"), (std::map<std::string, std::string>{})) << "the interrupted run left files";
}
