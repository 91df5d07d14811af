// 8-bit BMP images line by line; see bmp_lines.h.
#include "bmp_lines.h"

#include <cstring>
#include <vector>

#include "failure.h"

bool read_bmp_layout(platform::Stream& f, BmpLayout& layout) {
    unsigned char head[kBmpHeaderSize];
    // A file too short to hold the header is answered with false, like any other file that is no
    // BMP, and leaves the decision to the caller.
    if (!f.read_at(0, head, sizeof head)) return false;
    return BmpReadLayout(head, f.size(), layout);
}

void BmpLines::read(int n, unsigned char* out) {
    // The n lines lie together in the file: one read, then each line to its place.
    const std::size_t row = static_cast<std::size_t>(l_.TBuff);
    const std::size_t cols = static_cast<std::size_t>(l_.NbCol);
    block_.resize(static_cast<std::size_t>(n) * row);
    const int last = next_ + n - 1;
    const int64_t at = l_.top_down ? l_.row_offset(next_) : l_.row_offset(last);
    if (!f_.read_at(at, &block_[0], block_.size())) platform::fail("Cannot read the file " + f_.name());
    for (int k = 0; k < n; ++k) {
        const std::size_t in_block = static_cast<std::size_t>(l_.top_down ? k : n - 1 - k) * row;
        // A stored row takes TBuff bytes, but only its NbCol pixels are copied: the lines in `out`
        // lie next to each other without the file's row padding.
        std::memcpy(out + static_cast<std::size_t>(k) * cols, block_.data() + in_block, cols);
    }
    next_ += n;
}

// Runs the layout computation on locals that are then dropped, so the answer comes from the same
// test that BmpImageWriter applies before it creates a file.
bool bmp_can_hold(int nb_col, int nb_lig) {
    BMP_Header h{};
    BmpLayout l;
    return BmpWriteLayout(nb_col, nb_lig, 0, h, l);
}

namespace {

// Takes lines from the top of the image down, in order, and counts them in next_, while the file
// is filled from its end towards the header. It keeps a reference to the stream, which must
// outlive it.
class BmpImageWriter : public ImageWriter {
public:
    BmpImageWriter(platform::Stream& f, const platform::FileNames& names, const std::string& name,
                   const ImageShape& shape)
        : f_(f) {
        BMP_Header h{};
        // The size is tested before the file is created, so an image that is too large leaves no
        // file of that name behind.
        if (!BmpWriteLayout(shape.nb_col, shape.nb_lig, 0, h, l_)) {
            platform::fail("The image " + name + " is too large for the BMP format");
        }
        f_.create(names, name, "wb");
        unsigned char head[kBmpHeaderSize + 1024];
        PackHeader(h, head);
        PackPalette(nullptr, head + kBmpHeaderSize);
        f_.write(head, sizeof head);
    }
    void bytes(const unsigned char* lines, int n) override {
        // Lines first .. first + n − 1 are stored bottom first, next to each other.
        const std::size_t row = static_cast<std::size_t>(l_.TBuff);
        const std::size_t cols = static_cast<std::size_t>(l_.NbCol);
        // assign, not resize: it zeroes the whole block, so the padding after each row's pixels is
        // written as zeros and not as bytes left from the previous call.
        block_.assign(static_cast<std::size_t>(n) * row, 0);
        for (int k = 0; k < n; ++k) {
            std::memcpy(&block_[static_cast<std::size_t>(n - 1 - k) * row], lines + static_cast<std::size_t>(k) * cols, cols);
        }
        f_.write_at(l_.row_offset(next_ + n - 1), block_.data(), block_.size());
        next_ += n;
    }
    void reals(const double*, int) override { platform::fail("A BMP image holds bytes, not reals: " + f_.name()); }
    void close() override { f_.close(); }

private:
    platform::Stream& f_;
    BmpLayout l_;
    int next_ = 0;
    std::vector<unsigned char> block_;
};

}  // namespace

std::unique_ptr<ImageWriter> bmp_image_writer(platform::Stream& f, const platform::FileNames& names,
                                              const std::string& name, const ImageShape& shape) {
    return std::make_unique<BmpImageWriter>(f, names, name, shape);
}
