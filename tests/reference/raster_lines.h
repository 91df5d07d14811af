// A whole raster (or a vector of its cells) read as a line source, for tests and benchmarks
// that feed the line pipeline from rasters they made in memory.
#ifndef TALVEX_TESTS_REFERENCE_RASTER_LINES_H
#define TALVEX_TESTS_REFERENCE_RASTER_LINES_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "line_source.h"
#include "raster.h"

template <typename T>
class RasterLines : public LineSource<T> {
public:
    RasterLines(const Raster<T>& r, int lines, int cols) : r_(r), lines_(lines), cols_(cols) {}
    int lines() const override { return lines_; }
    int cols() const override { return cols_; }
    void restart() override { next_ = 0; }
    void read(int n, T* out) override {
        for (int k = 0; k < n; ++k, ++next_) {
            std::memcpy(out + static_cast<std::size_t>(k) * cols_, r_[next_], sizeof(T) * static_cast<std::size_t>(cols_));
        }
    }

private:
    const Raster<T>& r_;
    int lines_;
    int cols_;
    int next_ = 0;
};

// Lines of a whole image held in a vector, line 0 first.
template <typename T>
class VectorLines : public LineSource<T> {
public:
    VectorLines(std::vector<T> v, int lines, int cols) : v_(std::move(v)), lines_(lines), cols_(cols) {}
    int lines() const override { return lines_; }
    int cols() const override { return cols_; }
    void restart() override { next_ = 0; }
    void read(int n, T* out) override {
        const std::size_t from = static_cast<std::size_t>(next_) * static_cast<std::size_t>(cols_);
        std::copy(v_.begin() + static_cast<std::ptrdiff_t>(from),
                  v_.begin() + static_cast<std::ptrdiff_t>(from + static_cast<std::size_t>(n) * cols_), out);
        next_ += n;
    }

private:
    std::vector<T> v_;
    int lines_;
    int cols_;
    int next_ = 0;
};

// Every line of a source, from line 0, as a whole raster.
template <typename T>
Raster<T> whole(LineSource<T>& src) {
    Raster<T> r;
    r.make(src.cols(), src.lines());
    src.restart();
    for (int i = 0; i < src.lines(); ++i) src.read(1, r[i]);
    return r;
}

#endif
