// The terrain distance model: the river length, in metres, that each network pixel
// carries in plan (2D), over the relief (3D) and over the exaggerated relief.
//
// Every link between two neighbouring network pixels is split between its two ends: each
// end carries half of the link's plan length and half of its elevation difference. Pixels
// of the first and last line and column carry nothing (they still serve as neighbours).
// Which pairs of neighbours are links is the corner rule's choice (CornerLinks).
//
// The model runs over bands of lines: the distances of lines [first, first + n) need the
// network and the elevations of lines first − 1 .. first + n (a halo of one line).
#ifndef TALVEX_DISTANCE_H
#define TALVEX_DISTANCE_H

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "fixed_sum.h"
#include "line_source.h"
#include "raster.h"

//   0 1 2      visiting order around the centre pixel c:
//   7 c 3      north-west, north, north-east, east,
//   6 5 4      south-east, south, south-west, west
struct Neighbour {
    int di;
    int dj;
    bool diagonal;
};
constexpr Neighbour kNeighbours[8] = {{-1, -1, true}, {-1, 0, false}, {-1, 1, true}, {0, 1, false},
                                      {1, 1, true},   {1, 0, false},  {1, -1, true}, {0, -1, false}};

// Which diagonal neighbours are linked.
enum class CornerLinks {
    // Every two touching network pixels are linked, the classic model: at a junction or a
    // corner of a channel the three pixels of the corner are linked in a triangle.
    keep,
    // A diagonal link is left out when either pixel that is a side neighbour of both ends is
    // a network pixel: the two sides of the corner already join them, and the length then
    // follows the channel's course as a vector line's does. A 2 x 2 block keeps its four
    // sides. Both ends of a link left out lose their half.
    drop,
};

// What the model needs besides the lines.
struct DistanceParams {
    int nb_lig = 0;      // lines of the whole image
    int grey = 0;        // the network's grey tone
    double pixel_size = 0.0;
    double exag = 0.0;
    CornerLinks corners = CornerLinks::keep;
    // Each band lists its lines' network pixels too (DistanceBand::network_line), for the
    // passes that keep only those: they read the short lists in place of the whole lines.
    bool list_network = false;
};

// Lines [first, first + n) of the model, `cols` values a line: whether each pixel is a
// network pixel, and the 2D, 3D and exaggerated 3D lengths it carries (metres).
struct DistanceBand {
    int first = 0;
    int n = 0;
    int cols = 0;
    std::vector<unsigned char> on;    // 1 for a network pixel
    std::vector<unsigned char> tone;  // the network image's bytes
    std::vector<double> d2, d3, dexag;
    // The first cell (line order) whose elevation is not a number and entered a length: the
    // centre or a neighbour of a network pixel with a network neighbour; −1 when none.
    int nan_line = -1;
    int nan_col = -1;
    // With DistanceParams::list_network, each line's network pixels, columns in order, with
    // the 2D and 3D lengths they carry (the values of d2, d3): network_line(i). Each part of
    // the band that one thread made holds its lines' entries one after the other.
    struct NetworkList {
        std::vector<int32_t> col;
        std::vector<double> d2, d3;
    };
    struct ListedLine {
        int part = 0;
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    struct NetworkLine {
        const int32_t* col;
        const double* d2;
        const double* d3;
        std::size_t n;
    };
    std::vector<NetworkList> lists;        // by part
    std::vector<ListedLine> listed_lines;  // by line; empty when not listed

