// A whole raster read as a line source, for tests and benchmarks that feed the line
// pipeline from rasters they made in memory.
#ifndef TALVEX_TESTS_RASTER_LINES_H
#define TALVEX_TESTS_RASTER_LINES_H

#include <cstring>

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
