// The choice of the one treatment a run performs.
#ifndef TALVEX_SELECT_H
#define TALVEX_SELECT_H

#include "talvex_state.h"

// Runs exactly one treatment, by independent tests of treat_type and window_type.
void select(State& s);

#endif
