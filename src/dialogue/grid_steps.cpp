// The steps of the run around ESRI ASCII grids; see grid_steps.h.
#include "grid_steps.h"

#include "grid.h"
#include "raw_raster.h"

namespace talvex::dialogue {

using treatments::Inputs;

namespace {

// The header's values into the inputs.
void take_header(Inputs& in, DialogueInputs& d, const GridHeader& h) {
    in.nb_col = h.ncols;
    in.nb_lig = h.nrows;
    in.X_min = h.xll;
    in.Y_min = h.yll;
    in.dpix_size = h.cellsize;
    // Without a nodata_value line in the header, d.nodata keeps the value it had before the call.
    if (h.has_nodata) d.nodata = h.nodata;
    in.pix_size = truncated_pixel_size(in.dpix_size);
    in.open_ascii_OK = true;
}

}  // namespace

void read_network_grid(Inputs& in, DialogueInputs& d, platform::Console& c) {
    c.print("\n");
    const GridHeader h = read_grid_header(in.f1);
    in.network = grid_lines<unsigned char>(in.f1, h, c);
    take_header(in, d, h);
    c.print("\n");
}

void ascii_lecture(Inputs& in, DialogueInputs& d, platform::Console& c) {
    c.print("\n");
    const GridHeader h = read_grid_header(in.f2);
    // Written as a negation so that a cell size of NaN is refused along with zero and negative
    // ones.
    if (!(h.cellsize > 0.0)) {
        grid_malformed(in.f2, "the cell size must be above 0");
    }
    // Every cell is read and checked inside this call, which fails on the first bad one, so the
    // header reaches the inputs only for a grid that was read to its last cell.
    in.dem = grid_lines<double>(in.f2, h, c);
    take_header(in, d, h);
}

}  // namespace talvex::dialogue
