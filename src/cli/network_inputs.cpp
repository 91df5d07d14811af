// The inputs of a command-line run, and a network given as a layer of lines; see network_inputs.h.
#include "network_inputs.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include "failure.h"
#include "files.h"
#include "map_lines.h"
#include "parallel.h"
#include "raw_raster.h"
#include "text.h"

namespace {

// What a layer's declared geometry type says of it.
enum class Kind { lines, points, polygons, any, none };

// Works on the flattened type, so a line with Z or M values counts as a line. The subclass tests
// take in the curved kinds too: a circular string or a compound curve is a curve, a multi-line a
// multi-curve. BurnLayer applies the same function to each feature's own geometry, where the
// answer for a mixed collection, Kind::any, is a refusal.
Kind kind_of(OGRwkbGeometryType declared) {
    const OGRwkbGeometryType t = wkbFlatten(declared);
    if (OGR_GT_IsSubClassOf(t, wkbCurve) || OGR_GT_IsSubClassOf(t, wkbMultiCurve)) return Kind::lines;
    if (t == wkbPoint || t == wkbMultiPoint) return Kind::points;
    if (OGR_GT_IsSubClassOf(t, wkbSurface) || OGR_GT_IsSubClassOf(t, wkbMultiSurface) || t == wkbPolyhedralSurface ||
        t == wkbTIN) {
        return Kind::polygons;
    }
    if (t == wkbNone) return Kind::none;
    return Kind::any;  // not declared, or a collection of any kinds
}

const char* kind_text(Kind k) {
    switch (k) {
        case Kind::lines: return "lines";
        case Kind::points: return "points";
        case Kind::polygons: return "polygons";
        case Kind::any: return "geometries of any type";
        case Kind::none: return "no geometry";
    }
    return "";
}

// "rivers (lines), gauges (points)".
std::string layer_list(GDALDataset& ds) {
    std::string s;
    for (int k = 0; k < ds.GetLayerCount(); ++k) {
        OGRLayer* l = ds.GetLayer(k);
        if (!s.empty()) s += ", ";
        s += std::string(l->GetName()) + " (" + kind_text(kind_of(l->GetGeomType())) + ")";
    }
    return s;
}

// A layer of undeclared type passes here, because what it holds is known only from its features:
// BurnLayer then checks them one by one as they are read.
bool may_hold_lines(Kind k) { return k == Kind::lines || k == Kind::any; }

// The CRS of a layer, null when it declares none: a GeoPackage records lines without a CRS
// under its two undefined systems, which GDAL reads as CRS of those names.
const OGRSpatialReference* declared_crs(OGRLayer& layer) {
    const OGRSpatialReference* srs = layer.GetSpatialRef();
    // A CRS with an authority code is taken as it is; names are compared only for one without a
    // code. The null returned for the two undefined systems sends the layer down the same path in
    // LineLayer's constructor as a layer that declares nothing.
    if (srs == nullptr || srs->GetAuthorityCode(nullptr) != nullptr) return srs;
    const std::string name = srs->GetName() != nullptr ? srs->GetName() : "";
    return name == "Undefined geographic SRS" || name == "Undefined Cartesian SRS" ? nullptr : srs;
}

// Thins a line in the grid's pixel space (`px`, `py`: a pixel's width and height in map
// units): a vertex is kept when it lies a pixel or more (in x or in y) from the last one
// kept; the first and last vertex always are. The rasterizer burns every pixel that a
// segment shorter than a pixel crosses, a staircase by sides with 2 x 2 blocks; from
// vertices a pixel apart it burns a path one pixel wide, 8-connected.
void thin_in_pixels(OGRSimpleCurve& line, double px, double py) {
    const int n = line.getNumPoints();
    // With two vertices or fewer there is nothing between the ends to drop.
    if (n < 3) return;
    int kept = 1;
    double x = line.getX(0);
    double y = line.getY(0);
    OGRPoint p;
    for (int k = 1; k < n; ++k) {
        const bool last = k == n - 1;
        // Distances are measured from the last vertex kept, not from the previous one, so short
        // steps add up until they make a pixel. With px = 10 and x at 0, 4, 9, 12, 15 on one line
        // of pixels, 4 and 9 are dropped (0.4 and 0.9 pixel), 12 is kept (1.2), and 15 is kept as
        // the last vertex though it lies 0.3 pixel from 12.
        if (!last && std::max(std::fabs(line.getX(k) - x) / px, std::fabs(line.getY(k) - y) / py) < 1.0) continue;
        x = line.getX(k);
        y = line.getY(k);
        // The line is compacted in place: kept never passes k, so a vertex is read before its slot
        // can be overwritten. The whole point is copied, so a Z value follows its vertex.
        if (kept != k) {
            line.getPoint(k, &p);
            line.setPoint(kept, &p);
        }
        ++kept;
    }
    line.setNumPoints(kept, FALSE);
}

// Every line of a geometry of lines (a line, or lines in a multi-line), thinned.
void thin_lines(OGRGeometry& g, double px, double py) {
    // Geometry types other than these are left as they are; curves have to be made linear before
    // the call, as GetNextFeature does.
    const OGRwkbGeometryType t = wkbFlatten(g.getGeometryType());
    if (t == wkbLineString || t == wkbLinearRing) {
        thin_in_pixels(*g.toSimpleCurve(), px, py);
    } else if (t == wkbMultiLineString) {
        for (OGRLineString* part : *g.toMultiLineString()) thin_in_pixels(*part, px, py);
    }
}

// The layer as the rasterizer reads it: the source's features one at a time, each line
// reprojected onto the DEM's CRS as gdal_rasterize reprojects it (the whole geometry; one
// that fails is left out), curves made lines, then thinned to vertices a pixel apart. The
// rasterizer reads it again for every band of lines; what the features are is counted on
// the first reading. A feature that is not a line stops the reading and is kept as the
// burn's refusal.
class BurnLayer : public OGRLayer {
public:
    // The layer and the transformation are borrowed and must outlive this object; a null ct means
    // that the lines are already in the DEM's coordinates. The extent is in the DEM's CRS, and px
    // and py must both be positive, since thin_in_pixels divides by them.
    BurnLayer(OGRLayer* src, OGRCoordinateTransformation* ct, const OGREnvelope& extent, double px, double py)
        : src_(src), ct_(ct), extent_(extent), px_(px), py_(py) {}
    // Rewinds the source alone: the counts and the refusal last from one band of lines to the
    // next, which is what lets burn() read them after the rasterizer has finished.
    void ResetReading() override { src_->ResetReading(); }
    OGRFeature* GetNextFeature() override {
        // After a refusal every later reading ends at once, so the remaining bands cost nothing
        // before burn() reports it.
        if (!refusal_.empty()) return nullptr;
        for (;;) {
            std::unique_ptr<OGRFeature> f(src_->GetNextFeature());
            if (f == nullptr) {
                // The first reading that reaches the end closes the counts; without this, a raster
                // burned in four bands would count each line four times.
                counted_ = true;
                return nullptr;
            }
            OGRGeometry* g = f->GetGeometryRef();
            // Features without a geometry are passed over and not counted: a layer made only of
            // them ends in burn() as one that holds no line.
            if (g == nullptr || g->IsEmpty()) continue;
            // A geometry collection is refused here even if its parts are lines, since kind_of
            // gives Kind::any for it.
            if (kind_of(g->getGeometryType()) != Kind::lines) {
                refusal_ = "its feature " + std::to_string(f->GetFID()) + " is a " +
                           OGRGeometryTypeToName(g->getGeometryType()) + ", not a line";
                return nullptr;
            }
            if (g->hasCurveGeometry()) {
                // getLinearGeometry makes a new geometry, which the feature takes over while
                // freeing the curved one; g would then dangle, so it is fetched again. This comes
                // before the thinning, which handles line strings and multi-lines only.
                f->SetGeometryDirectly(g->getLinearGeometry());
                g = f->GetGeometryRef();
            }
            if (ct_ != nullptr && g->transform(ct_) != OGRERR_NONE) {
                if (!counted_) ++unprojected_;
                continue;
            }
            if (!counted_) {
                // Lines that could not be reprojected never get here, so lines_ and unprojected_
                // are separate counts whose sum is the number of features with a line.
                ++lines_;
                OGREnvelope e;
                g->getEnvelope(&e);
                // Compares bounding boxes, in the DEM's CRS: a bent line whose box overlaps the
                // grid without crossing it is not counted as outside.
                if (!e.Intersects(extent_)) ++outside_;
            }
            // Thinned after the reprojection, because a pixel's size means something only in the
            // DEM's units.
            thin_lines(*g, px_, py_);
            // Ownership passes to the caller, as OGR expects of GetNextFeature.
            return f.release();
        }
    }
    OGRFeatureDefn* GetLayerDefn() override { return src_->GetLayerDefn(); }
    int TestCapability(const char*) override { return FALSE; }
    GIntBig GetFeatureCount(int) override { return -1; }  // unknown: never skipped as empty

