// The run: opening, parameters, distance2, select, one key press.
#ifndef TALVEX_DRIVER_H
#define TALVEX_DRIVER_H

#include "console.h"
#include "files.h"

namespace talvex::dialogue {

// The whole run, its text and answers through `c`, its files under `names`, its bands on
// `threads` threads; returns the process status (0 normal endings, 1 failures). Every
// stream still open is closed and checked at the end.
int run(platform::Console& c, const platform::FileNames& names, int threads);

}  // namespace talvex::dialogue

#endif
