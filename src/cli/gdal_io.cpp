// Rasters through GDAL; see gdal_io.h.
#include "gdal_io.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "distinct_values.h"
#include "map_lines.h"
#include "parallel.h"
#include "platform.h"

std::string gdal_message() {
    const char* m = CPLGetLastErrorMsg();
    return m != nullptr && *m != '\0' ? std::string(m) : std::string("unknown error");
}

OGRSpatialReference crs_of(const GdalInput& in) {
    OGRSpatialReference srs;
    if (!in.crs_wkt().empty()) srs.importFromWkt(in.crs_wkt().c_str());
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return srs;
}

std::string crs_name(const OGRSpatialReference& srs) {
    const char* name = srs.GetName();
    std::string s = name != nullptr ? name : "unnamed CRS";
    const char* auth = srs.GetAuthorityName(nullptr);
    const char* code = srs.GetAuthorityCode(nullptr);
    if (auth != nullptr && code != nullptr) s += std::string(", ") + auth + ":" + code;
    return s;
}

namespace {

// A number as a command line or a message shows it: as short as it reads back exactly.
std::string num(double v) { return platform::format("%.15g", v); }

// Reads lines [first, first + n) of a band, converted to T.
template <typename T>
void read_lines(GDALRasterBand* band, GDALDataType type, const std::string& path, int first, int n, int cols, T* out) {
    CPLErrorReset();
    if (band->RasterIO(GF_Read, 0, first, cols, n, out, cols, n, type, 0, 0, nullptr) != CE_None) {
        platform::fail(platform::format("Cannot read lines %d to %d of %s: ", first + 1, first + n, path.c_str()) +
                       gdal_message());
    }
}

bool close_to(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

// The UTM zone of a longitude and latitude in degrees, as an EPSG code (WGS 84 / UTM).
int utm_epsg(double lon, double lat) {
    int zone = static_cast<int>(std::floor((lon + 180.0) / 6.0)) + 1;
    zone = std::min(60, std::max(1, zone));
    return (lat >= 0 ? 32600 : 32700) + zone;
}

}  // namespace

void gdal_start() {
    GDALAllRegister();
    CPLSetErrorHandler(CPLQuietErrorHandler);
    // Cells of an ESRI ASCII grid are decimal text: read them as doubles, as the dialogue's
    // reader does, not rounded to Float32.
    CPLSetConfigOption("AAIGRID_DATATYPE", "Float64");
}

void gdal_cache_for_width(int nb_col) {
    // The run reads and writes by bands of lines: GDAL's block cache needs to hold a row of
    // tiles of every raster (the inputs, four results, a 256-line tile height, room for two
    // rows), not a share of the machine's memory, its default, which makes memory grow with
    // the image. A user's GDAL_CACHEMAX still decides.
    if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) != nullptr) return;
    const int64_t row_of_tiles = static_cast<int64_t>(nb_col) * 256 * (1 + 8 + 4 * 4);
    GDALSetCacheMax64(std::max<int64_t>(int64_t{16} << 20, 2 * row_of_tiles));
}

std::string gdal_version() { return GDALVersionInfo("RELEASE_NAME"); }

