// Raw 8-bit rasters line by line; see raw_lines.h.
#include "raw_lines.h"

#include <cstdint>

// Reads the n lines that follow the last ones read; `out` must have room for n x cols_ bytes.
void RawByteLines::read(int n, unsigned char* out) {
    const std::size_t bytes = static_cast<std::size_t>(n) * static_cast<std::size_t>(cols_);
    const int64_t at = static_cast<int64_t>(next_) * cols_;
    if (!f_.read_at(at, out, bytes)) platform::fail("Cannot read the file " + f_.name());
    next_ += n;
}

namespace {

class RawImageWriter : public ImageWriter {
public:
    RawImageWriter(platform::Stream& f, int nb_col) : f_(f), cols_(nb_col) {}
    void bytes(const unsigned char* lines, int n) override {
        f_.write(lines, static_cast<std::size_t>(n) * static_cast<std::size_t>(cols_));
    }
    void reals(const double*, int) override { platform::fail("A raw image holds bytes, not reals: " + f_.name()); }
    void close() override { f_.close(); }

private:
    // Held by reference, so the stream must outlive the writer.
    platform::Stream& f_;
    int cols_;
};

}  // namespace

std::unique_ptr<ImageWriter> raw_image_writer(platform::Stream& f, const ImageShape& shape) {
    return std::make_unique<RawImageWriter>(f, shape.nb_col);
}
