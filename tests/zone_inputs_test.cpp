// Zones through GDAL (zone_inputs.h), on files that GDAL itself writes here: zone rasters of
// every whole-number type with their nodata; polygons burnt band by band giving the cells of
// one whole burn, and those of GDAL's own rasterizer, in the network's CRS and in another;
// raster zones and polygon zones (by feature id, by a number field, by a text field) giving
// the same per-zone figures; and every refusal with the message it gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include "distance.h"
#include "gdal_io.h"
#include "failure.h"
#include "text.h"
#include "zone_inputs.h"
#include "zone_sums.h"

#include "support/geotiff.h"
#include "support/temp_root.h"

using testing_support::srs_of;
using testing_support::TempRoot;

// Rows alike to the last bit of every figure (for maps of rows).
bool operator==(const ZoneRow& a, const ZoneRow& b) {
    // The lengths are compared with no tolerance, so two runs agree only if their sums do not
    // depend on how the zones were supplied or numbered.
    return a.zone == b.zone && a.basin_pixels == b.basin_pixels && a.network_pixels == b.network_pixels &&
           a.length_2d == b.length_2d && a.length_3d == b.length_3d && a.length_exag == b.length_exag;
}

namespace {

// ---- the grid and its files --------------------------------------------------------------

const int kL = 23;
// The number of columns differs from the number of lines, so code that swaps the two reads wrong
// cells instead of passing by symmetry.
const int kC = 31;
const double kPix = 10.0;
const double kX0 = 500000.0;
const double kY0 = 4000000.0;
const double kGrid[6] = {kX0, kPix, 0, kY0, 0, -kPix};

// exportToWkt allocates the text, which is copied into the string before CPLFree gives it back.
std::string wkt_of(int epsg) {
    char* w = nullptr;
    srs_of(epsg).exportToWkt(&w);
    std::string s = w;
    CPLFree(w);
    return s;
}

// A one-band GeoTIFF of L × C cells from `data` (of buffer type `buf`), on `gt` and `wkt`.
struct Tif {
    // The type of the cells in the file; the type of the caller's buffer is a separate argument of
    // write_tif, and GDAL converts between the two.
    GDALDataType type = GDT_Int32;
    int L = kL;
    int C = kC;
    // Borrowed, not copied: the six numbers must outlive the Tif.
    const double* gt = kGrid;
    // An empty text leaves the file without a CRS.
    std::string wkt = wkt_of(32631);
    std::vector<std::string> options;
    bool nodata = false;
    int64_t nodata_value = 0;
    double scale = 1.0;
};
// The buffer must hold t.L × t.C values of type buf, line by line. A failed ASSERT returns from
// this function only, so the calling test goes on after the failure is recorded.
void write_tif(const std::string& path, const Tif& t, GDALDataType buf, const void* data) {
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    std::vector<const char*> opts;
    for (const std::string& o : t.options) opts.push_back(o.c_str());
    // GDAL finds the end of an option list by its null pointer. The entries point into t.options,
    // which stays alive through the call to Create.
    opts.push_back(nullptr);
    GDALDataset* ds = gtiff->Create(path.c_str(), t.C, t.L, 1, t.type, const_cast<char**>(opts.data()));
    ASSERT_NE(ds, nullptr) << path;
    double gt[6];
    std::copy(t.gt, t.gt + 6, gt);
    ds->SetGeoTransform(gt);
    if (!t.wkt.empty()) ds->SetProjection(t.wkt.c_str());
    GDALRasterBand* b = ds->GetRasterBand(1);
    if (t.nodata) {
        // The 64-bit types have setters of their own because a double holds whole numbers exactly
        // only up to 2^53: a nodata of 2^62 + 1 would become 2^62, which the Int64 case uses as a
        // real zone.
        if (t.type == GDT_Int64) {
            b->SetNoDataValueAsInt64(t.nodata_value);
        } else if (t.type == GDT_UInt64) {
            b->SetNoDataValueAsUInt64(static_cast<uint64_t>(t.nodata_value));
        } else {
            b->SetNoDataValue(static_cast<double>(t.nodata_value));
        }
    }
    if (t.scale != 1.0) b->SetScale(t.scale);
    ASSERT_EQ(b->RasterIO(GF_Write, 0, 0, t.C, t.L, const_cast<void*>(data), t.C, t.L, buf, 0, 0, nullptr), CE_None);
    // Closing writes out what GDAL still holds in its cache, so the file can be opened by its path
    // only after this.
    GDALClose(ds);
}

// The network: a channel along line 11 and a branch down column 15, 255 on 0.
std::vector<int64_t> network_cells() {
    std::vector<int64_t> v(static_cast<std::size_t>(kL) * kC, 0);
    for (int j = 1; j < kC - 1; ++j) v[static_cast<std::size_t>(11 + (j % 5 == 0 ? 1 : 0)) * kC + j] = 255;
    for (int i = 2; i < 11; ++i) v[static_cast<std::size_t>(i) * kC + 15 + (i % 3 == 0 ? 1 : 0)] = 255;
    return v;
}
std::vector<double> dem_cells() {
    std::vector<double> v(static_cast<std::size_t>(kL) * kC);
    for (int i = 0; i < kL; ++i) {
        // The remainder is that of the product i · j, which adds 0 to 3 metres of roughness to a
        // smooth slope. Neighbouring network cells thus differ in height, and lengths along the
        // ground differ from those on the map.
        for (int j = 0; j < kC; ++j) v[static_cast<std::size_t>(i) * kC + j] = 100.0 + 0.37 * i * i + 0.21 * j + (i * j % 7) * 0.5;
    }
    return v;
}

struct Files {
    // Must stay the first member: members are initialized in the order of declaration, and the two
    // paths below call dir.file.
    TempRoot dir;
    std::string net = dir.file("net.tif");
    std::string dem = dir.file("dem.tif");
    Files() {
        Tif t;
        t.type = GDT_Byte;
        const std::vector<int64_t> n = network_cells();
        // The cells are handed over as Int64 and stored as bytes; 0 and 255 both fit.
        write_tif(net, t, GDT_Int64, n.data());
        t.type = GDT_Float64;
        const std::vector<double> z = dem_cells();
        write_tif(dem, t, GDT_Float64, z.data());
    }
    std::string file(const std::string& name) const { return dir.file(name); }
};

// Every line of a source, read `band` lines at a time.
std::vector<ZoneId> all_lines(LineSource<ZoneId>& src, int band) {
    // The size comes from the source itself, so a source with a wrong number of lines or columns
    // gives a vector that differs in length from the expected one.
    std::vector<ZoneId> v(static_cast<std::size_t>(src.lines()) * src.cols());
    // Goes back to the first line, which lets a test read one source several times with bands of
    // different heights.
    src.restart();
    for (int i = 0; i < src.lines(); i += band) {
        // The last band may be shorter: 23 lines by 4 are five bands of 4 and one of 3.
        const int n = std::min(band, src.lines() - i);
        src.read(n, v.data() + static_cast<std::size_t>(i) * src.cols());
    }
    return v;
}

// The message of a refusal (the run's status 1), as the command line's line says it, or a
// failure when there is none.
std::string refusal(const std::function<void()>& f) {
    // Only RunFailure counts as a refusal. Another exception passes through to GoogleTest, which
    // fails the test with it.
    try {
        f();
    } catch (const platform::RunFailure& e) {
        return e.message + "\n";
    }
    // The empty text returned after this also makes the later searches for wanted words fail, so a
    // missing refusal shows up for each of them.
    ADD_FAILURE() << "not refused";
    return "";
}

// ---- polygon layers ----------------------------------------------------------------------

struct FieldDef {
    std::string name;
    OGRFieldType type;
};
struct Shape {
    int64_t fid;                   // OGRNullFID: the driver's
    std::string wkt;
    // In the order of Layer::fields, since write_layers sets them by index.
    std::vector<std::string> values;  // by field; "<null>": no value
};
struct Layer {
    std::string name = "zones";
    OGRwkbGeometryType type = wkbPolygon;
    int epsg = 32631;  // 0: no CRS
    std::vector<FieldDef> fields;
    std::vector<Shape> shapes;
};

// Layers, fields and features are created in the order given, so a field's index in the file is
// its index in l.fields. As in write_tif, a failed ASSERT leaves this function without stopping
// the test.
void write_layers(const std::string& path, const std::vector<Layer>& layers, const char* driver = "GPKG") {
    GDALDriver* d = GetGDALDriverManager()->GetDriverByName(driver);
    GDALDataset* ds = d->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_NE(ds, nullptr) << path;
    for (const Layer& l : layers) {
        // With EPSG 0 a reference system is still built here, only so that the variable has a
        // value; CreateLayer then gets a null pointer and the layer has no CRS.
        OGRSpatialReference srs = srs_of(l.epsg == 0 ? 32631 : l.epsg);
        OGRLayer* layer = ds->CreateLayer(l.name.c_str(), l.epsg == 0 ? nullptr : &srs, l.type, nullptr);
        ASSERT_NE(layer, nullptr);
        for (const FieldDef& f : l.fields) {
            OGRFieldDefn fd(f.name.c_str(), f.type);
            ASSERT_EQ(layer->CreateField(&fd), OGRERR_NONE);
        }
        for (const Shape& s : l.shapes) {
            OGRFeature* f = OGRFeature::CreateFeature(layer->GetLayerDefn());
            if (s.fid != OGRNullFID) f->SetFID(s.fid);
            // An empty text writes a feature with no geometry, as a table without shapes needs.
            if (!s.wkt.empty()) {
                OGRGeometry* g = nullptr;
                ASSERT_EQ(OGRGeometryFactory::createFromWkt(s.wkt.c_str(), nullptr, &g), OGRERR_NONE) << s.wkt;
                // The feature takes ownership of the geometry, which is therefore not destroyed
                // here.
                f->SetGeometryDirectly(g);
            }
            for (std::size_t k = 0; k < s.values.size(); ++k) {
                if (s.values[k] == "<null>") {
                    f->SetFieldNull(static_cast<int>(k));
                } else {
                    // OGR converts the text to the type of the field, so "10" becomes the number
                    // 10 in an integer field. One list of strings thus serves fields of each type.
                    f->SetField(static_cast<int>(k), s.values[k].c_str());
                }
            }
            ASSERT_EQ(layer->CreateFeature(f), OGRERR_NONE);
            // CreateFeature writes the feature but does not take it over, so it is released here
            // together with its geometry.
            OGRFeature::DestroyFeature(f);
        }
    }
    // The layers belong to the dataset and go with it; closing also completes the file before it
    // is opened for reading.
    GDALClose(ds);
}

// A point of the map from pixel coordinates of the grid (column, line from its corner).
std::string at(double px, double py) { return platform::format("%.17g %.17g", kX0 + px * kPix, kY0 - py * kPix); }

// The rectangle of cells [i0, i1] × [j0, j1], along the cells' edges.
std::string cells_ring(int i0, int i1, int j0, int j1) {
    // The ranges include both ends, hence the + 1: cells 0 to 9 reach from edge 0 to edge 10. The
    // corners go north-west, north-east, south-east, south-west and back to the first, since WKT
    // rings must be closed.
    return "(" + at(j0, i0) + ", " + at(j1 + 1, i0) + ", " + at(j1 + 1, i1 + 1) + ", " + at(j0, i1 + 1) + ", " +
           at(j0, i0) + ")";
}
std::string cells_polygon(int i0, int i1, int j0, int j1) { return "POLYGON (" + cells_ring(i0, i1, j0, j1) + ")"; }

// A random star-shaped ring around (cx, cy) within radius r (pixels), vertices in order;
// with `special`, some vertices move (a quarter of a pixel at most) onto cell centres, edges
// or corners.
std::string star_ring(std::mt19937& rng, double cx, double cy, double r, bool special, bool reverse) {
    // From 3 to 14 vertices, 3 being the fewest that enclose an area.
    const int n = 3 + static_cast<int>(rng() % 12);
    std::vector<double> angles;
    for (int k = 0; k < n; ++k) angles.push_back(std::uniform_real_distribution<double>(0, 2 * M_PI)(rng));
    // Sorted angles make the ring go round its centre in one direction; reversing them turns it
    // the other way, as is asked for holes.
    std::sort(angles.begin(), angles.end());
    if (reverse) std::reverse(angles.begin(), angles.end());
    std::string s = "(";
    std::string first;
    for (int k = 0; k < n; ++k) {
        const double rad = r * std::uniform_real_distribution<double>(0.3, 1.0)(rng);
        double px = cx + rad * std::cos(angles[k]);
        double py = cy + rad * std::sin(angles[k]);
        if (special && rng() % 2 == 0) {
            // Doubling, rounding and halving goes to the nearest half pixel: 7.2 becomes 7.0, a
            // cell edge, and 7.3 becomes 7.5, a cell centre. Each coordinate moves by a quarter of
            // a pixel at most.
            px = std::round(px * 2) / 2;
            py = std::round(py * 2) / 2;
        }
        const std::string p = at(px, py);
        // The first vertex is kept as text and repeated at the end, so the ring closes on exactly
        // the same digits.
        if (k == 0) first = p;
        s += p + ", ";
    }
    return s + first + ")";
}

// Random polygons that cannot overlap: one a box of a 3 × 3 division of a map a little larger
// than the grid (with a pixel to spare on each side), some with a hole, some multipolygons
// of two stars in their box.
std::vector<Shape> random_polygons(uint32_t seed, bool special) {
    std::mt19937 rng(seed);
    std::vector<Shape> shapes;
    // The map reaches 3 pixels beyond the grid on each side, so some polygons cross its border. A
    // box is 37/3 = 12.33 pixels wide and 29/3 = 9.67 high.
    const double bw = (kC + 6) / 3.0;
    const double bh = (kL + 6) / 3.0;
    int64_t fid = 1;
    for (int by = 0; by < 3; ++by) {
        for (int bx = 0; bx < 3; ++bx) {
            // About one box in five stays empty. The fid is not advanced for it, so the ids run
            // from 1 without gaps.
            if (rng() % 5 == 0) continue;
            const double cx = -3 + (bx + 0.5) * bw;
            const double cy = -3 + (by + 0.5) * bh;
            // Four tenths of the smaller side is 3.87 pixels against a half side of 4.83, which
            // leaves almost a pixel to the edge of the box. The quarter pixel that a vertex may
            // move cannot bring neighbouring polygons together.
            const double r = std::min(bw, bh) * 0.4;
            std::string wkt;
            if (rng() % 4 == 0) {
                // The centres lie 2 · 1.93 = 3.87 pixels apart and each star reaches 1.49 at most,
                // so 0.89 pixels remain between the parts. Moving vertices by a quarter pixel on
                // both sides still keeps them apart.
                wkt = "MULTIPOLYGON ((" + star_ring(rng, cx - r / 2, cy, r / 2.6, special, false) + "), (" +
                      star_ring(rng, cx + r / 2, cy, r / 2.6, special, false) + "))";
            } else {
                wkt = "POLYGON (" + star_ring(rng, cx, cy, r, special, false);
                // The vertices of the hole lie within 0.25 r of the centre, those of the outer
                // ring at 0.3 r or more, before any of them is moved to a half pixel.
                if (rng() % 3 == 0) wkt += ", " + star_ring(rng, cx, cy, r * 0.25, special, true);
                wkt += ")";
            }
            // The field holds ten times the feature id, so reading the id in place of the field
            // changes the result. It is never 0, which leaves 0 free to mean no zone in
            // gdal_rasterize.
            shapes.push_back({fid, wkt, {std::to_string(fid * 10)}});
            ++fid;
        }
    }
    return shapes;
}

// The shapes moved into another CRS, vertex by vertex.
std::vector<Shape> reprojected(const std::vector<Shape>& shapes, int epsg) {
    OGRSpatialReference from = srs_of(32631);
    OGRSpatialReference to = srs_of(epsg);
    std::unique_ptr<OGRCoordinateTransformation> ct(OGRCreateCoordinateTransformation(&from, &to));
    std::vector<Shape> out;
    // The shape is taken by value: its fid and field values go along unchanged and only the
    // geometry text is replaced.
    for (Shape s : shapes) {
        OGRGeometry* g = nullptr;
        OGRGeometryFactory::createFromWkt(s.wkt.c_str(), nullptr, &g);
        // Only vertices are moved. An edge is again a straight line in the new CRS, so between its
        // ends it may leave the original edge a little.
        g->transform(ct.get());
        char* w = nullptr;
        g->exportToWkt(&w, wkbVariantIso);
        s.wkt = w;
        CPLFree(w);
        OGRGeometryFactory::destroyGeometry(g);
        out.push_back(s);
    }
    return out;
}

// A GeoPackage of random_polygons in EPSG:epsg, each with its id in the field `zone`.
std::string star_layer(const Files& f, uint32_t seed, int epsg, bool special) {
    Layer l;
    // The layer mixes polygons and multipolygons, so it declares no single type.
    l.type = wkbUnknown;
    l.epsg = epsg;
    l.fields = {{"zone", OFTInteger64}};
    l.shapes = random_polygons(seed, special);
    if (epsg != 32631) l.shapes = reprojected(l.shapes, epsg);
    const std::string path = f.file("stars.gpkg");
    // The same name serves each seed and CRS, so the file of the round before is removed first.
    // The source that read it must be gone by then; in the loops below it ends with its round.
    std::remove(path.c_str());
    write_layers(path, {l});
    return path;
}

// GDAL's own burn of the whole grid (gdal_rasterize's rule: the polygon that holds a
// cell's centre, no ALL_TOUCHED), of the field `zone`; 0 where none.
std::vector<int64_t> gdal_rasterize(const std::string& path) {
    GDALDataset* vec = static_cast<GDALDataset*>(GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr));
    // A raster in memory on the network's grid. Its cells start at 0, and those that no polygon
    // reaches stay so.
    GDALDataset* ras = GetGDALDriverManager()->GetDriverByName("MEM")->Create("", kC, kL, 1, GDT_Int64, nullptr);
    double gt[6];
    std::copy(kGrid, kGrid + 6, gt);
    ras->SetGeoTransform(gt);
    ras->SetProjection(wkt_of(32631).c_str());
    int band = 1;
    OGRLayerH layer = OGRLayer::ToHandle(vec->GetLayer(0));
    // Takes the value to burn from the field of each feature, so the one-value-per-layer argument
    // of GDALRasterizeLayers can be null.
    const char* const options[] = {"ATTRIBUTE=zone", nullptr};
    // No transformer is passed: GDAL makes its own from the CRS of the layer and that of the
    // raster, which is why both have to be set.
    EXPECT_EQ(GDALRasterizeLayers(ras, 1, &band, 1, &layer, nullptr, nullptr, nullptr, const_cast<char**>(options),
                                  nullptr, nullptr),
              CE_None);
    std::vector<int64_t> v(static_cast<std::size_t>(kL) * kC);
    EXPECT_EQ(ras->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, kC, kL, v.data(), kC, kL, GDT_Int64, 0, 0, nullptr), CE_None);
    GDALClose(ras);
    GDALClose(vec);
    return v;
}

