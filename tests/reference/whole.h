// The program's streaming window passes run over whole rasters, for tests that give a whole
// image and look at every stored value.
#ifndef TALVEX_TESTS_REFERENCE_WHOLE_H
#define TALVEX_TESTS_REFERENCE_WHOLE_H

#include <vector>

#include "distance.h"
#include "literal.h"

// Whole rasters of the network (pixels equal to grey are network pixels) and the three
// lengths, cut into the distance bands of the pipeline, band_lines lines each.
std::vector<DistanceBand> distance_bands(const ByteRaster& tab, int grey, const RealRaster& d2, const RealRaster& d3,
                                         const RealRaster& dexag, int nb_lig, int nb_col, int band_lines);

// The lengths of `in` as the distance bands of the pipeline (in bands of `band_lines`),
// through QuadrantPass or MovingWindowPass, the result lines stored into `out`.
void quadrant_pass(const DendisInput& in, const WindowGeometry& g, const SeriesOut& out, int band_lines = 64);
void moving_window_pass(const DendisInput& in, const WindowGeometry& g, const SeriesOut& out, int band_lines = 64);

#endif
