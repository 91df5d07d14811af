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

// River-length results: tab1 to f3 (named nomim3), tab2 to f4 (nomim4); closes both.
void save_ascii(State& s);

// Dissection-density result series val (1 to 4): ftab<val> into its open stream, which is
// closed, then a key wait.
void ascii_saving(State& s, int val);

// Asks the lower-left map corner of ASCII outputs unless an input grid gave it or it was
// asked before (open_ascii_OK).
void ask_corner_coordinates(State& s);

// The writers' pieces, for any stream.
void write_grid_header(platform::Stream& f, int nb_col, int nb_lig, double X_min, double Y_min,
                       double cellsize);
void write_grid_cells(platform::Stream& f, const ByteRaster& r, int nb_lig, int nb_col);
void write_grid_cells(platform::Stream& f, const RealRaster& r, int nb_lig, int nb_col);

#endif