GdalInput::GdalInput(const std::string& path, const std::string& role) : path_(path), role_(role) {
    CPLErrorReset();
    ds_ = static_cast<GDALDataset*>(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR, nullptr, nullptr, nullptr));
    if (ds_ == nullptr) platform::fail("Cannot open the " + role + " " + path + ": " + gdal_message());
    if (ds_->GetRasterCount() != 1) {
        platform::fail(platform::format("The %s %s has %d bands, one is needed: take the band that holds it, e.g. "
                                        "gdal_translate -b 1 %s %s_band1.tif",
                                        role.c_str(), path.c_str(), ds_->GetRasterCount(), path.c_str(), role.c_str()));
    }
    band_ = ds_->GetRasterBand(1);
    if (GDALDataTypeIsComplex(band_->GetRasterDataType())) {
        platform::fail("The " + role + " " + path + " holds complex numbers: give it as real values, e.g. "
                       "gdal_translate -ot Float64 " + path + " " + role + "_real.tif");
    }
    lines_ = ds_->GetRasterYSize();
    cols_ = ds_->GetRasterXSize();
    has_gt_ = ds_->GetGeoTransform(gt_) == CE_None;
    if (const OGRSpatialReference* srs = ds_->GetSpatialRef()) {
        char* wkt = nullptr;
        const char* const options[] = {"FORMAT=WKT2_2018", nullptr};
        if (srs->exportToWkt(&wkt, options) == OGRERR_NONE && wkt != nullptr) wkt_ = wkt;
        CPLFree(wkt);
    }
    char** files = ds_->GetFileList();
    for (char** f = files; f != nullptr && *f != nullptr; ++f) files_.push_back(*f);
    CSLDestroy(files);
    if (files_.empty()) files_.push_back(path);
}

GdalInput::~GdalInput() {
    if (ds_ != nullptr) GDALClose(ds_);
}

bool GdalInput::has_nodata() const { return (band_->GetMaskFlags() & GMF_ALL_VALID) == 0; }

GDALRasterBand* GdalInput::mask() const { return band_->GetMaskBand(); }

void check_metric_grid(const GdalInput& in) {
    const std::string& p = in.path();
    const std::string what = "The " + in.role() + " " + p;
    const bool network = in.role() == "network";
    const char* resampling = network ? "near" : "bilinear";
    if (!in.has_transform()) {
        platform::fail(what + " has no geotransform (no place and pixel size on the map): give it one, e.g. "
                              "gdal_translate -a_srs EPSG:... -a_ullr ULX ULY LRX LRY " + p + " placed.tif");
    }
    const double* gt = in.transform();
    const OGRSpatialReference srs = crs_of(in);
    if (!in.crs_wkt().empty() && srs.IsGeographic()) {
        // The basin's centre, for the UTM zone to suggest.
        const double lon = gt[0] + gt[1] * in.cols() * 0.5 + gt[2] * in.lines() * 0.5;
        const double lat = gt[3] + gt[4] * in.cols() * 0.5 + gt[5] * in.lines() * 0.5;
        const double metres = std::max(1.0, std::round(std::fabs(gt[5]) * 111320.0));
        platform::fail(what + " is in a geographic CRS (" + crs_name(srs) +
                       ", degrees): lengths and densities need metres. Reproject it to a projected CRS, e.g. "
                       "gdalwarp -t_srs EPSG:" + std::to_string(utm_epsg(lon, lat)) + " -tr " + num(metres) + " " +
                       num(metres) + " -r " + resampling + " " + p + " projected.tif");
    }
    if (!in.crs_wkt().empty() && srs.IsProjected()) {
        const char* unit = nullptr;
        const double to_metre = srs.GetLinearUnits(&unit);
        if (!close_to(to_metre, 1.0, 1e-12)) {
            platform::fail(what + " is in a CRS whose unit is the " + std::string(unit != nullptr ? unit : "?") + " (" +
                           num(to_metre) + " m): lengths and densities need metres. Reproject it to a CRS in "
                           "metres, e.g. gdalwarp -t_srs EPSG:... -r " + resampling + " " + p + " metres.tif");
        }
    }
    if (gt[2] != 0.0 || gt[4] != 0.0) {
        platform::fail(what + " is a rotated grid (geotransform " + num(gt[0]) + ", " + num(gt[1]) + ", " + num(gt[2]) +
                       ", " + num(gt[3]) + ", " + num(gt[4]) + ", " + num(gt[5]) +
                       "): warp it onto a north-up grid, e.g. gdalwarp -t_srs EPSG:... -r " + resampling + " " + p +
                       " north_up.tif");
    }
    if (!(gt[1] > 0.0) || !(gt[5] < 0.0)) {
        platform::fail(what + " is not north-up (pixel size " + num(gt[1]) + " by " + num(gt[5]) +
                       "; line 0 must be the north edge): warp it, e.g. gdalwarp -r " + resampling + " " + p +
                       " north_up.tif");
    }
    if (!close_to(gt[1], -gt[5], 1e-9 * gt[1])) {
        const double side = std::min(gt[1], -gt[5]);
        platform::fail(what + " has pixels that are not square (" + num(gt[1]) + " by " + num(-gt[5]) +
                       "): resample it to square pixels, e.g. gdalwarp -tr " + num(side) + " " + num(side) + " -r " +
                       resampling + " " + p + " square.tif");
    }
}

