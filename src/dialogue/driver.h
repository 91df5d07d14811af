// The run: opening, parameters, distance2, select, one key press.
#ifndef TALVEX_DRIVER_H
#define TALVEX_DRIVER_H

#include "select.h"
#include "talvex_state.h"

// The whole run on `s`; returns the process status (0 normal endings, 1 failures). Every
// stream still open is closed and checked at the end.
int run(State& s);

#endif
