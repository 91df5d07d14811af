// Rasters through GDAL; see gdal_io.h.
#include "gdal_io.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "failure.h"
#include "files.h"
#include "interrupt.h"
#include "map_lines.h"
#include "overview_lines.h"
#include "parallel.h"
#include "text.h"

namespace {

std::string gdal_message() {
    const char* m = CPLGetLastErrorMsg();
    return m != nullptr && *m != '\0' ? std::string(m) : std::string("unknown error");
}

// A GDAL message that says memory ran out (GDAL's own, libtiff's, zlib's wording).
bool says_out_of_memory(const char* m) {
    return m != nullptr && (std::strstr(m, "memory") != nullptr || std::strstr(m, "Memory") != nullptr ||
                            std::strstr(m, "allocat") != nullptr);
}

// Ends the run on what GDAL reported last: "Cannot <what>: <GDAL's reason>", or the program's
// message when the reason is memory.
[[noreturn]] void gdal_failed(const std::string& what) {
    if (CPLGetLastErrorNo() == CPLE_OutOfMemory || says_out_of_memory(CPLGetLastErrorMsg())) {
        platform::fail("Not enough memory to " + what + " (GDAL: " + gdal_message() + ")");
    }
    platform::fail("Cannot " + what + ": " + gdal_message());
}

// GDAL's error handler, on every thread. A failure that GDAL returns from (a file it cannot
// read) is kept as the thread's last error for the caller, who names the file. GDAL short of
// memory is not trusted to come back: a compression job it could not queue is waited for
// forever, and a fatal error aborts once the handler returns. So the run ends here, on
// whatever thread this is, with the program's message, its unfinished outputs removed.
void on_gdal_error(CPLErr cls, CPLErrorNum no, const char* msg) {
    const bool memory = no == CPLE_OutOfMemory || (cls == CE_Fatal && says_out_of_memory(msg));
    if (cls != CE_Fatal && !(cls == CE_Failure && memory)) return;
    // No allocation here: memory is short.
    char line[1024];
    std::snprintf(line, sizeof line, memory ? "Not enough memory to go on (GDAL: %s)" : "GDAL cannot go on: %s",
                  msg != nullptr ? msg : "");
    platform::end_now(line);
}

// A number as a command line or a message shows it: as short as it reads back exactly.
std::string num(double v) { return platform::format("%.15g", v); }

// Reads lines [first, first + n) of a band, converted to T.
template <typename T>
void read_lines(GDALRasterBand* band, GDALDataType type, const std::string& path, int first, int n, int cols, T* out) {
    CPLErrorReset();
    if (band->RasterIO(GF_Read, 0, first, cols, n, out, cols, n, type, 0, 0, nullptr) != CE_None) {
        gdal_failed(platform::format("read lines %d to %d of %s", first + 1, first + n, path.c_str()));
    }
}

bool close_to(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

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

// Where a virtual path's own path starts: after its prefix ("/vsigzip/", "/vsizip/"...).
std::size_t after_prefix(const std::string& p) {
    const std::size_t slash = p.find('/', 4);
    return slash == std::string::npos ? p.size() : slash + 1;
}

// The path inside {} at the start of `rest` (GDAL's way of naming an archive whose name could
// be read as a folder), braces nested; npos when `rest` does not start so.
std::size_t closing_brace(const std::string& rest) {
    if (rest.empty() || rest[0] != '{') return std::string::npos;
    int depth = 0;
    for (std::size_t k = 0; k < rest.size(); ++k) {
        if (rest[k] == '{') ++depth;
        if (rest[k] == '}' && --depth == 0) return k;
    }
    return std::string::npos;
}

// The archive at the start of `rest` ("dir/a.zip/inner/x.tif"): its shortest leading part
// that is a file (GDAL's own test, so that a nested virtual path is found too); all of
// `rest` when no part is.
std::string archive_of(const std::string& rest) {
    for (std::size_t k = rest.find('/', 1); k != std::string::npos; k = rest.find('/', k + 1)) {
        const std::string part = rest.substr(0, k);
        VSIStatBufL st;
        if (VSIStatL(part.c_str(), &st) == 0 && VSI_ISREG(st.st_mode)) return part;
    }
    return rest;
}

// A role as a file name ("DEM" gives "dem", "zone raster" "zone_raster").
std::string role_file_name(const std::string& role) {
    std::string s = role;
    for (char& ch : s) ch = ch == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// The UTM zone of a longitude and latitude in degrees, as an EPSG code (WGS 84 / UTM).
int utm_epsg(double lon, double lat) {
    int zone = static_cast<int>(std::floor((lon + 180.0) / 6.0)) + 1;
    zone = std::min(60, std::max(1, zone));
    return (lat >= 0 ? 32600 : 32700) + zone;
}

// How gdalwarp should resample an input onto another grid: elevations bilinearly, classes (a
// network, zones) from the nearest cell, since a mean of two class values is neither.
const char* resampling_for(const GdalInput& in) { return in.role() == "DEM" ? "bilinear" : "near"; }

// The gdalwarp command that puts a grid in degrees (longitude, latitude) onto the UTM zone of
// its centre, at about its pixel size in metres; `source_crs` names the CRS it is in when
// the file does not ("-s_srs EPSG:4326 ").
std::string warp_from_degrees(const GdalInput& in, const std::string& source_crs) {
    const double* gt = in.transform();
    const double lon = gt[0] + gt[1] * in.cols() * 0.5 + gt[2] * in.lines() * 0.5;
    const double lat = gt[3] + gt[4] * in.cols() * 0.5 + gt[5] * in.lines() * 0.5;
    const double metres = std::max(1.0, std::round(std::fabs(gt[5]) * 111320.0));
    return "gdalwarp " + source_crs + "-t_srs EPSG:" + std::to_string(utm_epsg(lon, lat)) + " -tr " + num(metres) + " " +
           num(metres) + " -r " + resampling_for(in) + " " + in.path() + " projected.tif";
}

// The address-space limit of the process in bytes (the smaller of RLIMIT_AS and
// RLIMIT_DATA), 0 when there is none.
int64_t address_space_limit() {
    int64_t limit = 0;
    for (const int which : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit r{};
        if (::getrlimit(which, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
            const auto v = static_cast<int64_t>(r.rlim_cur);
            limit = limit == 0 ? v : std::min(limit, v);
        }
    }
    return limit;
}

// The address space the process uses now, in bytes (0 when unknown).
int64_t address_space_used() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    long long pages = 0;
    const int got = std::fscanf(f, "%lld", &pages);
    std::fclose(f);
    return got == 1 ? pages * ::sysconf(_SC_PAGESIZE) : 0;
}

// How many of `wanted` threads can run at once (each making its malloc arena, as GDAL's
// will): started together, then ended.
int threads_that_start(int wanted) {
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::vector<std::thread> started;
    try {
        started.reserve(static_cast<std::size_t>(wanted));
        for (int k = 0; k < wanted; ++k) {
            started.emplace_back([&] {
                void* first = std::malloc(1 << 16);
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return go; });
                std::free(first);
            });
        }
    } catch (...) {
        // No more threads (a process limit, short memory): as many as started.
    }
    {
        const std::lock_guard<std::mutex> lock(m);
        go = true;
    }
    cv.notify_all();
    for (std::thread& t : started) t.join();
    return static_cast<int>(started.size());
}

}  // namespace

