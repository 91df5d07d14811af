// Result lines put on a map: every value at the pixel it describes, and no value where no
// window gave one or where the rule of the map's edges (window_edges.h) gives the window
// none: under nodata edges a window that leaves the image or holds a cell without data (a
// DEM clipped to its basin has them all around it: such a window's area is not all basin),
// under valid edges a window, clipped to the image, with too few cells with data.
//
// A window of range hws is the square of 2·hws + 1 lines and columns centred on a pixel;
// under nodata edges it has a centre only where it lies inside the image (lines hws ..
// nb_lig − hws − 1, columns likewise), under valid edges every pixel is one. No value is NaN.
// Memory: the window's lines of the nodata mask and a few result lines, never the image.
#ifndef TALVEX_MAP_LINES_H
#define TALVEX_MAP_LINES_H

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "histogram.h"
#include "image_writer.h"
#include "line_source.h"
#include "raster.h"

// For centre lines r in non-decreasing order: which windows centred on line r get no value.
// Under nodata edges, those that hold a cell whose mask is 1, and every x that has no window
// (x < hws or x > nb_col − hws − 1); under valid edges, those whose own cell's mask is 1
// (outside the basin) or whose window clipped to the image holds fewer than
// min_valid_cells cells whose mask is 0. A sliding count of the mask over the window's lines
// (those of the image), then along the line (clipped_slide).
class WindowMask {
public:
    // `nodata` (1 = no data) may be null: every cell has data.
    WindowMask(LineSource<unsigned char>* nodata, int nb_lig, int nb_col, int hws, const WindowEdges& edges = {});
    // One byte a column: 1 where the window centred on (r, x) gets no value. r: a centre line
    // (under nodata edges hws .. nb_lig − hws − 1, under valid edges any line of the image).
    const unsigned char* centre_line(int r);

private:
    LineSource<unsigned char>* nodata_;
    int L_, C_, hws_;
    bool valid_;
    int64_t min_cells_ = 0;  // valid edges
    LineRing<std::vector<unsigned char>> ring_;
    std::vector<int64_t> column_;  // cells without data in the counted lines, per column
    std::vector<unsigned char> flags_;
    int low_ = 0;   // the counted lines: [low_, next_)
    int next_ = 0;  // the next line of the mask to read
    int centre_ = -1;
};

// A value as a map file holds it: maps are Float32 (gdal_io.h).
inline double map_value(double v) { return static_cast<double>(static_cast<float>(v)); }

// tenths(map_value(v)) (exact.h), the same integer for every v: a Float32 has 24 significant
// bits and 10 needs 4, so the double product of a map value by 10 is already exact and the
// long double product is not needed. Saturated to the int range; NaN gives 0.
inline int64_t map_tenths(double v) {
    const double p = map_value(v) * 10.0;
    if (!(p < 2147483647.0)) return std::isnan(p) ? 0 : 2147483647;
    if (!(p > -2147483648.0)) return -2147483647 - 1;
    return static_cast<int64_t>(p);
}

// What a map holds, counted line by line as it is written (NaN: no value), each value as the
// file holds it (map_value): the pixels without a value, the smallest and the largest value
// and the tenths of every value (trunc(v × 10) of the exact product, the ASCII output's
// tenths), without a ceiling.
struct MapTally {
    int64_t no_value = 0;
    int64_t values = 0;
    double min = 0.0;  // when values > 0
    double max = 0.0;  // when values > 0
    Histogram tenths;
    // n values more (lines one after the other); with `tenths_out`, the tenths of each value
    // there too (JointTally::kNone where it has none).
    void add(const double* line, int n, int64_t* tenths_out = nullptr);
};

