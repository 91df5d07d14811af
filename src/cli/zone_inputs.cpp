// The zones of a zones run through GDAL; see zone_inputs.h.
#include "zone_inputs.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include "failure.h"
#include "text.h"

namespace {

// GDAL keeps its last message until the next error or a reset, so callers run CPLErrorReset before
// the operation they report on; otherwise an old message could be given as the reason.
std::string gdal_reason() {
    const char* m = CPLGetLastErrorMsg();
    return m != nullptr && *m != '\0' ? std::string(m) : std::string("unknown error");
}

std::string num(double v) { return platform::format("%.15g", v); }

// The whole-number band types a zone raster may have.
bool whole_number_type(GDALDataType t) {
    switch (t) {
        case GDT_Byte:
        case GDT_Int16:
        case GDT_UInt16:
        case GDT_Int32:
        case GDT_UInt32:
        case GDT_Int64:
        case GDT_UInt64:
#if GDAL_VERSION_NUM >= GDAL_COMPUTE_VERSION(3, 7, 0)
        // The enumerator exists only from GDAL 3.7 on, so older headers would not compile with
        // this case.
        case GDT_Int8:
#endif
            return true;
        default:
            return false;
    }
}

// Where the centre of a cell of the grid lies on the map.
std::string cell_text(const double* gt, int line, int col) {
    // Lines and columns count from 0 in the code and from 1 in the text. The rotation terms gt[2]
    // and gt[4] are left out, so the place is right for grids without rotation. With gt[0] = 1000
    // and gt[1] = 10, col 2 reads "column 3" at x 1000 + 2.5 * 10 = 1025.
    return platform::format("line %d, column %d (x %s, y %s)", line + 1, col + 1,
                            num(gt[0] + (col + 0.5) * gt[1]).c_str(), num(gt[3] + (line + 0.5) * gt[5]).c_str());
}

// Geometries that the rasterizer fills: polygons, as lines or curves.
bool polygonal(OGRwkbGeometryType flat) {
    // Compares two-dimensional type codes: a type with Z or M must go through wkbFlatten first, or
    // it matches none of these.
    return flat == wkbPolygon || flat == wkbMultiPolygon || flat == wkbCurvePolygon || flat == wkbMultiSurface;
}

struct FeatureDeleter {
    // GetNextFeature hands the feature over to the caller, and GDAL has to free what it allocated.
    void operator()(OGRFeature* f) const { OGRFeature::DestroyFeature(f); }
};
using Feature = std::unique_ptr<OGRFeature, FeatureDeleter>;

struct DatasetCloser {
    void operator()(GDALDataset* d) const { GDALClose(d); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

// The geometries of a burn are in pixel coordinates of the band already.
int same_coordinates(void*, int, int n, double*, double*, double*, int* ok) {
    // Leaves x and y as they are and reports each point as transformed; a point marked FALSE would
    // count as failed.
    for (int k = 0; k < n; ++k) ok[k] = TRUE;
    return TRUE;
}

// A value rounded to a multiple of 2^-16: shifting such a value by a whole number of lines
// below 2^36 is exact (values of 2^37 and more are multiples of 2^-16 already).
double to_grid_step(double v) { return std::nearbyint(v * 65536.0) / 65536.0; }

// Vertices further from the grid than this many pixels are refused: below it, values of
// 2^-16 pixel shift by whole lines exactly and become 64-bit integers of 2^-16 pixel.
constexpr double kFarthest = 68719476736.0;  // 2^36

// A pixel coordinate (a multiple of 2^-16) in units of 2^-16 pixel.
int64_t grid_units(double v) { return static_cast<int64_t>(v * 65536.0); }

// Where a point lies against a polygon (all its rings, even-odd), worked out exactly in
// units of 2^-16 pixel: differences stay below 2^54, their products below 2^108.
enum class Place { outside, boundary, inside };
// All rings toggle the same flag, so holes need no case of their own: from a point in a hole, the
// ray to the right crosses the hole's edge and the outer ring's, two toggles, and the point is
// outside. A point on an edge of any ring returns at once as boundary.
Place place_of(const OGRPolygon& polygon, int64_t X, int64_t Y) {
    bool in = false;
    for (const OGRLinearRing* ring : polygon) {
        const int n = ring->getNumPoints();
        for (int k = 0; k < n; ++k) {
            const int64_t ax = grid_units(ring->getX(k));
            const int64_t ay = grid_units(ring->getY(k));
            // The modulo joins the last point to the first. In a ring that is closed already this
            // edge has no length: it can match only a point equal to that vertex, and never
            // toggles the flag.
            const int64_t bx = grid_units(ring->getX((k + 1) % n));
            const int64_t by = grid_units(ring->getY((k + 1) % n));
            // The sign tells on which side of the edge the point lies, and 0 puts it on the edge's
            // endless line, which the minimum and maximum tests then narrow to the edge itself.
            // The products outgrow 64 bits, hence __int128.
            const __int128 cross = static_cast<__int128>(bx - ax) * (Y - ay) - static_cast<__int128>(by - ay) * (X - ax);
            if (cross == 0 && std::min(ax, bx) <= X && X <= std::max(ax, bx) && std::min(ay, by) <= Y &&
                Y <= std::max(ay, by)) {
                return Place::boundary;
            }
            // The edge crosses the line of the point to its right (half-open in y).
            if ((ay > Y) != (by > Y) && (by > ay ? cross > 0 : cross < 0)) in = !in;
        }
    }
    return in ? Place::inside : Place::outside;
}

// Every vertex of a linear polygon (or of each polygon of a multipolygon) moved by f.
template <typename F>
void move_vertices(OGRGeometry* g, const F& f) {
    const OGRwkbGeometryType flat = wkbFlatten(g->getGeometryType());
    if (flat == wkbMultiPolygon) {
        for (OGRGeometry* part : *g->toMultiPolygon()) move_vertices(part, f);
        return;
    }
    // Other types stay untouched, so curves must be made linear before they come here.
    if (flat != wkbPolygon) return;
    for (OGRLinearRing* ring : *g->toPolygon()) {
        for (int k = 0; k < ring->getNumPoints(); ++k) {
            double x = ring->getX(k);
            double y = ring->getY(k);
            // f takes both by reference and changes them in place. The closing point of a ring
            // equals its first and gets the same move, so the ring stays closed as long as f
            // depends on the coordinates alone.
            f(x, y);
            ring->setPoint(k, x, y);
        }
    }
}

// Reads of the layer skip every attribute but the field `keep` (-1: all of them), and the
// geometries unless `geometry`.
void read_only(OGRLayer* layer, int keep, bool geometry) {
    OGRFeatureDefn* defn = layer->GetLayerDefn();
    std::vector<std::string> ignored;
    for (int k = 0; k < defn->GetFieldCount(); ++k) {
        if (k != keep) ignored.push_back(defn->GetFieldDefn(k)->GetNameRef());
    }
    // OGR_STYLE and OGR_GEOMETRY are OGR's special names for the style string and the geometry in
    // a list of ignored fields.
    ignored.push_back("OGR_STYLE");
    if (!geometry) ignored.push_back("OGR_GEOMETRY");
    // The pointers lead into the strings of `ignored`, so they are collected once that list is
    // complete: a later push_back could move the strings.
    std::vector<const char*> names;
    for (const std::string& n : ignored) names.push_back(n.c_str());
    names.push_back(nullptr);
    // The setting stays with the layer after this returns. Callers lift it with
    // SetIgnoredFields(nullptr) when their pass is over.
    layer->SetIgnoredFields(names.data());
}

// Burns `geoms` into a MEM raster of `cols` × `lines` whose pixel coordinates they are in:
// band 1 the sum of their values, band 2 how many hold each cell's centre.
bool burn(const std::vector<OGRGeometryH>& geoms, const std::vector<double>& values, int cols, int lines,
          std::vector<int32_t>& sum, std::vector<int32_t>& count) {
    // `values` holds two numbers a geometry, one for each band: those of geometry k are at 2k and
    // 2k + 1. False means that a GDAL step failed, and the two output vectors are then not to be
    // used.
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    if (mem == nullptr) return false;
    const Dataset ds(mem->Create("", cols, lines, 2, GDT_Int32, nullptr));
    if (ds == nullptr) return false;
    // The identity geotransform with lines growing downwards: the map coordinates of this raster
    // are its pixel coordinates.
    double unit[6] = {0, 1, 0, 0, 0, 1};
    ds->SetGeoTransform(unit);
    int bands[2] = {1, 2};
    // Without ADD a later polygon would replace an earlier one, and a cell held by two would look
    // like a cell held by one.
    const char* const options[] = {"MERGE_ALG=ADD", nullptr};
    // ALL_TOUCHED is not asked for, so a polygon fills the cells whose centre it holds, not all
    // those it touches.
    if (GDALRasterizeGeometries(ds.get(), 2, bands, static_cast<int>(geoms.size()), geoms.data(), same_coordinates,
                                nullptr, values.data(), const_cast<char**>(options), nullptr, nullptr) != CE_None) {
        return false;
    }
    // Multiplied as size_t, since the product of two ints could overflow on a large band.
    const std::size_t cells = static_cast<std::size_t>(cols) * static_cast<std::size_t>(lines);
    sum.resize(cells);
    count.resize(cells);
    return ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, cols, lines, sum.data(), cols, lines, GDT_Int32, 0, 0,
                                          nullptr) == CE_None &&
           ds->GetRasterBand(2)->RasterIO(GF_Read, 0, 0, cols, lines, count.data(), cols, lines, GDT_Int32, 0, 0,
                                          nullptr) == CE_None;
}

// The run reads ESRI ASCII grids as reals (the network and the DEM, as the dialogue reads
// them); a grid of zone numbers is opened with the driver's own choice instead, whole numbers
// when every cell is one, so that a zone grid is not refused as reals.
class AsciiGridsByTheirCells {
public:
    AsciiGridsByTheirCells() {
        // The value is copied into a string before the option is changed, because GDAL's pointer
        // need not outlive the change. Setting nullptr removes the option.
        if (const char* v = CPLGetConfigOption("AAIGRID_DATATYPE", nullptr)) saved_ = v;
        CPLSetConfigOption("AAIGRID_DATATYPE", nullptr);
    }
    // Puts the former state back when the scope ends, so that grids opened later are read as the
    // run asks.
    ~AsciiGridsByTheirCells() { CPLSetConfigOption("AAIGRID_DATATYPE", saved_ ? saved_->c_str() : nullptr); }
    AsciiGridsByTheirCells(const AsciiGridsByTheirCells&) = delete;
    AsciiGridsByTheirCells& operator=(const AsciiGridsByTheirCells&) = delete;

private:
    // Empty when the option was not set before, so that the destructor removes it again and does
    // not set it to some text.
    std::optional<std::string> saved_;
};

}  // namespace

// ---- the choice --------------------------------------------------------------------------

std::unique_ptr<ZoneSource> open_zones(const ZoneOptions& o, const GdalInput& net) {
    // Opens the file once for both kinds of data just to count its bands and layers, closes it,
    // and lets the chosen class open it anew in its own way.
    CPLErrorReset();
    GDALDataset* probe = static_cast<GDALDataset*>(GDALOpenEx(
        o.path.c_str(), GDAL_OF_RASTER | GDAL_OF_VECTOR | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR, nullptr, nullptr,
        nullptr));
    if (probe == nullptr) platform::fail("Cannot open the zones " + o.path + ": " + gdal_reason());
    const int rasters = probe->GetRasterCount();
    const int layers = probe->GetLayerCount();
    GDALClose(probe);
    // A layer named by the user settles the choice, even where the file also holds a raster.
    // Without a name, polygons are taken only when there is no raster to confuse them with.
    if (!o.layer.empty() || (layers > 0 && rasters == 0)) return std::make_unique<ZonePolygons>(o, net);
    if (rasters > 0 && layers == 0) {
        // The option is refused here instead of being passed over, since the user expects it to
        // choose the zones.
        if (!o.field.empty()) {
            platform::fail("--zone-field " + o.field + " names an attribute of polygons, but the zones " + o.path +
                           " are a raster, whose values are the zones: leave --zone-field out");
        }
        // Must live until the ZoneRaster is built, because the driver looks at the option as it
        // opens the file. The return value is made before this object is destroyed.
        const AsciiGridsByTheirCells by_cells;
        return std::make_unique<ZoneRaster>(o.path, net);
    }
    if (rasters > 0) {
        platform::fail(platform::format("The zones %s hold both a raster and %d vector layer%s: name the layer of "
                                        "polygons with --zone-layer NAME, or give the raster in a file of its own",
                                        o.path.c_str(), layers, layers == 1 ? "" : "s"));
    }
    platform::fail("The zones " + o.path + " hold neither a raster nor a vector layer: give a raster of zone numbers "
                   "on the network's grid or a layer of polygons");
}

// ---- a zone raster -----------------------------------------------------------------------

ZoneRaster::ZoneRaster(const std::string& path, const GdalInput& net) : in_(path, "zone raster") {
    check_metric_grid(in_);
    check_same_grid(net, in_);
    GDALRasterBand* band = in_.band();
    const GDALDataType t = band->GetRasterDataType();
    // Reals are refused rather than converted: reading them as Int64 would round them silently,
    // and 1.4 and 0.6 would both become zone 1.
    if (!whole_number_type(t)) {
        platform::fail("The zone raster " + path + " holds " + (GDALDataTypeIsFloating(t) ? "reals" : "values") +
                       " (" + GDALGetDataTypeName(t) + "): zones are whole numbers, a band of Byte, Int16, UInt16, "
                       "Int32, UInt32, Int64 or UInt64. Convert it, e.g. gdal_translate -ot Int32 " + path +
                       " zone_raster_int32.tif");
    }
    // Some rasters mark signed bytes by this metadata item on a Byte band. RasterIO as such hands
    // their bytes out as unsigned, so read() must know of it.
    const char* pixel_type = band->GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
    signed_byte_ = t == GDT_Byte && pixel_type != nullptr && EQUAL(pixel_type, "SIGNEDBYTE");
    // Read as Int64, values above its maximum would be clamped to it and pass for a real zone, so
    // these bands get a read of their own.
    unsigned64_ = t == GDT_UInt64;
    int has_nodata = FALSE;
    const double nodata = band->GetNoDataValue(&has_nodata);
    // GDAL takes a nodata value below 0 as outside the range of bytes, and its mask then
    // says every cell is valid.
    if (signed_byte_ && has_nodata) signed_nodata_ = nodata;
    int has_scale = FALSE;
    int has_offset = FALSE;
    const double scale = band->GetScale(&has_scale);
    const double offset = band->GetOffset(&has_offset);
    // A declared scale of 1 or offset of 0 changes nothing and is let through.
    if ((has_scale && scale != 1.0) || (has_offset && offset != 0.0)) {
        // Scaled values need not be whole, and a zone is the number the cell stores.
        platform::fail("The zone raster " + path + " declares a scale of " + num(has_scale ? scale : 1.0) +
                       " and an offset of " + num(has_offset ? offset : 0.0) +
                       ": zones are the whole numbers its cells hold. Remove them, e.g. gdal_edit.py -scale 1 "
                       "-offset 0 " + path);
    }
}

// Gives the next n lines, so bands must be asked for from top to bottom. `out` must have room for
// n * cols zones, and next_ + n must not pass the last line. The values are read first, then the
// validity of the cells, and then each cell is checked.
void ZoneRaster::read(int n, ZoneId* out) {
    const int C = in_.cols();
    const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(C);
    // Reads the whole lines next_ to next_ + n - 1 of a band in the type asked for. The same
    // helper serves the values and the mask, so both cover the same cells.
    auto lines_of = [&](GDALRasterBand* b, GDALDataType type, void* to) {
        CPLErrorReset();
        if (b->RasterIO(GF_Read, 0, next_, C, n, to, C, n, type, 0, 0, nullptr) != CE_None) {
            platform::fail(platform::format("Cannot read lines %d to %d of %s: ", next_ + 1, next_ + n,
                                            in_.path().c_str()) + gdal_reason());
        }
    };
    if (signed_byte_) {
        bytes_.resize(cells);
        lines_of(in_.band(), GDT_Byte, bytes_.data());
        // Takes the stored byte as two's complement: 200 becomes 200 - 256 = -56.
        for (std::size_t k = 0; k < cells; ++k) out[k] = static_cast<int8_t>(bytes_[k]);
    } else if (unsigned64_) {
        u64_.resize(cells);
        lines_of(in_.band(), GDT_UInt64, u64_.data());
    } else {
        lines_of(in_.band(), GDT_Int64, out);
    }
    const bool masked = signed_nodata_.has_value() || in_.has_nodata();
    // The band's own nodata comparison goes before GDAL's mask, which cannot be relied on for
    // signed bytes.
    if (signed_nodata_) {
        valid_.resize(cells);
        // A signed byte and its nodata value are both exact as doubles.
        for (std::size_t k = 0; k < cells; ++k) valid_[k] = static_cast<double>(out[k]) == *signed_nodata_ ? 0 : 1;
    } else if (masked) {
        valid_.resize(cells);
        lines_of(in_.mask(), GDT_Byte, valid_.data());
    }
    for (std::size_t k = 0; k < cells; ++k) {
        // Masked cells leave the loop before the range checks. This lets a raster use a value that
        // is no zone, such as 18446744073709551615, as its nodata.
        if (masked && valid_[k] == 0) {
            out[k] = kNoZone;
            continue;
        }
        const int line = next_ + static_cast<int>(k / static_cast<std::size_t>(C));
        const int col = static_cast<int>(k % static_cast<std::size_t>(C));
        if (unsigned64_) {
            // Compared before the cast, which would turn such a value into a negative zone.
            if (u64_[k] > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                platform::fail("The zone raster " + in_.path() + " holds the zone " + std::to_string(u64_[k]) +
                               " at " + cell_text(in_.transform(), line, col) +
                               ": zones go up to 9223372036854775807. Number them from 0 or 1, e.g. with "
                               "gdal_calc.py, or declare that value the band's nodata");
            }
            out[k] = static_cast<ZoneId>(u64_[k]);
        } else if (out[k] == kNoZone) {
            platform::fail("The zone raster " + in_.path() + " holds -9223372036854775808 at " +
                           cell_text(in_.transform(), line, col) +
                           ", the value that marks cells in no zone: declare it the band's nodata, e.g. gdal_edit.py "
                           "-a_nodata -9223372036854775808 " + in_.path() + ", or number the zones above it");
        }
    }
    // Moves on after the whole band has passed, so the lines named in the messages above still
    // count from the start of this band.
    next_ += n;
}

// ---- polygons ----------------------------------------------------------------------------

struct ZonePolygons::Reprojection {
    // Two directions are kept: to_grid moves the polygons onto the grid, and to_layer takes a
    // band's rectangle back to the layer's CRS for the spatial filter.
    OGRSpatialReference layer_srs;
    OGRSpatialReference grid_srs;
    std::unique_ptr<OGRCoordinateTransformation> to_grid;
    std::unique_ptr<OGRCoordinateTransformation> to_layer;
};

// The polygons of one band in its pixel coordinates, each part with its feature's ordinal.
struct ZonePolygons::Burn {
    // The line of the grid where y is 0 in these coordinates. The three vectors run in parallel,
    // one entry a part, so a feature of several parts has its ordinal there several times.
    int first = 0;
    std::vector<std::unique_ptr<OGRPolygon>> parts;
    std::vector<uint32_t> ordinal;
    std::vector<OGREnvelope> extent;
};

ZonePolygons::ZonePolygons(const ZoneOptions& o, const GdalInput& net)
    : path_(o.path), field_(o.field), lines_(net.lines()), cols_(net.cols()) {
    std::copy(net.transform(), net.transform() + 6, gt_);
    CPLErrorReset();
    ds_ = static_cast<GDALDataset*>(
        GDALOpenEx(path_.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR, nullptr, nullptr, nullptr));
    if (ds_ == nullptr) platform::fail("Cannot open the zone polygons " + path_ + ": " + gdal_reason());
    char** files = ds_->GetFileList();
    for (char** f = files; f != nullptr && *f != nullptr; ++f) files_.push_back(*f);
    // The list belongs to the caller, so it is freed once its names are copied.
    CSLDestroy(files);
    // A source may report no files at all; its path then stands for them.
    if (files_.empty()) files_.push_back(path_);

    // The layer.
    const int layers = ds_->GetLayerCount();
    std::string names;
    // Collected up front for the two messages below that tell the user which layers there are.
    for (int k = 0; k < layers; ++k) names += std::string(k > 0 ? ", " : "") + ds_->GetLayer(k)->GetName();
    if (!o.layer.empty()) {
        layer_ = ds_->GetLayerByName(o.layer.c_str());
        if (layer_ == nullptr) {
            platform::fail("The zone polygons " + path_ + " have no layer " + o.layer +
                           (layers > 0 ? "; their layers: " + names : std::string("; they hold no layer")));
        }
    } else if (layers == 0) {
        platform::fail("The zone polygons " + path_ + " hold no layer: zones need a layer of polygons");
    } else if (layers > 1) {
        platform::fail(platform::format("The zone polygons %s hold %d layers (%s): name the one that holds the zones "
                                        "with --zone-layer NAME",
                                        path_.c_str(), layers, names.c_str()));
    } else {
        layer_ = ds_->GetLayer(0);
    }
    layer_name_ = layer_->GetName();
    const std::string what = layer_text();

    // Its geometries.
    const OGRwkbGeometryType declared = wkbFlatten(layer_->GetGeomType());
    // For these declared types the layer says nothing about a single feature, so the loop below
    // looks at each geometry. For other layers that pass, the declared type decides and the
    // geometries need not be read.
    const bool mixed = declared == wkbUnknown || declared == wkbGeometryCollection;
    if (declared == wkbNone) {
        platform::fail(what + " holds no geometries (a table without shapes): zones need polygons");
    }
    if (!mixed && !polygonal(declared)) {
        platform::fail(what + " holds " + OGRGeometryTypeToName(declared) +
                       " features, not polygons: zones need polygons (areas), or a zone raster");
    }

    // Its zone field.
    OGRFeatureDefn* defn = layer_->GetLayerDefn();
    // Stays -1 without a zone field, and each feature's id is then its zone.
    int field = -1;
    if (!field_.empty()) {
        field = defn->GetFieldIndex(field_.c_str());
        if (field < 0) {
            std::string fields;
            for (int k = 0; k < defn->GetFieldCount(); ++k) {
                const OGRFieldDefn* fd = defn->GetFieldDefn(k);
                fields += std::string(k > 0 ? ", " : "") + fd->GetNameRef() + " (" +
                          OGRFieldDefn::GetFieldTypeName(fd->GetType()) + ")";
            }
            platform::fail(what + " has no field " + field_ +
                           (fields.empty() ? std::string("; it has no fields: leave --zone-field out to take the "
                                                         "features' ids")
                                           : "; its fields: " + fields));
        }
        const OGRFieldType type = defn->GetFieldDefn(field)->GetType();
        if (type == OFTString) {
            text_ = true;
        } else if (type != OFTInteger && type != OFTInteger64) {
            platform::fail(what + ": its field " + field_ + " holds " + OGRFieldDefn::GetFieldTypeName(type) +
                           " values; a zone field holds whole numbers (Integer, Integer64) or text (String)");
        }
    }

    // One entry a feature: its id and its zone. Only what the entry needs is read.
    read_only(layer_, field, mixed);
    layer_->SetSpatialFilter(nullptr);
    layer_->ResetReading();
    struct Entry {
        int64_t fid;
        ZoneId zone;
        std::string text;
    };
    std::vector<Entry> entries;
    for (Feature f(layer_->GetNextFeature()); f != nullptr; f.reset(layer_->GetNextFeature())) {
        const int64_t fid = f->GetFID();
        // The id serves as the key of the feature and, without a field, as its zone, so it can be
        // neither missing nor the number reserved for cells in no zone.
        if (fid == OGRNullFID || fid == kNoZone) {
            platform::fail(what + " gives its features no ids: copy it into a GeoPackage, e.g. ogr2ogr zones.gpkg " +
                           path_);
        }
        if (mixed) {
            const OGRGeometry* g = f->GetGeometryRef();
            // Features with no geometry or an empty one pass: they get an entry but will cover no
            // cell.
            if (g != nullptr && !g->IsEmpty() && !polygonal(wkbFlatten(g->getGeometryType()))) {
                platform::fail(what + ": its feature " + std::to_string(fid) + " is a " +
                               OGRGeometryTypeToName(wkbFlatten(g->getGeometryType())) +
                               ", not a polygon: zones need polygons (areas)");
            }
        }
        Entry e{fid, fid, std::string()};
        if (field >= 0) {
            // An unset or null field would read as 0 or as empty text, and the feature would
            // quietly join a zone of that value.
            if (!f->IsFieldSetAndNotNull(field)) {
                platform::fail(what + ": its feature " + std::to_string(fid) + " has no value in the field " + field_ +
                               ". Give every polygon its zone, or leave those out, e.g. ogr2ogr -where \"" + field_ +
                               " IS NOT NULL\" zones.gpkg " + path_);
            }
            if (text_) {
                e.text = f->GetFieldAsString(field);
            } else {
                e.zone = f->GetFieldAsInteger64(field);
                if (e.zone == kNoZone) {
                    platform::fail(what + ": its feature " + std::to_string(fid) + " has the zone " +
                                   std::to_string(e.zone) + " in " + field_ +
                                   ", the value that marks cells in no zone: number the zones above it");
                }
            }
        }
        entries.push_back(std::move(e));
    }
    // Lifts the limits of this pass, since read() needs the geometries.
    layer_->SetIgnoredFields(nullptr);
    if (entries.empty()) platform::fail(what + " is empty: it holds no polygon");
    // Ordinals run from 1 to the number of entries and are burnt into an Int32 band, so they must
    // fit in one.
    if (entries.size() >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        platform::fail(what + " holds more polygons than a run burns (2147483646)");
    }
    // The order by id does two jobs: ordinal_of can search by halves, and a smaller ordinal means
    // a smaller id, on which the choice between features sharing a boundary rests. It also puts
    // equal ids side by side for the check that follows.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.fid < b.fid; });
    for (std::size_t k = 1; k < entries.size(); ++k) {
        if (entries[k].fid == entries[k - 1].fid) {
            platform::fail(what + " gives two features the id " + std::to_string(entries[k].fid) +
                           ": copy it into a GeoPackage, e.g. ogr2ogr zones.gpkg " + path_);
        }
    }
    if (text_) {
        for (const Entry& e : entries) texts_.push_back(e.text);
        // Text zones are numbered by their place in the sorted list of distinct texts. The texts
        // west, east, west give the list east, west and the zones 1, 0, 1, whatever the order of
        // the features.
        std::sort(texts_.begin(), texts_.end());
        texts_.erase(std::unique(texts_.begin(), texts_.end()), texts_.end());
        for (Entry& e : entries) {
            e.zone = std::lower_bound(texts_.begin(), texts_.end(), e.text) - texts_.begin();
            // Swapping with an empty string gives the memory back at once, which clear() would not
            // promise.
            std::string().swap(e.text);
        }
    }
    fids_.reserve(entries.size());
    zone_of_.reserve(entries.size());
    for (const Entry& e : entries) {
        // fids_ and zone_of_ stay parallel: the feature of ordinal k is at k - 1 in both.
        fids_.push_back(e.fid);
        zone_of_.push_back(e.zone);
    }

    // Its CRS. A GeoPackage written without one says "Undefined geographic SRS" (or
    // Cartesian): no CRS either.
    const OGRSpatialReference* srs = layer_->GetSpatialRef();
    // Judged by name only when the CRS carries no authority code; one with a code is kept whatever
    // it is called.
    if (srs != nullptr && srs->GetAuthorityCode(nullptr) == nullptr && srs->GetName() != nullptr &&
        (EQUAL(srs->GetName(), "Undefined geographic SRS") || EQUAL(srs->GetName(), "Undefined Cartesian SRS"))) {
        srs = nullptr;
    }
    // Without a CRS no transformation is made, and read() takes the coordinates as those of the
    // network's grid.
    has_crs_ = srs != nullptr;
    if (srs != nullptr && net.crs_wkt().empty()) {
        const char* name = srs->GetName();
        platform::fail(what + " is in a CRS (" + std::string(name != nullptr ? name : "unnamed") + ") but the network " +
                       net.path() + " has none, so the polygons cannot be placed on it: give the network its CRS, "
                       "e.g. gdal_edit.py -a_srs EPSG:... " + net.path());
    }
    if (srs != nullptr) {
        auto r = std::make_unique<Reprojection>();
        r->layer_srs = *srs;
        r->grid_srs.importFromWkt(net.crs_wkt().c_str());
        // Fixes x before y (longitude before latitude) for both, as the geotransform has it.
        // Otherwise a CRS such as EPSG:4326 would give latitude first. This comes before the
        // transformations are made, because they take the axis order from these objects.
        r->layer_srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        r->grid_srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        // For equal systems to_grid_ stays null, which read() takes as the sign to skip the
        // reprojection.
        if (!r->layer_srs.IsSame(&r->grid_srs)) {
            CPLErrorReset();
            r->to_grid.reset(OGRCreateCoordinateTransformation(&r->layer_srs, &r->grid_srs));
            r->to_layer.reset(OGRCreateCoordinateTransformation(&r->grid_srs, &r->layer_srs));
            if (r->to_grid == nullptr || r->to_layer == nullptr) {
                platform::fail(what + " cannot be reprojected onto the network's CRS: " + gdal_reason());
            }
            to_grid_ = std::move(r);
        }
    }
}

// Goes by has_crs_ so that a CRS named as undefined is reported as none. The object returned
// belongs to the layer, so it must not be used after this source is gone.
const OGRSpatialReference* ZonePolygons::layer_crs() const { return has_crs_ ? layer_->GetSpatialRef() : nullptr; }

ZonePolygons::~ZonePolygons() {
    if (ds_ != nullptr) GDALClose(ds_);
}

uint32_t ZonePolygons::ordinal_of(int64_t fid) const {
    // Ordinals begin at 1, which leaves 0 for an unknown id. With the ids 3, 7 and 12, feature 7
    // has ordinal 2 and an id of 5 gives 0.
    const auto at = std::lower_bound(fids_.begin(), fids_.end(), fid);
    if (at == fids_.end() || *at != fid) return 0;
    return static_cast<uint32_t>(at - fids_.begin()) + 1;
}

ZoneId ZonePolygons::zone_of_feature(int64_t fid) const {
    const uint32_t k = ordinal_of(fid);
    return k == 0 ? kNoZone : zone_of_[k - 1];
}

std::string ZonePolygons::name(ZoneId id) const {
    if (!text_) return std::to_string(id);
    // The range is checked because callers may pass a number that is no text's place, such as
    // kNoZone; it then comes out as digits.
    return id >= 0 && static_cast<std::size_t>(id) < texts_.size() ? texts_[static_cast<std::size_t>(id)]
                                                                    : std::to_string(id);
}

std::string ZonePolygons::layer_text() const { return "The zone layer " + layer_name_ + " of " + path_; }

std::string ZonePolygons::feature_text(uint32_t ordinal) const {
    // Needs an ordinal from 1 up: the 0 of an unknown feature would index before the vector.
    std::string s = "feature " + std::to_string(fids_[ordinal - 1]);
    if (field_.empty()) return s;
    const ZoneId z = zone_of_[ordinal - 1];
    return s + " (" + field_ + " " + (text_ ? "'" + name(z) + "'" : std::to_string(z)) + ")";
}

// Fetches the features near the next n lines, brings them into the pixel coordinates of the band
// and burns them all together. Cells held once take their zone straight from the burn; cells held
// more often go to owner_of_shared_cell. As with the raster, bands follow each other from the top.
void ZonePolygons::read(int n, ZoneId* out) {
    const std::string what = layer_text();
    const int first = next_;
    const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(cols_);
    // The features whose extent meets the band, a pixel more on every side.
    double x_lo = gt_[0] - gt_[1];
    double x_hi = gt_[0] + (cols_ + 1) * gt_[1];
    // gt_[5] is taken as negative, so the larger line number gives the lower y. With gt_[3] =
    // 5000, a step of -10, first = 100 and n = 50, y runs from 5000 - 151 * 10 = 3490 to 5000 - 99
    // * 10 = 4010.
    double y_lo = gt_[3] + (first + n + 1) * gt_[5];
    double y_hi = gt_[3] + (first - 1) * gt_[5];
    bool filtered = true;
    if (to_grid_ != nullptr) {
        // A straight side of the band may bend in the layer's CRS, so the transformation also
        // samples points along each side (the 21) and does not rely on the corners alone.
        double a = 0, b = 0, c = 0, d = 0;
        // Bounds across the antimeridian come back with a > c: no filter then.
        filtered = to_grid_->to_layer->TransformBounds(x_lo, y_lo, x_hi, y_hi, &a, &b, &c, &d, 21) != FALSE &&
                   a <= c && b <= d;
        x_lo = a;
        y_lo = b;
        x_hi = c;
        y_hi = d;
    }
    if (filtered) {
        // The filter merely saves work: a feature let in without need burns no cell of the band.
        layer_->SetSpatialFilterRect(x_lo, y_lo, x_hi, y_hi);
    } else {
        layer_->SetSpatialFilter(nullptr);  // every feature: slower, the same cells
    }
    read_only(layer_, -1, true);
    layer_->ResetReading();

    Burn band;
    band.first = first;
    for (Feature f(layer_->GetNextFeature()); f != nullptr; f.reset(layer_->GetNextFeature())) {
        const OGRGeometry* g = f->GetGeometryRef();
        if (g == nullptr || g->IsEmpty()) continue;
        const int64_t fid = f->GetFID();
        // Ordinals come from the constructor's pass over the layer, so a feature without one has
        // appeared since and has no known zone.
        const uint32_t ordinal = ordinal_of(fid);
        if (ordinal == 0) platform::fail(what + " changed while it was read: feature " + std::to_string(fid) + " is new");
        const OGRwkbGeometryType flat = wkbFlatten(g->getGeometryType());
        if (!polygonal(flat)) {
            platform::fail(what + ": its feature " + std::to_string(fid) + " is a " + OGRGeometryTypeToName(flat) +
                           ", not a polygon: zones need polygons (areas)");
        }
        // Both calls give a geometry of our own; g belongs to the feature and must not be changed.
        // Curves become line segments, because the steps below handle plain polygons only.
        std::unique_ptr<OGRGeometry> geom(flat == wkbCurvePolygon || flat == wkbMultiSurface ? g->getLinearGeometry()
                                                                                             : g->clone());
        if (to_grid_ != nullptr) {
            CPLErrorReset();
            if (geom->transform(to_grid_->to_grid.get()) != OGRERR_NONE) {
                platform::fail(what + ": its feature " + std::to_string(fid) +
                               " cannot be reprojected onto the network's CRS: " + gdal_reason());
            }
        }
        // Drops Z and M, which have no part in the question of which cell lies where.
        geom->flattenTo2D();
        bool near = true;
        move_vertices(geom.get(), [&](double& x, double& y) {
            // Turns map coordinates into columns and lines: x = 1025 with origin 1000 and step 10
            // is 2.5, the centre of column 2. Rounding comes before the shift by `first`, so a
            // vertex has the same place on the grid in whichever band it is read, and the zones do
            // not depend on how the lines are split.
            x = to_grid_step((x - gt_[0]) / gt_[1]);
            y = to_grid_step((y - gt_[3]) / gt_[5]);
            near = near && std::fabs(x) < kFarthest && std::fabs(y) < kFarthest;  // NaN is not near
            y -= first;
        });
        // Has to stop the run before grid_units sees the vertices: casting a NaN or a double too
        // large for int64_t is undefined.
        if (!near) {
            platform::fail(what + ": its feature " + std::to_string(fid) + " has a vertex more than 2^36 pixels away "
                           "from the network's grid (or not a point at all): clip the polygons to the basin, e.g. "
                           "ogr2ogr -clipdst XMIN YMIN XMAX YMAX zones_clipped.gpkg " + path_);
        }
        // Each polygon of a multipolygon on its own: parts of one feature that overlap each
        // other then show as an overlap, instead of cancelling out.
        std::vector<const OGRPolygon*> parts;
        if (wkbFlatten(geom->getGeometryType()) == wkbMultiPolygon) {
            for (const OGRPolygon* part : *geom->toMultiPolygon()) parts.push_back(part);
        } else {
            parts.push_back(geom->toPolygon());
        }
        for (const OGRPolygon* part : parts) {
            band.parts.emplace_back(part->clone());
            band.ordinal.push_back(ordinal);
            band.extent.emplace_back();
            // Taken after the move, so the extent is in the band's pixel coordinates, like the
            // cell centres later compared with it.
            part->getEnvelope(&band.extent.back());
        }
    }
    layer_->SetSpatialFilter(nullptr);
    layer_->SetIgnoredFields(nullptr);

    if (band.parts.empty()) {
        std::fill(out, out + cells, kNoZone);
        next_ += n;
        return;
    }
    std::vector<OGRGeometryH> handles;
    std::vector<double> values;
    for (std::size_t k = 0; k < band.parts.size(); ++k) {
        handles.push_back(OGRGeometry::ToHandle(band.parts[k].get()));
        // Band 1 gets the ordinal and band 2 a 1, in the order burn() expects.
        values.push_back(band.ordinal[k]);
        values.push_back(1.0);
    }
    std::vector<int32_t> sum;
    std::vector<int32_t> count;
    CPLErrorReset();
    if (!burn(handles, values, cols_, n, sum, count)) {
        platform::fail(platform::format("Cannot burn lines %d to %d of the zone polygons %s: ", first + 1, first + n,
                                        path_.c_str()) + gdal_reason());
    }
    for (std::size_t k = 0; k < cells; ++k) {
        // The sum names a feature only where the count is 1. Ordinals 3 and 5 in the same cell
        // give the sum 8 and the count 2, and 8 may well be the ordinal of a third feature.
        if (count[k] == 0) {
            out[k] = kNoZone;
        } else if (count[k] == 1) {
            out[k] = zone_of_[static_cast<std::size_t>(sum[k]) - 1];
        } else {
            // The exact test is slower, so it is kept for the cells that were burnt more than
            // once.
            const uint32_t owner = owner_of_shared_cell(band, first + static_cast<int>(k / static_cast<std::size_t>(cols_)),
                                                        static_cast<int>(k % static_cast<std::size_t>(cols_)));
            out[k] = zone_of_[owner - 1];
        }
    }
    next_ += n;
}

uint32_t ZonePolygons::owner_of_shared_cell(const Burn& b, int line, int col) const {
    // GDAL's rasterizer burns a cell twice where its centre lies on a horizontal edge (once
    // for the edge, once for the polygon beside it): such a centre is on a boundary, in no
    // interior, and goes to the feature of the smallest id that has it on its boundary. Two
    // polygons whose interiors hold the centre overlap.
    const int64_t X = (2 * static_cast<int64_t>(col) + 1) << 15;
    // The centre in units of 2^-16 pixel without any rounding: for column 2 the x is (2 * 2 + 1) *
    // 32768 = 163840, which is 2.5 * 65536.
    const int64_t Y = (2 * static_cast<int64_t>(line - b.first) + 1) << 15;
    const double cx = col + 0.5;
    const double cy = line - b.first + 0.5;
    std::vector<uint32_t> inside;
    std::vector<uint32_t> on;
    for (std::size_t k = 0; k < b.parts.size(); ++k) {
        const OGREnvelope& e = b.extent[k];
        // A quick way past polygons that cannot hold the centre. The comparisons are strict, so a
        // centre right on the edge of an extent is still examined.
        if (cx < e.MinX || cx > e.MaxX || cy < e.MinY || cy > e.MaxY) continue;
        const Place p = place_of(*b.parts[k], X, Y);
        // A part whose interior holds the centre goes into both lists. `on` is consulted only when
        // `inside` is empty, and then holds boundaries alone.
        if (p == Place::inside) inside.push_back(b.ordinal[k]);
        if (p != Place::outside) on.push_back(b.ordinal[k]);
    }
    std::sort(inside.begin(), inside.end());
    // Counted before duplicates go: two parts of ordinal 4 give 2 parts but one feature, which
    // tells a feature overlapping itself from two features overlapping each other.
    const std::size_t parts_inside = inside.size();
    inside.erase(std::unique(inside.begin(), inside.end()), inside.end());
    const std::string where = "the centre of the cell at " + cell_text(gt_, line, col) + " of the network's grid";
    const std::string what = layer_text();
    if (inside.size() >= 2) {
        platform::fail(what + " has polygons that overlap: " + feature_text(inside[0]) + " and " +
                       feature_text(inside[1]) + " both hold " + where +
                       ". A cell belongs to one zone: make the polygons disjoint");
    }
    if (parts_inside >= 2) {
        platform::fail(what + ": the parts of its " + feature_text(inside[0]) + " overlap at " + where +
                       ". Repair the polygon, e.g. ogr2ogr -makevalid zones_valid.gpkg " + path_);
    }
    // A single interior wins over other polygons that have the centre merely on their boundary.
    if (inside.size() == 1) return inside[0];
    // The smallest ordinal is the smallest id, because fids_ is sorted.
    if (!on.empty()) return *std::min_element(on.begin(), on.end());
    // Rounding in the rasterizer put the centre in polygons that hold it only within a
    // rounding: each burnt alone onto the cell's line (lines shift exactly) tells which.
    uint32_t owner = 0;
    for (std::size_t k = 0; k < b.parts.size(); ++k) {
        std::unique_ptr<OGRGeometry> g(b.parts[k]->clone());
        move_vertices(g.get(), [&](double&, double& y) { y -= line - b.first; });
        const std::vector<OGRGeometryH> one = {OGRGeometry::ToHandle(g.get())};
        std::vector<int32_t> sum;
        std::vector<int32_t> count;
        // Only the count matters here, so both values are 1. A burn that fails counts as not
        // holding the cell, and among the parts that do hold it the smallest ordinal is kept.
        if (burn(one, {1.0, 1.0}, cols_, 1, sum, count) && count[static_cast<std::size_t>(col)] > 0 &&
            (owner == 0 || b.ordinal[k] < owner)) {
            owner = b.ordinal[k];
        }
    }
    if (owner == 0) platform::fail(what + ": no polygon holds " + where + ", which GDAL burnt twice");
    return owner;
}
