// The terrain distance model: the river length, in metres, that each network pixel
// carries in plan (2D), over the relief (3D) and over the exaggerated relief.
//
// Every link between two neighbouring network pixels is split between its two ends: each
// end carries half of the link's plan length and half of its elevation difference. Pixels
// of the first and last line and column carry nothing (they still serve as neighbours).
#ifndef TALVEX_DISTANCE_H
#define TALVEX_DISTANCE_H

#include "talvex_state.h"

//   0 1 2      visiting order around the centre pixel c:
//   7 c 3      north-west, north, north-east, east,
//   6 5 4      south-east, south, south-west, west
struct Neighbour {
    int di;
    int dj;
    bool diagonal;
};
constexpr Neighbour kNeighbours[8] = {{-1, -1, true}, {-1, 0, false}, {-1, 1, true}, {0, 1, false},
                                      {1, 1, true},   {1, 0, false},  {1, -1, true}, {0, -1, false}};

// Fills d2, d3 and dexag (already allocated, nb_lig x nb_col, zero) for the network
// pixels of `net` (byte == grey).
void network_distances(const ByteRaster& net, int grey, const RealRaster& elevation, int nb_lig,
                       int nb_col, double pixel_size, double exag, RealRaster& d2, RealRaster& d3,
                       RealRaster& dexag);

// Sum of a raster, line by line from line 0, column by column.
double raster_sum(const RealRaster& r, int nb_lig, int nb_col);

void distance2(State& s);

#endif