// ---- zone rasters ------------------------------------------------------------------------

TEST(ZoneInputs, ZoneRastersOfEveryWholeNumberTypeReadAsTheirZones) {
    gdal_start();
    Files f;
    const GdalInput net(f.net, "network");
    struct Case {
        const char* name;
        GDALDataType type;
        std::vector<std::string> options;
        std::vector<int64_t> values;  // cycled over the cells
        bool nodata;
        int64_t nodata_value;
    };
    // Above 2^53, where a double cannot tell big from big - 1: a nodata compared as a double would
    // swallow the neighbouring zone too. The same case goes down only to INT64_MIN + 1, as
    // INT64_MIN itself is refused as a zone further below.
    const int64_t big = (int64_t{1} << 62) + 1;
    const Case cases[] = {
        {"Byte, 0 a zone", GDT_Byte, {}, {0, 1, 200, 255}, false, 0},
        {"Byte with nodata", GDT_Byte, {}, {0, 1, 200, 255}, true, 200},
        {"signed bytes", GDT_Byte, {"PIXELTYPE=SIGNEDBYTE"}, {-128, -1, 0, 127}, true, -1},
        {"Int16", GDT_Int16, {}, {-32768, -5, 0, 32767}, true, -5},
        {"UInt16", GDT_UInt16, {}, {0, 65535, 7}, true, 0},
        {"Int32", GDT_Int32, {}, {INT32_MIN, -1, 0, INT32_MAX}, true, INT32_MIN},
        {"UInt32", GDT_UInt32, {}, {0, 4294967295LL, 12}, false, 0},
        {"Int64, nodata a neighbour of a zone", GDT_Int64, {}, {big, big - 1, INT64_MIN + 1, INT64_MAX}, true, big},
        {"UInt64 up to 2^63 - 1", GDT_UInt64, {}, {0, INT64_MAX, 99}, true, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> cells(static_cast<std::size_t>(kL) * kC);
        // The term k / kC shifts the pattern from line to line, so columns do not repeat one
        // value. With four values the first line takes the indices 0, 3, 2, 1, 0 and so on.
        for (std::size_t k = 0; k < cells.size(); ++k) cells[k] = c.values[(k * 7 + k / kC) % c.values.size()];
        Tif t;
        t.type = c.type;
        t.options = c.options;
        t.nodata = c.nodata;
        t.nodata_value = c.nodata_value;
        const std::string path = f.file("zones.tif");
        if (c.type == GDT_UInt64) {
            // The source cells are signed but none is negative in this case, so the copy to
            // unsigned keeps their values.
            std::vector<uint64_t> u(cells.begin(), cells.end());
            write_tif(path, t, GDT_UInt64, u.data());
        } else if (c.type == GDT_Byte) {
            std::vector<unsigned char> b;
            // The cast keeps the bit pattern: -1 is stored as 255 and -128 as 128. The bytes then
            // go to the file as GDT_Byte without conversion, and the PIXELTYPE option is what
            // makes them signed for the reader.
            for (const int64_t v : cells) b.push_back(static_cast<unsigned char>(v));
            write_tif(path, t, GDT_Byte, b.data());
        } else {
            write_tif(path, t, GDT_Int64, cells.data());
        }
        // Empty field and layer names: a raster has neither, and polygons() is null for it.
        const std::unique_ptr<ZoneSource> z = open_zones(ZoneOptions{path, "", ""}, net);
        ASSERT_EQ(z->polygons(), nullptr);
        std::vector<ZoneId> expected(cells.begin(), cells.end());
        // A nodata cell must read as kNoZone. Where no nodata is declared, 0 stays a zone like any
        // other.
        if (c.nodata) std::replace(expected.begin(), expected.end(), ZoneId{c.nodata_value}, kNoZone);
        // Four does not divide 23, so a short last band is read as well as single lines and the
        // whole grid at once.
        for (const int band : {1, 4, kL}) EXPECT_EQ(all_lines(*z, band), expected) << "bands of " << band;
        EXPECT_EQ(z->name(42), "42");
        // The list of files must name the raster itself; other files beside it are allowed.
        EXPECT_NE(std::find(z->files().begin(), z->files().end(), path), z->files().end());
    }
}

// ---- polygons: burnt band by band --------------------------------------------------------

TEST(ZoneInputs, PolygonsBurntByBandsGiveTheCellsOfOneWholeBurn) {
    gdal_start();
    Files f;
    const GdalInput net(f.net, "network");
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        for (const int epsg : {32631, 4326, 3857}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", polygons in EPSG:" << epsg);
            // Vertices on cell centres and edges too: where the centre rule meets its ties.
            const std::string path = star_layer(f, seed, epsg, true);
            const std::unique_ptr<ZoneSource> z = open_zones(ZoneOptions{path, "zone", ""}, net);
            // One band as high as the grid is the reference for the smaller ones below.
            const std::vector<ZoneId> whole = all_lines(*z, kL);
            // None of 2, 3 and 7 divides 23, so these runs end on a short band, and polygons are
            // cut by band borders at different lines.
            for (const int band : {1, 2, 3, 7}) EXPECT_EQ(all_lines(*z, band), whole) << "bands of " << band;
            // Without this, a source that finds no polygon at all would pass, as empty results
            // agree with each other.
            EXPECT_GT(std::count_if(whole.begin(), whole.end(), [](ZoneId v) { return v != kNoZone; }), 0);
        }
    }
}

