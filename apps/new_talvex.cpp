// new_talvex: terrain analysis of drainage networks. A console dialogue asks for a network
// image and a DEM of the same extent, works out the river length every network pixel
// carries in 2D, 3D and exaggerated 3D, and runs one treatment: river-length statistics or
// dissection density by quadrants or by a moving window.
//
// With arguments, the same treatments run from the command line on rasters that GDAL opens:
// that is new_talvex-cli's work (cli.h), so that the dialogue's program loads no GDAL (and
// starts, as before, under tight memory limits).
#include <cstdlib>

#include "companion.h"
#include "console.h"
#include "driver.h"
#include "files.h"
#include "parallel.h"

int main(int argc, char** argv) {
    if (argc > 1) return platform::exec_companion("new_talvex-cli", argv);
    platform::DialogueConsole console;
    const platform::ImagesRoot names(platform::ImagesRoot::from_environment());
    const int threads = parallel::threads_wanted(std::getenv("TALVEX_THREADS"));
    return talvex::dialogue::run(console, names, threads);
}
