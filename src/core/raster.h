// Rasters as the run holds them: a whole raster (a row-pointer matrix of LIB/NRUTIL, for
// the small tables of the run and for tests), a band of consecutive lines, and a ring that
// keeps the last lines a window pass needs.
//
// Line 0 is the top of the image; element (i, j) is line i, column j. A band or a ring
// knows its own columns, so a kernel needs nothing from the program state.
#ifndef TALVEX_RASTER_H
#define TALVEX_RASTER_H

#include <cstddef>
#include <utility>
#include <vector>

// A row-pointer matrix (each line its own zero-filled block) that remembers its size, so
// that it can be given back whatever the run's sizes hold by then.
template <typename T>
class Raster {
public:
    Raster() = default;
    Raster(const Raster&) = delete;
    Raster& operator=(const Raster&) = delete;
    Raster(Raster&& o) noexcept
        : rows_(std::exchange(o.rows_, nullptr)), lines_(std::exchange(o.lines_, 0)), cols_(std::exchange(o.cols_, 0)) {}
    Raster& operator=(Raster&& o) noexcept {
        if (this != &o) {
            release();
            rows_ = std::exchange(o.rows_, nullptr);
            lines_ = std::exchange(o.lines_, 0);
            cols_ = std::exchange(o.cols_, 0);
        }
        return *this;
    }
    ~Raster() { release(); }

    // Makes a zero-filled matrix (columns first, as the matrix module takes them); false when
    // memory is short (the old one is released either way).
    bool make(int nb_col, int nb_lig);
    void release();
    // Takes over a matrix made elsewhere (the BMP reader).
    void adopt(T** rows, int nb_col, int nb_lig) {
        release();
        rows_ = rows;
        lines_ = nb_lig;
        cols_ = nb_col;
    }

    T* operator[](int i) const { return rows_[i]; }
    T** rows() const { return rows_; }
    bool empty() const { return rows_ == nullptr; }
    int lines() const { return lines_; }
    int cols() const { return cols_; }

private:
    T** rows_ = nullptr;
    int lines_ = 0;
    int cols_ = 0;
};

using ByteRaster = Raster<unsigned char>;
using IntRaster = Raster<int>;
using RealRaster = Raster<double>;

// Lines [first, first + n) of a raster of `cols` columns, stored one after the other.
template <typename T>
struct Band {
    int first = 0;
    int n = 0;
    int cols = 0;
    std::vector<T> data;

    // Room for n lines from `first` on; the contents are left as they were.
    void reshape(int first_line, int lines, int columns) {
        first = first_line;
        n = lines;
        cols = columns;
        data.resize(static_cast<std::size_t>(lines) * static_cast<std::size_t>(columns));
    }
    T* line(int i) { return data.data() + static_cast<std::size_t>(i - first) * static_cast<std::size_t>(cols); }
    const T* line(int i) const {
        return data.data() + static_cast<std::size_t>(i - first) * static_cast<std::size_t>(cols);
    }
    int end() const { return first + n; }
};

// The last `capacity` lines of a raster seen so far, by their line numbers in the image.
// Lines are appended in order; when the ring is full the oldest line gives its room.
template <typename T>
class LineRing {
public:
    void reset(int columns, int capacity) {
        cols_ = columns;
        cap_ = capacity < 1 ? 1 : capacity;
        lo_ = hi_ = 0;
        data_.assign(static_cast<std::size_t>(cap_) * static_cast<std::size_t>(cols_), T{});
    }
    // The next line, hi(): its room, to be filled by the caller.
    T* append() {
        if (hi_ - lo_ == cap_) ++lo_;
        T* p = slot(hi_);
        ++hi_;
        return p;
    }
    // Starts the ring again at line `first` (nothing kept).
    void restart_at(int first) { lo_ = hi_ = first; }
    const T* line(int i) const { return const_cast<LineRing*>(this)->slot(i); }
    T* line(int i) { return slot(i); }
    int lo() const { return lo_; }
    int hi() const { return hi_; }
    int cols() const { return cols_; }
    int capacity() const { return cap_; }

private:
    T* slot(int i) {
        const int k = ((i % cap_) + cap_) % cap_;
        return data_.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(cols_);
    }
    std::vector<T> data_;
    int cols_ = 0;
    int cap_ = 1;
    int lo_ = 0;
    int hi_ = 0;
};

#endif
