// The run driver; see driver.h.
#include "driver.h"

#include "dialogue.h"
#include "distance2.h"
#include "failure.h"
#include "interrupt.h"
#include "select.h"

int run(State& s, platform::Console& c, const platform::FileNames& names) {
    // An interrupt leaves every output file complete or absent.
    const platform::InterruptCleanup cleanup;
    const int status = platform::guarded_run(c, [&] {
        opening(s, c, names);
        parameters(s, c);
        distance2(s, c);
        const Status ended = select(s, c, names);
        // Every result is on disk before the last key wait: a closed window or Ctrl-C
        // there loses nothing.
        close_all_streams(s);
        if (ended == Status::done) c.key_wait();
    });
    // A failed run leaves only complete files.
    if (status != 0) abandon_outputs(s);
    c.flush();
    return status;
}
