// Raw rasters and descriptor files; see raw_raster.h.
#include "raw_raster.h"

#include "LIB/IMAGE.h"

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdlib>

namespace {

// One "%d" conversion at p: white space skipped, sign, digits; out-of-range numbers do
// not convert.
bool scan_int(const char*& p, int& v) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    // Scanning goes on in q, so a failed conversion leaves v untouched and p at the start of the
    // word.
    const char* q = p;
    bool negative = false;
    if (*q == '+' || *q == '-') negative = *q++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
    int64_t x = 0;
    while (std::isdigit(static_cast<unsigned char>(*q))) {
        x = x * 10 + (*q++ - '0');
        // Testing after each digit keeps x small enough for the next multiplication. The extra 1
        // lets the digits of -2147483648 through; the same number without a minus is refused
        // below.
        if (x > static_cast<int64_t>(INT32_MAX) + 1) return false;
    }
    if (negative) x = -x;
    if (x < INT32_MIN || x > INT32_MAX) return false;
    v = static_cast<int>(x);
    p = q;
    return true;
}

}  // namespace

// Stops at the first value that does not convert; count then tells how many were taken, and the
// remaining fields keep their defaults.
DescriptorText parse_descriptor(const std::string& text) {
    DescriptorText d;
    const char* p = text.c_str();
    for (int k = 0; k < 5; ++k) {
        if (!scan_int(p, d.values[k])) return d;
        d.count = k + 1;
    }
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    char* end = nullptr;
    const double x = std::strtod(p, &end);
    if (end == p) return d;
    // strtod also accepts words such as "inf" and "nan" and returns infinity on overflow. These
    // are flagged apart from a missing size, with count left at 5.
    if (!std::isfinite(x)) {
        d.non_finite = true;
        return d;
    }
    d.pixel = x;
    d.count = 6;
    return d;
}

void read_descriptor(platform::Stream& f, int& nb_lig, int& nb_col, int& width, int& mind,
                     int& maxd, double& dpix_size) {
    std::string text;
    if (!f.read_all(text)) platform::fail("Cannot read the descriptor file " + f.name());
    const DescriptorText d = parse_descriptor(text);
    if (d.count < 2) {
        platform::fail("Descriptor file " + f.name() +
                       ": its first two values must be the numbers of lines and columns");
    }
    if (d.values[0] <= 0 || d.values[1] <= 0) {
        platform::fail("Descriptor file " + f.name() + ": " + std::to_string(d.values[0]) +
                       " lines and " + std::to_string(d.values[1]) +
                       " columns; both must be above 0");
    }
    if (d.non_finite) {
        platform::fail("Descriptor file " + f.name() + ": the pixel size is not a number");
    }
    // Assigned only after all checks have passed. Each optional value depends on count: a file of
    // four numbers sets width and mind but leaves maxd and dpix_size alone.
    nb_lig = d.values[0];
    nb_col = d.values[1];
    if (d.count > 2) width = d.values[2];
    if (d.count > 3) mind = d.values[3];
    if (d.count > 4) maxd = d.values[4];
    if (d.count > 5) dpix_size = d.pixel;
}

int truncated_pixel_size(double dpix_size) {
    // The limits are those at which truncation leaves the int range: 2147483647.9 still gives
    // 2147483647, and -2147483648.5 still gives -2147483648.
    if (dpix_size >= 2147483648.0) return INT32_MAX;
    if (dpix_size <= -2147483649.0) return INT32_MIN;
    return static_cast<int>(dpix_size);
}

// Bytes are one wide with range 0 to 255, so only the dimensions and pixel size vary; a size of
// 30.5 is written as 30.500000.
void write_network_descriptor(platform::Stream& f, int nb_lig, int nb_col, double dpix_size) {
    f.printf("%d\n%d\n%d\n%d\n%d\n", nb_lig, nb_col, 1, 0, 255);
    f.printf("%lf\n", dpix_size);
}

// Writes the first three values; write_dem_descriptor_tail() must follow on the same stream to
// complete the six in the order parse_descriptor() reads them.
void write_dem_descriptor_head(platform::Stream& f, int nb_lig, int nb_col, int width) {
    f.printf("%d\n%d\n%d\n", nb_lig, nb_col, width);
}

// The pixel size loses its decimals here: 30.5 is written as 30.
void write_dem_descriptor_tail(platform::Stream& f, int min, int max, double dpix_size) {
    f.printf("%d\n%d\n%d\n", min, max, truncated_pixel_size(dpix_size));
}

void write_result_descriptor(platform::Stream& f, int nb_lig, int nb_col, int pix_size) {
    f.printf("%d\n%d\n%d\n%d\n%d\n%d\n", nb_lig, nb_col, 1, 0, 255, pix_size);
}

void check_raw_length(platform::Stream& f, int nb_lig, int nb_col, int width) {
    const int64_t need = static_cast<int64_t>(nb_lig) * nb_col * width;
    const int64_t have = f.size();
    // A file longer than needed is accepted, and a negative size is not taken as too short;
    // read_raw_bytes() still notices a row that comes up short.
    if (have >= 0 && have < need) {
        // With two numbers of 19 digits the text stays under 70 characters, so it fits.
        char msg[96];
        std::snprintf(msg, sizeof msg, " too short: %" PRId64 " bytes instead of %" PRId64, have, need);
        platform::fail("File " + f.name() + msg);
    }
}

void read_raw_bytes(platform::Stream& f, ByteRaster& tab, int nb_lig, int nb_col) {
    // Checked before allocating, so a file that is too short ends the run before memory is taken
    // for the raster.
    check_raw_length(f, nb_lig, nb_col, 1);
    // Columns come before lines in this call, the reverse of this function's own parameters.
    allocate(tab, nb_col, nb_lig, "drainage network image");
    for (int i = 0; i < nb_lig; ++i) {
        if (f.read(tab[i], static_cast<std::size_t>(nb_col)) != static_cast<std::size_t>(nb_col)) {
            platform::fail("Cannot read the file " + f.name());
        }
    }
}

void write_raw_bytes(platform::Stream& f, const ByteRaster& r, int nb_lig, int nb_col) {
    for (int i = 0; i < nb_lig; ++i) f.write(r[i], static_cast<std::size_t>(nb_col));
}

void save_bmp(const std::string& name, const ByteRaster& r, int nb_col, int nb_lig) {
    // Any result but 0 counts as failure. The file is opened under the translated host path, while
    // the message shows the name as the caller gave it.
    if (SauveBMP(platform::host_path(name).c_str(), r.rows(), nb_col, nb_lig, 0, nullptr) != 0) {
        platform::fail("Cannot write the file " + name);
    }
}
