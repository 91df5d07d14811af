// Result lines put on a map: every value at the pixel it describes, and no value where no
// window gave one or where the window holds a cell without data (a DEM clipped to its basin
// has them all around it: such a window's area is not all basin).
//
// A window of range hws is the square of 2·hws + 1 lines and columns centred on a pixel; it
// has a centre only where it lies inside the image (lines hws .. nb_lig − hws − 1, columns
// likewise). No value is NaN. Memory: the window's lines of the nodata mask and a few result
// lines, never the image.
#ifndef TALVEX_MAP_LINES_H
#define TALVEX_MAP_LINES_H

#include <cstdint>
#include <memory>
#include <vector>

#include "image_writer.h"
#include "line_source.h"
#include "raster.h"

// For centre lines r in non-decreasing order: which windows centred on line r hold a cell
// whose mask is 1. A sliding count over the mask's lines, then along the line.
class WindowMask {
public:
    // `nodata` (1 = no data) may be null: every cell has data.
    WindowMask(LineSource<unsigned char>* nodata, int nb_lig, int nb_col, int hws);
    // One byte a column: 1 where the window centred on (r, x) holds a cell without data, or
    // where x has no window (x < hws or x > nb_col − hws − 1). r must be a centre line.
    const unsigned char* centre_line(int r);

private:
    LineSource<unsigned char>* nodata_;
    int L_, C_, hws_;
    LineRing<unsigned char> ring_;
    std::vector<int64_t> column_;  // cells without data in the ring's lines, per column
    std::vector<unsigned char> flags_;
    int centre_ = -1;
};

// Turns the result lines of a treatment (placed as shape.placement says) into map lines,
// handed to `out` in order from line 0, NaN where a pixel has no value:
// - moving window: the value of the window centred on (r, x) at (r, x); pixels that are no
//   window's centre (a frame of hws pixels) have no value;
// - quadrants: every pixel of a tile keeps its tile's value;
// - river ratio: each value at its pixel, 0 meaning no value;
// and no value wherever the window (the tile's window for quadrants) holds a cell whose
// `nodata` mask is 1 (null: none). Bytes are refused: map lines are reals.
class MapPlacement : public ImageWriter {
public:
    MapPlacement(const ImageShape& shape, std::unique_ptr<LineSource<unsigned char>> nodata,
                 std::unique_ptr<ImageWriter> out);
    void bytes(const unsigned char* lines, int n) override;
    void reals(const double* lines, int n) override;
    void close() override;

private:
    void emit(const double* line);  // the next map line (null: a line without any value)
    ImageShape shape_;
    std::unique_ptr<LineSource<unsigned char>> nodata_;
    WindowMask mask_;
    std::unique_ptr<ImageWriter> out_;
    bool windows_;      // some window fits in the image
    int received_ = 0;  // result lines taken
    int emitted_ = 0;   // map lines handed on
    std::vector<double> line_;
};

// Pixels that a treatment's result image leaves without a value in the classic output types
// (raw, BMP, ESRI ASCII): the last line and column for the moving window, what lies beyond
// the last whole tile for quadrants, every pixel when no window fits.
int64_t classic_pixels_without_value(Placement p, int nb_lig, int nb_col, int hws);

// Channel pixels (the network's byte equals grey) on cells without data, and where the first
// lies (lines in order); and the cells with data. Both sources read from line 0.
struct ChannelsOnNodata {
    int64_t count = 0;
    int line = -1;
    int col = -1;
    int64_t cells_with_data = 0;
};
ChannelsOnNodata channels_on_nodata(LineSource<unsigned char>& network, int grey, LineSource<unsigned char>& nodata);

#endif
