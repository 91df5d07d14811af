// The command line's progress bar on standard error.
#ifndef TALVEX_PROGRESS_H
#define TALVEX_PROGRESS_H

#include <cstdint>

namespace platform {

// A progress bar on standard error, drawn only when standard error is a terminal: `done` of
// `total` units of work. A line on standard error (warn) first ends the bar's line.
void progress(int64_t done, int64_t total);
// Ends the bar's line, when one is shown.
void progress_end();

}  // namespace platform

#endif
