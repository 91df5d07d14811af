// Rasters through GDAL; see gdal_io.h.
#include "gdal_io.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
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

std::string gdal_message() {
    const char* m = CPLGetLastErrorMsg();
    return m != nullptr && *m != '\0' ? std::string(m) : std::string("unknown error");
}

namespace {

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

// A byte of a band marked SIGNEDBYTE as the file declares it (GDAL hands such bytes over as
// 0 to 255).
double signed_byte(double v) { return v >= 128.0 ? v - 256.0 : v; }

// Reads lines [first, first + n) of a band, converted to T.
template <typename T>
void read_lines(GDALRasterBand* band, GDALDataType type, const std::string& path, int first, int n, int cols, T* out) {
    CPLErrorReset();
    if (band->RasterIO(GF_Read, 0, first, cols, n, out, cols, n, type, 0, 0, nullptr) != CE_None) {
        gdal_failed(platform::format("read lines %d to %d of %s", first + 1, first + n, path.c_str()));
    }
}

bool close_to(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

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

void gdal_cache_for_inputs(const GdalInput& net, const GdalInput& dem, bool cog) {
    // The run reads its inputs by bands of lines, each pass from the top: the block cache
    // needs two rows of blocks of every input band it reads (a band of lines may straddle
    // two), not a share of the machine's memory, its default, which makes memory grow with
    // the image. The results are written past it. A user's GDAL_CACHEMAX still decides.
    if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) != nullptr) return;
    auto row_of_blocks = [](GDALRasterBand* band) {
        int bx = 0, by = 0;
        band->GetBlockSize(&bx, &by);
        return static_cast<int64_t>(std::max(1, by)) * band->GetXSize() *
               GDALGetDataTypeSizeBytes(band->GetRasterDataType());
    };
    int64_t rows = 0;
    for (const GdalInput* in : {&net, &dem}) {
        rows += row_of_blocks(in->band());
        if (in->has_nodata()) rows += row_of_blocks(in->mask());
    }
    int64_t cache = std::max<int64_t>(int64_t{16} << 20, 2 * rows);
    // The COG driver copies a finished result through the cache: two rows of its tiles, of
    // the file read and of the copy.
    if (cog) cache += int64_t{4} * geotiff_layout(net.lines(), net.cols()).overview_side * net.cols() * 4;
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
    if (n < 2) return 1;
    // GDAL starts its compression threads when the first tiles are written, deep in the run,
    // and waits forever for a job whose thread could not start. Started here, on tiles of a
    // file in memory, they are there before the run takes its memory, and a file written
    // with this many threads never starts another.
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (driver == nullptr) return 1;
    bool wrote = false;
    auto start = [&] {
        const std::string threads = "NUM_THREADS=" + std::to_string(n);
        const char* const opts[] = {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=DEFLATE", threads.c_str(),
                                    nullptr};
        const char* const name = "/vsimem/talvex_compression_threads.tif";
        GDALDataset* ds = driver->Create(name, 16 * n, 16, 1, GDT_Byte, const_cast<char**>(opts));
        if (ds == nullptr) return;
        std::vector<unsigned char> tiles(static_cast<std::size_t>(16 * n) * 16, 1);
        wrote = ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 16 * n, 16, tiles.data(), 16 * n, 16, GDT_Byte, 0, 0,
                                               nullptr) == CE_None;
        GDALClose(ds);
        VSIUnlink(name);
    };
    // GDAL's pool hangs for good when one of its threads fails to start (its first job waits
    // for a worker that is not there), so the count is probed first, from the thread that
    // makes GDAL's (its own stack counts), with one thread to spare for what GDAL allocates
    // as they start.
    auto probe_then_start = [&] {
        n = std::min(n, threads_that_start(n + 1) - 1);
        if (n >= 2) start();
    };
    // Compression is background work: the window passes wait for their slowest strip of
    // columns, so a core that a compression thread takes from them stalls every other. GDAL's
    // threads are made by a thread of lower priority (nice + 10), whose priority they take:
    // they get every core the passes leave, and yield the ones the passes need.
    try {
        std::thread maker([&] {
            const auto self = static_cast<id_t>(::syscall(SYS_gettid));
            errno = 0;
            const int nice = ::getpriority(PRIO_PROCESS, self);
            if (errno == 0) ::setpriority(PRIO_PROCESS, self, std::min(19, nice + 10));
            probe_then_start();
        });
        maker.join();
    } catch (const std::system_error&) {
        probe_then_start();
    }
    return wrote ? n : 1;
}

