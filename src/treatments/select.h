// The choice of the one treatment a run performs.
#ifndef TALVEX_SELECT_H
#define TALVEX_SELECT_H

#include "console.h"
#include "output_types.h"
#include "talvex_state.h"

// Runs exactly one treatment, by independent tests of treat_type and window_type, and gives
// how it ended (done when none ran).
Status select(State& s, platform::Console& c, const OutputFiles& files);

#endif
