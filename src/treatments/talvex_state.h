// The program state in named parts: what one step of a run fills for the steps after it.
// Each step takes the parts it reads and writes; a face holds them all (State) for the run.
// Everything is zero, empty or false at start.
//
// Lengths are metres, densities km per km² (the pixel share in percent); result bytes hold
// tenths of those units, 255 meaning "no value".
//
// The classic names, where the dialogue's texts meet them:
//
//   nb_lig, nb_col, dpix_size, pix_size    Inputs, under their names
//   X_min, Y_min, open_ascii_OK            Inputs, under their names
//   f1, f2                                 Inputs, under their names (network, DEM)
//   tab, dtab_in                           Inputs::network, Inputs::dem (lines, not rasters)
//   mind, maxd, itype, format, dyn_scale,  DialogueInputs (dialogue.h), under their names:
//   coef, nodata, descr_OK, f1d, f2d       only the dialogue reads or writes them
//   val_red, hws, kilom, exag,             RunParameters, under their names
//   generic_type                           RunParameters, under its name (output_types.h row)
//   treat_type 0, 1                        RunParameters::treat_type: Treatment::river_length,
//                                          Treatment::dissection_density
//   window_type 0, 1                       RunParameters::window_type: Method::quadrants,
//                                          Method::moving_window
//   normalization 0 (yes), 1 (no)          RunParameters::normalise: true, false
//   nomim3 (the generic prefix)            State::prefix
//   nomim3 … nomim6 (series 1 to 4)        series[0 … 3].image.name
//   nomdescr3 … nomdescr6                  series[0 … 3].image.descriptor
//   nomhist3 … nomhist6                    series[0 … 3].histogram
//   nomim3b … nomim6b, nomdescr3b …        series[0 … 3].normalised.name, .descriptor
//   f3 … f6, f3d … f6d                     series[0 … 3].image.stream, .descriptor_stream
//   f3b … f6b, f3b_d … f6b_d               series[0 … 3].normalised.stream, .descriptor_stream
//   f3xls … f6xls                          series[0 … 3].histogram_stream
//   max1 … max4                            series[0 … 3].max
//   nomim3, nomim4 (river length)          river.image[0].name, river.image[1].name
//   nomdescr3, nomdescr4, f3, f4, f3d, f4d river.image[0 and 1].descriptor, .stream, ...
//   nomhist4, f4xls (river length)         river.histogram, river.histogram_stream
//   val (the record offset), dmax1, dmax2  river.val, river.dmax1, river.dmax2
//   nomim7, f7                             JointImage, under their names
//   nominfo, finfo                         InfoFile, under their names
#ifndef TALVEX_STATE_H
#define TALVEX_STATE_H

#include <array>
#include <memory>
#include <string>

#include "distance.h"
#include "files.h"
#include "histogram.h"
#include "image_writer.h"
#include "line_source.h"
#include "map_lines.h"
#include "raster.h"
#include "window_edges.h"

