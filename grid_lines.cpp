// ESRI ASCII grids line by line; see grid_lines.h.
#include "grid_lines.h"

#include <string>
#include <vector>

#include "grid.h"
#include "parallel.h"
#include "text_reader.h"

namespace {

// Writes a result image as an ESRI ASCII grid while its lines are being made. The header goes out
// on construction, so the stream must be open by then; bytes() and reals() differ only in how a
// cell is formatted and share put(). Lines are formatted in parallel into text_ and then written
// in sequence, and close() ends the file.
class GridImageWriter : public ImageWriter {
public:
    GridImageWriter(platform::Stream& f, const ImageShape& shape) : f_(f), cols_(shape.nb_col) {
        write_grid_header(f_, shape.nb_col, shape.nb_lig, shape.X_min, shape.Y_min, shape.cellsize);
    }
    void bytes(const unsigned char* lines, int n) override {
        put(n, [&](std::string& out, std::size_t k) { append_int(out, lines[k]); });
    }
    void reals(const double* lines, int n) override {
        put(n, [&](std::string& out, std::size_t k) { append_fixed6(out, lines[k]); });
    }
    void close() override { f_.close(); }

private:
    // Lines are turned into text by bands of threads, then written in order.
    template <typename Cell>
    void put(int n, Cell cell) {
        text_.resize(static_cast<std::size_t>(n));
        parallel::for_bands(0, n, 4, [&](int, int b, int e) {
            for (int i = b; i < e; ++i) {
                std::string& out = text_[static_cast<std::size_t>(i)];
                out.clear();
                const std::size_t base = static_cast<std::size_t>(i) * static_cast<std::size_t>(cols_);
                for (int j = 0; j < cols_; ++j) {
                    cell(out, base + static_cast<std::size_t>(j));
                    out.push_back('\t');
                }
            }
        });
        // Writing is left out of the bands because the stream takes the lines in image order,
        // whichever thread formatted them.
        for (int i = 0; i < n; ++i) f_.write(text_[static_cast<std::size_t>(i)].data(), text_[static_cast<std::size_t>(i)].size());
    }

    platform::Stream& f_;
    int cols_;
    std::vector<std::string> text_;
};

}  // namespace

std::unique_ptr<ImageWriter> grid_image_writer(platform::Stream& f, const ImageShape& shape) {
    return std::make_unique<GridImageWriter>(f, shape);
}
