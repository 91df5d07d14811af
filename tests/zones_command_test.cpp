// The zones command as a user runs it: the real program on rasters and polygon layers that
// GDAL itself writes here, its table read back by Python's csv module, its GeoPackage by OGR
// and its summary by json (tests/clients). Every row is checked against a plain model written
// here: each network pixel's half-links by the distance model's formulas, its cell's zone by
// a point-in-polygon test of its centre, the lengths of a zone summed exactly (correctly
// rounded). Raster zones, GeoPackage polygons and GeoJSON polygons in EPSG:4326 over a UTM
// network give the same rows; a link across a boundary counts half in each zone; the zones
// and what lies in no zone make the whole; bad zones are refused with nothing written; a
// failed run leaves only complete files; the thread count changes no byte. The network's
// options are the other commands': a layer of lines gives the rows of its burned network,
// stream ids with --channels nonzero those of their 0/255 version, --corner-links drop those
// of a count without the corners' diagonals. Without python3-gdal the tests that need it are
// skipped, except in CI (CI=true).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include "support/clients.h"
#include "support/correct_sum.h"
#include "support/disk.h"
#include "support/geotiff.h"
#include "support/process.h"
#include "support/repo_files.h"
#include "support/shell.h"
#include "support/temp_root.h"
#include "support/vector_fixtures.h"

using testing_support::TempRoot;
using testing_support::shell;
using testing_support::shell_quoted;