    void reshape(int first_line, int lines, int columns);
    bool listed() const { return n > 0 && listed_lines.size() == static_cast<std::size_t>(n); }
    NetworkLine network_line(int i) const {
        const ListedLine& l = listed_lines[static_cast<std::size_t>(i - first)];
        const NetworkList& p = lists[static_cast<std::size_t>(l.part)];
        return {p.col.data() + l.begin, p.d2.data() + l.begin, p.d3.data() + l.begin, l.end - l.begin};
    }
    int end() const { return first + n; }
    std::size_t at(int i) const { return static_cast<std::size_t>(i - first) * static_cast<std::size_t>(cols); }
    const unsigned char* on_line(int i) const { return on.data() + at(i); }
    const unsigned char* tone_line(int i) const { return tone.data() + at(i); }
    const double* d2_line(int i) const { return d2.data() + at(i); }
    const double* d3_line(int i) const { return d3.data() + at(i); }
    const double* dexag_line(int i) const { return dexag.data() + at(i); }
};

class DistanceTotals;

// Appends the network pixels of one line (`on` 1 for a network pixel), columns in order,
// with their 2D and 3D lengths from d2 and d3: what DistanceBand::network_line gives of it.
void list_network(const unsigned char* on, int cols, const double* d2, const double* d3, std::vector<int32_t>& col,
                  std::vector<double>& l2, std::vector<double>& l3);

// Distance lines [first, first + n) into out, from network and elevation bands that hold
// at least the lines first − 1 .. first + n that lie in the image. With `totals`, the band's
// totals are gathered too, each part of it by the thread that has just computed it (its
// lengths still in that thread's caches), as DistanceTotals::add would.
void network_distances(const Band<unsigned char>& net, const Band<double>& elevation, int first, int n,
                       const DistanceParams& p, DistanceBand& out, DistanceTotals* totals = nullptr);

// One pass of the model over the whole image: both sources from line 0, bands of lines
// handed to `consume` in line order. `band_lines` 0 lets the pass choose. With `totals`,
// every band's totals are gathered into it before the band is handed on.
void distance_pass(LineSource<unsigned char>& net, LineSource<double>& elevation, const DistanceParams& p,
                   const std::function<void(const DistanceBand&)>& consume, int band_lines = 0,
                   DistanceTotals* totals = nullptr);

// What a scale of fixed-point sums may assume of every length before any is computed: none
// is larger than the eight links of a pixel, each half a side or half a diagonal across and
// half of `relief` (metres, the DEM's highest less its lowest elevation) up, that times
// 1 + exaggeration for the exaggerated kind; their low bits are unknown. A length the DEM's elevations
// break this for (another file than the one scanned) is only one the scale does not hold.
fixed::Stats length_bound(const DistanceParams& p, double relief);

// What the run needs to know of the whole image's distances before a treatment runs.
struct DistanceSummary {
    double dist_zen = 0.0;  // sum of the 2D lengths, lines in order, columns in order
    double dist_3d = 0.0;   // the same of the 3D lengths
    double dist_exag = 0.0; // the same of the exaggerated 3D lengths
    bool finite = true;     // every length is a finite number; else the first pixel that is not,
    int bad_line = -1;      // in line order, and which of its lengths (0 2D, 1 3D, 2 exaggerated)
    int bad_col = -1;
    int bad_kind = -1;
    int nan_line = -1;      // the first cell whose elevation, not a number, entered a length
    int nan_col = -1;       // (DistanceBand::nan_line), −1 when none
    fixed::Stats stats;     // of every non-zero length of the three kinds
    int64_t network = 0;    // network pixels
    std::array<int64_t, 256> tones{};  // pixels of the network image by byte value
    // Blocks of 2 x 2 network pixels (overlapping ones each): where the network is more
    // than one pixel wide. With corner links kept, each such block links its four pixels six
    // times, across the touching channels as well as along them, where a line one pixel wide
    // would link them at most three times; so every block lengthens the river. A corner of
    // three network pixels is not counted: junctions of a thin network make them too.
    int64_t wide_blocks = 0;
    // Largest d3 / d2 (as rounded) over the pixels with d2 > 0; infinite when a pixel carries
    // a 3D length without a 2D one. Bounds every window's ratio of the two sums.
    double max_ratio = 0.0;
};

// Gathers the summary band by band, in line order. A band is counted in parts of its lines,
// one a thread at a time, and the parts merged in line order: the sums of lengths in doubles
// then add the same values in the same order however the band is cut.
class DistanceTotals {
public:
    void add(const DistanceBand& b);
    const DistanceSummary& summary() const { return s_; }

    // The steps of add, for the model, which counts each part on the thread that computed
    // it: start with the band's number of parts; count part t, lines [lb, le) of b, with
    // `up` the network line above lb (1 for a network pixel; null for none); then merge.
    void start(int parts);
    void count(const DistanceBand& b, int t, int lb, int le, const unsigned char* up);
    void merge(const DistanceBand& b);
    // The network line above line i of a part, from the network image's line i − 1: a buffer
    // of part t's, valid until its next count.
    const unsigned char* above(int t, const unsigned char* tones_above, int cols, int grey);

private:
    struct Part {
        std::vector<double> v2, v3, vx;  // the non-zero lengths, line order
        std::vector<unsigned char> above;
        fixed::Stats stats;
        int64_t network = 0;
        int64_t wide_blocks = 0;
        std::array<int64_t, 256> tones{};
        int bad_line = -1;
        int bad_col = -1;
        int bad_kind = -1;
        double max_ratio = 0.0;
    };
    DistanceSummary s_;
    std::vector<Part> parts_;             // kept from band to band, their buffers with them
    std::vector<unsigned char> last_on_;  // the network line just above the next band
};

#endif
