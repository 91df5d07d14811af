// The program state: every variable that one step of the run fills for the steps after it,
// under its classic name. Everything is zero, empty or false at start.
//
// Rasters are row-pointer matrices (LIB/NRUTIL): element (i, j) is line i, column j, line
// 0 the top of the image. Lengths are metres, densities km per km² (the pixel share in
// percent); result bytes hold tenths of those units, 255 meaning "no value".
#ifndef TALVEX_STATE_H
#define TALVEX_STATE_H

#include <memory>
#include <string>
#include <utility>

#include "distance.h"
#include "image_writer.h"
#include "line_source.h"
#include "files.h"
#include "map_lines.h"
#include "raster.h"

struct State {
    // Dimensions, choices and scalars.
    int nb_lig = 0;
    int nb_col = 0;
    int val = 0;
    int mind = 0;
    int maxd = 0;
    int pix_size = 0;
    int val_red = 0;
    int hws = 0;
    int itype = 0;
    int format = 0;
    int dyn_scale = 0;
    int generic_type = 0;
    int normalization = 0;
    int treat_type = 0;
    int window_type = 0;
    double coef = 0.0;
    double exag = 0.0;
    double kilom = 0.0;
    double dpix_size = 0.0;
    double X_min = 0.0;
    double Y_min = 0.0;
    double nodata = 0.0;

    // The inputs, read line by line: each pass over the image starts again at line 0. The
    // network's bytes and the DEM's elevations in metres.
    std::unique_ptr<LineSource<unsigned char>> network;
    std::unique_ptr<LineSource<double>> dem;
    // What the distance step found over the whole image.
    DistanceSummary distances;
    // What the treatment reported: the maxima of the dissection-density series (tenths, as
    // "Maximum" shows them ×0.1) and of the two river-length ratios ("SD max", "SD_max").
    int max1 = 0, max2 = 0, max3 = 0, max4 = 0;
    double dmax1 = 0.0, dmax2 = 0.0;
    // Map output (GeoTIFF): what each map holds, counted as it is written; the four series,
    // or the two river-length images in the first two.
    MapTally maps[4];

    // File names, in the "c:\\images\\..." form.
    std::string nomim3, nomim4, nomim5, nomim6, nomim7;
    std::string nomdescr3, nomdescr4, nomdescr5, nomdescr6;
    std::string nomhist3, nomhist4, nomhist5, nomhist6;
    std::string nomim3b, nomim4b, nomim5b, nomim6b;
    std::string nomdescr3b, nomdescr4b, nomdescr5b, nomdescr6b;
    std::string nominfo;

    // Streams.
    platform::Stream f1, f1d, f2, f2d;
    platform::Stream f3, f4, f5, f6;
    platform::Stream f3d, f4d, f5d, f6d;
    platform::Stream f3b, f4b, f5b, f6b;
    platform::Stream f3b_d, f4b_d, f5b_d, f6b_d;
    platform::Stream f3xls, f4xls, f5xls, f6xls;
    platform::Stream f7;
    platform::Stream finfo;

    // Flags.
    bool descr_OK = false;
    bool open_ascii_OK = false;
};

// How a treatment ended. Failures end the run as a platform::RunFailure; these are its two
// successful ends.
enum class Status {
    done,       // the run goes on to its last key wait
    run_ended,  // the treatment ended the run itself (the moving window, after its joint
                // image): no key wait follows
};

// Makes a matrix of the program or ends the run with a message when memory is short.
template <typename T>
void allocate(Raster<T>& r, int nb_col, int nb_lig, const char* what);

// The shape of the run's result images (size, lower-left corner, cell size), each value at
// its own pixel.
ImageShape image_shape(const State& s);

// Closes every stream that is still open, checking each close (end of the run).
void close_all_streams(State& s);
// The end of a run that failed: every stream closed without a check, every result it did
// not complete removed, and the info file too.
void abandon_outputs(State& s);

// The members of one result series (1 to 4), so that one routine can serve all four.
struct SeriesRefs {
    std::string& nomim;
    std::string& nomdescr;
    std::string& nomhist;
    std::string& nomimb;
    std::string& nomdescrb;
    platform::Stream& f;
    platform::Stream& fd;
    platform::Stream& fb;
    platform::Stream& fb_d;
    platform::Stream& fxls;
    int& max;
};
SeriesRefs series(State& s, int n);

#endif
