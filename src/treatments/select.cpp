// The treatment dispatch; see select.h.
#include "select.h"

#include "dendis.h"
#include "river_length.h"

Status select(State& s, platform::Console& c, const platform::FileNames& names) {
    Status status = Status::done;
    if (s.treat_type == 0) status = river_length(s, c, names);
    if (s.treat_type == 1) {
        if (s.window_type == 0) status = dendis_quadr(s, c, names);
        if (s.window_type == 1) status = dendis_moving_window(s, c, names);
    }
    return status;
}