    const std::string& refusal() const { return refusal_; }
    int64_t lines() const { return lines_; }
    int64_t outside() const { return outside_; }
    int64_t unprojected() const { return unprojected_; }

private:
    OGRLayer* src_;
    OGRCoordinateTransformation* ct_;
    OGREnvelope extent_;
    double px_;
    double py_;
    // True once a reading has reached the end of the source; the three counts below are final from
    // then on.
    bool counted_ = false;
    std::string refusal_;
    int64_t lines_ = 0;
    int64_t outside_ = 0;
    int64_t unprojected_ = 0;
};

// Whether GDAL opens `path` as a dataset of that kind (GDAL_OF_RASTER, GDAL_OF_VECTOR).
bool opens_as(const std::string& path, unsigned kind) {
    // Opened without the verbose flag, since failing to open is an ordinary answer here and not an
    // error to report.
    CPLErrorReset();
    GDALDatasetH d = GDALOpenEx(path.c_str(), kind | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (d == nullptr) return false;
    GDALClose(d);
    return true;
}

// Lines of the network burned at a time: as many as about 64 MB hold, in whole rows of the
// GeoTIFF's 256-line tiles, at least one row. Fewer bands would read the layer fewer times.
int burn_band_lines(int lines, int cols) {
    // One byte a pixel: with 10000 columns a row of tiles takes 2,560,000 bytes, 26 rows fit in 64
    // MB, and the band is 6656 lines. Beyond 262144 columns the division gives 0 and the floor of
    // one row applies. The product is made in 64 bits so that a wide raster cannot overflow it.
    const int64_t rows = std::max<int64_t>(1, (int64_t{64} << 20) / (int64_t{256} * std::max(1, cols)));
    return static_cast<int>(std::min<int64_t>(lines, rows * 256));
}

}  // namespace

bool is_vector_network(const std::string& path) {
    // The raster reading wins: a file that GDAL opens both ways, as a GeoPackage may be, is taken
    // as a raster unless the user names a layer, which RunInputs tests before calling this.
    return !opens_as(path, GDAL_OF_RASTER) && opens_as(path, GDAL_OF_VECTOR);
}

// Opens the dataset, settles on one layer, then settles how its coordinates reach the DEM's. No
// feature is read for the burn yet. The DEM is kept by reference, as a GdalInput cannot be copied,
// so it must outlive this object.
LineLayer::LineLayer(const std::string& path, const std::string& name, const GdalInput& dem)
    : path_(path), dem_(dem) {
    const std::string what = "The network " + path;
    CPLErrorReset();
    ds_ = static_cast<GDALDataset*>(
        GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR, nullptr, nullptr, nullptr));
    if (ds_ == nullptr) platform::fail("Cannot open the network " + path + ": " + gdal_message());
    char** files = ds_->GetFileList();
    // GDAL may return a null list, and the list it returns is the caller's to free. A source
    // without files, such as a database, is listed under its path.
    for (char** f = files; f != nullptr && *f != nullptr; ++f) files_.push_back(*f);
    CSLDestroy(files);
    if (files_.empty()) files_.push_back(path);
    if (ds_->GetLayerCount() == 0) platform::fail(what + " holds no layer: the network must be a layer of lines");
    if (!name.empty()) {
        // A named layer is looked up whatever its kind, so that a layer of points gets a message
        // about its type further down rather than one saying that it does not exist.
        layer_ = ds_->GetLayerByName(name.c_str());
        if (layer_ == nullptr) {
            platform::fail(what + " has no layer " + name + ": its layers are " + layer_list(*ds_));
        }
    } else {
        std::vector<OGRLayer*> candidates;
        for (int k = 0; k < ds_->GetLayerCount(); ++k) {
            // Without a name the choice must be unambiguous: a file with one layer of lines and
            // one of points gives one candidate and goes on, while two layers of lines, or one of
            // lines and one of undeclared type, are refused with their names.
            if (may_hold_lines(kind_of(ds_->GetLayer(k)->GetGeomType()))) candidates.push_back(ds_->GetLayer(k));
        }
        if (candidates.empty()) {
            platform::fail(what + " holds no layer of lines: its layers are " + layer_list(*ds_) +
                           ". The network must be a layer of lines, the channels' courses");
        }
        if (candidates.size() > 1) {
            std::string names;
            for (OGRLayer* l : candidates) names += std::string(names.empty() ? "" : ", ") + l->GetName();
            platform::fail(platform::format("%s holds %zu layers that may be the network: %s; choose one with "
                                            "--network-layer NAME",
                                            what.c_str(), candidates.size(), names.c_str()));
        }
        layer_ = candidates[0];
    }
    name_ = layer_->GetName();
    const std::string layer_what = "The layer " + name_ + " of the network " + path;
    const Kind kind = kind_of(layer_->GetGeomType());
    // Can fail only for a layer chosen by name, since the candidates above have passed the same
    // test.
    if (!may_hold_lines(kind)) {
        platform::fail(layer_what + " holds " + kind_text(kind) +
                       ", not lines: the network must be a layer of lines, the channels' courses");
    }
    // A count the driver knows without reading the layer; an empty layer is otherwise found
    // when it is burned.
    if (layer_->GetFeatureCount(FALSE) == 0) platform::fail(layer_what + " holds no line");
    const OGRSpatialReference* lines_crs = declared_crs(*layer_);
    const OGRSpatialReference dem_crs = crs_of(dem);
    const bool dem_has_crs = !dem.crs_wkt().empty();
    // Either both sides have a CRS or neither has: with one alone there is no telling where the
    // lines fall on the grid. When neither has one, the coordinates are taken as being in the same
    // system.
    if (lines_crs == nullptr && dem_has_crs) {
        const char* code = dem_crs.GetAuthorityCode(nullptr);
        platform::fail(layer_what + " has no CRS and the DEM " + dem.path() + " has one (" + crs_name(dem_crs) +
                       "): the lines cannot be placed on its grid. Give them the CRS they are in, e.g. ogr2ogr "
                       "-a_srs " + (code != nullptr ? std::string("EPSG:") + code : std::string("EPSG:...")) +
                       " lines_crs.gpkg " + path + " " + name_);
    }
    if (lines_crs != nullptr && !dem_has_crs) {
        platform::fail("The DEM " + dem.path() + " has no CRS and the layer " + name_ + " of the network " + path +
                       " has one (" + crs_name(*lines_crs) + "): the lines cannot be placed on its grid. Give the "
                       "DEM the CRS it is in, e.g. gdal_translate -a_srs EPSG:... " + dem.path() + " dem_crs.tif");
    }
    // ct_ stays null when the two systems are the same, and BurnLayer then skips the reprojection.
    if (lines_crs != nullptr && !lines_crs->IsSame(&dem_crs)) {
        CPLErrorReset();
        ct_ = OGRCreateCoordinateTransformation(lines_crs, &dem_crs);
        if (ct_ == nullptr) {
            platform::fail(layer_what + " is in a CRS (" + crs_name(*lines_crs) +
                           ") that cannot be reprojected onto the DEM's (" + crs_name(dem_crs) + "): " +
                           gdal_message());
        }
    }
}

