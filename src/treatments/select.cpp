// The treatment dispatch; see select.h.
#include "select.h"

#include "dendis.h"
#include "river_length.h"

void select(State& s) {
    if (s.treat_type == 0) river_length(s);
    if (s.treat_type == 1) {
        if (s.window_type == 0) dendis_quadr(s);
        if (s.window_type == 1) dendis_moving_window(s);
    }
}