void check_same_grid(const GdalInput& net, const GdalInput& dem) {
    const double* a = net.transform();
    const double* b = dem.transform();
    auto grid = [](const GdalInput& in) {
        const double* g = in.transform();
        return platform::format("%s %s (%d lines x %d columns of %s m, upper-left corner %s, %s)", in.role().c_str(),
                                in.path().c_str(), in.lines(), in.cols(), num(g[1]).c_str(), num(g[0]).c_str(),
                                num(g[3]).c_str());
    };
    // The network's grid, as gdalwarp takes it.
    const std::string onto = "-te " + num(a[0]) + " " + num(a[3] + a[5] * net.lines()) + " " +
                             num(a[0] + a[1] * net.cols()) + " " + num(a[3]) + " -tr " + num(a[1]) + " " +
                             num(-a[5]) + " -r bilinear " + dem.path() + " dem_on_network.tif";
    const OGRSpatialReference ca = crs_of(net);
    const OGRSpatialReference cb = crs_of(dem);
    if (!net.crs_wkt().empty() && !dem.crs_wkt().empty() && !ca.IsSame(&cb)) {
        const char* code = ca.GetAuthorityCode(nullptr);
        platform::fail("The network " + net.path() + " (" + crs_name(ca) + ") and the DEM " + dem.path() + " (" +
                       crs_name(cb) + ") are in different CRS: reproject the DEM onto the network's grid, e.g. "
                       "gdalwarp -t_srs " + (code != nullptr ? std::string("EPSG:") + code : net.path()) + " " + onto);
    }
    const double tol = 1e-6 * a[1];
    const bool same_size = net.lines() == dem.lines() && net.cols() == dem.cols();
    const bool same_transform = close_to(a[0], b[0], tol) && close_to(a[3], b[3], tol) &&
                                close_to(a[1], b[1], 1e-9 * a[1]) && close_to(a[5], b[5], 1e-9 * a[1]);
    if (!same_size || !same_transform) {
        platform::fail("The " + grid(net) + " and the " + grid(dem) + " differ in " +
                       (same_size ? "geotransform" : "size") +
                       ": put the DEM on the network's grid, e.g. gdalwarp " + onto);
    }
}

