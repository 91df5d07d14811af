// The raw DEM reader on any samples, any size, with or without a descriptor being
// created from its range, and any answers to the unit question. Input layout: byte 0 flags (bit 0 the
// 32-bit type, bit 1 a descriptor to complete), byte 1 columns - 1, byte 2 lines - 1,
// byte 3 the length of the answers, then the answers, then the file's bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dem.h"
#include "dialogue.h"
#include "fuzz_support.h"
#include "raw_raster.h"
#include "talvex_state.h"

using namespace talvex::treatments;
using namespace talvex::dialogue;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const bool wide = (data[0] & 1) != 0;
    const bool complete = (data[0] & 2) != 0;
    const int cols = data[1] % 64 + 1;
    const int lines = data[2] % 64 + 1;
    std::size_t n_answers = data[3];
    if (n_answers > size - 4) n_answers = size - 4;
    const std::string answers(reinterpret_cast<const char*>(data + 4), n_answers);
    fuzz_support::write_file("f/d_m4.raw", data + 4 + n_answers, size - 4 - n_answers);

    std::string console;
    std::string errors;  // the diagnostics of the answers
    testing_support::ScriptConsole script(answers, &console, &errors);
    Inputs s;
    DialogueInputs asked;
    asked.itype = wide ? 1 : 0;
    s.nb_col = cols;
    s.nb_lig = lines;
    s.dpix_size = 12.75;
    asked.descr_OK = !complete;
    const int status = testing_support::step_status(script, [&] {
        if (!s.f2.open_read(fuzz_support::names(), "c:\\images\\f\\d_m4.raw", "rb")) std::abort();
        const DemRange range = dem_lecture(s, asked, script);
        if (complete) {
            asked.f2d.create(fuzz_support::names(), "c:\\images\\f\\d_m4.txt", "w");
            write_dem_descriptor(asked.f2d, lines, cols, wide ? 4 : 2, range.min, range.max, s.dpix_size);
            asked.f2d.close();
        }
    });
    const std::size_t need = static_cast<std::size_t>(cols) * lines * (wide ? 4 : 2);
    if (size - 4 - n_answers < need) {
        // A short file is refused, naming it.
        if (status != 1 || console.find("d_m4.raw") == std::string::npos) std::abort();
        return 0;
    }
    if (status != 0) {
        // Only the end of the answers may stop a run whose file is long enough.
        if (status != 1 || console.find("answers ended") == std::string::npos) std::abort();
        return 0;
    }
    if (!(asked.coef == 1.0 || asked.coef == 10.0 || asked.coef == 100.0 || asked.coef == 1000.0)) std::abort();
    if (!s.dem || s.dem->lines() != lines) std::abort();
    if (complete) {
        // Six values that read back as written, the pixel size with its decimals.
        const DescriptorText d = parse_descriptor(fuzz_support::read_file("f/d_m4.txt"));
        if (d.count != 6 || d.values[0] != lines || d.values[1] != cols || d.pixel != 12.75) std::abort();
    }
    return 0;
}