std::string gdal_version() { return GDALVersionInfo("RELEASE_NAME"); }

const std::vector<GeoTiffCodec>& geotiff_codecs() {
    // The default levels by bench/geotiff_bench.sh --levels on an 8000² basin (horizontal predictor):
    // a whole run at DEFLATE 1 takes 2.7 s against 3.0 s at 3 and 3.4 s at 6 (GDAL's
    // default) for files 4 % and 7 % larger; ZSTD 1 against 3 and 9, 0.4 s and 1 s less for
    // 3 % and 9 % larger, and ZSTD 9 holds twice the memory.
    static const std::vector<GeoTiffCodec> codecs = {
        {"deflate", "DEFLATE", "ZLEVEL", 1, 9, 1},
        {"zstd", "ZSTD", "ZSTD_LEVEL", 1, 22, 1},
        {"lzw", "LZW", nullptr, 0, 0, 0},
        {"none", "NONE", nullptr, 0, 0, 0},
    };
    return codecs;
}

const GeoTiffCodec* geotiff_codec(const std::string& name) {
    for (const GeoTiffCodec& c : geotiff_codecs()) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

void check_geotiff_compression(const GeoTiffCompression& c) {
    const GeoTiffCodec* codec = geotiff_codec(c.codec);
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    const char* list = driver != nullptr ? driver->GetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST) : nullptr;
    if (codec == nullptr || list == nullptr) platform::fail("Cannot write GeoTIFF results: GDAL has no GeoTIFF driver");
    if (std::strstr(list, (std::string("<Value>") + codec->gdal + "</Value>").c_str()) == nullptr) {
        platform::fail(std::string("--compress ") + codec->name + ": this GDAL cannot write " + codec->gdal +
                       " GeoTIFFs: choose another --compress (deflate, the default, is always there)");
    }
}

GeoTiffLayout geotiff_layout(int lines, int cols) {
    // A row of tiles of about 1M pixels (4 MB of Float32, which the writer holds twice a
    // file, and its overviews' rows as much again): tiles of 64K pixels, as many lines as
    // keep the row within it, 16 at the least (TIFF tiles are multiples of 16). Past 4096
    // columns the tiles are flatter: an 8000² run's four files took 54 MB more in tiles of
    // 256 × 256, for files 2 % smaller.
    constexpr int64_t kRowPixels = int64_t{1} << 20;
    constexpr int kTilePixels = 1 << 16;
    const auto width = static_cast<int64_t>(std::max(1, cols));
    GeoTiffLayout l;
    l.block_lines = 256;
    while (l.block_lines > 16 && l.block_lines * width > kRowPixels) l.block_lines /= 2;
    l.overview_side = std::max(64, l.block_lines);
    if (lines >= l.block_lines && l.block_lines * width <= kRowPixels) {
        l.block_cols = kTilePixels / l.block_lines;
        return l;
    }
    // Strips of whole lines, no padding below a short raster's last line, of a tile's pixels
    // (a line at least): each strip is one of GDAL's compression jobs, which hold their
    // block and its compressed copy while they wait, a few per thread.
    l.tiled = false;
    l.block_cols = cols;
    l.block_lines = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(lines, kTilePixels / width)));
    l.overview_side = 64;
    return l;
}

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
            for (std::size_t k = 0; k < cells(n); ++k) out[k] = signed_byte(out[k]);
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
    NetworkLines(const GdalInput& in, int grey, NetworkFile& file, ChannelRule rule)
        : InputLines(in), grey_(grey), other_(grey == 0 ? 1 : 0), file_(file), rule_(rule) {}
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
    NetworkFile& file_;
    ChannelRule rule_;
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
// driver: the same compression, level, predictor and tiles in both, kept here alone so that
// they are tuned in one place. The predictor is the horizontal one (2, the COG driver's
// STANDARD): on the results' Float32 (runs of equal values, nodata areas) it gives files a
// third smaller than the floating-point predictor (3) with every codec, and costs less time
// (bench/geotiff_bench.sh --levels). `threads`: NUM_THREADS; `overviews`: the COG's (the GTiff
// file's are made by the writer).
CPLStringList geotiff_options(int threads, bool cog, bool overviews, const GeoTiffCompression& compression,
                              const GeoTiffLayout& layout) {
    const GeoTiffCodec* codec = geotiff_codec(compression.codec);
    if (codec == nullptr) platform::fail("Unknown GeoTIFF compression " + compression.codec);
    const bool levels = codec->max_level > 0;
    const bool predictor = std::string(codec->gdal) != "NONE";
    CPLStringList o;
    o.SetNameValue("COMPRESS", codec->gdal);
    o.SetNameValue("BIGTIFF", "IF_SAFER");
    o.SetNameValue("NUM_THREADS", std::to_string(std::max(1, threads)).c_str());
    if (cog) {
        if (levels) o.SetNameValue("LEVEL", std::to_string(compression.level).c_str());
        if (predictor) o.SetNameValue("PREDICTOR", "STANDARD");
        o.SetNameValue("BLOCKSIZE", std::to_string(layout.overview_side).c_str());
        // The source's own overviews, never ones the driver would compute its own way.
        o.SetNameValue("OVERVIEWS", overviews ? "FORCE_USE_EXISTING" : "NONE");
    } else {
        if (levels) o.SetNameValue(codec->level_option, std::to_string(compression.level).c_str());
        if (predictor) o.SetNameValue("PREDICTOR", "2");
        if (layout.tiled) {
            o.SetNameValue("TILED", "YES");
            o.SetNameValue("BLOCKXSIZE", std::to_string(layout.block_cols).c_str());
        }
        o.SetNameValue("BLOCKYSIZE", std::to_string(layout.block_lines).c_str());
    }
    return o;
}

