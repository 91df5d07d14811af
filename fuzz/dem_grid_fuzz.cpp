// The DEM-grid reader (ascii_lecture) on any text: read (and every cell stored) or refused with a
// message naming the file, never a crash, never an allocation the file cannot justify.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "grid.h"
#include "grid_steps.h"
#include "talvex_state.h"

using namespace talvex::treatments;
using namespace talvex::dialogue;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string console;
    Inputs s;
    DialogueInputs d;
    const int status = fuzz_support::run_grid_reader(data, size, s, d, s.f2, console, ascii_lecture);
    if (status == 0) {
        if (!(s.dpix_size > 0.0)) std::abort();
        if (s.nb_lig <= 0 || s.nb_col <= 0 || !s.dem || s.dem->lines() != s.nb_lig) std::abort();
        fuzz_support::check_grid_read(data, size, s, *s.dem);
    }
    return 0;
}