TEST(ZoneInputs, PolygonsAreBurntAsGdalRasterizeBurnsThem) {
    gdal_start();
    Files f;
    const GdalInput net(f.net, "network");
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        for (const int epsg : {32631, 4326}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", polygons in EPSG:" << epsg);
            // Here vertices are not moved onto centres or edges, so the comparison with GDAL is
            // not about which polygon takes a tie.
            const std::string path = star_layer(f, seed, epsg, false);
            const std::unique_ptr<ZoneSource> z = open_zones(ZoneOptions{path, "zone", ""}, net);
            std::vector<ZoneId> ours = all_lines(*z, 5);
            // GDAL's raster has 0 where nothing was burnt, and the zones here are multiples of 10
            // from 10 up, so the replacement confuses no zone with none.
            std::replace(ours.begin(), ours.end(), kNoZone, ZoneId{0});
            EXPECT_EQ(ours, gdal_rasterize(path));
        }
    }
}

// GDAL's rasterizer burns a cell whose centre lies on a horizontal edge for the edge and for
// the polygon beside it: such a cell is on a boundary, no overlap, and goes to the smaller id.
TEST(ZoneInputs, PolygonsThatShareAnEdgeThroughCellCentresDoNotOverlap) {
    gdal_start();
    Files f;
    const GdalInput net(f.net, "network");
    auto rect = [](double x0, double y0, double x1, double y1) {
        return "POLYGON ((" + at(x0, y0) + ", " + at(x1, y0) + ", " + at(x1, y1) + ", " + at(x0, y1) + ", " +
               at(x0, y0) + "))";
    };
    for (const bool north_first : {true, false}) {
        SCOPED_TRACE(north_first ? "the northern polygon has the smaller id" : "the southern one has");
        Layer l;
        l.shapes = {{north_first ? 1 : 2, rect(0, 0, 10, 5.5), {}},    // its southern edge through line 5's centres
                    {north_first ? 2 : 1, rect(0, 5.5, 10, 12), {}},   // its northern edge there
                    {3, rect(14.5, 2.5, 20.5, 8.5), {}}};              // every edge through centres
        // Each order of ids gets a file of its own, so the second round does not write over the
        // first.
        const std::string path = f.file(north_first ? "shared1.gpkg" : "shared2.gpkg");
        write_layers(path, {l});
        const std::unique_ptr<ZoneSource> z = open_zones(ZoneOptions{path, "", ""}, net);
        const std::vector<ZoneId> v = all_lines(*z, kL);
        for (const int band : {1, 2, 5}) EXPECT_EQ(all_lines(*z, band), v) << "bands of " << band;
        for (int i = 0; i < 12; ++i) {
            for (int j = 0; j < 10; ++j) {
                const ZoneId expected = i < 5 ? (north_first ? 1 : 2) : i > 5 ? (north_first ? 2 : 1) : 1;
                EXPECT_EQ(v[static_cast<std::size_t>(i) * kC + j], expected) << "line " << i << ", column " << j;
            }
        }
        EXPECT_EQ(v[static_cast<std::size_t>(12) * kC], kNoZone);
        // The third: what GDAL burns of a square whose edges run through centres.
        int64_t third = 0;
        for (const ZoneId id : v) third += id == 3 ? 1 : 0;
        // Only asks that the square is burnt at all; which of the cells on its edges it gets is
        // left open.
        EXPECT_GT(third, 0);
    }
}

