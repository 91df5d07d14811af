// Descriptor files: any text must be read or refused with a message, never crash, and a
// refusal must leave every variable as it was. A plain reading of the first six words
// (strtoll, strtod) says what must be refused and what must be taken.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "raw_raster.h"

namespace {

// The plain reading: the values of the first six words and the position of the first that
// is not wholly a number of its kind (0: none).
struct Plain {
    std::vector<double> values;
    int bad = 0;
};

Plain plain_reading(const std::string& text) {
    Plain p;
    std::istringstream in(text);
    std::string w;
    while (p.values.size() < 6 && in >> w) {
        // A NUL ends the C strings below; such a word is no number either.
        const bool nul = w.find('\0') != std::string::npos;
        char* end = nullptr;
        errno = 0;
        if (p.values.size() < 5) {
            const long long v = std::strtoll(w.c_str(), &end, 10);
            const bool whole = !nul && end == w.c_str() + w.size() && errno == 0 && v >= INT32_MIN && v <= INT32_MAX;
            if (!whole) {
                p.bad = static_cast<int>(p.values.size()) + 1;
                return p;
            }
            p.values.push_back(static_cast<double>(v));
        } else {
            const double v = std::strtod(w.c_str(), &end);
            if (nul || end != w.c_str() + w.size() || !std::isfinite(v)) {
                p.bad = 6;
                return p;
            }
            p.values.push_back(v);
        }
    }
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const DescriptorText d = parse_descriptor(text);
    if (d.count < 0 || d.count > 6 || d.bad < 0 || d.bad > 6) std::abort();
    const Plain p = plain_reading(text);
    if (d.bad != p.bad) std::abort();
    if (d.bad == 0 && static_cast<std::size_t>(d.count) != p.values.size()) std::abort();
    for (int k = 0; k < d.count && k < 5; ++k) {
        if (d.values[k] != p.values[static_cast<std::size_t>(k)]) std::abort();
    }
    if (d.count == 6 && d.pixel != p.values[5]) std::abort();

    fuzz_support::write_file("f/d.txt", data, size);
    std::string console;
    testing_support::ScriptConsole script("", &console);
    int nb_lig = -7, nb_col = -7, width = -7, mind = -7, maxd = -7;
    double pix = -7.0;
    platform::Stream f;
    const bool refused = testing_support::step_status(script, [&] {
        if (!f.open_read(fuzz_support::names(), "c:\\images\\f\\d.txt", "r")) std::abort();
        read_descriptor(f, nb_lig, nb_col, width, mind, maxd, pix);
    }) == 1;
    // Refused exactly when a value present is malformed, or the sizes are missing or not
    // above 0.
    const bool sizes_ok = d.count >= 2 && d.values[0] > 0 && d.values[1] > 0;
    if (refused != (d.bad != 0 || !sizes_ok)) std::abort();
    if (refused) {
        // The message names the file, and the value's position when one is malformed;
        // nothing was taken from it.
        if (console.find("c:\\images\\f\\d.txt") == std::string::npos) std::abort();
        if (d.bad != 0 && sizes_ok && console.find("value " + std::to_string(d.bad) + " (") == std::string::npos) std::abort();
        if (nb_lig != -7 || nb_col != -7 || width != -7 || mind != -7 || maxd != -7 || pix != -7.0) std::abort();
    } else {
        if (nb_lig != d.values[0] || nb_col != d.values[1]) std::abort();
        if (width != (d.count > 2 ? d.values[2] : -7) || pix != (d.count > 5 ? d.pixel : -7.0)) std::abort();
    }
    return 0;
}
