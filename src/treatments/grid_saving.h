// The console side of the treatments' ESRI ASCII result grids: the corner question and the
// "Saving" lines (the cells are written as the passes make them).
#ifndef TALVEX_GRID_SAVING_H
#define TALVEX_GRID_SAVING_H

#include "console.h"
#include "talvex_state.h"

// The console side of writing the river-length result grids (nomim3, nomim4): their
// "Saving" lines and progress lines. The cells were written as the pass made them.
void save_ascii(State& s, platform::Console& c);

// The same for dissection-density result series val (1 to 4), then a key wait: the grid is
// complete on disk by then.
void ascii_saving(State& s, int val, platform::Console& c);

// Asks the lower-left map corner of ASCII outputs unless an input grid gave it or it was
// asked before (open_ascii_OK).
void ask_corner_coordinates(State& s, platform::Console& c);

#endif
