// The inputs of every command-line run (density, river-length, zones): its network and DEM
// opened and checked as one grid (RunInputs), the grid they give the run and the lines its
// passes read. The one place where a command opens its network: another kind of network
// comes in here and reaches every command.
//
// A drainage network may be given as a vector layer of lines (a GeoPackage, a shapefile,
// GeoJSON, FlatGeobuf...): the layer chosen and checked against the DEM, and burned onto the
// DEM's grid (its size, geotransform and CRS) as a Byte GeoTIFF of 255 on the channel pixels
// and 0 elsewhere. The run then reads that GeoTIFF as its network, so a run from the written
// network gives the same lengths.
//
// Each line is first thinned in the grid's pixel space: a vertex is kept when it lies a
// pixel or more (in x or in y) from the last one kept, the first and last always. Then the
// lines are burned as gdal_rasterize burns them (GDAL's rasterizer, without ALL_TOUCHED),
// segment by segment, the parts outside the DEM's extent left out: from vertices a pixel
// apart or more, a line's path of channel pixels is one pixel wide and 8-connected (burned
// as they are, vertices closer than a pixel, as a national hydrography has them over a
// coarse DEM, would make a staircase by sides through every pixel crossed, with 2 x 2
// blocks). Lines in another CRS are reprojected onto the DEM's as gdal_rasterize
// reprojects them, before they are thinned (a line that cannot be reprojected is left out,
// and counted). The layer is read one feature at a time, once for every band of lines of
// the burn: memory follows the DEM's width, never the layer's size or the DEM's lines.
//
// Failures end the run through platform::fail (message on standard error, status 1); a
// GeoTIFF left unfinished is removed.
#ifndef TALVEX_NETWORK_INPUTS_H
#define TALVEX_NETWORK_INPUTS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "console.h"
#include "distance.h"
#include "gdal_io.h"
#include "held_values.h"
#include "interrupt.h"
#include "line_source.h"
#include "run_progress.h"
#include "talvex_state.h"

class GDALDataset;
class OGRCoordinateTransformation;
class OGRLayer;

// True when GDAL opens `path` as a vector dataset and not as a raster: --network then names
// a layer of lines. A raster (a GeoPackage of both included) stays a raster network, and a
// path that GDAL opens neither way is left to the raster's refusal.
bool is_vector_network(const std::string& path);

// The network as a burn made it.
struct BurnedNetwork {
    std::string path;        // the Byte GeoTIFF: 255 on the channel pixels, 0 elsewhere
    int64_t lines = 0;       // features of the layer that hold a line
    int64_t outside = 0;     // of them, lines wholly outside the DEM's extent (nothing burned)
    int64_t unprojected = 0; // lines that could not be reprojected onto the DEM's CRS, left out
    // While the network is a temporary file, it is removed when this ends (and on an
    // interrupt or a failed run); a network the user asked for is done (kept) once burned.
    platform::IncompleteOutput file;
};

// One layer of lines of a vector dataset, to be burned onto a DEM's grid.
class LineLayer {
public:
    // Opens the vector dataset `path` and chooses its layer: `name`, or when `name` is empty
    // its only layer of lines. A layer whose geometry type is not declared (GeoJSON that mixes
    // LineString and MultiLineString) counts as one of lines; its features are checked when
    // it is burned. Refused, each with what to do: a dataset GDAL cannot open; a `name` it
    // does not hold (its layers are listed); a layer of points or polygons, or without
    // geometry; no layer of lines, or several of them without `name` (listed); an empty layer
    // (when its driver counts its features without reading them; else when it is burned); a
    // layer without a CRS over a DEM with one, or the reverse; a CRS that cannot be
    // reprojected onto the DEM's. `dem` must outlive the layer.
    LineLayer(const std::string& path, const std::string& name, const GdalInput& dem);
    ~LineLayer();
    LineLayer(const LineLayer&) = delete;
    LineLayer& operator=(const LineLayer&) = delete;

    const std::string& path() const { return path_; }
    const std::string& name() const { return name_; }
    // Every file of the dataset (a shapefile's .shp, .shx, .dbf, .prj...), which no output
    // may overwrite.
    const std::vector<std::string>& files() const { return files_; }
    // The lines are in another CRS than the DEM's, and are reprojected onto it.
    bool reprojected() const { return ct_ != nullptr; }

    // Burns the layer onto the DEM's grid as the GeoTIFF `out` (tiled, DEFLATE), in bands of
    // `band_lines` lines (0 lets the burn choose: about 64 MB), the layer read once a band.
    // `keep`: the file is the user's (--write-network), kept once complete; otherwise a
    // temporary file that the result's `file` removes. Refused: a feature whose geometry is
    // not a line (point, polygon, collection; curves are made lines), a layer without any
    // line; a file that cannot be written.
    BurnedNetwork burn(const std::string& out, bool keep, int band_lines = 0) const;

private:
    std::string path_;
    std::string name_;
    const GdalInput& dem_;
    GDALDataset* ds_ = nullptr;
    OGRLayer* layer_ = nullptr;
    OGRCoordinateTransformation* ct_ = nullptr;
    std::vector<std::string> files_;
};