namespace {

// Lines of an input raster, from line 0 at every pass.
template <typename T>
class InputLines : public LineSource<T> {
public:
    explicit InputLines(const GdalInput& in) : in_(in) {}
    int lines() const override { return in_.lines(); }
    int cols() const override { return in_.cols(); }
    void restart() override { next_ = 0; }

protected:
    std::size_t cells(int n) const { return static_cast<std::size_t>(n) * static_cast<std::size_t>(in_.cols()); }
    const GdalInput& in_;
    int next_ = 0;
};

class NetworkLines : public InputLines<unsigned char> {
public:
    NetworkLines(const GdalInput& in, int grey, ChannelRule rule, DistinctValues* seen)
        : InputLines(in), grey_(grey), other_(grey == 0 ? 1 : 0), rule_(rule), seen_(seen) {}
    void read(int n, unsigned char* out) override {
        values_.resize(cells(n));
        read_lines(in_.band(), GDT_Float64, in_.path(), next_, n, in_.cols(), values_.data());
        const bool masked = in_.has_nodata();
        if (masked) {
            valid_.resize(cells(n));
            read_lines(in_.mask(), GDT_Byte, in_.path(), next_, n, in_.cols(), valid_.data());
        }
        // The values are counted on the first pass only: later passes read the same lines.
        if (seen_ != nullptr && next_ == counted_) {
            seen_->add(values_.data(), masked ? valid_.data() : nullptr, cells(n));
            counted_ += n;
        }
        const unsigned char channel = static_cast<unsigned char>(grey_);
        if (rule_ == ChannelRule::nonzero) {
            // A NaN that is not declared nodata is no stream id either.
            for (std::size_t k = 0; k < cells(n); ++k) {
                const double v = values_[k];
                out[k] = v != 0.0 && !std::isnan(v) && (!masked || valid_[k] != 0) ? channel : other_;
            }
        } else {
            const double g = grey_;
            for (std::size_t k = 0; k < cells(n); ++k) {
                out[k] = values_[k] == g && (!masked || valid_[k] != 0) ? channel : other_;
            }
        }
        next_ += n;
    }

private:
    int grey_;
    unsigned char other_;
    ChannelRule rule_;
    DistinctValues* seen_;
    int counted_ = 0;  // lines whose values are counted, from line 0
    std::vector<double> values_;
    std::vector<unsigned char> valid_;
};

class DemLines : public InputLines<double> {
public:
    DemLines(const GdalInput& in, double z) : InputLines(in), z_(z) {
        for (const double coef : {10.0, 100.0, 1000.0}) {
            if (z == 1.0 / coef) divisor_ = coef;
        }
    }
    void read(int n, double* out) override {
        read_lines(in_.band(), GDT_Float64, in_.path(), next_, n, in_.cols(), out);
        if (divisor_ != 0.0) {
            for (std::size_t k = 0; k < cells(n); ++k) out[k] = out[k] / divisor_;
        } else if (z_ != 1.0) {
            for (std::size_t k = 0; k < cells(n); ++k) out[k] = out[k] * z_;
        }
        next_ += n;
    }

private:
    double z_;
    double divisor_ = 0.0;
};

class NodataLines : public InputLines<unsigned char> {
public:
    explicit NodataLines(const GdalInput& in) : InputLines(in) {}
    void read(int n, unsigned char* out) override {
        if (!in_.has_nodata()) {
            std::fill(out, out + cells(n), 0);
        } else {
            read_lines(in_.mask(), GDT_Byte, in_.path(), next_, n, in_.cols(), out);
            for (std::size_t k = 0; k < cells(n); ++k) out[k] = out[k] == 0 ? 1 : 0;
        }
        next_ += n;
    }
};

class GeoTiffWriter : public ImageWriter {
public:
    GeoTiffWriter(const std::string& name, const GdalInput& like)
        : name_(name), lines_(like.lines()), cols_(like.cols()) {
        platform::refuse_pipe_output(name);
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
        if (driver == nullptr) platform::fail("Cannot create the file " + name + ": GDAL has no GeoTIFF driver");
        const std::string threads = "NUM_THREADS=" + std::to_string(parallel::thread_count());
        const char* const opts[] = {"TILED=YES", "COMPRESS=DEFLATE", "PREDICTOR=3", "BIGTIFF=IF_SAFER", threads.c_str(),
                                    nullptr};
        CPLErrorReset();
        incomplete_ = platform::IncompleteOutput(name);
        ds_ = driver->Create(name.c_str(), cols_, lines_, 1, GDT_Float32, const_cast<char**>(opts));
        if (ds_ == nullptr) platform::fail("Cannot create the file " + name + ": " + gdal_message());
        double gt[6];
        std::copy(like.transform(), like.transform() + 6, gt);
        ds_->SetGeoTransform(gt);
        if (!like.crs_wkt().empty()) {
            OGRSpatialReference srs;
            srs.importFromWkt(like.crs_wkt().c_str());
            ds_->SetSpatialRef(&srs);
        }
        band_ = ds_->GetRasterBand(1);
        band_->SetNoDataValue(kNoValue);
        int bx = 0;
        band_->GetBlockSize(&bx, &block_);
        block_ = std::max(1, std::min(block_, lines_));
        buffer_.resize(static_cast<std::size_t>(block_) * static_cast<std::size_t>(cols_));
    }
    // Without close() the run failed: GDAL would fill the unwritten tiles with nodata and the
    // file would open as whole, so it goes with incomplete_ after the dataset is closed.
    ~GeoTiffWriter() override {
        if (ds_ != nullptr) GDALClose(ds_);
    }
    void bytes(const unsigned char*, int) override { platform::fail("A GeoTIFF result holds reals, not bytes: " + name_); }
    void reals(const double* lines, int n) override {
        const std::size_t C = static_cast<std::size_t>(cols_);
        for (int i = 0; i < n; ++i) {
            float* row = buffer_.data() + static_cast<std::size_t>(held_) * C;
            const double* v = lines + static_cast<std::size_t>(i) * C;
            for (std::size_t j = 0; j < C; ++j) row[j] = static_cast<float>(std::isnan(v[j]) ? kNoValue : map_value(v[j]));
            if (++held_ == block_) put();
        }
    }
    void close() override {
        if (ds_ == nullptr) return;
        put();
        if (written_ != lines_) {
            platform::fail(platform::format("%s: %d lines written, %d expected", name_.c_str(), written_, lines_));
        }
        CPLErrorReset();
        GDALClose(ds_);
        ds_ = nullptr;
        if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal) {
            platform::fail("Cannot write the file " + name_ + ": " + gdal_message());
        }
        incomplete_.done();
    }

private:
    // The lines held, a whole row of tiles at most, written and flushed: memory stays at one
    // row of tiles.
    void put() {
        if (held_ == 0) return;
        CPLErrorReset();
        if (band_->RasterIO(GF_Write, 0, written_, cols_, held_, buffer_.data(), cols_, held_, GDT_Float32, 0, 0,
                            nullptr) != CE_None ||
            band_->FlushCache(false) != CE_None) {
            platform::fail("Cannot write the file " + name_ + ": " + gdal_message());
        }
        written_ += held_;
        held_ = 0;
    }