namespace {

const char* const kPython = "/usr/bin/python3";

const std::string& missing() {
    static const std::string m = testing_support::missing_clients({kPython}, "osgeo.ogr", "python3-gdal");
    return m;
}
#define REQUIRE_CLIENTS() REQUIRE_CLIENTS_OF(missing())

constexpr int64_t kNone = INT64_MIN;  // a cell in no zone

// ---- the basin and its plain model --------------------------------------------------------

// A basin on a grid of `px` metre pixels whose upper-left corner is (x0, y0), in EPSG:32633.
struct Basin {
    int L = 0;
    int C = 0;
    double px = 10.0;
    double x0 = 500000.0;
    double y0 = 4000000.0;
    std::vector<int> net;           // 255 on the channels
    std::vector<double> z;          // metres
    std::vector<bool> dem_nodata;   // no elevation there (never under a channel)
    std::vector<int64_t> zone;      // kNone: in no zone
    std::size_t at(int i, int j) const { return static_cast<std::size_t>(i) * static_cast<std::size_t>(C) + static_cast<std::size_t>(j); }
    bool on(int i, int j) const { return net[at(i, j)] == 255; }
};

Basin blank(int L, int C) {
    Basin b;
    b.L = L;
    b.C = C;
    b.net.assign(static_cast<std::size_t>(L) * C, 0);
    b.z.assign(static_cast<std::size_t>(L) * C, 100.0);
    b.dem_nodata.assign(static_cast<std::size_t>(L) * C, false);
    b.zone.assign(static_cast<std::size_t>(L) * C, kNone);
    return b;
}

// The lengths a pixel carries, as the distance model states them: its half-links to each
// network neighbour in the order NW, N, NE, E, SE, S, SW, W; nothing on the image's edge.
// `drop`: no diagonal link where a pixel beside both its ends is a network pixel (the
// diagonal closes a three-pixel corner).
struct Lengths {
    double d2 = 0, d3 = 0, dx = 0;
};
Lengths pixel_lengths(const Basin& b, int i, int j, double exag, bool drop = false) {
    Lengths l;
    if (i == 0 || j == 0 || i == b.L - 1 || j == b.C - 1 || !b.on(i, j)) return l;
    static const int di[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    static const int dj[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    const double diag = std::sqrt(2.0) * 0.5;
    for (int k = 0; k < 8; ++k) {
        if (!b.on(i + di[k], j + dj[k])) continue;
        if (drop && di[k] != 0 && dj[k] != 0 && (b.on(i + di[k], j) || b.on(i, j + dj[k]))) continue;
        const double dist1 = di[k] != 0 && dj[k] != 0 ? b.px * diag : b.px * 0.5;
        const double alt2 = std::fabs(b.z[b.at(i + di[k], j + dj[k])] - b.z[b.at(i, j)]);
        const double dif_alt2 = alt2 * 0.5;
        const double dif_alt3 = dif_alt2 * exag + dif_alt2;
        l.d2 += dist1;
        l.d3 += alt2 == 0.0 ? dist1 : std::sqrt(dif_alt2 * dif_alt2 + dist1 * dist1);
        l.dx += alt2 == 0.0 ? dist1 : std::sqrt(dif_alt3 * dif_alt3 + dist1 * dist1);
    }
    return l;
}

// A row of the table as the model makes it.
struct Row {
    int64_t basin = 0;
    int64_t network = 0;
    double d2 = 0, d3 = 0, dx = 0;
    double area = 0, excess = 0, density = 0;
};

// The model's rows: every zone, kNone for the cells in no zone; and the whole basin.
struct Model {
    std::map<int64_t, Row> zones;
    Row whole;
};
Model plain_model(const Basin& b, double exag, bool drop = false) {
    std::map<int64_t, std::vector<double>> v[3];
    std::vector<double> all[3];
    Model m;
    for (int i = 0; i < b.L; ++i) {
        for (int j = 0; j < b.C; ++j) {
            const std::size_t k = b.at(i, j);
            for (Row* r : {&m.zones[b.zone[k]], &m.whole}) {
                if (!b.dem_nodata[k]) ++r->basin;
                if (b.on(i, j)) ++r->network;
            }
            if (!b.on(i, j)) continue;
            const Lengths l = pixel_lengths(b, i, j, exag, drop);
            const double d[3] = {l.d2, l.d3, l.dx};
            for (int t = 0; t < 3; ++t) {
                v[t][b.zone[k]].push_back(d[t]);
                all[t].push_back(d[t]);
            }
        }
    }
    auto figures = [&](Row& r, const std::vector<double>* sums[3]) {
        r.d2 = correct_sum(*sums[0]);
        r.d3 = correct_sum(*sums[1]);
        r.dx = correct_sum(*sums[2]);
        r.area = static_cast<double>(r.basin) * b.px * b.px / 1e6;
        r.excess = r.d2 != 0.0 ? (r.d3 / r.d2 - 1) * 100 : std::nan("");
        r.density = r.area > 0.0 ? r.d2 / 1000.0 / r.area : std::nan("");
    };
    for (auto& [id, r] : m.zones) {
        const std::vector<double>* s[3] = {&v[0][id], &v[1][id], &v[2][id]};
        figures(r, s);
    }
    const std::vector<double>* s[3] = {&all[0], &all[1], &all[2]};
    figures(m.whole, s);
    return m;
}

// ---- files --------------------------------------------------------------------------------

testing_support::TifSpec tif_of(const Basin& b) {
    testing_support::TifSpec t;
    t.lines = b.L;
    t.cols = b.C;
    t.pixel = b.px;
    t.x0 = b.x0;
    t.y0 = b.y0;
    return t;
}

// net.tif (Byte), dem.tif (Float64, nodata -9999 where it has none) and, when `zones`,
// zones.tif (Int32, nodata -1 for the cells in no zone) in `dir`.
void write_rasters(const TempRoot& root, const std::string& dir, const Basin& b, bool zones = true) {
    ::mkdir(root.file(dir).c_str(), 0755);
    testing_support::TifSpec t = tif_of(b);
    t.values.assign(b.net.begin(), b.net.end());
    testing_support::write_tif(root.file(dir + "/net.tif"), t);
    t = tif_of(b);
    t.type = GDT_Float64;
    t.has_nodata = true;
    t.nodata = -9999.0;
    for (std::size_t k = 0; k < b.z.size(); ++k) t.values.push_back(b.dem_nodata[k] ? -9999.0 : b.z[k]);
    testing_support::write_tif(root.file(dir + "/dem.tif"), t);
    if (!zones) return;
    t = tif_of(b);
    t.type = GDT_Int32;
    t.has_nodata = true;
    t.nodata = -1.0;
    for (const int64_t id : b.zone) t.values.push_back(id == kNone ? -1.0 : static_cast<double>(id));
    testing_support::write_tif(root.file(dir + "/zones.tif"), t);
}

// A polygon layer's feature: its id (0: the driver's), rings in the basin's local metres
// (u east of the upper-left corner, w south of it), and its attributes.
struct Polygon {
    int64_t fid = 0;
    std::vector<std::vector<std::pair<double, double>>> rings;
    std::map<std::string, std::string> text;  // String fields
    std::map<std::string, int64_t> whole;      // Integer64 fields
};

// The layer as a file of `driver` (GPKG, GeoJSON...) in EPSG:`epsg`, its vertices carried
// there from the basin's UTM zone by OGR; `geometry` its declared type.
void write_polygons(const std::string& path, const Basin& b, const std::vector<Polygon>& polys, const char* driver,
                    int epsg = 32633, OGRwkbGeometryType geometry = wkbPolygon) {
    GDALAllRegister();
    GDALDriver* d = GetGDALDriverManager()->GetDriverByName(driver);
    ASSERT_NE(d, nullptr) << driver;
    GDALDataset* ds = d->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_NE(ds, nullptr) << path;
    OGRSpatialReference utm = testing_support::srs_of(32633);
    OGRSpatialReference target = testing_support::srs_of(epsg);
    std::unique_ptr<OGRCoordinateTransformation> to(OGRCreateCoordinateTransformation(&utm, &target));
    OGRLayer* layer = ds->CreateLayer("zones", &target, geometry, nullptr);
    ASSERT_NE(layer, nullptr);
    std::set<std::string> made;
    for (const Polygon& p : polys) {
        for (const auto& f : p.text) {
            if (made.insert(f.first).second) {
                OGRFieldDefn fd(f.first.c_str(), OFTString);
                ASSERT_EQ(layer->CreateField(&fd), OGRERR_NONE);
            }
        }
        for (const auto& f : p.whole) {
            if (made.insert(f.first).second) {
                OGRFieldDefn fd(f.first.c_str(), OFTInteger64);
                ASSERT_EQ(layer->CreateField(&fd), OGRERR_NONE);
            }
        }
    }
    for (const Polygon& p : polys) {
        OGRFeature* f = OGRFeature::CreateFeature(layer->GetLayerDefn());
        if (p.fid != 0) f->SetFID(p.fid);
        OGRPolygon poly;
        for (const auto& ring : p.rings) {
            OGRLinearRing r;
            for (const auto& [u, w] : ring) r.addPoint(b.x0 + u, b.y0 - w);
            r.closeRings();
            poly.addRing(&r);
        }
        if (epsg != 32633) {
            ASSERT_EQ(poly.transform(to.get()), OGRERR_NONE);
        }
        if (geometry == wkbLineString) {
            f->SetGeometry(poly.getExteriorRing());
        } else {
            f->SetGeometry(&poly);
        }
        for (const auto& [k, v] : p.text) f->SetField(k.c_str(), v.c_str());
        for (const auto& [k, v] : p.whole) f->SetField(k.c_str(), static_cast<GIntBig>(v));
        ASSERT_EQ(layer->CreateFeature(f), OGRERR_NONE);
        OGRFeature::DestroyFeature(f);
    }
    GDALClose(ds);
}

// A GeoPackage of lines, the layer `name` in the basin's CRS, each line's vertices in the
// basin's local metres (u east of the upper-left corner, w south of it).
void write_lines(const std::string& path, const Basin& b, const std::string& name,
                 const std::vector<std::vector<std::pair<double, double>>>& lines) {
    GDALAllRegister();
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GPKG")->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_NE(ds, nullptr) << path;
    OGRSpatialReference utm;
    utm.importFromEPSG(32633);
    OGRLayer* layer = ds->CreateLayer(name.c_str(), &utm, wkbLineString, nullptr);
    ASSERT_NE(layer, nullptr);
    for (const auto& line : lines) {
        OGRLineString l;
        for (const auto& [u, w] : line) l.addPoint(b.x0 + u, b.y0 - w);
        OGRFeature* f = OGRFeature::CreateFeature(layer->GetLayerDefn());
        f->SetGeometry(&l);
        ASSERT_EQ(layer->CreateFeature(f), OGRERR_NONE);
        OGRFeature::DestroyFeature(f);
    }
    GDALClose(ds);
}

// Whether the point (u, w) lies inside the ring (even-odd): the centres of the cells never
// lie on the edges of the polygons here.
bool inside(const std::vector<std::pair<double, double>>& ring, double u, double w) {
    bool in = false;
    for (std::size_t k = 0, n = ring.size(); k < n; ++k) {
        const auto [ua, wa] = ring[k];
        const auto [ub, wb] = ring[(k + 1) % n];
        if ((wa > w) != (wb > w) && u < ua + (w - wa) * (ub - ua) / (wb - wa)) in = !in;
    }
    return in;
}

// Each cell's zone: the `field` of the polygon holding its centre.
void burn(Basin& b, const std::vector<Polygon>& polys, const std::string& field) {
    for (int i = 0; i < b.L; ++i) {
        for (int j = 0; j < b.C; ++j) {
            int64_t zone = kNone;
            for (const Polygon& p : polys) {
                if (inside(p.rings[0], 10.0 * j + 5.0, 10.0 * i + 5.0)) zone = p.whole.at(field);
            }
            b.zone[b.at(i, j)] = zone;
        }
    }
}

// ---- the main basin -----------------------------------------------------------------------

// 23 × 31 pixels of 10 m: a channel meandering across the lines (links along, across and
// diagonally), a tributary from the north, one reaching the first line; relief with
// decimals; no elevation in the south-east corner.
Basin main_basin() {
    Basin b = blank(23, 31);
    for (int j = 1; j < b.C - 1; ++j) b.net[b.at(12 + static_cast<int>(std::lround(4.0 * std::sin(j / 3.0))), j)] = 255;
    for (int i = 0; i < 10; ++i) b.net[b.at(i, 8 + (i % 4 == 3 ? 1 : 0))] = 255;
    for (int i = 0; i < b.L; ++i) {
        for (int j = 0; j < b.C; ++j) {
            b.z[b.at(i, j)] = std::round((100.0 + 0.37 * i * i / 7.0 + 0.21 * j + std::fmod(i * j * 0.731, 1.3)) * 1e4) / 1e4;
            if (i >= 20 && j >= 27 && !b.on(i, j)) b.dem_nodata[b.at(i, j)] = true;
        }
    }
    return b;
}

// Three zones: "gamma" (code 3) west of u = 120, reaching beyond the grid; "alpha" (7) and
// "beta" (11) east of it, split by a line of slope 1/2 through cell corners (which passes
// through no cell centre); the first three lines in no zone.
std::vector<Polygon> main_polygons() {
    Polygon a;
    a.rings = {{{-20, 30}, {120, 30}, {120, 250}, {-20, 250}}};
    a.text["name"] = "gamma";
    a.whole["code"] = 3;
    Polygon b;
    b.rings = {{{120, 30}, {320, 30}, {320, 200}, {120, 100}}};
    b.text["name"] = "alpha";
    b.whole["code"] = 7;
    Polygon c;
    c.rings = {{{120, 100}, {320, 200}, {320, 250}, {120, 250}}};
    c.text["name"] = "beta";
    c.whole["code"] = 11;
    return {a, b, c};
}

// ---- the runs and what they wrote ---------------------------------------------------------

using Ran = testing_support::RunResult;

// The program with `args` (quoted for the shell), run in the folder `cwd` when it is given.
Ran run_cli(const std::string& args, const std::string& cwd = "") {
    const std::string cd = cwd.empty() ? "" : "cd " + shell_quoted(cwd) + " && ";
    return testing_support::run_shell(cd + shell_quoted(TALVEX_BINARY) + " " + args);
}

// A word of tests/clients/zones_read.py: "=" and the text percent-encoded, or <null>.
std::string zone_word(const std::string& w) {
    if (w == "<null>" || w.empty() || w[0] != '=') return w;
    std::string s;
    for (std::size_t k = 1; k < w.size(); ++k) {
        if (w[k] == '%' && k + 2 < w.size()) {
            s += static_cast<char>(std::stoi(w.substr(k + 1, 2), nullptr, 16));
            k += 2;
        } else {
            s += w[k];
        }
    }
    return s;
}

// zones_read.py's lines for `what` (csv, gpkg) of the file `path`: the key, then the words.
std::vector<std::pair<std::string, std::vector<std::string>>> read_back(const std::string& what, const std::string& path) {
    std::string out;
    const std::string script = testing_support::top_dir() + "/tests/clients/zones_read.py";
    EXPECT_EQ(shell(std::string(kPython) + " " + shell_quoted(script) + " " + what + " " + shell_quoted(path) + " 2>&1",
                    &out),
              0)
        << out;
    std::vector<std::pair<std::string, std::vector<std::string>>> v;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        std::vector<std::string> values;
        for (std::string w; words >> w;) values.push_back(zone_word(w));
        v.emplace_back(key, values);
    }
    return v;
}

// A CSV file as Python's csv module reads it: the header, then the rows.
std::vector<std::vector<std::string>> csv_rows(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& line : read_back("csv", path)) rows.push_back(line.second);
    return rows;
}

const std::vector<std::string> kHeader = {"zone",        "area_km2",      "basin_pixels",      "network_pixels",
                                          "length_2d_m", "length_3d_m",   "length_exag_m",     "excess_3d_percent",
                                          "drainage_density_km_per_km2"};

std::string bits(double v) {
    char s[64];
    std::snprintf(s, sizeof s, "%.17g", v);
    return s;
}

// A figure as the table gives it: the shortest text of the very double; empty without one.
void expect_figure(const std::string& field, double want, const std::string& what) {
    if (std::isnan(want)) {
        EXPECT_EQ(field, "") << what;
        return;
    }
    char* end = nullptr;
    const double got = std::strtod(field.c_str(), &end);
    EXPECT_TRUE(!field.empty() && *end == '\0' && got == want) << what << ": " << field << " instead of " << bits(want);
}

// A table row against the model's row of a zone named `name`.
void expect_row(const std::vector<std::string>& f, const std::string& name, const Row& r) {
    ASSERT_EQ(f.size(), kHeader.size());
    EXPECT_EQ(f[0], name);
    const std::string what = "zone " + name;
    EXPECT_EQ(f[2], std::to_string(r.basin)) << what;
    EXPECT_EQ(f[3], std::to_string(r.network)) << what;
    expect_figure(f[1], r.area, what + " area_km2");
    expect_figure(f[4], r.d2, what + " length_2d_m");
    expect_figure(f[5], r.d3, what + " length_3d_m");
    expect_figure(f[6], r.dx, what + " length_exag_m");
    expect_figure(f[7], r.excess, what + " excess_3d_percent");
    expect_figure(f[8], r.density, what + " drainage_density_km_per_km2");
}

// The table against the model: a row per zone that holds a cell, sorted by the zone.
void expect_table(const std::string& path, const Model& m) {
    const std::vector<std::vector<std::string>> rows = csv_rows(path);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], kHeader);
    std::vector<std::pair<int64_t, Row>> want;
    for (const auto& [id, r] : m.zones) {
        if (id != kNone) want.emplace_back(id, r);
    }
    ASSERT_EQ(rows.size(), want.size() + 1);
    for (std::size_t k = 0; k < want.size(); ++k) expect_row(rows[k + 1], std::to_string(want[k].first), want[k].second);
}

