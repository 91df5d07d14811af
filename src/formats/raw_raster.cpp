// Raw rasters and descriptor files; see raw_raster.h.
#include "raw_raster.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "failure.h"
#include "text_reader.h"

namespace {

// The next run of non-blank characters at or after `at`; empty at the end of the text.
std::string_view next_word(std::string_view text, std::size_t& at) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    // If the text ends within the blanks, begin equals text.size(), so the substr below gives an
    // empty view rather than going out of range.
    const std::size_t begin = at;
    while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    return text.substr(begin, at - begin);
}

// In the order of the descriptor's words, indexed by DescriptorText::bad - 1.
const char* const kValueNames[6] = {"the number of lines", "the number of columns", "the sample width",
                                    "the minimum",          "the maximum",           "the pixel size"};

}  // namespace

// Stops at the first missing or malformed word, so count covers only the values before it: "100
// 200 x" gives count 2, bad 3 and bad_word "x".
DescriptorText parse_descriptor(const std::string& text) {
    DescriptorText d;
    std::size_t at = 0;
    for (int k = 0; k < 6; ++k) {
        const std::string_view w = next_word(text, at);
        if (w.empty()) return d;
        bool ok = false;
        if (k < 5) {
            int64_t v = 0;
            // The word is read in 64 bits and then held to the int range, so that 3000000000 is
            // refused instead of being changed by the cast.
            ok = parse_int64(w, v) && v >= INT32_MIN && v <= INT32_MAX;
            if (ok) d.values[k] = static_cast<int>(v);
        } else {
            // A refused word may still have changed d.pixel ("1e999" leaves an infinity there);
            // count then stays at 5, which marks the pixel size as not taken.
            ok = parse_real(w, d.pixel);
        }
        if (!ok) {
            d.bad = k + 1;
            // The copy outlives the text that w points into, and the cut at 40 characters keeps
            // the message short.
            d.bad_word = std::string(w.substr(0, 40));
            return d;
        }
        d.count = k + 1;
    }
    return d;
}

void read_descriptor(platform::Stream& f, int& nb_lig, int& nb_col, int& width, int& mind,
                     int& maxd, double& dpix_size) {
    std::string text;
    if (!f.read_all(text)) {
        platform::fail("Cannot read the descriptor file " + f.name() + ": " + std::strerror(errno));
    }
    const DescriptorText d = parse_descriptor(text);
    // Call it only when d.bad is not 0: the name is looked up at d.bad - 1.
    auto bad_value = [&]() {
        return "value " + std::to_string(d.bad) + " (" + kValueNames[d.bad - 1] + ") is '" + d.bad_word + "', " +
               (d.bad == 6 ? "not a number" : "not a whole number");
    };
    // Tested before the values themselves, since a missing one still holds its default 0 and would
    // be reported as a size of 0.
    if (d.count < 2) {
        platform::fail("Descriptor file " + f.name() + ": " + (d.bad != 0 ? bad_value() + "; " : std::string()) +
                       "its first two values must be the numbers of lines and columns");
    }
    if (d.values[0] <= 0 || d.values[1] <= 0) {
        platform::fail("Descriptor file " + f.name() + ": " + std::to_string(d.values[0]) +
                       " lines and " + std::to_string(d.values[1]) +
                       " columns; both must be above 0");
    }
    // The last check before the first assignment: a refused file must leave the caller's variables
    // untouched.
    if (d.bad != 0) platform::fail("Descriptor file " + f.name() + ": " + bad_value());
    nb_lig = d.values[0];
    nb_col = d.values[1];
    if (d.count > 2) width = d.values[2];
    if (d.count > 3) mind = d.values[3];
    if (d.count > 4) maxd = d.values[4];
    if (d.count > 5) dpix_size = d.pixel;
}

std::string descriptor_name(const std::string& raw_name) {
    return raw_name.substr(0, raw_name.size() - 4) + ".txt";
}

int truncated_pixel_size(double dpix_size) {
    // The bounds lie one beyond the int range because the cast drops the fraction: 2147483647.5
    // still converts, to 2147483647.
    if (dpix_size >= 2147483648.0) return INT32_MAX;
    if (dpix_size <= -2147483649.0) return INT32_MIN;
    return static_cast<int>(dpix_size);
}

