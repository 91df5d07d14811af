// The input dialogue's ESRI ASCII grid readers, which put a grid's header into the program
// state and its lines into s.network or s.dem.
#ifndef TALVEX_GRID_STEPS_H
#define TALVEX_GRID_STEPS_H

#include "console.h"
#include "talvex_state.h"

// Network grid, already open on s.f1: its header into nb_col, nb_lig, X_min, Y_min,
// dpix_size, nodata and pix_size, its lines into s.network; sets open_ascii_OK. f1 stays
// open for the passes of the run.
void read_network_grid(State& s, platform::Console& c);

// DEM grid, already open on s.f2: as above, its elevations (metres) into s.dem.
void ascii_lecture(State& s, platform::Console& c);

#endif
