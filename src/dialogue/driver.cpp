// The run driver; see driver.h.
#include "driver.h"

#include "dialogue.h"
#include "distance2.h"
#include "failure.h"
#include "interrupt.h"
#include "output_types.h"
#include "parallel.h"
#include "select.h"
#include "talvex_state.h"

namespace talvex::dialogue {

using treatments::State;
using treatments::Status;

int run(platform::Console& c, const platform::FileNames& names, int threads) {
    const parallel::Threads run_threads(threads);
    // An interrupt leaves every output file complete or absent.
    const platform::InterruptCleanup cleanup;
    // The dialogue writes no map images.
    const OutputFiles files{names, nullptr};
    State s;
    DialogueInputs d;
    const int status = platform::guarded_run(c, [&] {
        opening(s.p, s.in, d, s.prefix, s.info, c, names);
        parameters(s.in, s.p, s.info, c);
        treatments::ask_exaggeration(s.p, c);
        const Status ended = distances_and_treatment(s, c, files);
        // Every result is on disk before the last key wait: a closed window or Ctrl-C
        // there loses nothing.
        close_all_streams(s);
        d.f1d.close();
        d.f2d.close();
        if (ended == Status::done) c.key_wait();
    });
    if (status != 0) {
        // A failed run leaves only complete files.
        abandon_outputs(s);
        d.f1d.abandon();
        d.f2d.abandon();
    }
    c.flush();
    return status;
}

}  // namespace talvex::dialogue