// ---- raster zones and polygon zones: the same figures ------------------------------------

// Blocks of cells, each its own rectangle: zone 3 twice (one zone of two polygons), the last
// line and a corner in no zone.
struct Block {
    int i0, i1, j0, j1;
    ZoneId zone;
    const char* name;
};
const Block kBlocks[] = {
    {0, 10, 0, 14, 3, "Sorgue"},   {0, 10, 15, 30, 8, "Ouvèze"}, {11, 21, 0, 9, 3, "Sorgue"},
    {11, 21, 10, 20, 12, "Nesque"}, {11, 16, 21, 30, 1, "Calavon"},
};

// Two passes over the same network and DEM lines. The distance pass gathers the totals of the
// whole network, and from them comes the length scale that the zone pass needs for its sums, so
// the order cannot be changed. The zones are read in the second pass only.
ZoneSums zone_run(const Files& f, const GdalInput& net, ZoneSource& zones) {
    const GdalInput dem(f.dem, "DEM");
    NetworkFile file;
    std::unique_ptr<LineSource<unsigned char>> n = network_lines(net, 255, file);
    std::unique_ptr<LineSource<double>> z = dem_lines(dem, 1.0);
    const DistanceParams p{net.lines(), 255, kPix, 0.5};
    DistanceTotals totals;
    distance_pass(*n, *z, p, [&](const DistanceBand& b) { totals.add(b); });
    // A reference into totals, which must stay alive until zone_pass has returned.
    const DistanceSummary& d = totals.summary();
    return zone_pass(*n, *z, zones, nullptr, p, zone_length_scale(d), d.network, 4);
}