void gdal_start() {
    // Under an address-space limit every thread's own malloc arena reserves 64 MB of it,
    // which the run's lines then lack (8 threads fail under 600 MB where one needs 240): the
    // threads share two arenas instead, which costs no measurable time.
    if (address_space_limit() > 0) mallopt(M_ARENA_MAX, 2);
    GDALAllRegister();
    CPLSetErrorHandler(on_gdal_error);
    // Cells of an ESRI ASCII grid are decimal text: read them as doubles, as the dialogue's
    // reader does, not rounded to Float32.
    CPLSetConfigOption("AAIGRID_DATATYPE", "Float64");
    // Reading a gzipped input, GDAL would leave an index beside it (NAME.gz.properties): a run
    // writes its outputs and nothing else.
    CPLSetConfigOption("CPL_VSIL_GZIP_WRITE_PROPERTIES", "NO");
}

void gdal_cache_for_width(int nb_col) {
    // The run reads and writes by bands of lines: GDAL's block cache needs to hold a row of
    // tiles of every raster (the inputs, four results, a 256-line tile height, room for two
    // rows), not a share of the machine's memory, its default, which makes memory grow with
    // the image. A user's GDAL_CACHEMAX still decides.
    if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) != nullptr) return;
    const int64_t row_of_tiles = static_cast<int64_t>(nb_col) * 256 * (1 + 8 + 4 * 4);
    int64_t cache = std::max<int64_t>(int64_t{16} << 20, 2 * row_of_tiles);
    // Under an address-space limit the cache keeps to a quarter of it: the run's own lines
    // need the rest (a smaller cache costs time, never results).
    const int64_t limit = address_space_limit();
    if (limit > 0) cache = std::min(cache, std::max<int64_t>(int64_t{4} << 20, limit / 4));
    GDALSetCacheMax64(cache);
}

