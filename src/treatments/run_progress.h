// The progress of a run: the lines its passes read of the network, counted over every pass
// and reported through the face's callback, which shows them in its own way (the command
// line's bar on a terminal).
#ifndef TALVEX_RUN_PROGRESS_H
#define TALVEX_RUN_PROGRESS_H

#include <cstdint>
#include <memory>

#include "line_source.h"
#include "progress.h"

namespace talvex::treatments {

struct RunProgress {
    platform::Progress report;  // gets (done, total) at every read; empty: nothing is reported
    int64_t total = 0;          // the lines of every pass: nb_lig × passes_over_inputs (select.h)
    int64_t done = 0;
};

// The network's lines as the passes read them, each read counted into `progress`, which
// outlives them.
std::unique_ptr<LineSource<unsigned char>> counted_lines(std::unique_ptr<LineSource<unsigned char>> lines,
                                                         RunProgress& progress);

}  // namespace talvex::treatments

#endif