// GDAL's last error after a call that reports none by its result (a close).
bool gdal_error_pending() { return CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal; }

// The finished GeoTIFF `name` rewritten as a Cloud-Optimized GeoTIFF by GDAL's COG driver:
// copied under a temporary name beside it, which then replaces it (a failure removes the
// copy, and the caller the original).
void rewrite_as_cog(const std::string& name, const CPLStringList& opts) {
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

// A band of the file being written, the file's own or an overview: a row of its blocks at a
// time, each block handed to GDAL by WriteBlock, which queues it for its compression threads
// (it waits only when each of them has one) and writes the blocks compressed in their order.
// Nothing passes through GDAL's block cache, and nothing is flushed until the file is closed.
class BlockRows {
public:
    // `tiled`: the band is cut in tiles (else in strips of whole lines). `holds`: the lines
    // are gathered here (next_line(), line_done()), else given a row at a time (write_row()).
    BlockRows(GDALRasterBand* band, bool tiled, bool holds, const std::string& name)
        : band_(band), tiled_(tiled), name_(name) {
        lines_ = band->GetYSize();
        cols_ = band->GetXSize();
        band->GetBlockSize(&block_cols_, &block_lines_);
        block_lines_ = std::max(1, block_lines_);
        row_lines_ = std::min(block_lines_, lines_);
        if (holds) rows_.resize(cells(row_lines_));
        if (tiled_) tile_.resize(static_cast<std::size_t>(block_cols_) * static_cast<std::size_t>(block_lines_));
    }
    int lines() const { return lines_; }
    int cols() const { return cols_; }
    int written() const { return written_; }
    // The lines of a row of blocks that lie in the raster.
    int row_lines() const { return row_lines_; }
    std::size_t cells(int n) const { return static_cast<std::size_t>(n) * static_cast<std::size_t>(cols_); }
    // Room for the next line, which the caller fills with cols() values, then line_done().
    float* next_line() { return rows_.data() + cells(held_); }
    void line_done() {
        if (++held_ == row_lines_) put();
    }
    // The lines gathered: the next row of blocks, whole, or the last one.
    void put() {
        write_row(rows_.data(), held_);
        held_ = 0;
    }
    // The next row of blocks from `n` lines: row_lines() of them, fewer for the last.
    void write_row(const float* rows, int n) {
        if (n == 0) return;
        const int row = written_ / block_lines_;
        CPLErrorReset();
        if (!tiled_) {
            // A strip is its lines: GDAL writes as many as the raster has.
            write_block(0, row, rows);
        } else {
            // Each tile copied out of the lines; beyond the raster's edges, no value.
            const auto C = static_cast<std::size_t>(cols_);
            const auto B = static_cast<std::size_t>(block_cols_);
            for (std::size_t x0 = 0, bx = 0; x0 < C; x0 += B, ++bx) {
                const std::size_t w = std::min(B, C - x0);
                if (w < B || n < block_lines_) std::fill(tile_.begin(), tile_.end(), static_cast<float>(kNoValue));
                for (int i = 0; i < n; ++i) {
                    const float* from = rows + static_cast<std::size_t>(i) * C + x0;
                    std::copy(from, from + w, tile_.data() + static_cast<std::size_t>(i) * B);
                }
                write_block(static_cast<int>(bx), row, tile_.data());
            }
        }
        written_ += n;
    }

private:
    void write_block(int bx, int by, const float* data) {
        if (band_->WriteBlock(bx, by, const_cast<float*>(data)) != CE_None) gdal_failed("write the file " + name_);
    }
    GDALRasterBand* band_;
    bool tiled_;
    const std::string& name_;
    int lines_ = 0;
    int cols_ = 0;
    int block_cols_ = 1;
    int block_lines_ = 1;
    int row_lines_ = 1;
    int held_ = 0;
    int written_ = 0;
    std::vector<float> rows_;
    std::vector<float> tile_;
};

class GeoTiffWriter : public ImageWriter {
public:
    GeoTiffWriter(const std::string& name, const GdalInput& like, int threads_n, const GeoTiffResult& result)
        : name_(name), lines_(like.lines()), cols_(like.cols()), layout_(geotiff_layout(lines_, cols_)),
          threads_(threads_n), cog_(result.cog), overviews_(result.overviews), compression_(result.compression) {
        platform::refuse_pipe_output(platform::names_as_given(), name);
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
        if (driver == nullptr) platform::fail("Cannot create the file " + name + ": GDAL has no GeoTIFF driver");
        const CPLStringList opts = geotiff_options(threads_, false, overviews_, compression_, layout_);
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
        rows_ = std::make_unique<BlockRows>(band_, layout_.tiled, false, name_);
        if (overviews_) start_overviews();
        filling_.resize(rows_->cells(rows_->row_lines()));
        start_gdal_side();
    }
    // Without close() the run failed: GDAL would fill the unwritten tiles with nodata and the
    // file would open as whole, so it goes with incomplete_ after the dataset is closed.
    ~GeoTiffWriter() override {
        end_gdal_side();
        if (ds_ != nullptr) GDALClose(ds_);
    }
    void bytes(const unsigned char*, int) override { platform::fail("A GeoTIFF result holds reals, not bytes: " + name_); }
    void reals(const double* lines, int n) override {
        const std::size_t C = static_cast<std::size_t>(cols_);
        const auto no_value = static_cast<float>(kNoValue);
        // The lines up to the end of each row of blocks converted on the run's threads.
        for (int i = 0; i < n;) {
            const int m = std::min(n - i, rows_->row_lines() - filled_);
            float* rows = filling_.data() + rows_->cells(filled_);
            const double* v = lines + static_cast<std::size_t>(i) * C;
            parallel::for_bands(0, m, std::max(1, (1 << 16) / cols_), [&](int, int b, int e) {
                for (std::size_t j = static_cast<std::size_t>(b) * C; j < static_cast<std::size_t>(e) * C; ++j) {
                    rows[j] = std::isnan(v[j]) ? no_value : static_cast<float>(map_value(v[j]));
                }
            });
            i += m;
            filled_ += m;
            if (filled_ == rows_->row_lines()) hand_over();
        }
    }
    void close() override {
        if (ds_ == nullptr) return;
        hand_over();
        end_gdal_side();
        rethrow_gdal_side();
        for (BlockRows& l : levels_) l.put();
        if (rows_->written() != lines_) {
            platform::fail(platform::format("%s: %d lines written, %d expected", name_.c_str(), rows_->written(), lines_));
        }
        for (const BlockRows& l : levels_) {
            if (l.written() != l.lines()) {
                platform::fail(platform::format("%s: %d overview lines written, %d expected", name_.c_str(), l.written(),
                                                l.lines()));
            }
        }
        CPLErrorReset();
        GDALClose(ds_);
        ds_ = nullptr;
        if (gdal_error_pending()) gdal_failed("write the file " + name_);
        if (cog_) rewrite_as_cog(name_, geotiff_options(threads_, true, overviews_, compression_, layout_));
        incomplete_.done();
    }

private:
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
        // The overviews' tiles are square: the file's own side, or the layout's where the
        // file's blocks are not square.
        CPLSetThreadLocalConfigOption("GDAL_TIFF_OVR_BLOCKSIZE", std::to_string(layout_.overview_side).c_str());
        const CPLErr built = ds_->BuildOverviews("NONE", static_cast<int>(factors.size()), factors.data(), 0, nullptr,
                                                 nullptr, nullptr, nullptr);
        CPLSetThreadLocalConfigOption("GDAL_TIFF_OVR_BLOCKSIZE", nullptr);
        if (built != CE_None) gdal_failed("make the overviews of the file " + name_);
        if (band_->GetOverviewCount() != static_cast<int>(levels.size())) {
            platform::fail("Cannot make the overviews of the file " + name_ + ": GDAL made " +
                           std::to_string(band_->GetOverviewCount()) + " levels of " + std::to_string(levels.size()));
        }
        levels_.reserve(levels.size());
        for (std::size_t k = 0; k < levels.size(); ++k) {
            GDALRasterBand* b = band_->GetOverview(static_cast<int>(k));
            if (b == nullptr || b->GetXSize() != levels[k].cols || b->GetYSize() != levels[k].lines) {
                platform::fail(platform::format("Cannot make the overviews of the file %s: level %d is not of %d x %d",
                                                name_.c_str(), levels[k].factor, levels[k].cols, levels[k].lines));
            }
            levels_.emplace_back(b, true, true, name_);
        }
    }

    void take_level(std::size_t k, const float* line) {
        BlockRows& l = levels_[k];
        std::copy(line, line + l.cols(), l.next_line());
        l.line_done();
    }

    // The GDAL side of the file: a row of blocks of lines made into the overviews' lines and
    // into blocks for GDAL. With compression threads it runs on a thread of its own, on one
    // row while the run fills the next (so the run's thread never waits for GDAL's queue);
    // else in turn.
    void write_row(const float* rows, int n) {
        if (pyramid_) {
            for (int i = 0; i < n; ++i) pyramid_->add(rows + rows_->cells(i));
        }
        rows_->write_row(rows, n);
    }
    void start_gdal_side() {
        if (threads_ < 2) return;
        writing_.resize(filling_.size());
        try {
            gdal_side_ = std::thread([this] { gdal_side(); });
        } catch (const std::system_error&) {
            writing_ = std::vector<float>();  // no thread: in turn
        }
    }
    void gdal_side() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return busy_ || stop_; });
            if (!busy_) return;
            lock.unlock();
            try {
                if (!failure_) write_row(writing_.data(), written_lines_);
            } catch (...) {
                failure_ = std::current_exception();
            }
            lock.lock();
            busy_ = false;
            changed_.notify_all();
        }
    }
    // The lines filled go to the GDAL side, once it is done with the row before.
    void hand_over() {
        if (filled_ == 0) return;
        if (!gdal_side_.joinable()) {
            write_row(filling_.data(), filled_);
            filled_ = 0;
            return;
        }
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return !busy_; });
            rethrow_gdal_side();
            std::swap(filling_, writing_);
            written_lines_ = filled_;
            busy_ = true;
        }
        changed_.notify_all();
        filled_ = 0;
    }
    void end_gdal_side() {
        if (!gdal_side_.joinable()) return;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        gdal_side_.join();
    }
    void rethrow_gdal_side() {
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

    std::string name_;
    int lines_;
    int cols_;
    GeoTiffLayout layout_;
    int threads_;
    bool cog_;
    bool overviews_;
    GeoTiffCompression compression_;
    platform::IncompleteOutput incomplete_;
    GDALDataset* ds_ = nullptr;
    GDALRasterBand* band_ = nullptr;
    std::unique_ptr<BlockRows> rows_;
    std::unique_ptr<OverviewLines> pyramid_;
    std::vector<BlockRows> levels_;
    std::vector<float> filling_;  // the lines being filled by the run, a row of blocks at most
    int filled_ = 0;
    std::vector<float> writing_;  // the row of blocks the GDAL side works on
    int written_lines_ = 0;
    std::thread gdal_side_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;  // the GDAL side has a row
    bool stop_ = false;
    std::exception_ptr failure_;  // what ended the GDAL side
};

}  // namespace

