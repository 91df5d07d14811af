// 8-bit BMP images line by line through the program's streams: the network image as a line
// source (rows stored bottom row first are read by their offsets), result images written as
// they are made (each line at its place in the file) and read back for their normalised
// copies. The layout is LIB/IMAGE's, the one SauveBMP and ChargeBMP use.
#ifndef TALVEX_BMP_LINES_H
#define TALVEX_BMP_LINES_H

#include <memory>
#include <string>

#include "LIB/IMAGE.h"
#include "files.h"
#include "image_writer.h"
#include "line_source.h"

// The layout of the BMP open on f; false when it is not a BMP this program reads.
// Only uncompressed 8-bit images with a 256-entry palette give lines (24-bit ones are
// refused by the caller).
bool read_bmp_layout(platform::Stream& f, BmpLayout& layout);

class BmpLines : public LineSource<unsigned char> {
public:
    BmpLines(platform::Stream& f, const BmpLayout& layout) : f_(f), l_(layout) {}
    int lines() const override { return l_.NbLig; }
    int cols() const override { return l_.NbCol; }
    void restart() override { next_ = 0; }
    void read(int n, unsigned char* out) override;

private:
    platform::Stream& f_;
    BmpLayout l_;
    int next_ = 0;
    std::string block_;
};

// True when an 8-bit image of this size fits the format's 32-bit size fields.
bool bmp_can_hold(int nb_col, int nb_lig);

// Creates the 8-bit grey BMP `name` on f (header and palette at once) and writes its lines
// at their places; close() closes f.
std::unique_ptr<ImageWriter> bmp_image_writer(platform::Stream& f, const platform::FileNames& names,
                                              const std::string& name, const ImageShape& shape);

#endif