// The layer belongs to the dataset and goes with it, so it is not freed separately.
LineLayer::~LineLayer() {
    if (ct_ != nullptr) OGRCoordinateTransformation::DestroyCT(ct_);
    if (ds_ != nullptr) GDALClose(ds_);
}

// Creates a byte GeoTIFF on the DEM's grid, lets GDAL pull the lines through a BurnLayer, closes
// the file, then fills in the counts. A band_lines of 0 or less leaves the band's height to
// burn_band_lines. Though const, it moves the layer's reading position.
BurnedNetwork LineLayer::burn(const std::string& out, bool keep, int band_lines) const {
    const int L = dem_.lines();
    const int C = dem_.cols();
    const double* gt = dem_.transform();
    BurnedNetwork b;
    b.path = out;
    platform::refuse_pipe_output(platform::names_as_given(), out);
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (driver == nullptr) platform::fail("Cannot create the file " + out + ": GDAL has no GeoTIFF driver");
    const std::string threads = "NUM_THREADS=" + std::to_string(parallel::thread_count());
    const char* const opts[] = {"TILED=YES", "COMPRESS=DEFLATE", "BIGTIFF=IF_SAFER", threads.c_str(), nullptr};
    CPLErrorReset();
    // Marked as incomplete before the file is created, so that no moment is left in which it
    // exists unmarked.
    b.file = platform::IncompleteOutput(out);
    GDALDataset* ds = driver->Create(out.c_str(), C, L, 1, GDT_Byte, const_cast<char**>(opts));
    if (ds == nullptr) platform::fail("Cannot create the file " + out + ": " + gdal_message());
    struct Close {
        // A reference to the pointer, not a copy: setting ds to null after the explicit close
        // below is what keeps the destructor from closing the dataset a second time.
        GDALDataset*& ds;
        ~Close() {
            if (ds != nullptr) GDALClose(ds);
        }
    } close{ds};
    double grid[6];
    std::copy(gt, gt + 6, grid);
    ds->SetGeoTransform(grid);
    if (!dem_.crs_wkt().empty()) {
        const OGRSpatialReference srs = crs_of(dem_);
        ds->SetSpatialRef(&srs);
    }
    OGREnvelope extent;
    extent.MinX = gt[0];
    extent.MaxX = gt[0] + gt[1] * C;
    extent.MaxY = gt[3];
    // gt[5] is negative on a north-up grid, so adding it times the line count gives the south
    // edge.
    extent.MinY = gt[3] + gt[5] * L;
    // The pixel height is passed with its sign turned, as the thinning needs a positive size.
    BurnLayer lines(layer_, ct_, extent, gt[1], -gt[5]);
    // The lines are in the DEM's coordinates once BurnLayer has reprojected them: to pixels
    // by the grid alone, the transformer that gdal_rasterize's rasterizer makes for them.
    void* to_pixels = GDALCreateGenImgProjTransformer2(nullptr, ds, nullptr);
    if (to_pixels == nullptr) platform::fail("Cannot burn the network onto the grid of " + dem_.path() + ": " + gdal_message());
    int band = 1;
    // The value that RunInputs requires of --grey when the rule is grey; pixels that no line
    // crosses stay at 0, which is how a new GeoTIFF reads.
    double burn = 255.0;
    OGRLayerH layers[1] = {OGRLayer::ToHandle(&lines)};
    // Each band costs one reading of the layer: 20000 lines by 10000 columns, in bands of 6656
    // lines, make four readings.
    const std::string chunk = "CHUNKYSIZE=" + std::to_string(band_lines > 0 ? band_lines : burn_band_lines(L, C));
    const char* const rasterize[] = {chunk.c_str(), nullptr};
    CPLErrorReset();
    const CPLErr burned = GDALRasterizeLayers(ds, 1, &band, 1, layers, GDALGenImgProjTransform, to_pixels, &burn,
                                              const_cast<char**>(rasterize), nullptr, nullptr);
    // Freed before the checks, which may end the burn.
    GDALDestroyTransformer(to_pixels);
    // Tested apart from GDAL's result and before it: the refusing layer merely looks finished to
    // the rasterizer, which can then report success on a partly burned file.
    if (!lines.refusal().empty()) {
        platform::fail("The layer " + name_ + " of the network " + path_ + " holds more than lines: " + lines.refusal() +
                       ". Keep its lines only, e.g. ogr2ogr -dialect OGRSQL -sql \"SELECT * FROM " + name_ +
                       " WHERE OGR_GEOMETRY IN ('LINESTRING','MULTILINESTRING')\" lines.gpkg " + path_);
    }
    if (burned != CE_None) platform::fail("Cannot write the file " + out + ": " + gdal_message());
    // Nothing was burned, for one of two reasons: every line failed its reprojection, or the layer
    // gave no line at all. The message depends on which.
    if (lines.lines() == 0) {
        platform::fail(lines.unprojected() > 0
                           ? platform::format("None of the %lld lines of the layer %s of the network %s could be "
                                              "reprojected onto the DEM's CRS",
                                              static_cast<long long>(lines.unprojected()), name_.c_str(), path_.c_str())
                           : "The layer " + name_ + " of the network " + path_ + " holds no line");
    }
    // Closing writes out the blocks still in memory, so a full disk may show only now. The outcome
    // is read from GDAL's last error, which has to be cleared first for an older one not to be
    // taken for this one.
    CPLErrorReset();
    GDALClose(ds);
    ds = nullptr;
    if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal) {
        platform::fail("Cannot write the file " + out + ": " + gdal_message());
    }
    // A temporary network keeps its incomplete mark, which travels in the returned value until
    // close_network removes the file.
    if (keep) b.file.done();
    b.lines = lines.lines();
    b.outside = lines.outside();
    b.unprojected = lines.unprojected();
    return b;
}