std::unique_ptr<LineSource<unsigned char>> network_lines(const GdalInput& in, int grey, NetworkFile& file,
                                                         ChannelRule rule) {
    file.name = in.path();
    int has = 0;
    const double nodata = in.band()->GetNoDataValue(&has);
    file.has_nodata_value = has != 0;
    file.nodata_value = nodata;
    return std::make_unique<NetworkLines>(in, grey, file, rule);
}

bool holds_stream_ids(const GdalInput& in, const HeldValues& held) {
    // Bytes are a network's own type (0/255, 0/1, a tone per class): only other types are
    // taken for ids.
    return in.band()->GetRasterDataType() != GDT_Byte && (held.more_numbers() || held.numbers() > 2);
}

std::unique_ptr<LineSource<double>> dem_lines(const GdalInput& in, double z_factor) {
    return std::make_unique<DemLines>(in, z_factor);
}

std::unique_ptr<LineSource<unsigned char>> nodata_lines(const GdalInput& in) {
    return std::make_unique<NodataLines>(in);
}

double estimated_relief(const GdalInput& dem, double z_factor) {
    // A stream read in order (standard input, a streamed download) cannot go back to the
    // start once blocks further on are read.
    const std::string& path = dem.path();
    if (path.compare(0, 10, "/vsistdin/") == 0 || path.find("_streaming/") != std::string::npos) return -1.0;
    GDALRasterBand* band = dem.band();
    int bx = 0;
    int by = 0;
    band->GetBlockSize(&bx, &by);
    bx = std::max(1, std::min(bx, dem.cols()));
    by = std::max(1, std::min(by, dem.lines()));
    const int rows = (dem.lines() + by - 1) / by;
    const int cols = (dem.cols() + bx - 1) / bx;
    // An even grid of blocks: as many rows of them as columns, where the raster has them.
    const int side = static_cast<int>(std::sqrt(static_cast<double>(kReliefSampleBlocks)));
    const int take_rows = std::min(rows, std::max(side, kReliefSampleBlocks / std::min(cols, side)));
    const int take_cols = std::min(cols, std::max(1, kReliefSampleBlocks / take_rows));
    int has = 0;
    const double nodata = band->GetNoDataValue(&has);
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    // Of a block larger than 2^20 cells (a raster in one strip), its first lines.
    const int most = 1 << 20;
    const int wide = std::min(bx, most);
    const int tall = std::min(by, std::max(1, most / wide));
    std::vector<double> v(static_cast<std::size_t>(wide) * static_cast<std::size_t>(tall));
    bool read = true;
    for (int r = 0; r < take_rows && read; ++r) {
        const int y = static_cast<int>(static_cast<int64_t>(rows) * (2 * r + 1) / (2 * take_rows)) * by;
        const int n = std::min(tall, dem.lines() - y);
        for (int c = 0; c < take_cols && read; ++c) {
            const int x = static_cast<int>(static_cast<int64_t>(cols) * (2 * c + 1) / (2 * take_cols)) * bx;
            const int m = std::min(wide, dem.cols() - x);
            read = band->RasterIO(GF_Read, x, y, m, n, v.data(), m, n, GDT_Float64, 0, 0, nullptr) == CE_None;
            for (std::size_t k = 0; read && k < static_cast<std::size_t>(m) * static_cast<std::size_t>(n); ++k) {
                if (std::isnan(v[k]) || (has != 0 && v[k] == nodata)) continue;
                const double z = dem.signed_bytes() ? signed_byte(v[k]) : v[k];
                lo = std::min(lo, z);
                hi = std::max(hi, z);
            }
        }
    }
    // A block that fails to read is the pass's to report (GDAL's handler passes over
    // failures that memory does not cause).
    CPLErrorReset();
    // Twice the sampled range leaves room for the elevations the blocks missed, at the cost of
    // one bit of the scale.
    const double relief = 2 * (hi - lo) * std::fabs(dem.scale()) * std::fabs(z_factor);
    return read && std::isfinite(relief) && relief >= 0.0 ? relief : -1.0;
}

std::unique_ptr<ImageWriter> geotiff_writer(const std::string& name, const GdalInput& like, int threads,
                                            const GeoTiffResult& result) {
    return std::make_unique<GeoTiffWriter>(name, like, threads, result);
}
