// Descriptor files: any text must be read or refused with a message, never crash, and a
// refusal must leave every variable as it was.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "platform.h"
#include "raw_raster.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::make_root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const DescriptorText d = parse_descriptor(text);
    if (d.count < 0 || d.count > 6) std::abort();

    fuzz_support::write_file("f/d.txt", data, size);
    std::string console;
    platform::use_script("", &console);
    int nb_lig = -7, nb_col = -7, width = -7, mind = -7, maxd = -7;
    double pix = -7.0;
    platform::Stream f;
    bool refused = false;
    try {
        if (!f.open_read("c:\\images\\f\\d.txt", "r")) std::abort();
        read_descriptor(f, nb_lig, nb_col, width, mind, maxd, pix);
    } catch (const platform::ProgramEnd& e) {
        if (e.status != 1) std::abort();
        refused = true;
    }
    platform::use_real_console();
    if (refused) {
        // The message names the file; nothing was taken from it.
        if (console.find("c:\\images\\f\\d.txt") == std::string::npos) std::abort();
        if (nb_lig != -7 || nb_col != -7 || width != -7 || mind != -7 || maxd != -7 || pix != -7.0) std::abort();
    } else {
        if (nb_lig <= 0 || nb_col <= 0) std::abort();
        if (nb_lig != d.values[0] || nb_col != d.values[1]) std::abort();
    }
    return 0;
}
