// The run driver; see driver.h.
#include "driver.h"

#include <new>

#include "dendis.h"
#include "dialogue.h"
#include "distance2.h"
#include "river_length.h"

void select(State& s) {
    if (s.treat_type == 0) river_length(s);
    if (s.treat_type == 1) {
        if (s.window_type == 0) dendis_quadr(s);
        if (s.window_type == 1) dendis_moving_window(s);
    }
}

int run(State& s) {
    // An interrupt leaves every output file complete or absent.
    const platform::InterruptCleanup cleanup;
    int status = 0;
    try {
        try {
            opening(s);
            parameters(s);
            distance2(s);
            select(s);
            // Every result is on disk before the last key wait: a closed window or Ctrl-C
            // there loses nothing.
            close_all_streams(s);
            platform::getch();
        } catch (const platform::ProgramEnd& end) {
            status = end.status;
        } catch (const std::bad_alloc&) {
            platform::print("\n\tNot enough memory to go on\n");
            status = 1;
        }
        // Files written by a run that ends normally must be complete on disk.
        if (status == 0) close_all_streams(s);
    } catch (const platform::ProgramEnd& end) {
        status = end.status;
    }
    // A failed run leaves only complete files.
    if (status != 0) abandon_outputs(s);
    platform::flush_console();
    return status;
}
