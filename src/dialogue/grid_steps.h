// The input dialogue's ESRI ASCII grid readers, which put a grid's header into the inputs and
// its lines into in.network or in.dem.
#ifndef TALVEX_GRID_STEPS_H
#define TALVEX_GRID_STEPS_H

#include "console.h"
#include "dialogue.h"
#include "talvex_state.h"

namespace talvex::dialogue {

// Network grid, already open on in.f1: its header into nb_col, nb_lig, X_min, Y_min,
// dpix_size, pix_size and d.nodata, its lines into in.network; sets open_ascii_OK. f1 stays
// open for the passes of the run.
void read_network_grid(treatments::Inputs& in, DialogueInputs& d, platform::Console& c);

// DEM grid, already open on in.f2: as above, its elevations (metres) into in.dem.
void ascii_lecture(treatments::Inputs& in, DialogueInputs& d, platform::Console& c);

}  // namespace talvex::dialogue

#endif