using Probe = testing_support::ProbeLines;

// The summary's "path value" lines (tests/clients/probe.py json).
Probe summary_of(const std::string& path) { return testing_support::probe("json " + shell_quoted(path))[path]; }

std::string value(const Probe& p, const std::string& key) {
    const auto it = p.find(key);
    return it == p.end() || it->second.empty() ? "(none)" : it->second[0];
}

// A summary row ("zones_total", "no_zone", "zones.3") against the model's.
void expect_summary_row(const Probe& p, const std::string& key, const Row& r) {
    SCOPED_TRACE(key);
    EXPECT_EQ(value(p, key + ".basin_pixels"), std::to_string(r.basin));
    EXPECT_EQ(value(p, key + ".network_pixels"), std::to_string(r.network));
    const std::pair<const char*, double> reals[] = {{"area_km2", r.area},          {"length_2d_m", r.d2},
                                                     {"length_3d_m", r.d3},         {"length_exag_m", r.dx},
                                                     {"excess_3d_percent", r.excess}, {"drainage_density_km_per_km2", r.density}};
    for (const auto& [name, want] : reals) {
        const std::string got = value(p, key + "." + name);
        if (std::isnan(want)) {
            EXPECT_EQ(got, "null") << name;
        } else {
            EXPECT_EQ(std::strtod(got.c_str(), nullptr), want) << name << ": " << got << " instead of " << bits(want);
        }
    }
}

// The files below `dir` of the root, hidden ones and folders included ("name/" for a folder).
std::vector<std::string> entries(const TempRoot& root, const std::string& dir) {
    std::string out;
    shell("cd " + shell_quoted(root.file(dir)) +
              " && find . -mindepth 1 \\( -type d -printf '%P/\\n' -o -printf '%P\\n' \\) | LC_ALL=C sort",
          &out);
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) v.push_back(line);
    return v;
}

std::string base_args(const TempRoot& root, const std::string& dir, const std::string& zones) {
    return "zones --network " + shell_quoted(root.file(dir + "/net.tif")) + " --dem " +
           shell_quoted(root.file(dir + "/dem.tif")) + " --zones " + shell_quoted(root.file(dir + "/" + zones)) +
           " --quiet";
}

// 200 x 200 squares of 20 m over a basin of 400 x 400 pixels of 10 m: polygons whose burn
// and layer take the run a while, long enough to interrupt it.
std::vector<Polygon> many_squares() {
    std::vector<Polygon> squares;
    for (int i = 0; i < 200; ++i) {
        for (int j = 0; j < 200; ++j) {
            Polygon p;
            p.rings = {{{20.0 * j, 20.0 * i}, {20.0 * j + 20, 20.0 * i}, {20.0 * j + 20, 20.0 * i + 20}, {20.0 * j, 20.0 * i + 20}}};
            squares.push_back(p);
        }
    }
    return squares;
}

// A run of the program with `args` (standard error dropped), sent SIGTERM as soon as an
// entry of the folder `dir` of the root is `seen`: whether it was sent, and the wait status.
struct Interrupted {
    bool caught = false;
    int status = 0;
};
Interrupted interrupt_when(const TempRoot& root, const std::string& dir, const std::vector<std::string>& args,
                           const std::function<bool(const std::string&)>& seen) {
    Interrupted r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        std::vector<char*> argv = {const_cast<char*>(TALVEX_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(TALVEX_BINARY, argv.data());
        ::_exit(127);
    }
    for (int k = 0; k < 20000 && !r.caught; ++k) {
        for (const std::string& e : entries(root, dir)) {
            if (seen(e) && !r.caught) r.caught = ::kill(pid, SIGTERM) == 0;
        }
        if (!r.caught) ::usleep(200);
    }
    ::waitpid(pid, &r.status, 0);
    return r;
}

}  // namespace

// ---- the rows ---------------------------------------------------------------------------------

// Raster zones, a GeoPackage of polygons in the network's CRS and a GeoJSON in EPSG:4326 over
// the UTM network give one table, the model's, to the last bit of every figure; the summary
// holds the same rows, the cells in no zone and the exact whole, and the whole run's
// figures as the other commands give them.
TEST(ZonesCommand, RasterAndPolygonZonesGiveThePlainModelsRows) {
    REQUIRE_CLIENTS();
    TempRoot root;
    Basin b = main_basin();
    const std::vector<Polygon> polys = main_polygons();
    burn(b, polys, "code");
    write_rasters(root, "b", b);
    write_polygons(root.file("b/zones.gpkg"), b, polys, "GPKG");
    write_polygons(root.file("b/zones.geojson"), b, polys, "GeoJSON", 4326);
    ::mkdir(root.file("out").c_str(), 0755);
    const Model m = plain_model(b, 2.5);
    // The model's zones hold every kind of link across their boundaries.
    ASSERT_EQ(m.zones.size(), 4u);
    for (const auto& [id, r] : m.zones) EXPECT_GT(r.network, 0) << id;

    struct Case {
        std::string name, zones, more;
    };
    const Case cases[] = {{"raster", "zones.tif", ""},
                          {"gpkg", "zones.gpkg", " --zone-field code"},
                          {"geojson", "zones.geojson", " --zone-field code"}};
    std::string first_table;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = root.file("out/" + c.name);
        const Ran r =
            run_cli(base_args(root, "b", c.zones) + c.more + " --exaggeration 2.5 --output " + shell_quoted(prefix));
        ASSERT_EQ(r.status, 0) << r.err;
        expect_table(prefix + "_zones.csv", m);
        const std::string table = root.read("out/" + c.name + "_zones.csv");
        if (first_table.empty()) first_table = table;
        EXPECT_EQ(table, first_table) << "the tables differ";

        const Probe s = summary_of(prefix + "_summary.json");
        EXPECT_EQ(value(s, "command"), "\"zones\"");
        EXPECT_EQ(value(s, "zones_table"), "\"" + prefix + "_zones.csv\"");
        EXPECT_EQ(value(s, "zone_count"), "3");
        expect_summary_row(s, "zones_total", m.whole);
        expect_summary_row(s, "no_zone", m.zones.at(kNone));
        int k = 0;
        for (const auto& [id, row] : m.zones) {
            if (id == kNone) continue;
            const std::string key = "zones." + std::to_string(k++);
            EXPECT_EQ(value(s, key + ".zone"), std::to_string(id));
            expect_summary_row(s, key, row);
        }
        // The whole run's figures: the cells with data, and the lengths in line order as the
        // other commands and the info file give them.
        EXPECT_EQ(value(s, "basin_pixels"), std::to_string(m.whole.basin));
        EXPECT_EQ(value(s, "network_pixels"), std::to_string(m.whole.network));
        EXPECT_EQ(value(s, "parameters.exaggeration"), "2.5");
        // No info file, no result raster: the table is the result.
        EXPECT_FALSE(root.exists("out/" + c.name + "_info.txt"));
    }
    // The counts of the zones and of the cells in no zone add up to the whole exactly.
    int64_t basin = 0, network = 0;
    for (const auto& [id, r] : m.zones) {
        basin += r.basin;
        network += r.network;
    }
    EXPECT_EQ(basin, m.whole.basin);
    EXPECT_EQ(network, m.whole.network);

    // The line-order lengths are those of a density run on the same inputs.
    const Ran d =
        run_cli("density --range 2 --exaggeration 2.5 --network " + shell_quoted(root.file("b/net.tif")) + " --dem " +
                shell_quoted(root.file("b/dem.tif")) + " --quiet --output " + shell_quoted(root.file("out/density")));
    ASSERT_EQ(d.status, 0) << d.err;
    const Probe dens = summary_of(root.file("out/density_summary.json"));
    const Probe zon = summary_of(root.file("out/raster_summary.json"));
    for (const char* key : {"length_2d_m", "length_3d_m", "length_exag_m", "excess_3d_percent", "area_km2",
                            "drainage_density_km_per_km2", "basin_pixels", "network_pixels", "inputs.crs_wkt"}) {
        EXPECT_EQ(value(zon, key), value(dens, key)) << key;
    }
}

