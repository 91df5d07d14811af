// The plain loops of the treatments, as the classic program ran them over whole rasters:
// the references that the streaming kernels are checked against, bit for bit, and that the
// benchmarks time. Nothing in the program uses them.
#ifndef TALVEX_TESTS_REFERENCE_LITERAL_H
#define TALVEX_TESTS_REFERENCE_LITERAL_H

#include "dendis_kernels.h"
#include "histogram.h"
#include "raster.h"

// ---- Dissection density ----------------------------------------------------------------

struct WindowValues {
    double ratio_pix = 0.0;
    double ratio_zen = 0.0;
    double ratio_3d = 0.0;
    double ratio_3d_exa = 0.0;
};

// What the window pass reads.
struct DendisInput {
    const ByteRaster& tab;
    int val_red;
    const RealRaster& d2;
    const RealRaster& d3;
    const RealRaster& dexag;
    int nb_lig;
    int nb_col;
};

// Where the window pass writes: the four byte rasters, or the four real rasters.
struct SeriesOut {
    ByteRaster* tab[4];
    RealRaster* ftab[4];
    bool real;
};

// The window centred on (r, x), which lies wholly inside the image; sums in line order.
WindowValues dendis_window(const DendisInput& in, const WindowGeometry& g, int r, int x);

// The passes as plain loops over the window evaluation.
void literal_quadrant_pass(const DendisInput& in, const WindowGeometry& g, const SeriesOut& out);
void literal_moving_window_pass(const DendisInput& in, const WindowGeometry& g, const SeriesOut& out);


// ---- River-length statistics -----------------------------------------------------------

// River-length statistics as plain loops: a network pixel whose window holds no 2D length
// gets 0 (no value).
void literal_local_ratio(const ByteRaster& tab, int grey, const RealRaster& d2, const RealRaster& d3,
                         int nb_lig, int nb_col, int hws, RealRaster& dtab5);
void literal_global_ratio(const ByteRaster& tab, int grey, const RealRaster& dtab5, int nb_lig,
                          int nb_col, int hws, RealRaster& dtab6);
// Largest value (at least 0.0), lines in order.
double raster_max(const RealRaster& r, int nb_lig, int nb_col);
// Counts of trunc(dtab6 × 10) over the inner region, every value counted.
Histogram global_histogram(const RealRaster& dtab6, int nb_lig, int nb_col, int hws);


// ---- The distance model ----------------------------------------------------------------

// Whole-raster form of the model (nb_lig x nb_col rasters, d2/d3/dexag already allocated
// and zero).
void network_distances(const ByteRaster& net, int grey, const RealRaster& elevation, int nb_lig,
                       int nb_col, double pixel_size, double exag, RealRaster& d2, RealRaster& d3,
                       RealRaster& dexag);

// Sum of a raster, line by line from line 0, column by column.
double raster_sum(const RealRaster& r, int nb_lig, int nb_col);

#endif
