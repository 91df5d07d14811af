// Raw rasters and their descriptor files.
//
// A raw raster is rows of samples, row 0 (the top) first, no header. Its descriptor is a
// text file of six numbers: lines, columns, sample width in bytes, minimum, maximum,
// pixel size in metres. Three kinds are written: the network descriptor (pixel size with
// six decimals), the DEM descriptor (five integers and the pixel size) and the result
// descriptor (six integers).
#ifndef TALVEX_RAW_RASTER_H
#define TALVEX_RAW_RASTER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "failure.h"
#include "files.h"
#include "image_writer.h"
#include "line_source.h"
#include "parallel.h"

// The values of a descriptor: its first six words, separated by any white space (what
// follows them is ignored), five integers and a real. `count` values were taken, in
// order, before the text ended; `bad` is the position (1 to 6) of the first word that is
// not wholly a number of its kind ("94.5" or "x" where an integer belongs, "30,5", "nan"
// for the pixel size), 0 when there is none, and `bad_word` that word.
struct DescriptorText {
    int values[5] = {0, 0, 0, 0, 0};
    double pixel = 0.0;
    int count = 0;
    int bad = 0;
    std::string bad_word;
};
DescriptorText parse_descriptor(const std::string& text);

// Reads a descriptor into the given variables; values the file does not hold keep what
// they held. Lines or columns missing or not above 0, and any value that is present but
// malformed, end the run (status 1) with the file and the value's position named; the
// variables are then left as they were.
void read_descriptor(platform::Stream& f, int& nb_lig, int& nb_col, int& width, int& mind,
                     int& maxd, double& dpix_size);

void write_network_descriptor(platform::Stream& f, int nb_lig, int nb_col, double dpix_size);
// The DEM descriptor a run creates, written whole once its six values are known. A whole
// pixel size is written as an integer, as the classic files hold it; one that is not keeps
// its decimals ("%lf"), so that the next run reads the size that was typed.
void write_dem_descriptor(platform::Stream& f, int nb_lig, int nb_col, int width, int min, int max,
                          double dpix_size);
void write_result_descriptor(platform::Stream& f, int nb_lig, int nb_col, int pix_size);

// The descriptor beside a raw raster: its name with the final ".raw" replaced by ".txt".
std::string descriptor_name(const std::string& raw_name);

// The pixel size truncated toward zero, as the integer fields hold it (`pix_size`, the
// descriptors). A size beyond the int range, which only a slip can give, stays at the
// range's end instead of being an undefined conversion.
int truncated_pixel_size(double dpix_size);

// Ends the run when the file holds fewer than nb_lig x nb_col x width bytes (for any
// sizes up to the int range: the product is never formed in signed arithmetic).
void check_raw_length(platform::Stream& f, int nb_lig, int nb_col, int width);

// Rows [first, first + n) of an open raw file of row_bytes a row, read into `bytes` (n rows)
// by bands of at least min_rows rows, each band reading its own rows on its own thread
// (read_at may be called from several threads at once), then band(t, b, e, rows) on the same
// thread for rows [first + b, first + e), t the band's number: the copy from the page cache
// or the disk is spread over the threads, and so is what band does with the rows.
template <typename F>
void read_rows(platform::Stream& f, int first, int n, std::size_t row_bytes, int min_rows, unsigned char* bytes,
               F band) {
    parallel::for_bands(0, n, min_rows, [&](int t, int b, int e) {
        unsigned char* part = bytes + static_cast<std::size_t>(b) * row_bytes;
        if (!f.read_at(static_cast<int64_t>(first + b) * static_cast<int64_t>(row_bytes), part,
                       static_cast<std::size_t>(e - b) * row_bytes)) {
            platform::fail("Cannot read the file " + f.name());
        }
        band(t, first + b, first + e, part);
    });
}

// Lines of an open raw byte raster of nb_lig x nb_col (its length checked beforehand).
class RawByteLines : public LineSource<unsigned char> {
public:
    RawByteLines(platform::Stream& f, int nb_lig, int nb_col) : f_(f), lines_(nb_lig), cols_(nb_col) {}
    int lines() const override { return lines_; }
    int cols() const override { return cols_; }
    void restart() override { next_ = 0; }
    void read(int n, unsigned char* out) override;

private:
    platform::Stream& f_;
    int lines_;
    int cols_;
    int next_ = 0;
};

// Writes bytes into the open stream f, line after line; close() closes f.
std::unique_ptr<ImageWriter> raw_image_writer(platform::Stream& f, const ImageShape& shape);

#endif
