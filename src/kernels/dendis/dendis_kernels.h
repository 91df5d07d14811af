// Dissection-density window passes over a stream of distance bands.
//
// A window of side wind_size = 2·hws+1 centred on (r, x) gives four values: the share of its
// pixels that are network pixels (percent) and its 2D, 3D and exaggerated 3D river length per
// area (km per km²), each sum taken over the window's lines in order and columns in order.
// The passes take the distance bands of the image from line 0 on and hand out the result
// lines as soon as they are final, keeping only the lines their windows need.
//
// Results are those of the plain loops, bit for bit where they reach a file: bytes of tenths
// (255 = no value, 25.5 and more stored as 254), the reals of ASCII output or those of a map.
// The moving window keeps exact fixed-point sliding sums (fixed_sum.h) and certifies each
// window's stored result from them; a window whose result the certificate cannot settle is
// summed the plain way. Where a sum is certified, the stored real is a double of the
// certified interval: it has the plain loop's tenths value and, for ASCII output, its
// six-decimal text, for a map its Float32 — all that the writers and the histograms read of
// it — though not always its last bits. So no result depends on the fixed-point scale: a
// scale bounded in advance (length_bound) gives the same files as the lengths' own.
//
// Work is split over threads (parallel.h) by strips of columns; results do not depend on the
// thread count nor on the sizes of the bands pushed. Memory: per strip, the support pixels
// (network pixels and pixels carrying a length, 32 bytes each) of the last 2·hws + 2 lines
// (2·hws + 1 for quadrants), four 64-bit sums per column, and result bands of about 2^20
// pixels; nothing grows with the image's lines. A range below 1, or an image with fewer
// than 2·hws + 1 lines or columns, gives no value anywhere.
//
// Map output under valid edges has passes of its own, over windows clipped to the image and
// counted over their valid cells ("Windows over their valid cells" below).
#ifndef TALVEX_DENDIS_KERNELS_H
#define TALVEX_DENDIS_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "distance.h"
#include "raster.h"

struct WindowGeometry {
    int hws = 0;
    int wind_size = 0;
    double surf_pix = 0.0;
    double kil = 0.0;
    double A = 0.0;  // window area in m² / 1000: metres / A = km per km²
};
WindowGeometry window_geometry(int hws, double kilom);

// Result lines [first, first + n) of the four series, `cols` values a line: bytes of tenths
// (real false) or the window values themselves (real true, ASCII output). Lines or columns
// that no window reaches hold 255, or 0.0.
struct SeriesBand {
    int first = 0;
    int n = 0;
    int cols = 0;
    bool real = false;
    std::vector<unsigned char> bytes[4];
    std::vector<double> reals[4];

    // Room for n lines from `first` on; the contents are left as they were.
    void reshape(int first_line, int lines, int columns, bool real_values);
    int end() const { return first + n; }
    std::size_t at(int i) const { return static_cast<std::size_t>(i - first) * static_cast<std::size_t>(cols); }
    const unsigned char* byte_line(int s, int i) const { return bytes[s].data() + at(i); }
    unsigned char* byte_line(int s, int i) { return bytes[s].data() + at(i); }
    const double* real_line(int s, int i) const { return reals[s].data() + at(i); }
    double* real_line(int s, int i) { return reals[s].data() + at(i); }
};

using SeriesSink = std::function<void(const SeriesBand&)>;

// What a pass's result lines hold, and so what its certificates must settle.
enum class SeriesValues {
    bytes,  // bytes of tenths (raw, BMP)
    text,   // reals with the plain loops' six-decimal text and tenths (ASCII output)
    map,    // reals with the plain loops' Float32 and tenths (map output)
};

// Both passes: construct with the image's size, the window, the distance summary of the
// image (or a bound of its lengths: it fixes the fixed-point scale; a length the scale does
// not hold only sends its windows to the plain sum) and the values the series hold; push the distance
// bands in order from line 0 (any sizes); finish after the last line. `emit` receives every
// result line 0 .. nb_lig − 1 exactly once, in order, in bands of any size, as soon as the
// line is final (each emitted band is valid during the call only). Allocation failure
// throws std::bad_alloc; a band out of order or of another width, or finish before the
// last line, throws std::logic_error. A failure in emit reaches the caller of push.

