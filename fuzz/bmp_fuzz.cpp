// ChargeBMP on any bytes: an image or null, never a crash and never an allocation larger
// than the file justifies. An image it accepts must come back unchanged through SauveBMP.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LIB/IMAGE.h"
#include "LIB/NRUTIL.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz_support::write_file("f/i.bmp", data, size);
    const std::string in = fuzz_support::root().file("f/i.bmp");
    int cols = -1, lines = -1, type = -1;
    Color32* palette = size > 0 && (data[size - 1] & 1) ? reinterpret_cast<Color32*>(1) : nullptr;
    const bool asked = palette != nullptr;
    unsigned char** img = ChargeBMP(in.c_str(), cols, lines, type, palette);
    if (img == nullptr) {
        if (asked && palette != reinterpret_cast<Color32*>(1)) delete[] palette;
        return 0;
    }
    if (cols <= 0 || lines <= 0 || type < 0 || type > 2) std::abort();
    const int bpp = type == 2 ? 3 : 1;
    if (static_cast<int64_t>(cols) * bpp * lines > static_cast<int64_t>(size)) std::abort();
    if (asked && palette == reinterpret_cast<Color32*>(1)) std::abort();

    // Round trip: what was read is written and read back identically.
    const std::string out = fuzz_support::root().file("f/o.bmp");
    const Color32* pal = asked ? palette : nullptr;
    if (SauveBMP(out.c_str(), img, cols, lines, type == 2 ? 2 : (pal != nullptr ? 1 : 0), pal) != 0) std::abort();
    int c2 = 0, l2 = 0, t2 = 0;
    Color32* p2 = nullptr;
    unsigned char** back = ChargeBMP(out.c_str(), c2, l2, t2, p2);
    if (back == nullptr || c2 != cols || l2 != lines || (type == 2) != (t2 == 2)) std::abort();
    for (int i = 0; i < lines; ++i) {
        if (std::memcmp(img[i], back[i], static_cast<std::size_t>(cols) * bpp) != 0) std::abort();
    }
    frucmatrice(back, l2);
    frucmatrice(img, lines);
    if (asked) delete[] palette;
    return 0;
}