int start_compression_threads(int wanted) {
    int n = std::min(wanted, parallel::processors());
    // Under an address-space limit each thread's stack and buffers (two tiles, the deflate
    // state: about 2 MB) count: the threads take at most a quarter of what is left.
    const int64_t limit = address_space_limit();
    if (limit > 0 && n > 1) {
        rlimit stack{};
        const int64_t stack_size =
            ::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY ? static_cast<int64_t>(stack.rlim_cur)
                                                                                      : int64_t{8} << 20;
        const int64_t left = std::max<int64_t>(0, limit - address_space_used());
        n = static_cast<int>(std::min<int64_t>(n, left / 4 / (stack_size + (int64_t{2} << 20))));
    }
    if (n > 1) n = threads_that_start(n);
    if (n < 2) return 1;
    // GDAL starts its compression threads when the first tiles are written, deep in the run,
    // and waits forever for a job whose thread could not start. Started here, on tiles of a
    // file in memory, they are there before the run takes its memory, and a file written
    // with this many threads never starts another.
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (driver == nullptr) return 1;
    const std::string threads = "NUM_THREADS=" + std::to_string(n);
    const char* const opts[] = {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=DEFLATE", threads.c_str(),
                                nullptr};
    const char* const name = "/vsimem/talvex_compression_threads.tif";
    GDALDataset* ds = driver->Create(name, 16 * n, 16, 1, GDT_Byte, const_cast<char**>(opts));
    if (ds == nullptr) return 1;
    std::vector<unsigned char> tiles(static_cast<std::size_t>(16 * n) * 16, 1);
    const CPLErr wrote = ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 16 * n, 16, tiles.data(), 16 * n, 16, GDT_Byte,
                                                        0, 0, nullptr);
    GDALClose(ds);
    VSIUnlink(name);
    return wrote == CE_None ? n : 1;
}

std::string gdal_version() { return GDALVersionInfo("RELEASE_NAME"); }

std::vector<std::string> local_files_behind(const std::string& path) {
    if (path.compare(0, 4, "/vsi") != 0) return {path};
    const std::size_t start = after_prefix(path);
    const std::string prefix = path.substr(0, start);
    const std::string rest = path.substr(start);
    // In memory, or the process's own streams: no file on disk.
    if (prefix == "/vsimem/" || prefix == "/vsistdin/" || prefix == "/vsistdout/") return {};
    if (prefix == "/vsizip/" || prefix == "/vsitar/" || prefix == "/vsi7z/" || prefix == "/vsirar/") {
        const std::size_t close = closing_brace(rest);
        return local_files_behind(close != std::string::npos ? rest.substr(1, close - 1) : archive_of(rest));
    }
    // "/vsisubfile/offset_size,file" and "/vsicrypt/key=...,file=file".
    if (prefix == "/vsisubfile/") {
        const std::size_t comma = rest.find(',');
        return comma == std::string::npos ? std::vector<std::string>{} : local_files_behind(rest.substr(comma + 1));
    }
    if (prefix == "/vsicrypt/") {
        const std::size_t file = rest.find("file=");
        return file == std::string::npos ? std::vector<std::string>{} : local_files_behind(rest.substr(file + 5));
    }
    // /vsigzip/, /vsisparse/ and the rest wrap the path that follows them (a remote one, an
    // URL, names no local file, and the checks that use these names find none there).
    return local_files_behind(rest);
}