// Moving window: pixel (y, x) with y ≤ nb_lig − 2 and x ≤ nb_col − 2 takes the window
// centred on (min(y + hws, nb_lig − hws − 1), min(x + hws, nb_col − hws − 1)); the last line
// and column get no value.
class MovingWindowPass {
public:
    MovingWindowPass(int nb_lig, int nb_col, const WindowGeometry& g, const DistanceSummary& summary,
                     SeriesValues values, SeriesSink emit);
    ~MovingWindowPass();
    MovingWindowPass(const MovingWindowPass&) = delete;
    MovingWindowPass& operator=(const MovingWindowPass&) = delete;
    void push(const DistanceBand& band);
    void finish();
    // Windows so far whose results the fixed-point sums did not settle, summed the plain way.
    int64_t plain_windows() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Quadrants: tile t of lines 2·hws·t .. 2·hws·(t+1) − 1 (and likewise of columns) takes the
// window centred on (hws + 2·hws·t, hws + 2·hws·u); lines and columns beyond the last whole
// tile get no value. Each window is summed the plain way (every pixel is summed about once),
// so the summary is not needed; it is taken for the same shape as the moving window.
class QuadrantPass {
public:
    QuadrantPass(int nb_lig, int nb_col, const WindowGeometry& g, const DistanceSummary& summary,
                 SeriesValues values, SeriesSink emit);
    ~QuadrantPass();
    QuadrantPass(const QuadrantPass&) = delete;
    QuadrantPass& operator=(const QuadrantPass&) = delete;
    void push(const DistanceBand& band);
    void finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

// ---- Windows over their valid cells ----------------------------------------------------------
//
// Map output with valid edges (window_edges.h): windows are clipped to the image and count
// their valid cells, the cells with DEM data. The moving window gives every pixel (y, x) the
// window centred on it; quadrants give every pixel of tile (t, u) (lines 2·hws·t ..
// 2·hws·(t+1) − 1, columns likewise, ⌈nb_lig / 2·hws⌉ rows and ⌈nb_col / 2·hws⌉ columns of
// tiles: the last partial ones too) the window centred on (hws + 2·hws·t, hws + 2·hws·u).
// With v valid cells in the clipped window (an exact count), n network pixels and the three
// length sums D over its cells in line order, a window's values are
//
//   share = n / v × 100 (percent),  density = D / A_v with A_v = A × (v / surf_pix) (km/km²),
//
// A and surf_pix those of the whole window (window_geometry): the window's area in m² / 1000
// times the share of its cells that are valid, so that a whole window of valid cells keeps
// the classic values bit for bit. A window of fewer than min_cells valid cells gets no value
// (NaN in all four series), and so does every pixel without data (outside the basin): the
// maps end at the basin's outline. Cells without data carry no length and hold no network
// pixel (the command line refuses channels on them), so the sums over the window are those
// over its valid cells. Results are reals (map output), each the plain loops' value to the last bit
// of its Float32: the moving window certifies it from the fixed-point sums (the interval of
// the plain sum through the formula, both ends giving one Float32) or sums the window the
// plain way; quadrants sum each window the plain way.
//
// push() takes, beside each distance band, its nodata lines (band.n × band.cols bytes, 1 where
// the cell has no data), when the pass was told that the image has such cells. Memory: per
// strip, the entries and nodata bytes of min(2·hws + 1, nb_lig) + 1 lines (quadrants: and a
// band of result lines more of nodata bytes) and five 64-bit sums per column; nothing grows
// with the lines.
struct ValidWindows {
    int64_t min_cells = 1;  // the fewest valid cells of a window with a value (min_valid_cells)
    bool nodata = false;    // the bands come with nodata lines
};

// The windows centred on every pixel.
class ValidMovingWindowPass {
public:
    ValidMovingWindowPass(int nb_lig, int nb_col, const WindowGeometry& g, const DistanceSummary& summary,
                          const ValidWindows& valid, SeriesSink emit);
    ~ValidMovingWindowPass();
    ValidMovingWindowPass(const ValidMovingWindowPass&) = delete;
    ValidMovingWindowPass& operator=(const ValidMovingWindowPass&) = delete;
    void push(const DistanceBand& band, const unsigned char* nodata);
    void finish();
    // Windows so far whose results the fixed-point sums did not settle, summed the plain way.
    int64_t plain_windows() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The windows of every tile.
class ValidQuadrantPass {
public:
    ValidQuadrantPass(int nb_lig, int nb_col, const WindowGeometry& g, const DistanceSummary& summary,
                      const ValidWindows& valid, SeriesSink emit);
    ~ValidQuadrantPass();
    ValidQuadrantPass(const ValidQuadrantPass&) = delete;
    ValidQuadrantPass& operator=(const ValidQuadrantPass&) = delete;
    void push(const DistanceBand& band, const unsigned char* nodata);
    void finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

#endif
