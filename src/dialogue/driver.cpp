// The run driver; see driver.h.
#include "driver.h"

#include "dialogue.h"
#include "distance2.h"
#include "failure.h"
#include "interrupt.h"
#include "output_types.h"
#include "parallel.h"
#include "select.h"

int run(State& s, platform::Console& c, const platform::FileNames& names, int threads) {
    const parallel::Threads run_threads(threads);
    // An interrupt leaves every output file complete or absent.
    const platform::InterruptCleanup cleanup;
    // The dialogue writes no map images.
    const OutputFiles files{names, nullptr};
    const int status = platform::guarded_run(c, [&] {
        opening(s, c, names);
        parameters(s, c);
        distance2(s, c);
        const Status ended = select(s, c, files);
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