void write_network_descriptor(platform::Stream& f, int nb_lig, int nb_col, double dpix_size) {
    f.printf("%d\n%d\n%d\n%d\n%d\n", nb_lig, nb_col, 1, 0, 255);
    f.printf("%lf\n", dpix_size);
}

// A pixel size of 25.0 is written as "25", one of 12.5 as "12.500000".
void write_dem_descriptor(platform::Stream& f, int nb_lig, int nb_col, int width, int min, int max,
                          double dpix_size) {
    f.printf("%d\n%d\n%d\n", nb_lig, nb_col, width);
    f.printf("%d\n%d\n", min, max);
    // A whole size beyond the int range has no "%d" form: it keeps its value as a real too.
    if (dpix_size == std::trunc(dpix_size) && std::fabs(dpix_size) <= INT32_MAX) {
        f.printf("%d\n", static_cast<int>(dpix_size));
    } else {
        f.printf("%lf\n", dpix_size);
    }
}

void write_result_descriptor(platform::Stream& f, int nb_lig, int nb_col, int pix_size) {
    f.printf("%d\n%d\n%d\n%d\n%d\n%d\n", nb_lig, nb_col, 1, 0, 255, pix_size);
}

// With 10 lines, 10 columns and width 2, 199 bytes give 199 / 2 / 10 = 9, below 10, and are
// refused; 200 give 10 and pass. A longer file passes too.
void check_raw_length(platform::Stream& f, int nb_lig, int nb_col, int width) {
    const int64_t have = f.size();
    // Leaves before the divisions, which need a width and a column count other than 0.
    if (have < 0 || nb_lig <= 0 || nb_col <= 0 || width <= 0) return;
    // Compared by division: lines x columns x width can exceed 64 signed bits.
    if (have / width / nb_col >= nb_lig) return;
    // For the message: at most (2^31 - 1)^2 x 4, which 64 unsigned bits still hold.
    const uint64_t need = static_cast<uint64_t>(nb_lig) * static_cast<uint64_t>(nb_col) * static_cast<uint64_t>(width);
    // Holds only the fixed words and two numbers of at most 20 characters; the file name, of any
    // length, is joined outside it.
    char msg[96];
    std::snprintf(msg, sizeof msg, " too short: %" PRId64 " bytes instead of %" PRIu64, have, need);
    platform::fail("File " + f.name() + msg);
}

// The place in the file comes from next_ alone, so restart() only has to set it to 0. The caller
// keeps next_ + n within lines(), which is not checked here.
void RawByteLines::read(int n, unsigned char* out) {
    const std::size_t cols = static_cast<std::size_t>(cols_);
    // Parts of at least 256 KB.
    const int min_part = static_cast<int>(std::max<std::size_t>(1, (std::size_t{256} << 10) / cols));
    // The band function is empty because each band's rows are read straight into their place in
    // out.
    read_rows(f_, next_, n, cols, min_part, out, [](int, int, int, const unsigned char*) {});
    next_ += n;
}

namespace {

class RawImageWriter : public ImageWriter {
public:
    RawImageWriter(platform::Stream& f, int nb_col) : f_(f), cols_(nb_col) {}
    void bytes(const unsigned char* lines, int n) override {
        // Widened before multiplying: 50000 lines of 50000 columns pass the int range.
        f_.write(lines, static_cast<std::size_t>(n) * static_cast<std::size_t>(cols_));
    }
    void reals(const double*, int) override { platform::fail("A raw image holds bytes, not reals: " + f_.name()); }
    void close() override { f_.close(); }

private:
    platform::Stream& f_;
    int cols_;
};

}  // namespace

// The writer keeps a reference to f, so the stream must outlive it. Only the column count of shape
// is used; the number of lines written is not checked against it.
std::unique_ptr<ImageWriter> raw_image_writer(platform::Stream& f, const ImageShape& shape) {
    return std::make_unique<RawImageWriter>(f, shape.nb_col);
}