namespace talvex::treatments {

enum class Treatment {
    river_length,        // the statistical study of the river-network length
    dissection_density,
};

enum class Method {
    quadrants,
    moving_window,
};

// The choices that shape a run's results.
struct RunParameters {
    int val_red = 0;  // the grey tone of the network pixels
    Treatment treat_type = Treatment::river_length;
    Method window_type = Method::quadrants;  // dissection density only
    bool normalise = false;  // dissection density: images normalised to 0-254 too (raw, BMP)
    int hws = 0;             // the range: windows of 2·hws + 1 pixels
    double kilom = 0.0;      // the window side in kilometres
    double exag = 0.0;       // the vertical exaggeration factor (0 stands for 0.0001)
    int generic_type = 0;    // the output type, a row of output_types.h
    // Map output: which windows get a value at the edges of the image and of the DEM's data
    // (window_edges.h). The classic output types keep the dialogue's windows, inside the image.
    WindowEdges edges;
    // Which touching network pixels are linked: every pair (the classic model, the only one
    // the dialogue has), or with the diagonals that close a three-pixel corner left out.
    CornerLinks corners = CornerLinks::keep;
};

// Map output over windows clipped to the image and counted over their valid cells.
bool valid_windows(const RunParameters& p);

// The two inputs as the passes read them, and the grid they lie on.
struct Inputs {
    int nb_lig = 0;
    int nb_col = 0;
    double dpix_size = 0.0;  // the pixel size in metres
    int pix_size = 0;        // truncated, as descriptors hold it
    double X_min = 0.0;      // the lower-left corner on the map, known when open_ascii_OK
    double Y_min = 0.0;
    bool open_ascii_OK = false;
    // The network's and the DEM's files, open for the passes when the dialogue read them.
    platform::Stream f1, f2;
    // Their lines: each pass starts again at line 0. The network's bytes and the DEM's
    // elevations in metres.
    std::unique_ptr<LineSource<unsigned char>> network;
    std::unique_ptr<LineSource<double>> dem;
    // The DEM's highest less its lowest elevation in metres, when its samples were scanned
    // before the run (the dialogue's raw DEM); negative: not known.
    double relief = -1.0;
    // The DEM's cells without data (1), for the passes over valid windows; null when every
    // cell has data (and in the dialogue, whose inputs have none).
    std::unique_ptr<LineSource<unsigned char>> dem_nodata;
};

// The info file, open for the whole run; every step appends its entries.
struct InfoFile {
    std::string nominfo;
    platform::Stream finfo;
};

// One result image (raw with its descriptor, BMP, ESRI ASCII grid or GeoTIFF).
struct ImageFiles {
    std::string name;
    std::string descriptor;  // raw images only
    platform::Stream stream;
    platform::Stream descriptor_stream;
    MapTally map;  // map output: what its map holds, counted as it is written
};

// One dissection-density series.
struct SeriesFiles {
    ImageFiles image;
    ImageFiles normalised;
    std::string histogram;
    platform::Stream histogram_stream;
    int max = 0;  // in tenths, as "Maximum" shows it × 0.1
};
using FourSeries = std::array<SeriesFiles, 4>;

// The joint image (or, in map output, the joint table) of two dissection-density series.
struct JointImage {
    std::string nomim7;
    platform::Stream f7;
};

// The river-length statistics' own files: the local ratio (image 1) and the global ratio
// (image 2) with its histogram.
struct RiverFiles {
    ImageFiles image[2];
    std::string histogram;
    platform::Stream histogram_stream;
    int val = 0;  // the histogram's record offset: record = bin − val
    double dmax1 = 0.0;  // the largest local and global ratios ("SD max", "SD_max")
    double dmax2 = 0.0;
    // The maxima above and the global ratio's histogram (tenths of the ratio, the inner
    // region's pixels) when the distance step's pass made them; else the treatment does.
    bool statistics_known = false;
    Histogram ratio_histogram;
};

// How a treatment ended. Failures end the run as a platform::RunFailure; these are its two
// successful ends.
enum class Status {
    done,       // the run goes on to its last key wait
    run_ended,  // the treatment ended the run itself (the moving window, after its joint
                // image): no key wait follows
};

// A run's parts, as a face holds them.
struct State {
    RunParameters p;
    Inputs in;
    std::string prefix;  // the generic prefix: every output's name begins with it
    InfoFile info;
    DistanceSummary distances;  // what the distance step found over the whole image
    FourSeries series;
    JointImage joint;
    RiverFiles river;
};

// Makes a matrix of the program or ends the run with a message when memory is short.
template <typename T>
void allocate(Raster<T>& r, int nb_col, int nb_lig, const char* what);

// The shape of the run's result images (size, lower-left corner, cell size), each value at
// its own pixel.
ImageShape image_shape(const Inputs& in);

// Closes every stream that is still open, checking each close (end of the run).
void close_all_streams(State& s);
// The end of a run that failed: every stream closed without a check, every result it did
// not complete removed, and the info file too.
void abandon_outputs(State& s);

}  // namespace talvex::treatments

#endif