// The name of the temporary network of a run whose outputs start with `prefix`: beside the
// outputs, where the run may write, under the run's lock on its prefix.
std::string temporary_network_name(const std::string& prefix);

// What a command-line output that would overwrite an input asks for.
constexpr const char* kAnotherOutput = "another --output";

// The network as a run's options name it.
struct NetworkRequest {
    std::string path;      // --network: a raster, or a vector dataset of lines
    std::string layer;     // --network-layer: the layer of lines ("": the only one)
    std::string write_to;  // --write-network: where the burned lines go ("": a temporary file)
    std::string prefix;    // --output: the temporary burn's name starts with it
    int grey = 255;
    ChannelRule rule = ChannelRule::grey;
};

namespace talvex::cli {

// The network of the options, and the corner rule by which its pixels are linked.
NetworkRequest network_request(const Options& o);
CornerLinks corner_rule(const Options& o);

}  // namespace talvex::cli

// The network and the DEM of a command-line run, opened and checked as one grid: what every
// command that reads a network does first. A raster network must lie on the DEM's grid; a
// vector network (a path that GDAL opens as a vector dataset and not as a raster, or any
// path with a layer named) is a layer of lines, chosen and checked against the DEM, and
// burned onto its grid when its lines are first asked for. Until then nothing is written.
//
// Refused, besides what GdalInput, check_metric_grid, check_same_grid and LineLayer refuse:
// --write-network with a raster network, --network-layer with a raster that holds no layer,
// a grey tone other than 255 with a vector network (its lines are burned as 255).
//
// A command's run: construct it; take_grid(); refuse outputs over files() (network_outputs()
// among the outputs, refuse_network_among the run's names); open_lines() (the burn, the first
// write); cells_with_dem_data() (the nodata check's pass); the passes, on grid();
// warn_stream_ids() after the first; close_network() before the summary.
class RunInputs {
public:
    // Opens and checks the inputs; warns on `c` of pixels too small to be metres.
    RunInputs(const NetworkRequest& r, const std::string& dem_path, platform::Console& c);
    RunInputs(const RunInputs&) = delete;
    RunInputs& operator=(const RunInputs&) = delete;

    const GdalInput& dem() const { return *dem_; }
    // The grid that the results lie on: the raster network's, or the DEM's under lines.
    const GdalInput& grid() const { return layer_ != nullptr ? *dem_ : *net_; }
    // The grid in the run's inputs: its size, pixel size and lower-left corner.
    void take_grid(talvex::treatments::Inputs& in) const;
    bool vector() const { return layer_ != nullptr; }
    const LineLayer* layer() const { return layer_.get(); }
    // The network as messages name it: the path it was given as.
    const std::string& network_name() const { return request_.path; }
    // Every file of the inputs, which no output may overwrite.
    std::vector<std::string> files() const;
    // What the run writes for its network besides its results: the burn of a vector
    // network (the --write-network file, or the temporary one).
    std::vector<std::string> network_outputs() const;
    // Ends the run when the --write-network file would be one of `outputs` (the run's
    // results and own files), which would then overwrite the network while it is read.
    void refuse_network_among(const std::vector<std::string>& outputs) const;

    // The lines of the passes into `in`: the network's bytes for the distance model, read by
    // the request's rule, each line read counted into `progress` and the values counted into
    // network_file() on the first pass; the DEM's elevations in metres (times `z_factor`), and
    // its cells without data when it has a nodata value (for the windows over valid cells). A
    // vector network is burned first (from here on the run writes), with a warning on `c` for
    // lines that could not be reprojected. Called once.
    void open_lines(talvex::treatments::Inputs& in, double z_factor, talvex::treatments::RunProgress& progress,
                    platform::Console& c);
    // The cells with DEM data, after a pass over `network` (the lines of open_lines) that
    // refuses channel pixels on cells without any (none when the DEM has no nodata: every
    // cell then).
    int64_t cells_with_dem_data(LineSource<unsigned char>& network) const;
    // The raster the run reads as its network (for a vector network, once burned).
    const GdalInput& network() const { return *net_; }
    // What the network's file holds, for the warnings.
    const NetworkFile& network_file() const { return file_; }
    // The burn of a vector network (empty before open_lines, and for a raster).
    const BurnedNetwork& burned() const { return burned_; }
    // After a whole pass over the network's lines: a warning on `c` when a raster network
    // read by its grey tone is a band of another type than bytes holding more than two
    // values, most likely stream ids, which --channels nonzero reads.
    void warn_stream_ids(platform::Console& c) const;
    // The run is over: a burned network's reading closes and a temporary burn is removed;
    // the lines from open_lines are not to be read any more.
    void close_network();

private:
    NetworkRequest request_;
    std::unique_ptr<GdalInput> dem_;
    std::unique_ptr<LineLayer> layer_;
    BurnedNetwork burned_;             // before net_: the burn outlives its reading
    std::unique_ptr<GdalInput> net_;
    NetworkFile file_;
};

#endif