// Each end of a link carries half of it: a link between two zones counts half in each, in
// plan, over the relief and exaggerated; the halves make the whole run's length.
TEST(ZonesCommand, ALinkAcrossABoundaryCountsHalfInEachZone) {
    REQUIRE_CLIENTS();
    struct Case {
        std::string name;
        std::vector<std::pair<int, int>> channel;
        double rise;                // metres between the two ends
        double d2, d3, dx;          // each zone's half of the link
    };
    const double half_diag = 10.0 * (std::sqrt(2.0) * 0.5);
    const Case cases[] = {
        {"flat, across", {{2, 3}, {2, 4}}, 0.0, 5.0, 5.0, 5.0},
        {"steep, across", {{2, 3}, {2, 4}}, 6.0, 5.0, std::sqrt(3.0 * 3.0 + 25.0), std::sqrt(9.0 * 9.0 + 25.0)},
        {"diagonal", {{1, 3}, {2, 4}}, 4.0, half_diag, std::sqrt(2.0 * 2.0 + half_diag * half_diag),
         std::sqrt(6.0 * 6.0 + half_diag * half_diag)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        Basin b = blank(5, 8);
        for (int i = 0; i < b.L; ++i) {
            for (int j = 0; j < b.C; ++j) b.zone[b.at(i, j)] = j < 4 ? 1 : 2;
        }
        b.net[b.at(c.channel[0].first, c.channel[0].second)] = 255;
        b.net[b.at(c.channel[1].first, c.channel[1].second)] = 255;
        b.z[b.at(c.channel[1].first, c.channel[1].second)] += c.rise;
        write_rasters(root, "b", b);
        const Ran r =
            run_cli(base_args(root, "b", "zones.tif") + " --exaggeration 2 --output " + shell_quoted(root.file("b/r")));
        ASSERT_EQ(r.status, 0) << r.err;
        const auto rows = csv_rows(root.file("b/r_zones.csv"));
        ASSERT_EQ(rows.size(), 3u);
        for (int z = 1; z <= 2; ++z) {
            const std::vector<std::string>& f = rows[static_cast<std::size_t>(z)];
            EXPECT_EQ(f[0], std::to_string(z));
            EXPECT_EQ(f[3], "1");
            expect_figure(f[4], c.d2, "2D half");
            expect_figure(f[5], c.d3, "3D half");
            expect_figure(f[6], c.dx, "exaggerated half");
        }
        // Both halves are the same double: their sum is exact, and it is the whole link.
        const Probe s = summary_of(root.file("b/r_summary.json"));
        EXPECT_EQ(std::strtod(value(s, "zones_total.length_2d_m").c_str(), nullptr), 2 * c.d2);
        EXPECT_EQ(std::strtod(value(s, "length_2d_m").c_str(), nullptr), 2 * c.d2);
        EXPECT_EQ(std::strtod(value(s, "zones_total.length_3d_m").c_str(), nullptr), 2 * c.d3);
        EXPECT_EQ(value(s, "no_zone.network_pixels"), "0");
    }
}

// Random basins, networks, reliefs, DEM holes and zone rasters (a few zones, some cells in
// none) against the model; every run on its own number of threads.
TEST(ZonesCommand, RandomBasinsGiveTheRowsOfThePlainModel) {
    REQUIRE_CLIENTS();
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        TempRoot root;
        std::uniform_int_distribution<int> side(4, 40);
        Basin b = blank(side(rng), side(rng));
        b.px = std::uniform_real_distribution<double>(0.5, 30.0)(rng);
        std::bernoulli_distribution channel(std::uniform_real_distribution<double>(0.05, 0.6)(rng));
        std::bernoulli_distribution hole(0.1);
        std::uniform_real_distribution<double> height(-50.0, 900.0);
        const int zones = std::uniform_int_distribution<int>(1, 6)(rng);
        std::uniform_int_distribution<int> zone(-1, zones);
        for (int i = 0; i < b.L; ++i) {
            for (int j = 0; j < b.C; ++j) {
                const std::size_t k = b.at(i, j);
                b.net[k] = channel(rng) ? 255 : 0;
                b.z[k] = std::round(height(rng) * 100.0) / 100.0;
                b.dem_nodata[k] = b.net[k] != 255 && hole(rng);
                // Zones in runs along the lines, as real ones come; -1 is no zone.
                if (j > 0 && std::bernoulli_distribution(0.7)(rng)) {
                    b.zone[k] = b.zone[k - 1];
                } else {
                    const int id = zone(rng);
                    b.zone[k] = id < 0 ? kNone : int64_t{id} * 1000003;
                }
            }
        }
        write_rasters(root, "b", b);
        const int threads = 1 + trial % 4 * 2;
        const Ran r = run_cli(base_args(root, "b", "zones.tif") + " --threads " + std::to_string(threads) +
                              " --output " + shell_quoted(root.file("b/r")));
        ASSERT_EQ(r.status, 0) << r.err;
        const Model m = plain_model(b, 0.0001);
        expect_table(root.file("b/r_zones.csv"), m);
        const Probe s = summary_of(root.file("b/r_summary.json"));
        expect_summary_row(s, "zones_total", m.whole);
        if (m.zones.count(kNone) != 0) expect_summary_row(s, "no_zone", m.zones.at(kNone));
    }
}

// ---- texts, the layer -------------------------------------------------------------------

// Text zones are sorted by their texts (bytes), and go into the table as they are, quoted as
// RFC 4180 asks: commas, quotes and line ends included; a text that a spreadsheet would take
// for a formula is left as it is.
TEST(ZonesCommand, TextZonesAreSortedByTheirTextsAndQuotedAsRfc4180) {
    REQUIRE_CLIENTS();
    TempRoot root;
    Basin b = main_basin();
    std::vector<Polygon> polys = main_polygons();
    polys[0].text["name"] = "=SUM(A1:A9)";
    polys[1].text["name"] = "Río \"Negro\", upper";
    polys[2].text["name"] = "two\nlines";
    write_rasters(root, "b", b, false);
    write_polygons(root.file("b/zones.gpkg"), b, polys, "GPKG");
    const Ran r =
        run_cli(base_args(root, "b", "zones.gpkg") + " --zone-field name --output " + shell_quoted(root.file("b/r")));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = csv_rows(root.file("b/r_zones.csv"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1][0], "=SUM(A1:A9)");
    EXPECT_EQ(rows[2][0], "R\xc3\xado \"Negro\", upper");
    EXPECT_EQ(rows[3][0], "two\nlines");
    // The rows are those of the same polygons numbered.
    burn(b, polys, "code");
    const Model m = plain_model(b, 0.0001);
    expect_row(rows[1], "=SUM(A1:A9)", m.zones.at(3));
    expect_row(rows[2], "R\xc3\xado \"Negro\", upper", m.zones.at(7));
    expect_row(rows[3], "two\nlines", m.zones.at(11));
    const std::string text = root.read("b/r_zones.csv");
    EXPECT_NE(text.find("\r\n\"R\xc3\xado \"\"Negro\"\", upper\",0."), std::string::npos) << text;
    const Probe s = summary_of(root.file("b/r_summary.json"));
    EXPECT_EQ(value(s, "zones.0.zone"), "\"=SUM(A1:A9)\"");
    EXPECT_EQ(value(s, "inputs.zone_field"), "\"name\"");
}

// The GeoPackage beside the table: every polygon with its own attributes and geometry, its
// feature id, in its own CRS, the table's columns added (a field of the same name kept as
// NAME_source), null figures for a polygon that holds no cell; loaded by OGR.
TEST(ZonesCommand, TheLayerHoldsThePolygonsWithTheTablesColumns) {
    REQUIRE_CLIENTS();
    TempRoot root;
    Basin b = main_basin();
    std::vector<Polygon> polys = main_polygons();
    for (Polygon& p : polys) p.text["zone"] = "own " + p.text["name"];
    polys[0].fid = 4;
    polys[1].fid = 9;
    polys[2].fid = 12;
    Polygon far;
    far.fid = 20;
    far.rings = {{{5000, 5000}, {5100, 5000}, {5100, 5100}, {5000, 5100}}};
    far.text = {{"name", "far"}, {"zone", "own far"}};
    far.whole["code"] = 99;
    polys.push_back(far);
    write_rasters(root, "b", b, false);
    write_polygons(root.file("b/zones.gpkg"), b, polys, "GPKG");
    write_polygons(root.file("b/zones.geojson"), b, polys, "GeoJSON", 4326);
    struct Case {
        std::string file, crs;
    };
    for (const Case& c : {Case{"zones.gpkg", "EPSG:32633"}, Case{"zones.geojson", "EPSG:4326"}}) {
        SCOPED_TRACE(c.file);
        const std::string prefix = root.file("b/r_" + c.file.substr(6));
        const Ran r = run_cli(base_args(root, "b", c.file) + " --output " + shell_quoted(prefix));
        ASSERT_EQ(r.status, 0) << r.err;
        // By feature id: the table's zones are the ids.
        const auto rows = csv_rows(prefix + "_zones.csv");
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_NE(r.err.find("warning: the zones of 1 feature of the zone layer zones hold no cell centre of the "
                             "network's grid"),
                  std::string::npos)
            << r.err;

        const auto layer = read_back("gpkg", prefix + "_zones.gpkg");
        std::map<std::string, std::vector<std::string>> facts;
        std::map<std::string, std::map<std::string, std::string>> features;
        for (const auto& [key, values] : layer) {
            if (key == "feature") {
                // Each field is two words: its name, its value.
                for (std::size_t k = 1; k + 1 < values.size(); k += 2) features[values[0]][values[k]] = values[k + 1];
            } else if (key != "wkt") {
                facts[key] = values;
            }
        }
        EXPECT_EQ(facts["driver"], std::vector<std::string>{"GPKG"});
        EXPECT_EQ(facts["layers"], std::vector<std::string>{"1"});
        EXPECT_EQ(facts["layer"], std::vector<std::string>{"r_" + c.file.substr(6) + "_zones"});
        EXPECT_EQ(facts["crs"], std::vector<std::string>{c.crs});
        EXPECT_EQ(facts["geometry"], std::vector<std::string>{"Polygon"});
        std::vector<std::string> names;
        for (const std::string& f : facts["fields"]) names.push_back(f.substr(0, f.find(':')));
        EXPECT_EQ(names, (std::vector<std::string>{"name", "zone_source", "code", "zone", "area_km2", "basin_pixels",
                                                   "network_pixels", "length_2d_m", "length_3d_m", "length_exag_m",
                                                   "excess_3d_percent", "drainage_density_km_per_km2"}));
        ASSERT_EQ(features.size(), 4u);
        for (std::size_t k = 1; k < rows.size(); ++k) {
            const std::map<std::string, std::string>& f = features[rows[k][0]];
            EXPECT_EQ(f.at("zone"), rows[k][0]);
            for (std::size_t col = 1; col < kHeader.size(); ++col) {
                const std::string& got = f.at(kHeader[col]);
                if (rows[k][col].empty()) {
                    EXPECT_EQ(got, "<null>") << kHeader[col];
                } else {
                    EXPECT_EQ(std::strtod(got.c_str(), nullptr), std::strtod(rows[k][col].c_str(), nullptr)) << kHeader[col];
                }
            }
        }
        EXPECT_EQ(features["4"]["zone_source"], "own gamma");
        EXPECT_EQ(features["9"]["name"], "alpha");
        EXPECT_EQ(features["12"]["code"], "11");
        for (const std::string& col : kHeader) {
            if (col != "zone") {
                EXPECT_EQ(features["20"][col], "<null>") << col;
            }
        }
        EXPECT_EQ(features["20"]["zone"], "20");
        EXPECT_EQ(features["20"]["name"], "far");
        // Nothing left beside the results but the run's files.
        for (const std::string& e : entries(root, "b")) EXPECT_NE(e.rfind(".new_talvex", 0), 0u) << e;
    }
}

