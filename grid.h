// ESRI ASCII grids: the network-grid and DEM-grid readers and the result writers.
//
// Header: ncols, nrows, xllcorner (or xllcenter), yllcorner (or yllcenter), cellsize and
// an optional nodata_value, key words in any case, one per line in this order; then the
// cells, row 0 (the top of the image) first. A centre is that of the lower-left cell; the
// readers keep the corner (centre − cellsize × 0.5), which every written header states. The writers put one tab after every cell and
// no line end between rows, as the classic program did.
#ifndef TALVEX_GRID_H
#define TALVEX_GRID_H

#include <memory>
#include <string>

#include "line_source.h"
#include "platform.h"
#include "talvex_state.h"

// A grid's header: ncols, nrows, the lower-left corner (converted from a centre when the
// header gives one), the cell size and the optional no-data value.
struct GridHeader {
    int ncols = 0;
    int nrows = 0;
    double xll = 0.0;
    double yll = 0.0;
    bool x_centre = false;
    bool y_centre = false;
    double cellsize = 0.0;
    bool has_nodata = false;
    double nodata = 0.0;
    std::string first_cell;  // a sixth line that is already the first cell
    std::string last_key;
};

// The header of the grid open on f, each key word checked by its position, and refused
// when the file cannot hold the cells it claims.
GridHeader read_grid_header(platform::Stream& f);

// The cells of the grid open on f as lines, from line 0 at every pass: the network's (low
// 8 bits of each integer cell; T = unsigned char) or the DEM's (reals, metres; T = double).
// Every cell is checked once here, with a progress line every 100 rows.
template <typename T>
std::unique_ptr<LineSource<T>> grid_lines(platform::Stream& f, const GridHeader& h);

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

// The header of a result grid.
void write_grid_header(platform::Stream& f, int nb_col, int nb_lig, double X_min, double Y_min,
                       double cellsize);

#endif
