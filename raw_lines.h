// Raw 8-bit rasters line by line: the network image as a line source, result images
// written as they are made and read back (for their normalised copies).
#ifndef TALVEX_RAW_LINES_H
#define TALVEX_RAW_LINES_H

#include <memory>

#include "image_writer.h"
#include "line_source.h"
#include "platform.h"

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
