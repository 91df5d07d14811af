// Rasters as the run holds them: a whole raster (a row-pointer matrix of LIB/NRUTIL, for
// the small tables of the run and for tests), a band of consecutive lines, and a ring that
// keeps the last lines a window pass needs.
//
// Line 0 is the top of the image; element (i, j) is line i, column j. A band or a ring
// knows its own columns, so a kernel needs nothing from the program state.
#ifndef TALVEX_RASTER_H
#define TALVEX_RASTER_H

#include <cstddef>
#include <stdexcept>
#include <string>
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

// The last `capacity` lines of a raster seen so far, by their line numbers in the image
// (from line 0 on): each line a Line, a buffer of its pixels or whatever a pass keeps of
// it. Lines are appended in order; when the ring is full the oldest line gives its room,
// which keeps what it held (buffers are made once and refilled). Asking for a line the
// ring does not hold is a fault of the pass, reported as such.
template <typename Line>
class LineRing {
public:
    // Empty, every room a copy of `blank`.
    void reset(int capacity, const Line& blank = Line{}) {
        cap_ = capacity < 1 ? 1 : capacity;
        lo_ = hi_ = 0;
        rooms_.assign(static_cast<std::size_t>(cap_), blank);
    }
    // The room of the next line, hi(), to be filled by the caller.
    Line& append() {
        if (hi_ - lo_ == cap_) ++lo_;
        Line& l = room(hi_);
        ++hi_;
        return l;
    }
    bool holds(int i) const { return i >= lo_ && i < hi_; }
    const Line& line(int i) const {
        if (!holds(i)) throw std::logic_error("line " + std::to_string(i) + " is not held");
        return rooms_[static_cast<std::size_t>(i % cap_)];
    }
    Line& line(int i) { return const_cast<Line&>(static_cast<const LineRing&>(*this).line(i)); }
    int lo() const { return lo_; }
    int hi() const { return hi_; }
    int capacity() const { return cap_; }

private:
    Line& room(int i) { return rooms_[static_cast<std::size_t>(i % cap_)]; }
    std::vector<Line> rooms_ = std::vector<Line>(1);
    int cap_ = 1;
    int lo_ = 0;
    int hi_ = 0;
};

#endif
