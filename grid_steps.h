// The steps of the run around ESRI ASCII grids: the input dialogue's grid readers, which
// put a grid's header into the program state and its lines into s.network or s.dem, and the
// console side of the treatments' result grids (the corner question, the "Saving" lines).
#ifndef TALVEX_GRID_STEPS_H
#define TALVEX_GRID_STEPS_H

#include "talvex_state.h"

// Network grid, already open on s.f1: its header into nb_col, nb_lig, X_min, Y_min,
// dpix_size, nodata and pix_size, its lines into s.network; sets open_ascii_OK. f1 stays
// open for the passes of the run.
void read_network_grid(State& s);

// DEM grid, already open on s.f2: as above, its elevations (metres) into s.dem.
void ascii_lecture(State& s);

// The console side of writing the river-length result grids (nomim3, nomim4): their
// "Saving" lines and progress lines. The cells were written as the pass made them.
void save_ascii(State& s);

// The same for dissection-density result series val (1 to 4), then a key wait: the grid is
// complete on disk by then.
void ascii_saving(State& s, int val);

// Asks the lower-left map corner of ASCII outputs unless an input grid gave it or it was
// asked before (open_ascii_OK).
void ask_corner_coordinates(State& s);

#endif
