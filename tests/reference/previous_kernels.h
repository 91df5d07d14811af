// The previous window kernels, over whole rasters, kept for the benchmarks to time the
// streaming passes against. Their results are bit for bit those of the plain loops.
//
// The window sums run over a sparse network: pixels off the network hold +0.0, and adding
// +0.0 to a sum of non-negative doubles changes nothing, so summing only the non-zero
// pixels of a window, lines in order and columns in order, gives the plain loop's double.
//
// For the moving windows that alone still costs the channel pixels of every window. There
// the kernels keep exact integer sums instead: every value becomes a 128-bit fixed-point
// integer (x · 2^K), column sums over the window's lines are updated by adding the entering
// line and subtracting the leaving one, and the window sum slides along the line. The
// integer sum is within n/2 units of the exact real sum, and the plain loop's rounded sum
// lies within γ(n−1) of that (γ(k) = k·u / (1 − k·u), u = 2^-53), so each window gets an
// interval that holds the plain loop's double. Where the whole interval gives the same
// stored byte (or, in ASCII output, the same six-decimal text and the same tenths) the
// result is certain; the rare other windows are summed sparsely, exactly as above.
//
// Work is split over threads by bands of lines; results do not depend on the thread count
// (TALVEX_THREADS overrides the count, for benchmarks).
#ifndef TALVEX_TESTS_REFERENCE_PREVIOUS_KERNELS_H
#define TALVEX_TESTS_REFERENCE_PREVIOUS_KERNELS_H

#include <cstdint>
#include <functional>
#include <vector>

#include "literal.h"
#include "histogram.h"

namespace kernels {

// Dissection density passes (same stores as the plain passes of dendis.cpp).
void moving_window_pass(const DendisInput& in, const WindowGeometry& g, const SeriesOut& out);
void quadrant_pass(const DendisInput& in, const WindowGeometry& g, const SeriesOut& out);

// River-length statistics (same results as the plain loops of river_length.cpp).
void local_ratio(const ByteRaster& tab, int grey, const RealRaster& d2, const RealRaster& d3, int nb_lig,
                 int nb_col, int hws, RealRaster& dtab5);
void global_ratio(const ByteRaster& tab, int grey, const RealRaster& dtab5, int nb_lig, int nb_col, int hws,
                  RealRaster& dtab6);

// What the river-length products need of the global ratio, without the raster itself: its
// maximum (exact), the image-2 bytes of the inner region (written into tab2) and the
// histogram of its tenths over the inner region.
struct GlobalRatioProducts {
    double dmax = 0.0;
    Histogram histogram;
};
GlobalRatioProducts global_ratio_products(const ByteRaster& tab, int grey, const RealRaster& dtab5, int nb_lig,
                                          int nb_col, int hws, ByteRaster& tab2);

}  // namespace kernels

#endif