    std::string name_;
    int lines_;
    int cols_;
    platform::IncompleteOutput incomplete_;
    GDALDataset* ds_ = nullptr;
    GDALRasterBand* band_ = nullptr;
    int block_ = 1;
    int held_ = 0;
    int written_ = 0;
    std::vector<float> buffer_;
};

}  // namespace

std::unique_ptr<LineSource<unsigned char>> network_lines(const GdalInput& in, int grey, ChannelRule rule,
                                                         DistinctValues* seen) {
    // The count tells a raster of stream ids from a network of two tones, in the band types
    // that ids come in: a band of bytes goes uncounted.
    if (in.band()->GetRasterDataType() == GDT_Byte) seen = nullptr;
    return std::make_unique<NetworkLines>(in, grey, rule, seen);
}

bool holds_stream_ids(const GdalInput& in, const DistinctValues& seen) {
    return in.band()->GetRasterDataType() != GDT_Byte && (seen.more() || seen.count() > 2);
}

std::unique_ptr<LineSource<double>> dem_lines(const GdalInput& in, double z_factor) {
    return std::make_unique<DemLines>(in, z_factor);
}

std::unique_ptr<LineSource<unsigned char>> nodata_lines(const GdalInput& in) {
    return std::make_unique<NodataLines>(in);
}

std::unique_ptr<ImageWriter> geotiff_writer(const std::string& name, const GdalInput& like) {
    return std::make_unique<GeoTiffWriter>(name, like);
}