// The rows of a run by the zones' names.
std::map<std::string, ZoneRow> named_rows(const ZoneSums& s, const ZoneSource& z) {
    std::map<std::string, ZoneRow> m;
    for (const ZoneId id : s.zones()) {
        ZoneRow r = s.row(id);
        // The number of a zone depends on the source: Sorgue is 3 by number and also 3 by text,
        // but Nesque is 12 and 1. With the number cleared, rows are compared by their figures
        // alone, and the name serves as the key.
        r.zone = 0;
        m[z.name(id)] = r;
    }
    return m;
}

TEST(ZoneInputs, RasterZonesAndPolygonZonesGiveTheSameRows) {
    gdal_start();
    Files f;
    const GdalInput net(f.net, "network");
    // Cells outside the blocks hold -1, which is declared as nodata below, so they belong to no
    // zone.
    std::vector<int64_t> cells(static_cast<std::size_t>(kL) * kC, -1);
    for (const Block& b : kBlocks) {
        for (int i = b.i0; i <= b.i1; ++i) {
            for (int j = b.j0; j <= b.j1; ++j) cells[static_cast<std::size_t>(i) * kC + j] = b.zone;
        }
    }
    Tif t;
    t.nodata = true;
    t.nodata_value = -1;
    write_tif(f.file("zones.tif"), t, GDT_Int64, cells.data());
    const std::unique_ptr<ZoneSource> raster = open_zones(ZoneOptions{f.file("zones.tif"), "", ""}, net);
    const ZoneSums by_raster = zone_run(f, net, *raster);
    EXPECT_EQ(by_raster.zones(), (std::vector<ZoneId>{1, 3, 8, 12}));
    // Guards against an empty comparison: zone 3 must contain part of the channel for the lengths
    // to mean anything.
    ASSERT_GT(by_raster.row(3).network_pixels, 0);
    // A raster zone is named by its number, so the keys are "1", "3", "8" and "12", the same as
    // those of polygons zoned by the field basin.
    const std::map<std::string, ZoneRow> expected = named_rows(by_raster, *raster);

    const std::pair<int, const char*> forms[] = {{32631, "GPKG"}, {4326, "GPKG"}, {0, "GPKG"}, {4326, "GeoJSON"}};
    for (const auto& [epsg, driver] : forms) {  // EPSG 0: no CRS, taken as the network's
        Layer l;
        l.epsg = epsg;
        l.fields = {{"basin", OFTInteger}, {"name", OFTString}};
        int64_t fid = 1;
        for (const Block& b : kBlocks) {
            // The ids follow the order of kBlocks, 1 to 5, so the two Sorgue polygons are the
            // features 1 and 3.
            l.shapes.push_back({fid++, cells_polygon(b.i0, b.i1, b.j0, b.j1), {std::to_string(b.zone), b.name}});
        }
        // With EPSG 0 the coordinates stay those of the network's CRS, which is what a layer
        // without a CRS is taken to have.
        if (epsg == 4326) l.shapes = reprojected(l.shapes, epsg);
        // The driver's name is part of the file name, which keeps the two files in EPSG:4326
        // apart.
        const std::string path = f.file("basins" + std::to_string(epsg) + "." + driver);
        write_layers(path, {l}, driver);
        SCOPED_TRACE(testing::Message() << driver << " polygons in EPSG:" << epsg);

        const std::unique_ptr<ZoneSource> by_number = open_zones(ZoneOptions{path, "basin", ""}, net);
        ASSERT_NE(by_number->polygons(), nullptr);
        // The edges of the blocks run half a cell from the nearest centres, so the small bend that
        // reprojection gives them moves no centre into another zone.
        EXPECT_EQ(all_lines(*by_number, kL), all_lines(*raster, kL));
        EXPECT_EQ(named_rows(zone_run(f, net, *by_number), *by_number), expected);

        // By text: the zones numbered in the order of their names, the rows the same.
        const std::unique_ptr<ZoneSource> by_name = open_zones(ZoneOptions{path, "name", ""}, net);
        const ZoneSums s = zone_run(f, net, *by_name);
        // Text zones count from 0, and two polygons with one text are one zone: five polygons give
        // four zones.
        EXPECT_EQ(s.zones(), (std::vector<ZoneId>{0, 1, 2, 3}));
        std::vector<std::string> names;
        for (const ZoneId id : s.zones()) names.push_back(by_name->name(id));
        EXPECT_EQ(names, (std::vector<std::string>{"Calavon", "Nesque", "Ouvèze", "Sorgue"}));
        std::map<std::string, ZoneRow> rows_by_name;
        // Carries the expected rows over from numbers to names. Sorgue is assigned twice with the
        // same row, that of zone 3.
        for (const Block& b : kBlocks) rows_by_name[b.name] = expected.at(std::to_string(b.zone));
        EXPECT_EQ(named_rows(s, *by_name), rows_by_name);
        EXPECT_EQ(by_name->polygons()->zone_of_feature(3), 3);  // the second Sorgue polygon
        // An id that no polygon has gives kNoZone, not an error.
        EXPECT_EQ(by_name->polygons()->zone_of_feature(99), kNoZone);
        EXPECT_TRUE(by_name->polygons()->text_zones());

        // By feature id: each polygon its own zone; the two Sorgue polygons add up to zone 3.
        const std::unique_ptr<ZoneSource> by_fid = open_zones(ZoneOptions{path, "", ""}, net);
        const ZoneSums sf = zone_run(f, net, *by_fid);
        EXPECT_EQ(sf.zones(), (std::vector<ZoneId>{1, 2, 3, 4, 5}));
        // Features 1 and 3 are the two parts of zone 3. Only pixel counts are added up here;
        // lengths are compared just below, for a zone that is a single polygon.
        EXPECT_EQ(sf.row(1).basin_pixels + sf.row(3).basin_pixels, by_raster.row(3).basin_pixels);
        EXPECT_EQ(sf.row(1).network_pixels + sf.row(3).network_pixels, by_raster.row(3).network_pixels);
        // Feature 4 is the Nesque block, the only polygon of zone 12, so the whole row must agree
        // once the zone number is replaced.
        EXPECT_TRUE(sf.row(4) == ZoneRow({4, by_raster.row(12).basin_pixels, by_raster.row(12).network_pixels,
                                          by_raster.row(12).length_2d, by_raster.row(12).length_3d,
                                          by_raster.row(12).length_exag}));
    }
}