// Zones that miss the grid (in another CRS than they declare, say) give a table of its
// header alone and a warning that says why; the whole run's figures stay, all in no zone.
TEST(ZonesCommand, ZonesOutsideTheGridGiveAnEmptyTableAndAWarning) {
    REQUIRE_CLIENTS();
    TempRoot root;
    Basin b = main_basin();
    Polygon far;
    far.rings = {{{5000, 5000}, {5100, 5000}, {5100, 5100}, {5000, 5100}}};
    write_rasters(root, "b", b, false);
    write_polygons(root.file("b/far.gpkg"), b, {far}, "GPKG");
    const Ran r = run_cli(base_args(root, "b", "far.gpkg") + " --output " + shell_quoted(root.file("b/r")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: no zone of " + root.file("b/far.gpkg") + " holds a cell of the network's grid, so "
                         "the table has no row"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(csv_rows(root.file("b/r_zones.csv")), std::vector<std::vector<std::string>>{kHeader});
    const Probe s = summary_of(root.file("b/r_summary.json"));
    EXPECT_EQ(value(s, "zone_count"), "0");
    EXPECT_EQ(value(s, "zones.0.zone"), "(none)");
    const Model m = plain_model(b, 0.0001);
    expect_summary_row(s, "no_zone", m.whole);
    expect_summary_row(s, "zones_total", m.whole);
}

// The progress counts the three passes (the nodata check's, the distance model's, the
// zones'): --progress lines rise to 99 over them and say 100 once every file is written.
TEST(ZonesCommand, ProgressLinesCountTheThreePasses) {
    REQUIRE_CLIENTS();
    TempRoot root;
    const Basin b = main_basin();
    write_rasters(root, "b", b);
    const Ran r =
        run_cli(base_args(root, "b", "zones.tif") + " --progress lines --output " + shell_quoted(root.file("b/r")));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int> steps;
    std::istringstream in(r.err);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("new_talvex: warning: ", 0) == 0) continue;
        int p = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "progress %d%%", &p), 1) << line;
        steps.push_back(p);
    }
    ASSERT_GE(steps.size(), 3u) << r.err;
    for (std::size_t k = 1; k < steps.size(); ++k) EXPECT_GT(steps[k], steps[k - 1]) << r.err;
    EXPECT_EQ(steps.back(), 100) << r.err;
    EXPECT_EQ(steps[steps.size() - 2], 99) << r.err;
    EXPECT_TRUE(root.exists("b/r_summary.json"));
}

// ---- refusals ---------------------------------------------------------------------------

