// The raw DEM reader: integer samples (16-bit signed or 32-bit two's complement,
// little-endian, row 0 first) turned into elevations in metres.
#ifndef TALVEX_DEM_H
#define TALVEX_DEM_H

#include <cstdint>

#include "talvex_state.h"

// Sample k (row-major) of a raw DEM held in `bytes`; width 2 or 4.
int dem_sample(const unsigned char* bytes, int width);

// The smallest and largest sample, in the file's unit.
struct DemRange {
    int min = 0;
    int max = 0;
};

// Reads the samples of f2 (decoded straight into dtab_in: an int is exact as a double, so
// no separate sample raster is kept), reports the range, asks the unit and divides dtab_in
// into metres. The range is what a DEM descriptor created by the run records.
DemRange dem_lecture(State& s);

#endif
