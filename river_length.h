// Treatment 0, the statistical study of the river-network length.
//
// Local ratio (dtab5): for each network pixel of the inner region, sd + 1 where sd is the
// percentage by which the 3D length of the network inside the window of side 2·hws+1
// exceeds its 2D length. Global ratio (dtab6): for each pixel of the inner region, the mean
// local ratio of the network pixels with a value in the 2·hws block whose last line and
// column are the centre's + hws − 1. Inner region: lines and columns hws .. size − hws − 1.
#ifndef TALVEX_RIVER_LENGTH_H
#define TALVEX_RIVER_LENGTH_H

#include <string>
#include <vector>

#include "histogram.h"
#include "talvex_state.h"

// A network pixel whose window holds no 2D length gets 0 (no value). These run the fast
// kernels of window_kernels.h; the literal_* ones are the plain loops they are checked against.
void local_ratio(const ByteRaster& tab, int grey, const RealRaster& d2, const RealRaster& d3,
                 int nb_lig, int nb_col, int hws, RealRaster& dtab5);
void global_ratio(const ByteRaster& tab, int grey, const RealRaster& dtab5, int nb_lig, int nb_col,
                  int hws, RealRaster& dtab6);
void literal_local_ratio(const ByteRaster& tab, int grey, const RealRaster& d2, const RealRaster& d3,
                         int nb_lig, int nb_col, int hws, RealRaster& dtab5);
void literal_global_ratio(const ByteRaster& tab, int grey, const RealRaster& dtab5, int nb_lig,
                          int nb_col, int hws, RealRaster& dtab6);
// Largest value (at least 0.0), lines in order.
double raster_max(const RealRaster& r, int nb_lig, int nb_col);
// trunc(v / dmax × 254) of the exact product of the rounded quotient; 0 when dmax is 0.
unsigned char scale_254(double v, double dmax);
// Counts of trunc(dtab6 × 10) over the inner region, every value counted.
Histogram global_histogram(const RealRaster& dtab6, int nb_lig, int nb_col, int hws);

// Every name the treatment may write under the generic prefix, whatever the output type.
std::vector<std::string> river_length_output_names(const std::string& prefix);

void river_length(State& s);

#endif
