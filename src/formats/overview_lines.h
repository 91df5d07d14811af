// The overviews of a map made as its lines are written: each level halves the one before,
// and each of its pixels is the mean of the map's pixels with a value that its block covers
// (a pixel without a value enters no mean; a block without any value has none), so a viewer
// draws a large map from a few small images without reading it whole.
//
// Level k (k = 0, 1, ...) has the factor f = 2^(k+1): ceil(lines / f) lines and
// ceil(cols / f) columns, its pixel (i, j) the block of map lines [i·f, (i+1)·f) and columns
// [j·f, (j+1)·f), cut at the map's edges (GDAL's sizes for overviews of these factors).
// Levels are added until the last one is at most `smallest` pixels each way (GDAL's and the
// COG driver's default rule, with its 256). Values are Float32, as the map file holds them.
// Memory: one line of sums and counts per level, never a block of lines.
#ifndef TALVEX_OVERVIEW_LINES_H
#define TALVEX_OVERVIEW_LINES_H

#include <cstdint>
#include <functional>
#include <vector>

struct OverviewLevel {
    int factor = 0;
    int lines = 0;
    int cols = 0;
};

// The levels of a map of this size.
std::vector<OverviewLevel> overview_levels(int lines, int cols, int smallest = 256);

class OverviewLines {
public:
    // Gets each line of each level, lines of a level in order: (level, its values).
    using Sink = std::function<void(std::size_t level, const float* line)>;
    // `no_value`: the value of a map pixel without one, and of an overview pixel without one.
    OverviewLines(int lines, int cols, float no_value, Sink sink, int smallest = 256);
    const std::vector<OverviewLevel>& levels() const { return levels_; }
    // The map's next line, `cols` values.
    void add(const float* line);

private:
    // The line of a level being gathered, from the lines of the level below (the map for
    // level 0): the sum and the count of the map's values over each of its blocks.
    struct Gathering {
        std::vector<double> sum;
        std::vector<int64_t> count;
        int taken = 0;  // lines of the level below gathered so far
    };
    // The line of `level` being gathered, emptied when a pair of lines below starts.
    Gathering& start(std::size_t level);
    // A line below gathered into `level`: emitted when its pair (or the last line) is in.
    void gathered(std::size_t level);
    void take(std::size_t level, const double* sum, const int64_t* count, int below_cols);
    void emit(std::size_t level);

    int lines_;
    int cols_;
    float no_value_;
    Sink sink_;
    std::vector<OverviewLevel> levels_;
    std::vector<Gathering> gathering_;
    std::vector<float> out_;
};

#endif
