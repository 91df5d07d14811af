// Rasters through GDAL, for command-line runs: the network and the DEM opened and checked,
// read by blocks of lines as the run's line sources, and result images written as Float32
// GeoTIFF by blocks of lines. Only this module (and the command line) includes GDAL.
//
// Grids are north-up with square pixels in metres: the geotransform (x0, dx, 0, y0, 0, −dx)
// places the upper-left corner of pixel (0, 0) at (x0, y0); line 0 is the north edge.
// Failures end the run through platform::fail (status 1; the command line says why on standard error).
#ifndef TALVEX_GDAL_IO_H
#define TALVEX_GDAL_IO_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "held_values.h"
#include "image_writer.h"
#include "line_source.h"

class GDALDataset;
class GDALRasterBand;
class OGRSpatialReference;

// Readies GDAL for a run: drivers registered, ESRI ASCII grids read at double precision as
// the dialogue reads them, and GDAL's error handler: its messages are kept off the console
// (the run reports them itself), except that GDAL short of memory, or failing fatally, ends
// the process at once, on any thread, with "Not enough memory to go on (GDAL: ...)" (or
// GDAL's reason) and status 1, the unfinished outputs removed (platform::end_now): GDAL
// cannot be trusted to come back from there (it aborts, or waits forever).
void gdal_start();
// Starts GDAL's compression threads for the GeoTIFF results, at most `wanted` and the
// processors, as many as can start (under an address-space limit, as its rest allows);
// returns the NUM_THREADS to give the writers: 1 (no thread, compression in turn) when
// fewer than two can.
int start_compression_threads(int wanted);
// "3.6.2".
std::string gdal_version();

// One input raster, opened read-only.
class GdalInput {
public:
    // `role` names the input in messages ("network", "DEM"). Refused: a file GDAL cannot open,
    // a raster of more than one band, a band of complex numbers.
    GdalInput(const std::string& path, const std::string& role);
    ~GdalInput();
    GdalInput(const GdalInput&) = delete;
    GdalInput& operator=(const GdalInput&) = delete;

    const std::string& path() const { return path_; }
    const std::string& role() const { return role_; }
    int lines() const { return lines_; }
    int cols() const { return cols_; }
    const double* transform() const { return gt_; }
    bool has_transform() const { return has_gt_; }
    // The CRS as WKT, empty when the raster has none.
    const std::string& crs_wkt() const { return wkt_; }
    // Every file on disk of the dataset (the raster, its header, its .aux.xml...; for a
    // virtual path the archive or file behind it, see local_files_behind).
    const std::vector<std::string>& files() const { return files_; }
    // The band's declared scale and offset (a value means value × scale + offset): 1 and 0
    // when it declares none.
    double scale() const { return scale_; }
    double offset() const { return offset_; }
    // A Byte band marked PIXELTYPE=SIGNEDBYTE: its bytes are −128 to 127.
    bool signed_bytes() const { return signed_bytes_; }
    // False when every cell holds a value (no nodata value, no mask).
    bool has_nodata() const;

    GDALRasterBand* band() const { return band_; }
    GDALRasterBand* mask() const;

private:
    std::string path_;
    std::string role_;
    GDALDataset* ds_ = nullptr;
    GDALRasterBand* band_ = nullptr;
    int lines_ = 0;
    int cols_ = 0;
    double gt_[6] = {0, 1, 0, 0, 0, 1};
    bool has_gt_ = false;
    double scale_ = 1.0;
    double offset_ = 0.0;
    bool signed_bytes_ = false;
    std::string wkt_;
    std::vector<std::string> files_;
};

// The files on disk behind a path that GDAL opens: the path itself, or for a virtual path
// (/vsigzip/, /vsizip/, /vsitar/, /vsi7z/, /vsisubfile/...) the archive or file that holds
// it, nested ones followed down to the file on disk ("/vsizip//vsigzip/a.zip.gz/x.tif" is
// a.zip.gz). In-memory paths (/vsimem/) have none.
std::vector<std::string> local_files_behind(const std::string& path);

// The message of GDAL's last error ("unknown error" when it gave none).
std::string gdal_message();
// The CRS of a raster, x east and y north whatever its axis order (empty when it has none).
OGRSpatialReference crs_of(const GdalInput& in);
// A CRS as messages name it: "WGS 84 / UTM zone 33N, EPSG:32633".
std::string crs_name(const OGRSpatialReference& srs);

// GDAL's block cache sized for reading the inputs by bands of lines: two rows of blocks of
// each (its mask's too when it has one), of their width, whatever their length; with `cog`,
// room for the COG driver's copy of a result too (and at most a quarter of an address-space
// limit). GeoTIFF results do not pass through it.
void gdal_cache_for_inputs(const GdalInput& net, const GdalInput& dem, bool cog);

// Refuses a grid that the distance model cannot take as metres: no geotransform, a rotated
// or not north-up grid, pixels that are not square, a geographic CRS or one whose unit is
// not the metre. Each message says how to make the input fit (gdalwarp, gdal_translate).
void check_metric_grid(const GdalInput& in);

// A warning when the pixel size is below 0.01 m, which is most often a grid in degrees
// without its CRS (taken as metres, it gives densities of millions); with the gdalwarp
// command that fixes it when the corners read as longitudes and latitudes.
void warn_small_pixels(const GdalInput& in, platform::Console& c);

// Refuses a network and a DEM (or another input of its grid: a zone raster) that differ in
// size, geotransform or CRS, naming both files; the advice warps the second by its role.
void check_same_grid(const GdalInput& net, const GdalInput& dem);

// Which cells of a network band are channel pixels (never a nodata cell).
enum class ChannelRule {
    grey,     // a cell whose value equals the grey tone exactly, whatever the band's type
    nonzero,  // a cell that holds a number other than 0: the stream ids of any band type
};

