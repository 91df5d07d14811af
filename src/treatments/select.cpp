// The treatment dispatch; see select.h.
#include "select.h"

#include "dendis.h"
#include "river_length.h"

Status select(State& s, platform::Console& c, const OutputFiles& files) {
    Status status = Status::done;
    if (s.treat_type == 0) status = river_length(s, c, files);
    if (s.treat_type == 1) {
        if (s.window_type == 0) status = dendis_quadr(s, c, files);
        if (s.window_type == 1) status = dendis_moving_window(s, c, files);
    }
    return status;
}