GdalInput::GdalInput(const std::string& path, const std::string& role) : path_(path), role_(role) {
    CPLErrorReset();
    ds_ = static_cast<GDALDataset*>(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR, nullptr, nullptr, nullptr));
    if (ds_ == nullptr) gdal_failed("open the " + role + " " + path);
    if (ds_->GetRasterCount() != 1) {
        platform::fail(platform::format("The %s %s has %d bands, one is needed: take the band that holds it, e.g. "
                                        "gdal_translate -b 1 %s %s_band1.tif",
                                        role.c_str(), path.c_str(), ds_->GetRasterCount(), path.c_str(),
                                        role_file_name(role).c_str()));
    }
    band_ = ds_->GetRasterBand(1);
    if (GDALDataTypeIsComplex(band_->GetRasterDataType())) {
        platform::fail("The " + role + " " + path + " holds complex numbers: give it as real values, e.g. "
                       "gdal_translate -ot Float64 " + path + " " + role_file_name(role) + "_real.tif");
    }
    lines_ = ds_->GetRasterYSize();
    cols_ = ds_->GetRasterXSize();
    has_gt_ = ds_->GetGeoTransform(gt_) == CE_None;
    int declared = 0;
    scale_ = band_->GetScale(&declared);
    if (declared == 0) scale_ = 1.0;
    offset_ = band_->GetOffset(&declared);
    if (declared == 0) offset_ = 0.0;
    const char* pixel_type = band_->GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
    signed_bytes_ = band_->GetRasterDataType() == GDT_Byte && pixel_type != nullptr && EQUAL(pixel_type, "SIGNEDBYTE");
    if (const OGRSpatialReference* srs = ds_->GetSpatialRef()) {
        char* wkt = nullptr;
        const char* const options[] = {"FORMAT=WKT2_2018", nullptr};
        if (srs->exportToWkt(&wkt, options) == OGRERR_NONE && wkt != nullptr) wkt_ = wkt;
        CPLFree(wkt);
    }
    // The files on disk: an archive that holds the raster counts as one of its files.
    auto add = [&](const std::string& name) {
        for (const std::string& f : local_files_behind(name)) {
            if (std::find(files_.begin(), files_.end(), f) == files_.end()) files_.push_back(f);
        }
    };
    add(path);
    char** files = ds_->GetFileList();
    for (char** f = files; f != nullptr && *f != nullptr; ++f) add(*f);
    CSLDestroy(files);
}

GdalInput::~GdalInput() {
    if (ds_ != nullptr) GDALClose(ds_);
}

bool GdalInput::has_nodata() const { return (band_->GetMaskFlags() & GMF_ALL_VALID) == 0; }

GDALRasterBand* GdalInput::mask() const { return band_->GetMaskBand(); }