// Each bad zone input is refused with a message that names the file, what is wrong and the
// fix; nothing is written and no lock stays.
TEST(ZonesCommand, BadZonesAreRefusedWithNothingWritten) {
    REQUIRE_CLIENTS();
    TempRoot root;
    Basin b = main_basin();
    std::vector<Polygon> polys = main_polygons();
    burn(b, polys, "code");
    write_rasters(root, "b", b);
    write_polygons(root.file("b/zones.gpkg"), b, polys, "GPKG");
    // A zone raster of another grid: one column fewer; another corner; reals.
    Basin narrow = b;
    testing_support::TifSpec t = tif_of(b);
    t.cols = b.C - 1;
    t.type = GDT_Int32;
    t.values.assign(static_cast<std::size_t>(t.lines) * t.cols, 1.0);
    testing_support::write_tif(root.file("b/narrow.tif"), t);
    t = tif_of(b);
    t.type = GDT_Int32;
    t.x0 += 10.0;
    testing_support::write_tif(root.file("b/shifted.tif"), t);
    t = tif_of(b);
    t.crs = "EPSG:32634";
    t.type = GDT_Int32;
    testing_support::write_tif(root.file("b/other_crs.tif"), t);
    t = tif_of(b);
    t.type = GDT_Float32;
    testing_support::write_tif(root.file("b/reals.tif"), t);
    // Lines, an empty layer, overlapping polygons.
    write_polygons(root.file("b/lines.gpkg"), b, polys, "GPKG", 32633, wkbLineString);
    write_polygons(root.file("b/empty.gpkg"), b, {}, "GPKG");
    std::vector<Polygon> overlapping = polys;
    overlapping[1].rings = {{{100, 30}, {320, 30}, {320, 200}, {100, 100}}};
    write_polygons(root.file("b/overlap.gpkg"), b, overlapping, "GPKG");
    ::mkdir(root.file("out").c_str(), 0755);

    struct Case {
        std::string zones, more, says;
    };
    const std::string net = root.file("b/net.tif");
    const std::vector<Case> cases = {
        {"narrow.tif", "", "The network " + net + " (23 lines x 31 columns of 10 m"},
        {"narrow.tif", "", ") and the zone raster " + root.file("b/narrow.tif") + " ("},
        {"shifted.tif", "", "and the zone raster " + root.file("b/shifted.tif")},
        {"other_crs.tif", "", "are in different CRS"},
        {"reals.tif", "", "The zone raster " + root.file("b/reals.tif") + " holds reals (Float32): zones are whole numbers"},
        {"zones.gpkg", " --zone-field basin",
         "The zone layer zones of " + root.file("b/zones.gpkg") + " has no field basin; its fields: name (String), code (Integer64)"},
        {"zones.gpkg", " --zone-layer rivers", "have no layer rivers; their layers: zones"},
        {"zones.tif", " --zone-field code", "--zone-field code names an attribute of polygons, but the zones"},
        {"lines.gpkg", "", "holds Line String features, not polygons: zones need polygons (areas)"},
        {"empty.gpkg", "", "The zone layer zones of " + root.file("b/empty.gpkg") + " is empty: it holds no polygon"},
        {"overlap.gpkg", "", "has polygons that overlap: feature 1 and feature 2 both hold the centre of the cell at line 4"},
        {"missing.gpkg", "", "Cannot open the zones " + root.file("b/missing.gpkg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zones + c.more);
        const Ran r = run_cli(base_args(root, "b", c.zones) + c.more + " --output " + shell_quoted(root.file("out/r")));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("new_talvex: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(entries(root, "out"), std::vector<std::string>{}) << r.err;
    }
}

// The outputs are checked against the inputs and the folder before a pass: a table that would
// overwrite the zones, or a folder where the layer goes, is refused, nothing written.
TEST(ZonesCommand, OutputsOverTheZonesOrOnAFolderAreRefused) {
    REQUIRE_CLIENTS();
    TempRoot root;
    const Basin b = main_basin();
    write_rasters(root, "b", b, false);
    // A CSV whose WKT column GDAL reads as the polygons, named as the table would be.
    root.write("b/r_zones.csv", "WKT,code\n\"POLYGON((500000 4000000,500310 4000000,500310 3999770,500000 3999770,"
                                "500000 4000000))\",1\n");
    write_polygons(root.file("b/a_zones.gpkg"), b, main_polygons(), "GPKG");
    write_polygons(root.file("b/zones.gpkg"), b, main_polygons(), "GPKG");
    ::mkdir(root.file("b/q_zones.gpkg").c_str(), 0755);
    struct Case {
        std::string zones, prefix, says;
    };
    const Case cases[] = {
        {"r_zones.csv", "b/r", "The output " + root.file("b/r_zones.csv") + " would overwrite the input " +
                                   root.file("b/r_zones.csv") + ": choose another --output"},
        {"a_zones.gpkg", "b/a", "The output " + root.file("b/a_zones.gpkg") + " would overwrite the input"},
        {"zones.gpkg", "b/q", "The name " + root.file("b/q_zones.gpkg") + " is taken by a folder"},
    };
    const std::vector<std::string> before = entries(root, "b");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        const Ran r = run_cli(base_args(root, "b", c.zones) + " --output " + shell_quoted(root.file(c.prefix)));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(entries(root, "b"), before);
    }
}

// zones has no windows and no result images: their options are usage errors (status 2), as
// are the zone options given to the other commands.
TEST(ZonesCommand, OptionsOfWindowsAndImagesAreUsageErrors) {
    TempRoot root;
    const std::string base = "--network n.tif --dem d.tif --output " + shell_quoted(root.file("r"));
    struct Case {
        std::string args, says;
    };
    const std::vector<Case> cases = {
        {"zones " + base + " --zones z.tif --range 3", "--range is not an option of zones"},
        {"zones " + base + " --zones z.tif --format raw", "--format is not an option of zones"},
        {"zones " + base + " --zones z.tif --method moving", "--method is not an option of zones"},
        {"zones " + base + " --zones z.tif --normalise", "--normalise is not an option of zones"},
        {"zones " + base + " --zones z.tif --cog", "--cog is not an option of zones"},
        {"zones " + base + " --zones z.tif --overviews none", "--overviews is not an option of zones"},
        {"zones " + base + " --zones z.tif --edges valid", "--edges is not an option of zones"},
        {"zones " + base + " --zones z.tif --min-valid 0.5", "--min-valid is not an option of zones"},
        {"zones " + base + " --zones z.tif --compress zstd", "--compress is not an option of zones"},
        {"zones " + base + " --zones z.tif --zlevel 3", "--zlevel is not an option of zones"},
        {"zones " + base, "--zones is required"},
        {"zones " + base + " --zones ''", "--zones needs a name"},
        {"zones " + base + " --zones z.gpkg --zone-field", "--zone-field needs a value"},
        {"zones " + base + " --zones z.gpkg --zone-layer=", "--zone-layer needs a name"},
        {"density " + base + " --range 3 --zones z.tif", "--zones is an option of zones, not of density"},
        {"river-length " + base + " --range 3 --zone-field f", "--zone-field is an option of zones, not of river-length"},
        {"zone " + base, "'zone' is not a command: density, river-length or zones"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Ran r = run_cli(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("new_talvex: " + c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Try 'new_talvex --help'"), std::string::npos) << r.err;
        EXPECT_TRUE(root.files().empty());
    }
    const Ran help = run_cli("--help");
    EXPECT_NE(help.out.find("       new_talvex zones        --network NET --dem DEM --zones ZONES"), std::string::npos)
        << help.out;
    // The files it writes: the table, and the layer with polygon zones.
    for (const char* o : {"--zones ZONES", "--zone-field NAME", "--zone-layer NAME", "PREFIX_zones.csv",
                          "PREFIX_zones.gpkg"}) {
        EXPECT_NE(help.out.find(o), std::string::npos) << o;
    }
}

// One run at a time on a prefix; a run that fails leaves only complete files: none when it
// fails reading (an overlap found by the zones' pass), the table it finished when the disk
// fills up after it, never the summary, a lock or a file of its own folder.
TEST(ZonesCommand, ALockedPrefixIsRefusedAndAFailedRunLeavesOnlyCompleteFiles) {
    REQUIRE_CLIENTS();
    TempRoot root;
    Basin b = main_basin();
    std::vector<Polygon> polys = main_polygons();
    write_rasters(root, "b", b, false);
    write_polygons(root.file("b/zones.gpkg"), b, polys, "GPKG");
    std::vector<Polygon> overlapping = polys;
    overlapping[2].rings = {{{110, 100}, {320, 190}, {320, 250}, {110, 250}}};
    write_polygons(root.file("b/overlap.gpkg"), b, overlapping, "GPKG");
    ::mkdir(root.file("out").c_str(), 0755);
    const std::string prefix = root.file("out/r");
    {
        SCOPED_TRACE("a prefix that another run holds");
        const int fd = ::open((prefix + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        const Ran r = run_cli(base_args(root, "b", "zones.gpkg") + " --output " + shell_quoted(prefix));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Another run is writing " + prefix + "_...: wait for it to end"), std::string::npos) << r.err;
        EXPECT_EQ(entries(root, "out"), std::vector<std::string>{"r.lock"});
        ::close(fd);
        ::unlink((prefix + ".lock").c_str());
    }
    {
        SCOPED_TRACE("an overlap found by the zones' pass, after an earlier run's summary");
        ASSERT_EQ(run_cli(base_args(root, "b", "zones.gpkg") + " --output " + shell_quoted(prefix)).status, 0);
        ::unlink((prefix + "_zones.csv").c_str());
        ::unlink((prefix + "_zones.gpkg").c_str());
        const Ran r = run_cli(base_args(root, "b", "overlap.gpkg") + " --output " + shell_quoted(prefix));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("has polygons that overlap"), std::string::npos) << r.err;
        EXPECT_EQ(entries(root, "out"), std::vector<std::string>{}) << "the earlier summary stays, or the run left files";
    }
    if (!testing_support::root_can_mount()) GTEST_SKIP() << "the full disks need root with the right to mount a tmpfs";
    ASSERT_EQ(run_cli(base_args(root, "b", "zones.gpkg") + " --output " + shell_quoted(prefix)).status, 0);
    const std::string table = root.read("out/r_zones.csv");
    bool table_kept = false;  // a disk filled up after the table
    bool ended = false;
    for (int pages = 1; pages <= 80 && !ended; ++pages) {
        SCOPED_TRACE("a disk of " + std::to_string(pages) + " pages");
        const std::string dir = "disk" + std::to_string(pages);
        testing_support::SmallDisk disk(root.file(dir), "size=" + std::to_string(pages * 4096));
        ASSERT_TRUE(disk.mounted());
        const Ran r = run_cli(base_args(root, "b", "zones.gpkg") + " --output " + shell_quoted(root.file(dir + "/r")));
        const std::vector<std::string> left = entries(root, dir);
        if (r.status == 0) {
            ended = true;
            EXPECT_EQ(left, (std::vector<std::string>{"r_summary.json", "r_zones.csv", "r_zones.gpkg"}));
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Cannot write the file " + root.file(dir + "/r_")), std::string::npos) << r.err;
        for (const std::string& e : left) {
            if (e == "r_zones.gpkg") {
                // Complete, since the summary alone failed.
                EXPECT_NE(r.err.find("r_summary.json"), std::string::npos) << r.err;
                int features = 0;
                for (const auto& fact : read_back("gpkg", root.file(dir + "/r_zones.gpkg"))) features += fact.first == "feature";
                EXPECT_EQ(features, 3);
                continue;
            }
            ASSERT_EQ(e, "r_zones.csv") << "left by the failed run";
            EXPECT_EQ(root.read(dir + "/r_zones.csv"), table);
            table_kept = true;
        }
    }
    EXPECT_TRUE(ended) << "no disk was large enough";
    EXPECT_TRUE(table_kept) << "no disk filled up after the table";
}

// The sums are exact integers and the table is written in the zones' order: 1, 2 or 7
// threads give the same bytes (the table, the summary) and the same layer.
TEST(ZonesCommand, ThreadCountsGiveTheSameFiles) {
    REQUIRE_CLIENTS();
    TempRoot root;
    Basin b = main_basin();
    write_rasters(root, "b", b, false);
    write_polygons(root.file("b/zones.gpkg"), b, main_polygons(), "GPKG");
    std::string table, summary;
    std::vector<std::pair<std::string, std::vector<std::string>>> layer;
    for (const int threads : {1, 2, 7}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::string dir = root.file("t" + std::to_string(threads));
        ::mkdir(dir.c_str(), 0755);
        const Ran r = run_cli(base_args(root, "b", "zones.gpkg") + " --zone-field name --threads " +
                                  std::to_string(threads) + " --output r",
                              dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string t = testing_support::read_file(dir + "/r_zones.csv");
        const std::string s = testing_support::read_file(dir + "/r_summary.json");
        const auto l = read_back("gpkg", dir + "/r_zones.gpkg");
        if (threads == 1) {
            table = t;
            summary = s;
            layer = l;
        }
        EXPECT_EQ(t, table);
        EXPECT_EQ(s, summary);
        EXPECT_EQ(l, layer);
    }
}

// A million zones (every cell of a 1000 × 1000 zone raster its own) run within 500 MB of
// address space: one accumulator a zone, the table and the summary streamed to their files.
TEST(ZonesCommand, AMillionZonesRunInBoundedMemory) {
    if (testing_support::kSanitized) GTEST_SKIP() << "address-space limits and the sanitizer's shadow memory do not mix";
    TempRoot root;
    const int n = 1000;
    Basin b = blank(n, n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            b.net[b.at(i, j)] = (i * 7 + j * 3) % 19 == 0 ? 255 : 0;
            b.z[b.at(i, j)] = 100.0 + 0.25 * i + 0.5 * j;
            b.zone[b.at(i, j)] = static_cast<int64_t>(b.at(i, j));
        }
    }
    write_rasters(root, "b", b);
    const Ran r = testing_support::run_process(
        {TALVEX_BINARY, "zones", "--network", root.file("b/net.tif"), "--dem", root.file("b/dem.tif"), "--zones",
         root.file("b/zones.tif"), "--quiet", "--output", root.file("b/r")},
        "", 500);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string table = root.read("b/r_zones.csv");
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 1000001);
    EXPECT_EQ(table.compare(table.size() - 2, 2, "\r\n"), 0);
    const std::string summary = root.read("b/r_summary.json");
    EXPECT_NE(summary.find("\n  \"zone_count\": 1000000,\n"), std::string::npos);
    const std::string end = "}\n  ]\n}\n";  // the last zone, then the end of the array and of the summary
    EXPECT_EQ(summary.compare(summary.size() - end.size(), end.size(), end), 0);
}

// An interrupt while the GeoPackage is being written (by GDAL, in a folder of the run's own
// beside it) removes that folder and what it holds, and the lock: the table finished before
// stays, nothing else.
TEST(ZonesCommand, AnInterruptWhileTheLayerIsWrittenLeavesOnlyTheTable) {
    REQUIRE_CLIENTS();
    TempRoot root;
    Basin b = blank(400, 400);
    for (int i = 0; i < b.L; ++i) b.net[b.at(i, (i * 7) % b.C)] = 255;
    write_rasters(root, "b", b, false);
    write_polygons(root.file("b/cells.gpkg"), b, many_squares(), "GPKG");
    ::mkdir(root.file("out").c_str(), 0755);
    const Interrupted r = interrupt_when(
        root, "out",
        {"zones", "--network", root.file("b/net.tif"), "--dem", root.file("b/dem.tif"), "--zones", root.file("b/cells.gpkg"),
         "--quiet", "--output", root.file("out/r")},
        [](const std::string& e) { return e.rfind(".new_talvex-", 0) == 0 && e.back() == '/'; });
    const int st = r.status;
    if (WIFEXITED(st) && WEXITSTATUS(st) == 0) GTEST_SKIP() << "the run ended before its layer could be interrupted";
    ASSERT_TRUE(r.caught);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 128 + SIGTERM);
    EXPECT_EQ(entries(root, "out"), std::vector<std::string>{"r_zones.csv"});
}

// ---- the network's options: a layer of lines, stream ids, the corner rule ----------------

namespace {

// Two rivers through cell centres of the main basin, away from its DEM's hole: a meander
// across it, a tributary from the first line joining it.
std::vector<std::vector<std::pair<double, double>>> main_rivers() {
    return {{{5, 115}, {55, 75}, {105, 115}, {155, 155}, {205, 115}, {255, 75}, {305, 105}},
            {{85, 5}, {85, 45}, {105, 115}}};
}

// A layer of lines: the lines of main_rivers as a GeoPackage beside the main basin's rasters
// and its polygon zones (numbered by code).
void write_line_basin(const TempRoot& root, Basin& b) {
    burn(b, main_polygons(), "code");
    write_rasters(root, "b", b, false);
    write_polygons(root.file("b/zones.gpkg"), b, main_polygons(), "GPKG");
    write_lines(root.file("b/rivers.gpkg"), b, "rivers", main_rivers());
    ::mkdir(root.file("out").c_str(), 0755);
}

std::string line_args(const TempRoot& root) {
    return "zones --network " + shell_quoted(root.file("b/rivers.gpkg")) + " --dem " +
           shell_quoted(root.file("b/dem.tif")) + " --zones " + shell_quoted(root.file("b/zones.gpkg")) +
           " --zone-field code --quiet";
}

}  // namespace

// A layer of lines is burned onto the DEM's grid as for the other commands: the zones of a
// run from the lines are those of a run from the burned network it writes (--write-network),
// byte for byte, and the plain model's on that network; without --write-network the burn is
// a temporary file that the run removes. The summary records the layer as the others do.
TEST(ZonesCommand, ALayerOfLinesGivesTheRowsOfItsWrittenNetwork) {
    REQUIRE_CLIENTS();
    REQUIRE_CLIENTS_OF(testing_support::missing_gdal_tools());
    TempRoot root;
    Basin b = main_basin();
    write_line_basin(root, b);
    const std::string burned = root.file("out/burned.tif");
    const Ran v = run_cli(line_args(root) + " --exaggeration 2.5 --write-network " + shell_quoted(burned) +
                          " --output " + shell_quoted(root.file("out/v")));
    ASSERT_EQ(v.status, 0) << v.err;
    const Ran r = run_cli("zones --network " + shell_quoted(burned) + " --dem " + shell_quoted(root.file("b/dem.tif")) +
                          " --zones " + shell_quoted(root.file("b/zones.gpkg")) +
                          " --zone-field code --quiet --exaggeration 2.5 --output " + shell_quoted(root.file("out/r")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(root.read("out/v_zones.csv"), root.read("out/r_zones.csv"));
    // The layers differ in their names alone, each named after its file.
    auto layer_of = [&](const std::string& name) {
        auto facts = read_back("gpkg", root.file("out/" + name + "_zones.gpkg"));
        for (auto& fact : facts) {
            if (fact.first == "layer") fact.second = {name == "v" ? "r_zones" : fact.second[0]};
        }
        return facts;
    };
    EXPECT_EQ(layer_of("v"), layer_of("r"));

    // The burned network, read back, is the network of the plain model's rows: the lines'
    // cells at 255, as gdal_rasterize burns them.
    const std::vector<double> cells = testing_support::raster_cells(burned);
    ASSERT_EQ(cells.size(), b.net.size());
    for (std::size_t k = 0; k < cells.size(); ++k) {
        ASSERT_TRUE(cells[k] == 0.0 || cells[k] == 255.0) << cells[k];
        b.net[k] = static_cast<int>(cells[k]);
    }
    EXPECT_EQ(cells, testing_support::gdal_rasterize_burn(root.file("b/dem.tif"), root.file("b/rivers.gpkg"), "rivers",
                                                          root.file("gdal_rasterize.tif")));
    const Model m = plain_model(b, 2.5);
    ASSERT_GT(m.whole.network, 40);
    for (const auto& [id, row] : m.zones) {
        if (id != kNone) {
            EXPECT_GT(row.network, 0) << id;
        }
    }
    expect_table(root.file("out/v_zones.csv"), m);

    const Probe s = summary_of(root.file("out/v_summary.json"));
    EXPECT_EQ(value(s, "inputs.network"), "\"" + root.file("b/rivers.gpkg") + "\"");
    EXPECT_EQ(value(s, "inputs.network_layer"), "\"rivers\"");
    EXPECT_EQ(value(s, "inputs.layer_lines"), "2");
    EXPECT_EQ(value(s, "inputs.layer_lines_outside"), "0");
    EXPECT_EQ(value(s, "inputs.layer_reprojected"), "false");
    EXPECT_EQ(value(s, "inputs.written_network"), "\"" + burned + "\"");
    expect_summary_row(s, "zones_total", m.whole);
    const Probe rs = summary_of(root.file("out/r_summary.json"));
    EXPECT_EQ(value(rs, "inputs.network_layer"), "(none)");
    for (const char* key : {"length_2d_m", "length_3d_m", "basin_pixels", "network_pixels", "inputs.geotransform",
                            "inputs.crs_wkt", "zones_total.length_2d_m"}) {
        EXPECT_EQ(value(s, key), value(rs, key)) << key;
    }

    // Without --write-network: the same table, and the temporary burn gone.
    const Ran t = run_cli(line_args(root) + " --exaggeration 2.5 --output " + shell_quoted(root.file("out/t")));
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(root.read("out/t_zones.csv"), root.read("out/v_zones.csv"));
    EXPECT_EQ(value(summary_of(root.file("out/t_summary.json")), "inputs.written_network"), "(none)");
    EXPECT_EQ(entries(root, "out"),
              (std::vector<std::string>{"burned.tif", "r_summary.json", "r_zones.csv", "r_zones.gpkg", "t_summary.json",
                                        "t_zones.csv", "t_zones.gpkg", "v_summary.json", "v_zones.csv",
                                        "v_zones.gpkg"}));
}

// The network's refusals are those of the other commands, with nothing written: --grey
// other than 255 with lines, --write-network with a raster, a --write-network file that is
// an input (the zones too) or one of the run's outputs; and their usage errors.
TEST(ZonesCommand, TheNetworksOptionsRefuseAsForTheOtherCommands) {
    REQUIRE_CLIENTS();
    TempRoot root;
    Basin b = main_basin();
    write_line_basin(root, b);
    struct Case {
        std::string args;
        int status;
        std::string says;
    };
    const std::string out = " --output " + shell_quoted(root.file("out/r"));
    const std::vector<Case> cases = {
        {line_args(root) + " --grey 200" + out, 1, "--grey 200: the lines of the network "},
        {base_args(root, "b", "zones.gpkg") + " --write-network " + shell_quoted(root.file("out/n.tif")) + out, 1,
         "is a raster already, not a layer of lines to burn: drop --write-network"},
        {line_args(root) + " --write-network " + shell_quoted(root.file("b/zones.gpkg")) + out, 1,
         "would overwrite the input " + root.file("b/zones.gpkg") + ": choose another --write-network"},
        {line_args(root) + " --write-network " + shell_quoted(root.file("b/dem.tif")) + out, 1,
         "choose another --write-network"},
        {line_args(root) + " --write-network " + shell_quoted(root.file("out/r_zones.csv")) + out, 1,
         "is the run's output " + root.file("out/r_zones.csv")},
        {line_args(root) + " --network-layer canals" + out, 1, "has no layer canals: its layers are rivers (lines)"},
        {base_args(root, "b", "zones.gpkg") + " --channels nonzero --grey 3" + out, 2,
         "--grey and --channels are two ways of naming the channels"},
        {base_args(root, "b", "zones.gpkg") + " --channels all" + out, 2, "--channels: 'all' is not nonzero"},
        {base_args(root, "b", "zones.gpkg") + " --corner-links cut" + out, 2,
         "--corner-links: 'cut' is neither keep nor drop"},
        {line_args(root) + " --network-layer=" + out, 2, "--network-layer needs a name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Ran r = run_cli(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(entries(root, "out"), std::vector<std::string>{}) << "the refused run left files";
    }
    const Ran help = run_cli("--help");
    EXPECT_NE(help.out.find("[--zone-layer NAME] [--grey G] [--z-factor F] [--exaggeration E]\n"
                            "                               [--network-layer L] [--write-network F] [--channels nonzero]\n"
                            "                               [--corner-links keep|drop]\n"
                            "                               [--threads N] [--quiet] [--progress bar|lines] --output PREFIX\n"
                            "       new_talvex --help"),
              std::string::npos)
        << help.out;
}

// The temporary burn goes however the run ends: a run that fails after the burn (an overlap
// that the zones' pass finds) or an interrupted one leaves no file; a --write-network file,
// once written, is complete and stays.
TEST(ZonesCommand, TheTemporaryBurnGoesWhateverTheEnd) {
    REQUIRE_CLIENTS();
    TempRoot root;
    Basin b = main_basin();
    write_line_basin(root, b);
    std::vector<Polygon> overlapping = main_polygons();
    overlapping[2].rings = {{{110, 100}, {320, 190}, {320, 250}, {110, 250}}};
    write_polygons(root.file("b/overlap.gpkg"), b, overlapping, "GPKG");
    for (const bool write : {false, true}) {
        SCOPED_TRACE(write ? "--write-network" : "temporary");
        const std::string kept = root.file("out/kept.tif");
        const Ran r =
            run_cli("zones --network " + shell_quoted(root.file("b/rivers.gpkg")) + " --dem " +
                    shell_quoted(root.file("b/dem.tif")) + " --zones " + shell_quoted(root.file("b/overlap.gpkg")) +
                    " --quiet" + (write ? " --write-network " + shell_quoted(kept) : std::string()) + " --output " +
                    shell_quoted(root.file("out/r")));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("has polygons that overlap"), std::string::npos) << r.err;
        EXPECT_EQ(entries(root, "out"), write ? std::vector<std::string>{"kept.tif"} : std::vector<std::string>{});
        ::unlink(kept.c_str());
    }

    // SIGTERM once the network is burned, while the zones' many polygons are burned.
    Basin big = blank(400, 400);
    write_rasters(root, "big", big, false);
    write_polygons(root.file("big/cells.gpkg"), big, many_squares(), "GPKG");
    write_lines(root.file("big/rivers.gpkg"), big, "rivers", {{{5, 5}, {3995, 3995}}, {{3995, 5}, {5, 3995}}});
    ::mkdir(root.file("big/out").c_str(), 0755);
    const Interrupted r = interrupt_when(root, "big/out",
                                         {"zones", "--network", root.file("big/rivers.gpkg"), "--dem",
                                          root.file("big/dem.tif"), "--zones", root.file("big/cells.gpkg"), "--quiet",
                                          "--output", root.file("big/out/r")},
                                         [](const std::string& e) { return e == "r_network.tmp.tif"; });
    const int st = r.status;
    if (WIFEXITED(st) && WEXITSTATUS(st) == 0) GTEST_SKIP() << "the run ended before it could be interrupted";
    ASSERT_TRUE(r.caught);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 128 + SIGTERM);
    EXPECT_EQ(entries(root, "big/out"), std::vector<std::string>{}) << "the interrupted run left files";
}

// A raster of stream ids (UInt16 segment numbers on 0, a nodata value besides) read with
// --channels nonzero gives the rows of its 0/255 version, byte for byte, and the plain
// model's; the summary records the rule. Read by its grey tone it is warned about.
TEST(ZonesCommand, StreamIdsWithChannelsNonzeroGiveTheRowsOfTheirByteVersion) {
    REQUIRE_CLIENTS();
    TempRoot root;
    Basin b = main_basin();
    burn(b, main_polygons(), "code");
    write_rasters(root, "b", b);
    testing_support::TifSpec ids = tif_of(b);
    ids.type = GDT_UInt16;
    ids.has_nodata = true;
    ids.nodata = 65535;
    for (int i = 0; i < b.L; ++i) {
        for (int j = 0; j < b.C; ++j) {
            // Segments numbered along the lines; nodata on some cells that are no channel.
            ids.values.push_back(b.on(i, j) ? 1 + (i * 7 + j / 5) % 40 : (i + j) % 9 == 0 ? 65535 : 0);
        }
    }
    testing_support::write_tif(root.file("b/ids.tif"), ids);
    ::mkdir(root.file("out").c_str(), 0755);
    const std::string tail = " --dem " + shell_quoted(root.file("b/dem.tif")) + " --zones " +
                             shell_quoted(root.file("b/zones.tif")) + " --quiet";
    const Ran n = run_cli("zones --network " + shell_quoted(root.file("b/ids.tif")) + " --channels nonzero" + tail +
                          " --output " + shell_quoted(root.file("out/ids")));
    ASSERT_EQ(n.status, 0) << n.err;
    const Ran g = run_cli("zones --network " + shell_quoted(root.file("b/net.tif")) + tail + " --output " +
                          shell_quoted(root.file("out/byte")));
    ASSERT_EQ(g.status, 0) << g.err;
    EXPECT_EQ(n.err, g.err);
    EXPECT_EQ(root.read("out/ids_zones.csv"), root.read("out/byte_zones.csv"));
    expect_table(root.file("out/ids_zones.csv"), plain_model(b, 0.0001));
    const Probe ns = summary_of(root.file("out/ids_summary.json"));
    const Probe gs = summary_of(root.file("out/byte_summary.json"));
    EXPECT_EQ(value(ns, "parameters.channels"), "\"nonzero\"");
    EXPECT_EQ(value(gs, "parameters.channels"), "(none)");
    EXPECT_EQ(value(ns, "parameters.grey"), "255");
    for (const char* key : {"length_2d_m", "length_exag_m", "network_pixels", "zones_total.length_3d_m", "no_zone.network_pixels"}) {
        EXPECT_EQ(value(ns, key), value(gs, key)) << key;
    }

    // By its grey tone the id raster has no channel pixel of 255: both warnings.
    const Ran w = run_cli("zones --network " + shell_quoted(root.file("b/ids.tif")) + tail + " --output " +
                          shell_quoted(root.file("out/w")));
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_NE(w.err.find("(a raster of stream ids?)"), std::string::npos) << w.err;
    EXPECT_NE(w.err.find("use --channels nonzero"), std::string::npos) << w.err;
    EXPECT_NE(w.err.find("has the grey tone 255, so the network is empty"), std::string::npos) << w.err;
}

// --corner-links drop: the rows of a plain count of the links that leaves out each diagonal
// closing a three-pixel corner (the links of a corner across the zones' boundary included),
// and the keep rule's rows without the option; a corner by hand: 10 + 10 m in place of
// 10 + 10 + 14.14 m. The whole run's lengths are those of density with the same rule.
TEST(ZonesCommand, DroppedCornerLinksAgainstACountOfTheLinks) {
    REQUIRE_CLIENTS();
    TempRoot root;
    Basin b = blank(12, 14);
    // Zone 1 west of column 7, zone 2 east of it, the last line in no zone.
    for (int i = 0; i < b.L; ++i) {
        for (int j = 0; j < b.C; ++j) {
            b.zone[b.at(i, j)] = i == b.L - 1 ? kNone : j < 7 ? 1 : 2;
            b.z[b.at(i, j)] = 100.0 + 1.5 * i + 0.25 * j * j;
        }
    }
    // A corner across the boundary: (2, 6) - (2, 7) - (3, 7).
    for (const auto& [i, j] : std::vector<std::pair<int, int>>{{2, 6}, {2, 7}, {3, 7}}) b.net[b.at(i, j)] = 255;
    // A 2 x 2 block, a staircase of diagonal steps (no corner), a junction.
    for (const auto& [i, j] : std::vector<std::pair<int, int>>{{6, 2}, {6, 3}, {7, 2}, {7, 3}, {4, 10}, {5, 11}, {6, 12},
                                                               {8, 6}, {8, 7}, {8, 8}, {9, 7}, {10, 8}, {10, 9}}) {
        b.net[b.at(i, j)] = 255;
    }
    write_rasters(root, "b", b);
    ::mkdir(root.file("out").c_str(), 0755);
    const Ran drop = run_cli(base_args(root, "b", "zones.tif") + " --corner-links drop --exaggeration 3 --output " +
                             shell_quoted(root.file("out/drop")));
    ASSERT_EQ(drop.status, 0) << drop.err;
    const Ran keep = run_cli(base_args(root, "b", "zones.tif") + " --exaggeration 3 --output " +
                             shell_quoted(root.file("out/keep")));
    ASSERT_EQ(keep.status, 0) << keep.err;
    const Model dropped = plain_model(b, 3.0, true);
    const Model kept = plain_model(b, 3.0);
    expect_table(root.file("out/drop_zones.csv"), dropped);
    expect_table(root.file("out/keep_zones.csv"), kept);
    for (const int64_t z : {int64_t{1}, int64_t{2}}) {
        EXPECT_LT(dropped.zones.at(z).d2, kept.zones.at(z).d2) << "zone " << z << " keeps every link";
    }
    const Probe ds = summary_of(root.file("out/drop_summary.json"));
    EXPECT_EQ(value(ds, "parameters.corner_links"), "\"drop\"");
    EXPECT_EQ(value(summary_of(root.file("out/keep_summary.json")), "parameters.corner_links"), "(none)");
    expect_summary_row(ds, "zones_total", dropped.whole);

    // The corner alone, by hand: each side's half in each of its pixels, no diagonal.
    Basin corner = blank(5, 10);
    for (int i = 0; i < corner.L; ++i) {
        for (int j = 0; j < corner.C; ++j) corner.zone[corner.at(i, j)] = j < 4 ? 1 : 2;
    }
    for (const auto& [i, j] : std::vector<std::pair<int, int>>{{1, 3}, {1, 4}, {2, 4}}) corner.net[corner.at(i, j)] = 255;
    write_rasters(root, "c", corner);
    for (const bool d : {false, true}) {
        SCOPED_TRACE(d ? "drop" : "keep");
        const std::string prefix = root.file(std::string("out/corner_") + (d ? "drop" : "keep"));
        const Ran r = run_cli(base_args(root, "c", "zones.tif") + (d ? " --corner-links drop" : "") + " --output " +
                              shell_quoted(prefix));
        ASSERT_EQ(r.status, 0) << r.err;
        const auto rows = csv_rows(prefix + "_zones.csv");
        ASSERT_EQ(rows.size(), 3u);
        const double half_diag = 10.0 * (std::sqrt(2.0) * 0.5);
        // Zone 1 holds (1, 3): half of its side to (1, 4), and half of the diagonal to (2, 4).
        expect_figure(rows[1][4], d ? 5.0 : 5.0 + half_diag, "zone 1 length_2d_m");
        // Zone 2 holds (1, 4) and (2, 4): both halves of their side, the other halves of the rest.
        expect_figure(rows[2][4], d ? 15.0 : 15.0 + half_diag, "zone 2 length_2d_m");
        // The whole, summed in line order.
        const Probe s = summary_of(prefix + "_summary.json");
        EXPECT_NEAR(std::strtod(value(s, "length_2d_m").c_str(), nullptr), d ? 20.0 : 20.0 + 2 * half_diag, 1e-12);
    }

    // The whole run's lengths are density's with the same rule.
    const Ran dens = run_cli("density --range 1 --corner-links drop --exaggeration 3 --network " +
                             shell_quoted(root.file("b/net.tif")) + " --dem " + shell_quoted(root.file("b/dem.tif")) +
                             " --quiet --output " + shell_quoted(root.file("out/density")));
    ASSERT_EQ(dens.status, 0) << dens.err;
    const Probe dd = summary_of(root.file("out/density_summary.json"));
    for (const char* key : {"length_2d_m", "length_3d_m", "length_exag_m", "excess_3d_percent"}) {
        EXPECT_EQ(value(ds, key), value(dd, key)) << key;
    }
}