TEST(ZoneInputs, TextZonesAreNumberedInTheByteOrderOfTheirTexts) {
    gdal_start();
    Files f;
    const GdalInput net(f.net, "network");
    Layer l;
    l.fields = {{"name", OFTString}};
    const char* names[] = {"beta", "Zeta", "alpha", "Beta", "Zeta"};
    for (int k = 0; k < 5; ++k) l.shapes.push_back({k + 1, cells_polygon(k * 4, k * 4 + 2, 0, 5), {names[k]}});
    write_layers(f.file("named.gpkg"), {l});
    const std::unique_ptr<ZoneSource> z = open_zones(ZoneOptions{f.file("named.gpkg"), "name", ""}, net);
    const ZonePolygons* p = z->polygons();
    ASSERT_NE(p, nullptr);
    // In bytes capital letters come before small ones, so Zeta precedes alpha; an order by
    // language would put alpha first.
    const std::vector<std::string> sorted = {"Beta", "Zeta", "alpha", "beta"};
    for (ZoneId id = 0; id < 4; ++id) EXPECT_EQ(z->name(id), sorted[static_cast<std::size_t>(id)]);
    // By feature: beta is 3, Zeta 1, alpha 2, Beta 0, and the second Zeta 1 again.
    const ZoneId expect[] = {3, 1, 2, 0, 1};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(p->zone_of_feature(k + 1), expect[k]) << names[k];
    EXPECT_EQ(p->layer_name(), "zones");
}