void check_metric_grid(const GdalInput& in) {
    const std::string& p = in.path();
    const std::string what = "The " + in.role() + " " + p;
    const char* resampling = resampling_for(in);
    if (!in.has_transform()) {
        platform::fail(what + " has no geotransform (no place and pixel size on the map): give it one, e.g. "
                              "gdal_translate -a_srs EPSG:... -a_ullr ULX ULY LRX LRY " + p + " placed.tif");
    }
    const double* gt = in.transform();
    const OGRSpatialReference srs = crs_of(in);
    if (!in.crs_wkt().empty() && srs.IsGeographic()) {
        platform::fail(what + " is in a geographic CRS (" + crs_name(srs) +
                       ", degrees): lengths and densities need metres. Reproject it to a projected CRS, e.g. " +
                       warp_from_degrees(in, ""));
    }
    // A local or engineering CRS (a site grid) has a unit too: in feet it is no more metres
    // than a projected CRS in feet.
    if (!in.crs_wkt().empty() && (srs.IsProjected() || srs.IsLocal())) {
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

void warn_small_pixels(const GdalInput& in, platform::Console& c) {
    const double px = in.transform()[1];
    if (!(px > 0.0 && px < 0.01)) return;
    std::string line = "warning: the pixel size " + platform::format("%g", px) + " of the " + in.role() + " " +
                       in.path() + " is below 0.01 m: is it in degrees?";
    const double* gt = in.transform();
    const bool lon_lat = std::fabs(gt[0]) <= 180.0 && std::fabs(gt[3]) <= 90.0 &&
                         std::fabs(gt[0] + px * in.cols()) <= 180.0 && std::fabs(gt[3] + gt[5] * in.lines()) <= 90.0;
    if (in.crs_wkt().empty() && lon_lat) {
        // No CRS says what the numbers are: corners that read as longitudes and latitudes
        // most likely are.
        line += " It has no CRS and is taken as metres; if it is in degrees, reproject both inputs, e.g. " +
                warp_from_degrees(in, "-s_srs EPSG:4326 ");
    }
    c.warn(line);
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
                             num(-a[5]) + " -r " + resampling_for(dem) + " " + dem.path() + " " +
                             role_file_name(dem.role()) + "_on_network.tif";
    const OGRSpatialReference ca = crs_of(net);
    const OGRSpatialReference cb = crs_of(dem);
    if (!net.crs_wkt().empty() && !dem.crs_wkt().empty() && !ca.IsSame(&cb)) {
        const char* code = ca.GetAuthorityCode(nullptr);
        platform::fail("The network " + net.path() + " (" + crs_name(ca) + ") and the " + dem.role() + " " + dem.path() +
                       " (" + crs_name(cb) + ") are in different CRS: reproject the " + dem.role() +
                       " onto the network's grid, e.g. "
                       "gdalwarp -t_srs " + (code != nullptr ? std::string("EPSG:") + code : net.path()) + " " + onto);
    }
    const double tol = 1e-6 * a[1];
    const bool same_size = net.lines() == dem.lines() && net.cols() == dem.cols();
    const bool same_transform = close_to(a[0], b[0], tol) && close_to(a[3], b[3], tol) &&
                                close_to(a[1], b[1], 1e-9 * a[1]) && close_to(a[5], b[5], 1e-9 * a[1]);
    if (!same_size || !same_transform) {
        platform::fail("The " + grid(net) + " and the " + grid(dem) + " differ in " +
                       (same_size ? "geotransform" : "size") +
                       ": put the " + dem.role() + " on the network's grid, e.g. gdalwarp " + onto);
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
    // The band's values of the next n lines as the file declares them: the bytes of a band
    // marked SIGNEDBYTE are signed (GDAL hands them over as 0 to 255).
    void read_values(int n, double* out) const {
        read_lines(in_.band(), GDT_Float64, in_.path(), next_, n, in_.cols(), out);
        if (in_.signed_bytes()) {
            for (std::size_t k = 0; k < cells(n); ++k) {
                if (out[k] >= 128.0) out[k] -= 256.0;
            }
        }
    }
    const GdalInput& in_;
    int next_ = 0;
};

// A factor into metres as the dialogue's units apply it: they divide (decimetres: sample /
// 10), so 0.1, 0.01 and 0.001 divide by 10, 100 and 1000, which gives the same metres to
// the last bit; any other factor multiplies.
class UnitFactor {
public:
    explicit UnitFactor(double f) : f_(f) {
        for (const double coef : {10.0, 100.0, 1000.0}) {
            if (f == 1.0 / coef) divisor_ = coef;
        }
    }
    bool identity() const { return f_ == 1.0; }
    double apply(double v) const { return divisor_ != 0.0 ? v / divisor_ : v * f_; }

private:
    double f_;
    double divisor_ = 0.0;
};

// The channel pixels of the band, and what the file holds: its values are counted as its
// lines are read the first time (the run's first pass), never in a pass of their own.
class NetworkLines : public InputLines<unsigned char> {
public:
    NetworkLines(const GdalInput& in, int grey, NetworkFile& file)
        : InputLines(in), grey_(grey), other_(grey == 0 ? 1 : 0), file_(file) {}
    void read(int n, unsigned char* out) override {
        values_.resize(cells(n));
        read_values(n, values_.data());
        const bool masked = in_.has_nodata();
        if (masked) {
            valid_.resize(cells(n));
            read_lines(in_.mask(), GDT_Byte, in_.path(), next_, n, in_.cols(), valid_.data());
        }
        if (next_ == counted_) {
            file_.values.add(values_.data(), masked ? valid_.data() : nullptr, cells(n));
            counted_ += n;
        }
        const double g = grey_;
        for (std::size_t k = 0; k < cells(n); ++k) {
            const bool on = values_[k] == g && (!masked || valid_[k] != 0);
            out[k] = on ? static_cast<unsigned char>(grey_) : other_;
        }
        next_ += n;
    }

private:
    int grey_;
    unsigned char other_;
    NetworkFile& file_;
    int counted_ = 0;  // lines whose values are counted, from line 0
    std::vector<double> values_;
    std::vector<unsigned char> valid_;
};

// Elevations in metres: the band's value × its declared scale + its declared offset (a
// DEM in decimetres as Int16 declares a scale of 0.1), then × the z-factor.
class DemLines : public InputLines<double> {
public:
    DemLines(const GdalInput& in, double z) : InputLines(in), scale_(in.scale()), z_(z), offset_(in.offset()) {}
    void read(int n, double* out) override {
        read_values(n, out);
        const std::size_t N = cells(n);
        if (!scale_.identity() || offset_ != 0.0) {
            for (std::size_t k = 0; k < N; ++k) out[k] = scale_.apply(out[k]) + offset_;
        }
        if (!z_.identity()) {
            for (std::size_t k = 0; k < N; ++k) out[k] = z_.apply(out[k]);
        }
        next_ += n;
    }

private:
    UnitFactor scale_;
    UnitFactor z_;
    double offset_;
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

// The creation options of the GeoTIFF results, for GDAL's GTiff driver and for its COG
// driver: the same compression, predictor and tiles in both, kept here alone so that they
// are tuned in one place. `threads`: NUM_THREADS; `overviews`: the COG's (the GTiff file's
// are made by the writer).
CPLStringList geotiff_options(int threads, bool cog, bool overviews) {
    CPLStringList o;
    o.SetNameValue("COMPRESS", "DEFLATE");
    o.SetNameValue("BIGTIFF", "IF_SAFER");
    o.SetNameValue("NUM_THREADS", std::to_string(std::max(1, threads)).c_str());
    if (cog) {
        o.SetNameValue("PREDICTOR", "FLOATING_POINT");
        o.SetNameValue("BLOCKSIZE", "256");
        // The source's own overviews, never ones the driver would compute its own way.
        o.SetNameValue("OVERVIEWS", overviews ? "FORCE_USE_EXISTING" : "NONE");
    } else {
        o.SetNameValue("TILED", "YES");
        o.SetNameValue("PREDICTOR", "3");
    }
    return o;
}

// GDAL's last error after a call that reports none by its result (a close).
bool gdal_error_pending() { return CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal; }

// The finished GeoTIFF `name` rewritten as a Cloud-Optimized GeoTIFF by GDAL's COG driver:
// copied under a temporary name beside it, which then replaces it (a failure removes the
// copy, and the caller the original).
void rewrite_as_cog(const std::string& name, int threads, bool overviews) {
    GDALDriver* cog = GetGDALDriverManager()->GetDriverByName("COG");
    if (cog == nullptr) platform::fail("Cannot write the file " + name + " as a COG: this GDAL has no COG driver");
    std::string temp;
    ::close(platform::create_temporary_beside(platform::names_as_given(), name, temp));
    platform::IncompleteOutput pending(temp);
    struct Closed {  // a dataset closed however the copy ends
        GDALDataset* ds = nullptr;
        ~Closed() {
            if (ds != nullptr) GDALClose(ds);
        }
    } source, copy;
    CPLErrorReset();
    source.ds = GDALDataset::Open(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    if (source.ds == nullptr) gdal_failed("read back the file " + name + " to make it a COG");
    const CPLStringList opts = geotiff_options(threads, true, overviews);
    copy.ds = cog->CreateCopy(temp.c_str(), source.ds, FALSE, opts.List(), nullptr, nullptr);
    if (copy.ds == nullptr) gdal_failed("write the file " + name + " as a COG");
    CPLErrorReset();
    GDALClose(copy.ds);
    copy.ds = nullptr;
    if (gdal_error_pending()) gdal_failed("write the file " + name + " as a COG");
    if (::rename(temp.c_str(), name.c_str()) != 0) {
        platform::fail("Cannot write the file " + name + ": " + std::strerror(errno));
    }
    pending.done();
}

class GeoTiffWriter : public ImageWriter {
public:
    GeoTiffWriter(const std::string& name, const GdalInput& like, int threads_n, const GeoTiffResult& result)
        : name_(name), lines_(like.lines()), cols_(like.cols()), threads_(threads_n), cog_(result.cog),
          overviews_(result.overviews) {
        platform::refuse_pipe_output(platform::names_as_given(), name);
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
        if (driver == nullptr) platform::fail("Cannot create the file " + name + ": GDAL has no GeoTIFF driver");
        const CPLStringList opts = geotiff_options(threads_, false, overviews_);
        CPLErrorReset();
        incomplete_ = platform::IncompleteOutput(name);
        ds_ = driver->Create(name.c_str(), cols_, lines_, 1, GDT_Float32, const_cast<char**>(opts.List()));
        if (ds_ == nullptr) gdal_failed("create the file " + name);
        double gt[6];
        std::copy(like.transform(), like.transform() + 6, gt);
        ds_->SetGeoTransform(gt);
        if (!like.crs_wkt().empty()) {
            OGRSpatialReference srs;
            srs.importFromWkt(like.crs_wkt().c_str());
            ds_->SetSpatialRef(&srs);
        }
        for (const auto& [key, value] : result.metadata) ds_->SetMetadataItem(key.c_str(), value.c_str());
        band_ = ds_->GetRasterBand(1);
        band_->SetNoDataValue(kNoValue);
        if (!result.description.empty()) band_->SetDescription(result.description.c_str());
        if (!result.unit.empty()) band_->SetUnitType(result.unit.c_str());
        int bx = 0;
        band_->GetBlockSize(&bx, &block_);
        block_ = std::max(1, std::min(block_, lines_));
        buffer_.resize(static_cast<std::size_t>(block_) * static_cast<std::size_t>(cols_));
        if (overviews_) start_overviews();
    }
    // Without close() the run failed: GDAL would fill the unwritten tiles with nodata and the
    // file would open as whole, so it goes with incomplete_ after the dataset is closed.
    ~GeoTiffWriter() override {
        if (ds_ != nullptr) GDALClose(ds_);
    }
    void bytes(const unsigned char*, int) override { platform::fail("A GeoTIFF result holds reals, not bytes: " + name_); }
    void reals(const double* lines, int n) override {
        const std::size_t C = static_cast<std::size_t>(cols_);
        const auto no_value = static_cast<float>(kNoValue);
        for (int i = 0; i < n; ++i) {
            float* row = buffer_.data() + static_cast<std::size_t>(held_) * C;
            const double* v = lines + static_cast<std::size_t>(i) * C;
            for (std::size_t j = 0; j < C; ++j) row[j] = std::isnan(v[j]) ? no_value : static_cast<float>(map_value(v[j]));
            if (pyramid_) pyramid_->add(row);
            if (++held_ == block_) put();
        }
    }
    void close() override {
        if (ds_ == nullptr) return;
        put();
        for (std::size_t k = 0; k < levels_.size(); ++k) put_level(k);
        if (written_ != lines_) {
            platform::fail(platform::format("%s: %d lines written, %d expected", name_.c_str(), written_, lines_));
        }
        for (const Level& l : levels_) {
            if (l.written != l.lines) {
                platform::fail(platform::format("%s: %d overview lines written, %d expected", name_.c_str(), l.written,
                                                l.lines));
            }
        }
        CPLErrorReset();
        GDALClose(ds_);
        ds_ = nullptr;
        if (gdal_error_pending()) gdal_failed("write the file " + name_);
        if (cog_) rewrite_as_cog(name_, threads_, overviews_);
        incomplete_.done();
    }

private:
    // An overview band being written: its lines held until a row of its tiles is whole.
    struct Level {
        GDALRasterBand* band = nullptr;
        int lines = 0;
        int cols = 0;
        int block = 1;
        int held = 0;
        int written = 0;
        std::vector<float> buffer;
    };

    // The overview levels made in the file, empty, then filled from the lines as they come.
    void start_overviews() {
        pyramid_ = std::make_unique<OverviewLines>(lines_, cols_, static_cast<float>(kNoValue),
                                                   [this](std::size_t level, const float* line) { take_level(level, line); });
        const std::vector<OverviewLevel>& levels = pyramid_->levels();
        if (levels.empty()) {
            pyramid_.reset();
            return;
        }
        std::vector<int> factors;
        for (const OverviewLevel& l : levels) factors.push_back(l.factor);
        CPLErrorReset();
        if (ds_->BuildOverviews("NONE", static_cast<int>(factors.size()), factors.data(), 0, nullptr, nullptr, nullptr,
                                nullptr) != CE_None) {
            gdal_failed("make the overviews of the file " + name_);
        }
        if (band_->GetOverviewCount() != static_cast<int>(levels.size())) {
            platform::fail("Cannot make the overviews of the file " + name_ + ": GDAL made " +
                           std::to_string(band_->GetOverviewCount()) + " levels of " + std::to_string(levels.size()));
        }
        levels_.resize(levels.size());
        for (std::size_t k = 0; k < levels.size(); ++k) {
            Level& l = levels_[k];
            l.band = band_->GetOverview(static_cast<int>(k));
            l.lines = levels[k].lines;
            l.cols = levels[k].cols;
            if (l.band == nullptr || l.band->GetXSize() != l.cols || l.band->GetYSize() != l.lines) {
                platform::fail(platform::format("Cannot make the overviews of the file %s: level %d is not of %d x %d",
                                                name_.c_str(), levels[k].factor, l.cols, l.lines));
            }
            int bx = 0;
            l.band->GetBlockSize(&bx, &l.block);
            l.block = std::max(1, std::min(l.block, l.lines));
            l.buffer.resize(static_cast<std::size_t>(l.block) * static_cast<std::size_t>(l.cols));
        }
    }

    void take_level(std::size_t k, const float* line) {
        Level& l = levels_[k];
        const auto C = static_cast<std::size_t>(l.cols);
        std::copy(line, line + C, l.buffer.data() + static_cast<std::size_t>(l.held) * C);
        if (++l.held == l.block) put_level(k);
    }

    // A band's lines held, a whole row of tiles at most, written and flushed: memory stays
    // at one row of tiles.
    void write_lines(GDALRasterBand* band, int first, int n, int cols, float* data) {
        CPLErrorReset();
        if (band->RasterIO(GF_Write, 0, first, cols, n, data, cols, n, GDT_Float32, 0, 0, nullptr) != CE_None ||
            band->FlushCache(false) != CE_None) {
            gdal_failed("write the file " + name_);
        }
    }

    void put() {
        if (held_ == 0) return;
        write_lines(band_, written_, held_, cols_, buffer_.data());
        written_ += held_;
        held_ = 0;
    }

    void put_level(std::size_t k) {
        Level& l = levels_[k];
        if (l.held == 0) return;
        write_lines(l.band, l.written, l.held, l.cols, l.buffer.data());
        l.written += l.held;
        l.held = 0;
    }

    std::string name_;
    int lines_;
    int cols_;
    int threads_;
    bool cog_;
    bool overviews_;
    platform::IncompleteOutput incomplete_;
    GDALDataset* ds_ = nullptr;
    GDALRasterBand* band_ = nullptr;
    int block_ = 1;
    int held_ = 0;
    int written_ = 0;
    std::vector<float> buffer_;
    std::unique_ptr<OverviewLines> pyramid_;
    std::vector<Level> levels_;
};

}  // namespace

std::unique_ptr<LineSource<unsigned char>> network_lines(const GdalInput& in, int grey, NetworkFile& file) {
    file.name = in.path();
    int has = 0;
    const double nodata = in.band()->GetNoDataValue(&has);
    file.has_nodata_value = has != 0;
    file.nodata_value = nodata;
    return std::make_unique<NetworkLines>(in, grey, file);
}

std::unique_ptr<LineSource<double>> dem_lines(const GdalInput& in, double z_factor) {
    return std::make_unique<DemLines>(in, z_factor);
}

std::unique_ptr<LineSource<unsigned char>> nodata_lines(const GdalInput& in) {
    return std::make_unique<NodataLines>(in);
}

std::unique_ptr<ImageWriter> geotiff_writer(const std::string& name, const GdalInput& like, int threads,
                                            const GeoTiffResult& result) {
    return std::make_unique<GeoTiffWriter>(name, like, threads, result);
}
