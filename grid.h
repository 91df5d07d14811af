// ESRI ASCII grids: the network-grid and DEM-grid readers and the result writers.
//
// Header: ncols, nrows, xllcorner (or xllcenter), yllcorner (or yllcenter), cellsize and
// an optional nodata_value, key words in any case, one per line in this order; then the
// cells, row 0 (the top of the image) first. A centre is that of the lower-left cell; the
// readers keep the corner (centre − cellsize × 0.5), which every written header states. The writers put one tab after every cell and
// no line end between rows, as the classic program did.
#ifndef TALVEX_GRID_H
#define TALVEX_GRID_H

#include <string>

#include "platform.h"
#include "talvex_state.h"

// Network grid, already open on s.f1: fills nb_col, nb_lig, X_min, Y_min, dpix_size,
// nodata, pix_size and tab (low 8 bits of each integer cell), sets open_ascii_OK and
// closes f1.
void read_network_grid(State& s);

// DEM grid, already open on s.f2: as above, with the real cells in dtab_in (metres).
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

// The header of a result grid.
void write_grid_header(platform::Stream& f, int nb_col, int nb_lig, double X_min, double Y_min,
                       double cellsize);

#endif