TEST(ZoneInputs, CurvedPolygonsAreBurntAsLines) {
    gdal_start();
    Files f;
    const GdalInput net(f.net, "network");
    // A circle of 5 pixels around the centre of the cell at line 11, column 15.
    Layer l;
    l.type = wkbCurvePolygon;
    // An arc of three points whose first and last are the same is a full circle, with the middle
    // point opposite. From x = 10.5 to 20.5 the diameter is 10 and the centre is (15.5, 11.5), the
    // centre of that cell.
    l.shapes = {{1, "CURVEPOLYGON (CIRCULARSTRING (" + at(10.5, 11.5) + ", " + at(20.5, 11.5) + ", " + at(10.5, 11.5) + "))", {}}};
    write_layers(f.file("circle.gpkg"), {l});
    const std::unique_ptr<ZoneSource> z = open_zones(ZoneOptions{f.file("circle.gpkg"), "", ""}, net);
    const std::vector<ZoneId> v = all_lines(*z, 4);
    int64_t cells = 0;
    for (int i = 0; i < kL; ++i) {
        for (int j = 0; j < kC; ++j) {
            const bool in = v[static_cast<std::size_t>(i) * kC + j] == 1;
            cells += in ? 1 : 0;
            const double r = std::hypot(j - 15.0, i - 11.0);
            // Centres close to the circle are not judged one by one, since the lines that replace
            // the arc may pass on either side of them. This leaves out the distances 5 and √26 =
            // 5.099, which only the count below limits.
            if (r < 4.9 || r > 5.1) {
                EXPECT_EQ(in, r < 4.9) << "line " << i << ", column " << j;
            }
        }
    }
    // 69 cell centres lie inside the circle, 12 on it, where the lines cut inside.
    EXPECT_GE(cells, 69);
    EXPECT_LE(cells, 81);
}

// ---- refusals ----------------------------------------------------------------------------

struct Refusal {
    const char* name;
    std::function<std::string(const Files&)> make;  // writes the zones; gives their path
    ZoneOptions options;                            // path filled from make
    std::vector<std::string> says;                  // in the message; "$ZONES", "$NET" for the paths
};

std::string zone_tif(const Files& f, Tif t, int64_t value = 4) {
    // The size follows t, so a case that changes the number of lines or columns still gets a
    // buffer that fits.
    std::vector<int64_t> v(static_cast<std::size_t>(t.L) * t.C, value);
    v[3] = 5;
    const std::string path = f.file("bad_zones.tif");
    if (t.type == GDT_UInt64) {
        std::vector<uint64_t> u(v.begin(), v.end());
        u[40] = uint64_t{1} << 63;
        write_tif(path, t, GDT_UInt64, u.data());
    } else if (t.type == GDT_Float32) {
        std::vector<double> d(v.begin(), v.end());
        write_tif(path, t, GDT_Float64, d.data());
    } else {
        write_tif(path, t, GDT_Int64, v.data());
    }
    return path;
}

std::string zone_gpkg(const Files& f, const std::vector<Layer>& layers) {
    const std::string path = f.file("bad_zones.gpkg");
    write_layers(path, layers);
    return path;
}

Layer two_basins() {
    Layer l;
    l.fields = {{"basin", OFTInteger}, {"name", OFTString}, {"area", OFTReal}};
    l.shapes = {{1, cells_polygon(0, 9, 0, 9), {"10", "Nord", "1.5"}}, {2, cells_polygon(12, 20, 0, 9), {"20", "Sud", "2"}}};
    return l;
}

