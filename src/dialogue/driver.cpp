// The run driver; see driver.h.
#include "driver.h"

#include <new>

#include "dialogue.h"
#include "distance2.h"
#include "select.h"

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
