// The distinct values that the cells of a raster band hold, counted as its lines are read
// (never in a pass of its own), up to kKept of them: enough to tell a network of two tones
// (0/255, 0/1) from a raster of stream ids, and to say how many ids it holds.
#ifndef TALVEX_DISTINCT_VALUES_H
#define TALVEX_DISTINCT_VALUES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class DistinctValues {
public:
    static constexpr std::size_t kKept = 1024;

    // `n` cells; `valid` (null: every cell has data) is 0 where a cell has none. Cells
    // without data and values that are not a number are not counted.
    void add(const double* values, const unsigned char* valid, std::size_t n);

    // Distinct values seen, at most kKept; more() tells when there were more.
    std::size_t count() const { return kept_.size(); }
    bool more() const { return more_; }
    // The count as a message says it: "3", "more than 1024".
    std::string count_text() const;
    // The values seen, in increasing order (the first kKept).
    const std::vector<double>& values() const { return kept_; }

private:
    std::vector<double> kept_;  // sorted
    bool more_ = false;
};

#endif