TEST(ZoneInputs, BadZonesAreRefusedWithAMessageThatSaysWhy) {
    gdal_start();
    // One cell further east, with the same size and CRS, so only the geotransform differs.
    const double shifted[6] = {kX0 + kPix, kPix, 0, kY0, 0, -kPix};
    const std::vector<Refusal> cases = {
        {"a zone raster of another size",
         [](const Files& f) { Tif t; t.C = kC - 1; return zone_tif(f, t); }, {},
         {"The network $NET (23 lines x 31 columns", "and the zone raster $ZONES (23 lines x 30 columns",
          "differ in size", "put the zone raster on the network's grid", "-r near $ZONES zone_raster_on_network.tif"}},
        {"a zone raster of another geotransform",
         [&](const Files& f) { Tif t; t.gt = shifted; return zone_tif(f, t); }, {},
         {"$NET", "$ZONES", "differ in geotransform"}},
        {"a zone raster in another CRS",
         [](const Files& f) { Tif t; t.wkt = wkt_of(32632); return zone_tif(f, t); }, {},
         {"The network $NET", "and the zone raster $ZONES", "are in different CRS", "reproject the zone raster"}},
        {"a zone raster of reals",
         [](const Files& f) { Tif t; t.type = GDT_Float32; return zone_tif(f, t); }, {},
         {"The zone raster $ZONES holds reals (Float32): zones are whole numbers", "gdal_translate -ot Int32"}},
        {"a zone raster with a scale",
         [](const Files& f) { Tif t; t.scale = 0.5; return zone_tif(f, t); }, {},
         {"The zone raster $ZONES declares a scale of 0.5 and an offset of 0"}},
        {"a zone raster of two bands",
         [](const Files& f) {
             const std::string p = f.file("two.tif");
             // Created directly because write_tif makes files of one band. No cells are written,
             // and the refusal wanted is the one about the bands.
             GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(p.c_str(), kC, kL, 2, GDT_Int32, nullptr);
             double gt[6];
             std::copy(kGrid, kGrid + 6, gt);
             ds->SetGeoTransform(gt);
             GDALClose(ds);
             return p;
         },
         {}, {"The zone raster $ZONES has 2 bands, one is needed", "zone_raster_band1.tif"}},
        {"a UInt64 zone above 2^63 - 1",
         [](const Files& f) { Tif t; t.type = GDT_UInt64; return zone_tif(f, t); }, {},
         {"The zone raster $ZONES holds the zone 9223372036854775808 at line 2, column 10", "zones go up to"}},
        {"the value of no zone as a zone",
         [](const Files& f) { Tif t; t.type = GDT_Int64; return zone_tif(f, t, INT64_MIN); }, {},
         {"holds -9223372036854775808 at line 1, column 1", "declare it the band's nodata"}},
        {"a zone field for a raster", [](const Files& f) { return zone_tif(f, Tif{}); }, {"", "basin", ""},
         {"--zone-field basin names an attribute of polygons, but the zones $ZONES are a raster"}},
        {"a zone field that does not exist", [](const Files& f) { return zone_gpkg(f, {two_basins()}); },
         {"", "bassin", ""},
         {"The zone layer zones of $ZONES has no field bassin; its fields: basin (Integer), name (String), area (Real)"}},
        {"a zone field of reals", [](const Files& f) { return zone_gpkg(f, {two_basins()}); }, {"", "area", ""},
         {"its field area holds Real values; a zone field holds whole numbers (Integer, Integer64) or text"}},
        {"a polygon without a zone",
         [](const Files& f) {
             Layer l = two_basins();
             // The second shape has the fid 2, which is the feature that the message must name.
             l.shapes[1].values[0] = "<null>";
             return zone_gpkg(f, {l});
         },
         {"", "basin", ""}, {"its feature 2 has no value in the field basin"}},
        {"a layer of points",
         [](const Files& f) {
             Layer l;
             l.type = wkbPoint;
             l.shapes = {{1, "POINT (" + at(3, 3) + ")", {}}};
             return zone_gpkg(f, {l});
         },
         {}, {"The zone layer zones of $ZONES holds Point features, not polygons"}},
        {"a layer of lines",
         [](const Files& f) {
             Layer l;
             l.type = wkbLineString;
             l.shapes = {{1, "LINESTRING (" + at(3, 3) + ", " + at(9, 9) + ")", {}}};
             return zone_gpkg(f, {l});
         },
         {}, {"holds Line String features, not polygons"}},
        {"a mixed layer with a point",
         [](const Files& f) {
             Layer l = two_basins();
             l.type = wkbUnknown;
             // The point has values in its fields, so its geometry alone is what can be refused.
             l.shapes.push_back({7, "POINT (" + at(3, 3) + ")", {"30", "Point", "0"}});
             return zone_gpkg(f, {l});
         },
         {}, {"its feature 7 is a Point, not a polygon"}},
        {"a table without shapes",
         [](const Files& f) {
             Layer l = two_basins();
             l.type = wkbNone;
             // With the texts cleared, write_layers sets no geometry, as fits a layer of type
             // wkbNone.
             for (Shape& s : l.shapes) s.wkt.clear();
             return zone_gpkg(f, {l});
         },
         {}, {"holds no geometries (a table without shapes)"}},
        {"an empty layer",
         [](const Files& f) {
             Layer l = two_basins();
             l.shapes.clear();
             return zone_gpkg(f, {l});
         },
         {}, {"The zone layer zones of $ZONES is empty: it holds no polygon"}},
        {"several layers",
         [](const Files& f) {
             Layer a = two_basins();
             Layer b = two_basins();
             a.name = "basins";
             b.name = "sub_basins";
             return zone_gpkg(f, {a, b});
         },
         {}, {"The zone polygons $ZONES hold 2 layers (basins, sub_basins)", "--zone-layer NAME"}},
        {"a layer that is not there", [](const Files& f) { return zone_gpkg(f, {two_basins()}); }, {"", "", "basin"},
         {"The zone polygons $ZONES have no layer basin; their layers: zones"}},
        {"overlapping polygons",
         [](const Files& f) {
             Layer l = two_basins();
             l.shapes.push_back({5, cells_polygon(5, 14, 6, 12), {"50", "Milieu", "0"}});
             return zone_gpkg(f, {l});
         },
         {"", "name", ""},
         {"The zone layer zones of $ZONES has polygons that overlap: feature 1 (name 'Nord') and feature 5 "
          "(name 'Milieu') both hold the centre of the cell at line 6, column 7 (x 500065, y 3999945)",
          "make the polygons disjoint"}},
        {"overlapping polygons by feature id",
         [](const Files& f) {
             Layer l = two_basins();
             l.shapes.push_back({5, cells_polygon(15, 14 + 5, 8, 12), {"50", "Milieu", "0"}});
             return zone_gpkg(f, {l});
         },
         {}, {"feature 2 and feature 5 both hold the centre of the cell at line 16, column 9"}},
        {"a multipolygon whose parts overlap",
         [](const Files& f) {
             Layer l = two_basins();
             l.type = wkbMultiPolygon;
             // "POLYGON (" has 9 characters, so substr(9) leaves the ring and one closing bracket;
             // the new opening and one more bracket make a multipolygon of one part.
             for (Shape& s : l.shapes) s.wkt = "MULTIPOLYGON ((" + s.wkt.substr(9) + ")";
             l.shapes[0].wkt = "MULTIPOLYGON ((" + cells_ring(0, 4, 0, 4) + "), (" + cells_ring(3, 6, 3, 6) + "))";
             return zone_gpkg(f, {l});
         },
         {}, {"the parts of its feature 1 overlap at the centre of the cell at line 4, column 4"}},
        {"polygons in a CRS on a network without one",
         [](const Files& f) { return zone_gpkg(f, {two_basins()}); }, {},
         {"The zone layer zones of $ZONES is in a CRS (WGS 84 / UTM zone 31N) but the network $NET has none"}},
        {"no zones at all", [](const Files& f) { return f.file("missing.gpkg"); }, {},
         {"Cannot open the zones $ZONES"}},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // New files for each case, so a bad_zones file from an earlier case is not in the way.
        Files f;
        std::string net_path = f.net;
        // The case is recognized by its name, so a change of the name in the list has to be made
        // here too, or the network keeps its CRS and nothing is refused.
        if (std::string(c.name) == "polygons in a CRS on a network without one") {
            Tif t;
            t.type = GDT_Byte;
            t.wkt.clear();
            const std::vector<int64_t> n = network_cells();
            net_path = f.file("net_no_crs.tif");
            write_tif(net_path, t, GDT_Int64, n.data());
        }
        // Opened outside the call of refusal, so a failure of the network file is not taken for a
        // refusal of the zones.
        const GdalInput net(net_path, "network");
        ZoneOptions o = c.options;
        o.path = c.make(f);
        const std::string message = refusal([&] {
            const std::unique_ptr<ZoneSource> z = open_zones(o, net);
            // Reading belongs to the check as well as opening: a refusal counts whether it comes
            // from the layer or from the cells met line by line.
            all_lines(*z, 3);
        });
        // Taken by value, because the placeholders are replaced in it while the cases stay
        // constant.
        for (std::string s : c.says) {
            for (const auto& [key, value] : {std::pair<std::string, std::string>{"$ZONES", o.path}, {"$NET", net_path}}) {
                // The search starts again from the beginning after each replacement, so a path
                // must not itself contain the placeholder.
                for (std::size_t k = s.find(key); k != std::string::npos; k = s.find(key)) s.replace(k, key.size(), value);
            }
            EXPECT_NE(message.find(s), std::string::npos) << "wanted: " << s << "\nsaid: " << message;
        }
    }
}

}  // namespace