// The network's bytes for the distance model: a channel pixel, by `rule` (a value signed for
// SIGNEDBYTE), reads as `grey` (0 to 255); every other cell reads as a byte that is not
// `grey`. `file` gets the network's name and nodata value, and the values of its cells as
// the first pass over the lines reads them (for the warnings); it must outlive the lines.
std::unique_ptr<LineSource<unsigned char>> network_lines(const GdalInput& in, int grey, NetworkFile& file,
                                                         ChannelRule rule = ChannelRule::grey);

// True when the network band is not of bytes and its cells with data hold more than two
// distinct numbers, as `held` counted them over a whole pass: most likely a raster of
// stream ids, which ChannelRule::nonzero reads.
bool holds_stream_ids(const GdalInput& in, const HeldValues& held);

// The DEM's elevations in metres: each value as the band declares it (signed bytes; × its
// scale + its offset), then × z_factor. The dialogue's units divide (decimetres: sample /
// 10), so a scale or z-factor of 0.1, 0.01 or 0.001 divides by 10, 100 or 1000, which gives
// the same metres to the last bit.
std::unique_ptr<LineSource<double>> dem_lines(const GdalInput& in, double z_factor);

// 1 where the raster has no value (its nodata cells), 0 elsewhere.
std::unique_ptr<LineSource<unsigned char>> nodata_lines(const GdalInput& in);

// An estimate of the DEM's highest less its lowest elevation in metres (dem_lines' units),
// from a few of its blocks spread over the raster (at most kReliefSampleBlocks, of each at
// most 2^20 cells; every block of a small raster), twice their range: what bounds the fixed-point scale of a one-reading run
// in advance (length_bound). Not the exact range: an elevation beyond it only costs the
// windows of its lengths a plain sum. −1 when the blocks give no finite range (every sampled
// cell without data, a read that fails, a DEM streamed in order such as /vsistdin/: the run
// then takes the distance pass first). A failed read is not reported here: the run's own
// reads report it.
constexpr int kReliefSampleBlocks = 64;
double estimated_relief(const GdalInput& dem, double z_factor);

// The value that marks a pixel without a value in the GeoTIFF outputs.
constexpr double kNoValue = -9999.0;

// A codec of --compress: its name on the command line, GDAL's, the name of its level's
// creation option, its levels (0 to 0: none) and the level taken when none is given (the
// fastest: bench/geotiff_bench.sh --levels measures size against time).
struct GeoTiffCodec {
    const char* name;
    const char* gdal;
    const char* level_option;
    int min_level;
    int max_level;
    int default_level;
};
// The codecs, DEFLATE (the default, which every TIFF reader knows) first.
const std::vector<GeoTiffCodec>& geotiff_codecs();
// The codec of that name, null for none.
const GeoTiffCodec* geotiff_codec(const std::string& name);

// How a GeoTIFF result is compressed: a codec of geotiff_codecs() and its level (0 for a
// codec without levels).
struct GeoTiffCompression {
    std::string codec = "deflate";
    int level = 1;
};
// Refuses (status 1) a compression that this GDAL cannot write: a codec its GeoTIFF driver
// lacks.
void check_geotiff_compression(const GeoTiffCompression& c);

// How a GeoTIFF result's pixels are cut into blocks, by the raster's shape. Tiles of 64K
// pixels whose height (256, 128, 64, 32 or 16 lines) keeps a row of tiles to about 2M pixels
// (256 x 256 up to 8192 columns, 512 x 128 up to 16384, ... 4096 x 16 up to 131072), so that
// the lines held until a row of tiles is whole follow the width; the overviews' tiles are
// the file's own when square, else 64 x 64 (GDAL's smallest). A raster of fewer lines than
// its tiles' height, or wider than 131072 columns, is cut in strips of lines instead (64K
// pixels, at least one line), which hold no padding.
struct GeoTiffLayout {
    bool tiled = true;
    int block_cols = 256;
    int block_lines = 256;
    int overview_side = 256;  // the overviews' square tiles
};
GeoTiffLayout geotiff_layout(int lines, int cols);

// What a GeoTIFF result says of itself, and how its file is laid out.
struct GeoTiffResult {
    std::string description;  // the band's description: what it holds ("2D river length per area")
    std::string unit;         // the band's unit type ("km/km2")
    std::vector<std::pair<std::string, std::string>> metadata;  // the dataset's items ("TALVEX_RANGE", "5")
    // Internal overviews, each pixel the mean of the values of its block (overview_lines.h),
    // made as the lines are written: nothing is read back.
    bool overviews = true;
    // A Cloud-Optimized GeoTIFF: GDAL's COG driver copies the finished file, overviews and
    // metadata included, under a temporary name that is then renamed into its place.
    bool cog = false;
    GeoTiffCompression compression;
};

// A Float32 GeoTIFF (compressed as `result` says, with the horizontal predictor; laid
// out as geotiff_layout says; BigTIFF when needed) at the host path `name`, on the grid of
// `like` (size, geotransform, CRS), saying of itself what `result` says. reals() takes its
// lines in order, each value stored as map_value gives it, NaN meaning no value (written as
// kNoValue, which the file declares); bytes() is refused. Each row of blocks, once whole,
// goes straight to GDAL's compression threads, which work on it while the run goes on: the
// writer holds one row of blocks of the file and of each overview, GDAL a few blocks per
// thread. Until close() the file counts as incomplete: an interrupt removes it, and so
// does the writer's end before close() (a failed run). `threads`: its NUM_THREADS, as
// start_compression_threads gave it.
std::unique_ptr<ImageWriter> geotiff_writer(const std::string& name, const GdalInput& like, int threads,
                                            const GeoTiffResult& result = GeoTiffResult());

#endif
