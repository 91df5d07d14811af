// A drainage network given as a vector layer of lines (a GeoPackage, a shapefile, GeoJSON,
// FlatGeobuf...), for command-line runs: the layer chosen and checked against the DEM, and
// burned onto the DEM's grid (its size, geotransform and CRS) as a Byte GeoTIFF of 255 on
// the channel pixels and 0 elsewhere. The run then reads that GeoTIFF as its network, so a
// run from the written network gives the same lengths.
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
#include <string>
#include <vector>

#include "gdal_io.h"
#include "interrupt.h"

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

#endif