// The joint distribution of two maps in tenths of their values as the files hold them: cell
// (a, b) counts the pixels where both have a value, a the first map's tenths and b the
// second's, without a ceiling. Each map's
// lines come in order, the two in turns; a line of one waits for the other's (a band of
// lines at most, never the image). The pairs are counted on the run's threads, each into
// cells of its own (at most kThreadCells of them; the rest into the table's), which are
// added up when the table is read: counts, which no order changes.
class JointTally {
public:
    // n lines of `cols` values of one map (side 0 or 1).
    void lines(int side, const double* values, int n, int cols);
    // The same lines as their tenths (MapTally::add's), kNone where a pixel has no value.
    void tenth_lines(int side, const int64_t* tenths, int n, int cols);
    static constexpr int64_t kNone = INT64_MIN;  // no value (tenths never reach it)
    // Calls f(a, b, count) for every non-empty cell, a ascending, then b.
    template <typename F>
    void for_each_nonempty(F f) const;

private:
    static constexpr int64_t kDense = 4096;
    static constexpr int64_t kThreadCells = int64_t{1} << 17;  // 1 MB of counts a thread
    // The tenths of the lines one map is ahead, from `head` on (whole lines).
    struct Waiting {
        std::vector<int64_t> tenths;
        std::size_t head = 0;
    };
    // a and b below kDense: row a counts b = low .. low + counts.size() − 1 (the two series
    // of a joint table go together, so a row spans a few of the b a table may reach).
    struct Row {
        int64_t low = 0;
        std::vector<int64_t> counts;
    };
    struct Cells {
        std::vector<Row> dense;
        std::map<std::pair<int64_t, int64_t>, int64_t> sparse;
        int64_t size = 0;  // cells held, dense and sparse
        // n more pixels in cell (a, b); false, and nothing counted, where that would take
        // more than `most` cells.
        bool add(int64_t a, int64_t b, int64_t n, int64_t most);
        // f(a, b, count) for every non-empty cell, in order.
        template <typename F>
        void for_each(F f) const;
    };
    // The pairs of `lines` lines of `cols` tenths, the first map's and the second's.
    void count(const int64_t* first, const int64_t* second, int lines, int cols);
    void gather() const;  // the threads' cells added into all_
    Waiting waiting_[2];
    mutable Cells all_;
    mutable std::vector<Cells> threads_;  // by thread_slot
};

template <typename F>
void JointTally::Cells::for_each(F f) const {
    // The dense cells and the sparse ones, merged in order.
    auto s = sparse.begin();
    for (std::size_t a = 0; a < dense.size(); ++a) {
        const Row& row = dense[a];
        for (std::size_t j = 0; j < row.counts.size(); ++j) {
            const std::pair<int64_t, int64_t> key(static_cast<int64_t>(a), row.low + static_cast<int64_t>(j));
            for (; s != sparse.end() && s->first < key; ++s) f(s->first.first, s->first.second, s->second);
            if (row.counts[j] > 0) f(key.first, key.second, row.counts[j]);
        }
    }
    for (; s != sparse.end(); ++s) f(s->first.first, s->first.second, s->second);
}

template <typename F>
void JointTally::for_each_nonempty(F f) const {
    gather();
    all_.for_each(f);
}

// Turns the result lines of a treatment (placed as shape.placement says) into map lines,
// handed to `out` in order from line 0, NaN where a pixel has no value:
// - pixel: each value at its pixel (NaN: none), as the passes over valid windows give them;
// - moving window: the value of the window centred on (r, x) at (r, x); pixels that are no
//   window's centre (a frame of hws pixels) have no value;
// - quadrants: every pixel of a tile keeps its tile's value;
// - river ratio: each value at its pixel, 0 meaning no value;
// and, for the last three, no value wherever the window (the tile's window for quadrants)
// gets none under shape.edges (WindowMask) with the `nodata` mask (1 = no data; null: none;
// values at their pixels need none).
// The moving window and quadrants take nodata edges only: under valid edges their passes
// place their values themselves. Bytes are refused: map lines are reals. Each map line is
// counted in shape.tally and shape.joint when they are given.
class MapPlacement : public ImageWriter {
public:
    MapPlacement(const ImageShape& shape, std::unique_ptr<LineSource<unsigned char>> nodata,
                 std::unique_ptr<ImageWriter> out);
    void bytes(const unsigned char* lines, int n) override;
    void reals(const double* lines, int n) override;
    void close() override;

private:
    double* new_line();             // room for the next map line, filled before line_done()
    void line_done();
    void emit(const double* line);  // the next map line (null: a line without any value)
    void flush();                   // the map lines made so far counted and handed on
    void hand_on(const double* lines, int n);  // n map lines counted and handed on
    ImageShape shape_;
    std::unique_ptr<LineSource<unsigned char>> nodata_;
    WindowMask mask_;
    std::unique_ptr<ImageWriter> out_;
    bool windows_;      // some window fits in the image
    int received_ = 0;  // result lines taken
    int emitted_ = 0;   // map lines handed on
    std::vector<double> batch_;  // map lines not handed on yet: a band of lines at most
    std::vector<int64_t> tenths_;  // the tenths of the lines handed on, for the joint table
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