// Shared by network_outputs and open_lines, so that the name announced is the one burned: a prefix
// of out/run gives out/run_network.tmp.tif.
std::string temporary_network_name(const std::string& prefix) { return prefix + "_network.tmp.tif"; }

namespace {

// The host path of a file with its folder's links followed: two names of one file compare
// equal before the file exists.
std::string resolved(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // A bare name lies in the current folder, and a name right under the root keeps "/" as its
    // folder, where the substring would be empty.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The folder alone is resolved, as realpath fails on a file that does not exist yet. Given a
    // null buffer it allocates the result, hence the free below. If the folder cannot be resolved,
    // the path is compared as given.
    char* real = ::realpath(folder.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string r = real;
    std::free(real);
    // The root already ends in a slash; adding another would make /x.tif and //x.tif differ.
    return (r == "/" ? r : r + "/") + name;
}

}  // namespace

namespace talvex::cli {

NetworkRequest network_request(const Options& o) {
    NetworkRequest r;
    r.path = o.network;
    r.layer = o.network_layer;
    r.write_to = o.write_network;
    r.prefix = o.output;
    r.grey = o.grey;
    r.rule = o.channels_nonzero ? ChannelRule::nonzero : ChannelRule::grey;
    return r;
}

// Every value other than "drop" means keep; the text is not validated here.
CornerLinks corner_rule(const Options& o) { return o.corner_links == "drop" ? CornerLinks::drop : CornerLinks::keep; }

}  // namespace talvex::cli

RunInputs::RunInputs(const NetworkRequest& r, const std::string& dem_path, platform::Console& c) : request_(r) {
    // A layer name settles the question by itself, which is how a file that also opens as a raster
    // can be read for its lines.
    const bool lines = !r.layer.empty() || is_vector_network(r.path);
    if (!lines) {
        // A raster network: checked in the order the command line has always checked it.
        net_ = std::make_unique<GdalInput>(r.path, "network");
        dem_ = std::make_unique<GdalInput>(dem_path, "DEM");
        check_metric_grid(*net_);
        check_metric_grid(*dem_);
        check_same_grid(*net_, *dem_);
        if (!r.write_to.empty()) {
            platform::fail("--write-network " + r.write_to + ": the network " + r.path + " is a raster already, "
                           "not a layer of lines to burn: drop --write-network");
        }
        warn_small_pixels(*dem_, c);
        return;
    }
    // Reached with a raster only when a layer was named, since is_vector_network has otherwise
    // found a vector source. A path that opens as neither goes on to LineLayer, which reports
    // GDAL's reason.
    if (!opens_as(r.path, GDAL_OF_VECTOR) && opens_as(r.path, GDAL_OF_RASTER)) {
        platform::fail("--network-layer " + r.layer + ": the network " + r.path + " is a raster, which has no layer "
                       "of lines: drop --network-layer");
    }
    // Under the nonzero rule another grey does no harm: the burned 255 is a number other than 0,
    // and network_lines hands it on as that grey.
    if (r.rule == ChannelRule::grey && r.grey != 255) {
        platform::fail(platform::format("--grey %d: the lines of the network %s are burned as channel pixels of 255 on "
                                        "0: drop --grey",
                                        r.grey, r.path.c_str()));
    }
    // The DEM is opened and checked first because LineLayer compares its own CRS with the DEM's,
    // and the burn takes its grid. net_ stays null until open_lines has burned the lines.
    dem_ = std::make_unique<GdalInput>(dem_path, "DEM");
    check_metric_grid(*dem_);
    layer_ = std::make_unique<LineLayer>(r.path, r.layer, *dem_);
    warn_small_pixels(*dem_, c);
}

void RunInputs::take_grid(talvex::treatments::Inputs& in) const {
    const GdalInput& g = grid();
    const double* gt = g.transform();
    in.nb_lig = g.lines();
    in.nb_col = g.cols();
    in.dpix_size = gt[1];
    in.pix_size = truncated_pixel_size(in.dpix_size);
    // The lower-left corner, as an ESRI grid states it: no corner question is asked.
    in.X_min = gt[0];
    // Uses the line count set above. With the north edge at 5000, lines of 10 m and 200 of them,
    // 5000 − 10 × 200 gives 3000.
    in.Y_min = gt[3] + gt[5] * in.nb_lig;
    in.open_ascii_OK = true;
}

std::vector<std::string> RunInputs::files() const {
    std::vector<std::string> f = layer_ != nullptr ? layer_->files() : net_->files();
    for (const std::string& d : dem_->files()) f.push_back(d);
    return f;
}

std::vector<std::string> RunInputs::network_outputs() const {
    // A raster network is read where it lies and writes nothing; a layer of lines produces one
    // file, under the requested name or the temporary one.
    if (layer_ == nullptr) return {};
    return {request_.write_to.empty() ? temporary_network_name(request_.prefix) : request_.write_to};
}

void RunInputs::refuse_network_among(const std::vector<std::string>& outputs) const {
    if (layer_ == nullptr || request_.write_to.empty()) return;
    const std::string w = resolved(request_.write_to);
    for (const std::string& out : outputs) {
        // Either test is enough: the comparison of resolved names also catches two spellings of a
        // file that neither run step has created yet.
        if (platform::same_file(platform::names_as_given(), request_.write_to, out) || resolved(out) == w) {
            platform::fail("--write-network " + request_.write_to + " is the run's output " + out +
                           ", which the run writes while it reads the network: choose another name for the network");
        }
    }
}

// Burns the lines if the network is a layer, then builds the sources that the run reads. The
// network's source fills file_ as it is read, so this object must outlive the sources placed in
// `in`.
void RunInputs::open_lines(talvex::treatments::Inputs& in, double z_factor, talvex::treatments::RunProgress& progress,
                           platform::Console& c) {
    if (layer_ != nullptr) {
        const bool keep = !request_.write_to.empty();
        burned_ = layer_->burn(keep ? request_.write_to : temporary_network_name(request_.prefix), keep);
        if (burned_.unprojected > 0) {
            c.warn(platform::format("warning: %lld of the %lld lines of the layer %s of the network %s could not be "
                                    "reprojected onto the DEM's CRS and are left out (as gdal_rasterize leaves them "
                                    "out): they lie where that CRS does not reach",
                                    static_cast<long long>(burned_.unprojected),
                                    static_cast<long long>(burned_.unprojected + burned_.lines),
                                    layer_->name().c_str(), request_.path.c_str()));
        }
        // Opened after burn() has closed the file, so its blocks are all written; from here on the
        // burned lines are read like any raster network.
        net_ = std::make_unique<GdalInput>(burned_.path, "network");
    }
    std::unique_ptr<LineSource<unsigned char>> lines = ::network_lines(*net_, request_.grey, file_, request_.rule);
    if (request_.rule == ChannelRule::nonzero) file_.channels = NetworkFile::Channels::nonzero;
    if (layer_ != nullptr) {
        // Comes after network_lines, which records the name of the raster it was given: for burned
        // lines that may be a temporary file, and messages should name the user's own. The
        // burned_lines kind likewise replaces the nonzero set just above.
        file_.name = request_.path;
        file_.channels = NetworkFile::Channels::burned_lines;
        file_.layer = layer_->name();
        // Lines that all miss the DEM do not stop the run here; the note carries the likely reason
        // along with the network's description.
        if (burned_.lines > 0 && burned_.outside == burned_.lines) {
            const double* gt = dem_->transform();
            const std::string which = burned_.lines == 1 ? std::string("its only line lies")
                                                          : "all its " + std::to_string(burned_.lines) + " lines lie";
            file_.note = platform::format("%s outside the DEM %s (x %.15g to %.15g, y %.15g to %.15g): check that the "
                                          "lines and the DEM cover the same basin, and the CRS of each",
                                          which.c_str(), dem_->path().c_str(), gt[0], gt[0] + gt[1] * dem_->cols(),
                                          gt[3] + gt[5] * dem_->lines(), gt[3]);
        }
    }
    in.network = talvex::treatments::counted_lines(std::move(lines), progress);
    in.dem = dem_lines(*dem_, z_factor);
    // Left unset when every DEM cell has a value, which spares a second pass over the DEM for its
    // mask.
    if (dem_->has_nodata()) in.dem_nodata = nodata_lines(*dem_);
}

int64_t RunInputs::cells_with_dem_data(LineSource<unsigned char>& network) const {
    const GdalInput& g = grid();
    // The network is not read at all in this case. The product is made in 64 bits: 50000 lines by
    // 50000 columns are 2.5 billion cells, more than an int holds.
    if (!dem_->has_nodata()) return static_cast<int64_t>(g.lines()) * g.cols();
    std::unique_ptr<LineSource<unsigned char>> nodata = nodata_lines(*dem_);
    const ChannelsOnNodata found = channels_on_nodata(network, request_.grey, *nodata);
    // A single channel pixel without an elevation is enough to end the run; otherwise the count
    // gathered in the same pass is the answer.
    if (found.count == 0) return found.cells_with_data;
    const double* gt = g.transform();
    // The half puts the point at the pixel's centre: column 3 of a grid starting at x = 1000 with
    // 10 m pixels is at 1035. The message numbers lines and columns from 1, while found counts
    // from 0.
    const double x = gt[0] + (found.col + 0.5) * gt[1];
    const double y = gt[3] + (found.line + 0.5) * gt[5];
    platform::fail(platform::format(
        "The DEM %s has no elevation (nodata) under %lld channel pixels of the network %s, the first at line %d, "
        "column %d (x %.15g, y %.15g): only channel pixels' elevations enter the lengths. Fill the DEM's holes "
        "(gdal_fillnodata.py) or correct the network there",
        dem_->path().c_str(), static_cast<long long>(found.count), request_.path.c_str(), found.line + 1,
        found.col + 1, x, y));
}

void RunInputs::warn_stream_ids(platform::Console& c) const {
    // Meaningful only after a whole pass over the network's lines, since file_.values is filled by
    // that reading. Burned lines hold two values by construction, and the nonzero rule already
    // takes stream ids as channels, so neither needs the warning.
    if (request_.rule == ChannelRule::nonzero || layer_ != nullptr || !holds_stream_ids(*net_, file_.values)) return;
    const std::string count = (file_.values.more_numbers() ? "more than " : "") + std::to_string(file_.values.numbers());
    c.warn(platform::format("warning: the network image %s holds %s different values (a raster of stream ids?), of "
                            "which only the cells of %d are channel pixels; use --channels nonzero to take every cell "
                            "that is neither 0 nor nodata as a channel",
                            request_.path.c_str(), count.c_str(), request_.grey));
}

void RunInputs::close_network() {
    if (layer_ == nullptr) return;
    // The dataset is closed before its file is removed. The network's line source reads through
    // it, so no line may be asked for after this call.
    net_.reset();
    burned_.file.remove();
}
