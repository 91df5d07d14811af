// The steps of the run around ESRI ASCII grids; see grid_steps.h.
#include "grid_steps.h"

#include "grid.h"
#include "raw_raster.h"

namespace {

// The header's values into the program state.
void take_header(State& s, const GridHeader& h) {
    s.nb_col = h.ncols;
    s.nb_lig = h.nrows;
    s.X_min = h.xll;
    s.Y_min = h.yll;
    s.dpix_size = h.cellsize;
    if (h.has_nodata) s.nodata = h.nodata;
    s.pix_size = truncated_pixel_size(s.dpix_size);
    s.open_ascii_OK = true;
}

}  // namespace

void read_network_grid(State& s, platform::Console& c) {
    c.print("\n");
    const GridHeader h = read_grid_header(s.f1);
    s.network = grid_lines<unsigned char>(s.f1, h, c);
    take_header(s, h);
    c.print("\n");
}

void ascii_lecture(State& s, platform::Console& c) {
    c.print("\n");
    const GridHeader h = read_grid_header(s.f2);
    if (!(h.cellsize > 0.0)) {
        grid_malformed(s.f2, "the cell size must be above 0");
    }
    s.dem = grid_lines<double>(s.f2, h, c);
    take_header(s, h);
}
