// The console side of the treatments' ESRI ASCII result grids: the corner question and the
// "Saving" lines (the cells are written as the passes make them).
#ifndef TALVEX_GRID_SAVING_H
#define TALVEX_GRID_SAVING_H

#include "console.h"
#include "talvex_state.h"

namespace talvex::treatments {

// The console side of writing the river-length result grids: their "Saving" lines and
// progress lines. The cells were written as the pass made them.
void save_ascii(const RiverFiles& river, int nb_lig, platform::Console& c);

// The same for one dissection-density result series, then a key wait: the grid is complete
// on disk by then.
void ascii_saving(const SeriesFiles& series, int nb_lig, platform::Console& c);

// Asks the lower-left map corner of ASCII outputs into in.X_min and in.Y_min unless an input
// grid gave it or it was asked before (in.open_ascii_OK).
void ask_corner_coordinates(Inputs& in, platform::Console& c);

}  // namespace talvex::treatments

#endif
