// ESRI ASCII grids; see grid.h.
#include "grid.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "console.h"
#include "failure.h"
#include "line_source.h"
#include "parallel.h"
#include "raw_raster.h"
#include "text_reader.h"

void grid_malformed(const platform::Stream& f, const std::string& what) {
    platform::fail("Grid file " + f.name() + ": " + what);
}

namespace {

// Gives the checks in this file the [[noreturn]] mark, so they need no return value after a
// failure. It relies on grid_malformed, and so platform::fail, not coming back.
[[noreturn]] void malformed(const platform::Stream& f, const std::string& what) { grid_malformed(f, what); }

// Only `a` is lowered, so `b` must be given in lower case. Both must end together: "NCOLS" matches
// "ncols", but "ncol" does not.
bool same_word(std::string_view a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return i == a.size() && b[i] == '\0';
}


// An empty word means the text has run out. Longer words are cut to 40 characters to keep the
// message readable when the file is not a grid at all.
std::string quoted(std::string_view w) {
    if (w.empty()) return "the end of the file";
    return "'" + std::string(w.substr(0, 40)) + "'";
}

// Reads the header, checking each key word by its position.
GridHeader header_of(platform::Stream& f, TextReader& in) {
    GridHeader h;
    static const char* const keys[5][2] = {{"ncols", nullptr},
                                           {"nrows", nullptr},
                                           {"xllcorner", "xllcenter"},
                                           {"yllcorner", "yllcenter"},
                                           {"cellsize", nullptr}};
    for (int k = 0; k < 5; ++k) {
        const std::string_view key = in.next_word();
        if (!(same_word(key, keys[k][0]) || (keys[k][1] != nullptr && same_word(key, keys[k][1])))) {
            malformed(f, "header line " + std::to_string(k + 1) + " is " + quoted(key) + ", expected " +
                             keys[k][0] + (keys[k][1] ? std::string(" or ") + keys[k][1] : std::string()));
        }
        // Copied before the next word is read, so that a message about the value can name the key
        // as the file spells it.
        h.last_key = std::string(key);
        if (k == 2 || k == 3) (k == 2 ? h.x_centre : h.y_centre) = same_word(key, keys[k][1]);
        const std::string_view value = in.next_word();
        if (k < 2) {
            int64_t v = 0;
            // The upper bound keeps the conversion to int below exact, and zero is refused because
            // a grid needs at least one row and one column.
            if (!parse_int64(value, v) || v <= 0 || v > INT32_MAX) {
                malformed(f, std::string(keys[k][0]) + " is " + quoted(value) + ", not a whole number above 0");
            }
            (k == 0 ? h.ncols : h.nrows) = static_cast<int>(v);
        } else {
            double v = 0.0;
            if (!parse_real(value, v)) {
                malformed(f, h.last_key + " is " + quoted(value) + ", not a number");
            }
            (k == 2 ? h.xll : k == 3 ? h.yll : h.cellsize) = v;
        }
    }
    // A centre is that of the lower-left cell: the corner lies half a cell before it, on
    // each axis that gives a centre.
    if (h.x_centre) h.xll = h.xll - h.cellsize * 0.5;
    // This has to wait until the loop is over, since cellsize is the last of the five keys. A
    // yllcenter of 105 with cells of 10 gives a corner at 100.
    if (h.y_centre) h.yll = h.yll - h.cellsize * 0.5;
    // Two finite values can still overflow here: -1.7e308 less half of 1.7e308 is minus infinity.
    if (!std::isfinite(h.xll) || !std::isfinite(h.yll)) {
        malformed(f, "the lower-left corner (a centre less half a cell) is not a finite number");
    }
    // The sixth word is either the optional nodata_value key or already the first cell. It has
    // been consumed by then, so a first cell is saved in h.first_cell for GridLines::read to use.
    const std::string_view sixth = in.next_word();
    double probe = 0.0;
    if (same_word(sixth, "nodata_value")) {
        h.has_nodata = true;
        const std::string_view value = in.next_word();
        // The no-data value feeds no computation; anything numeric-looking is kept.
        if (!parse_real(value, h.nodata)) {
            // strtod needs a terminated string, hence the copy. It must use up the whole word, so
            // "-9999x" is refused; an empty word needs its own test because there the end pointer
            // equals the start.
            const std::string s(value);
            char* end = nullptr;
            h.nodata = std::strtod(s.c_str(), &end);
            if (value.empty() || end != s.c_str() + s.size()) {
                malformed(f, "nodata_value is " + quoted(value) + ", not a number");
            }
        }
    } else if (parse_real(sixth, probe) || (!sixth.empty() && (std::isdigit(static_cast<unsigned char>(sixth[0])) || sixth[0] == '-' || sixth[0] == '+' || sixth[0] == '.'))) {
        // A word that only begins like a number, such as "12abc", is let through here. The cell
        // check judges it later and can name its line and column.
        h.first_cell = std::string(sixth);
    } else {
        malformed(f, "header line 6 is " + quoted(sixth) + ", expected nodata_value or the first cell");
    }
    return h;
}

// The carriage return lets each progress line overwrite the one before, and the trailing blanks
// wipe what is left of it. Row 0 prints nothing.
void progress_read(platform::Console& c, int i) {
    if (i > 0 && i % 100 == 0) c.print("\tline %d                   \r", i);
}

[[noreturn]] void bad_cell(const platform::Stream& f, int64_t i, int64_t j, int nb_col,
                           std::string_view w, const char* expected) {
    const int64_t cell = i * nb_col + j + 1;
    malformed(f, "cell " + std::to_string(cell) + " (line " + std::to_string(i + 1) + ", column " +
                     std::to_string(j + 1) + ") is " + quoted(w) + ", " + expected);
}

// Integer cell: a whole number, or a real whose fraction is zero ("255.0").
bool network_cell(std::string_view w, int64_t& v) {
    // Whole numbers are tried first because a double would round those beyond 2^53.
    if (parse_int64(w, v)) return true;
    double x = 0.0;
    // NaN fails the comparison with its own truncation, and the bound, just below 2^63, keeps
    // infinities and huge values away from a cast that would be undefined.
    if (!parse_real(w, x) || x != std::trunc(x) || std::fabs(x) > 9.2e18) return false;
    v = static_cast<int64_t>(x);
    return true;
}

// A header may claim more cells than the file can hold (each takes a character and a
// separator): refuse it before any line is made room for, so that a tiny file cannot make
// the program reach for gigabytes.
void check_grid_length(platform::Stream& f, const GridHeader& h) {
    const int64_t have = f.size();
    const int64_t cells = static_cast<int64_t>(h.nrows) * h.ncols;
    // n cells need at least 2n - 1 bytes, one character each and a separator between them. A file
    // of 100 bytes passes with 51 cells and is refused with 52. The header's own bytes are not
    // deducted, so the test is a loose one; it is skipped when the size is negative.
    if (have >= 0 && cells - 1 > have / 2) {
        malformed(f, "its header claims " + std::to_string(h.nrows) + " rows of " + std::to_string(h.ncols) +
                         " cells, more than its " + std::to_string(have) + " bytes can hold");
    }
}

// The cells of a grid, line by line from the top: each pass reads the file again from its
// header. The network keeps the low 8 bits of each integer cell, the DEM each real (metres).
template <typename T>
class GridLines : public LineSource<T> {
public:
    // The source is not ready to read after construction: restart() must come first, to move the
    // reader past the header and set pending_.
    GridLines(platform::Stream& f, const GridHeader& h) : f_(f), h_(h), in_(f) {}
    int lines() const override { return h_.nrows; }
    int cols() const override { return h_.ncols; }
    void restart() override {
        f_.rewind();
        in_.reset();
        // The result is dropped since h_ already holds it; the call serves to bring the reader to
        // the first cell again.
        header_of(f_, in_);
        // When the header has no nodata_value line, parsing it swallows the first cell, so read()
        // must take that one from h_ instead of the reader.
        pending_ = !h_.first_cell.empty();
        next_ = 0;
    }
    void read(int n, T* out) override {
        // next_ moves with each row, not once at the end, so that an error inside a block of
        // several rows reports the right line.
        for (int k = 0; k < n; ++k, ++next_) {
            T* row = out + static_cast<std::size_t>(k) * static_cast<std::size_t>(h_.ncols);
            for (int j = 0; j < h_.ncols; ++j) {
                std::string_view w;
                if (pending_) {
                    w = h_.first_cell;
                    pending_ = false;
                } else {
                    w = in_.next_word();
                }
                // The text ended early. The cells found so far are the full rows plus j: with 3
                // columns, next_ = 2 and j = 1, that makes 7.
                if (w.empty()) {
                    const int64_t expected = static_cast<int64_t>(h_.nrows) * h_.ncols;
                    malformed(f_, "it holds " + std::to_string(static_cast<int64_t>(next_) * h_.ncols + j) +
                                      " cells, " + std::to_string(expected) + " expected (" +
                                      std::to_string(h_.nrows) + " rows of " + std::to_string(h_.ncols) + ")");
                }
                row[j] = cell(w, j);
            }
        }
    }

private:
    T cell(std::string_view w, int j);
    platform::Stream& f_;
    GridHeader h_;
    TextReader in_;
    bool pending_ = false;
    int next_ = 0;
};

// The two specialisations must stand before any code that instantiates read(). The template has no
// general body for cell(), so a new cell type needs its own.
template <>
unsigned char GridLines<unsigned char>::cell(std::string_view w, int j) {
    int64_t v = 0;
    if (!network_cell(w, v)) bad_cell(f_, next_, j, h_.ncols, w, "not an integer");
    // Going through an unsigned type makes the wrap well defined for negative cells too: 300
    // becomes 44 and -1 becomes 255.
    return static_cast<unsigned char>(static_cast<uint64_t>(v) & 0xFFu);
}

template <>
double GridLines<double>::cell(std::string_view w, int j) {
    double v = 0.0;
    if (!parse_real(w, v)) bad_cell(f_, next_, j, h_.ncols, w, "not a number");
    return v;
}

// The first pass over a grid at the dialogue: every cell checked, a progress line every
// 100 rows, nothing kept.
template <typename T>
void check_every_cell(GridLines<T>& g, platform::Console& c) {
    // One row of memory is reused for the whole pass, whatever the height of the grid.
    g.restart();
    std::vector<T> row(static_cast<std::size_t>(g.cols()));
    for (int i = 0; i < g.lines(); ++i) {
        progress_read(c, i);
        g.read(1, row.data());
    }
}

}  // namespace

GridHeader read_grid_header(platform::Stream& f) {
    // This reader ends with the function, and the stream's position afterwards means nothing to
    // the caller: GridLines rewinds the stream and parses the header again.
    TextReader in(f);
    const GridHeader h = header_of(f, in);
    check_grid_length(f, h);
    return h;
}

template <typename T>
std::unique_ptr<LineSource<T>> grid_lines(platform::Stream& f, const GridHeader& h, platform::Console& c) {
    auto lines = std::make_unique<GridLines<T>>(f, h);
    // The check leaves the source behind its last line, so whoever receives it must call restart()
    // before reading.
    check_every_cell(*lines, c);
    return lines;
}
// The template's body is in this file, so other files can link only to the cell types instantiated
// here.
template std::unique_ptr<LineSource<unsigned char>> grid_lines(platform::Stream&, const GridHeader&, platform::Console&);
template std::unique_ptr<LineSource<double>> grid_lines(platform::Stream&, const GridHeader&, platform::Console&);

// X_min and Y_min must be the lower-left corner, not a cell centre, as the keys written say. %lf
// keeps six decimals, so a cell size of 1/3 is written as 0.333333.
void write_grid_header(platform::Stream& f, int nb_col, int nb_lig, double X_min, double Y_min,
                       double cellsize) {
    f.printf("ncols %d\n", nb_col);
    f.printf("nrows %d\n", nb_lig);
    f.printf("xllcorner %lf\n", X_min);
    f.printf("yllcorner %lf\n", Y_min);
    f.printf("cellsize %lf\n", cellsize);
    f.printf("nodata_value -9999.9999\n");
}


namespace {

// Expects a stream already open for writing, on which construction puts the header at once. Cells
// are appended as text, so lines must arrive in order from the top.
class GridImageWriter : public ImageWriter {
public:
    GridImageWriter(platform::Stream& f, const ImageShape& shape) : f_(f), cols_(shape.nb_col) {
        write_grid_header(f_, shape.nb_col, shape.nb_lig, shape.X_min, shape.Y_min, shape.cellsize);
    }
    void bytes(const unsigned char* lines, int n) override {
        put(n, [&](std::string& out, std::size_t k) { append_int(out, lines[k]); });
    }
    void reals(const double* lines, int n) override {
        put(n, [&](std::string& out, std::size_t k) { append_fixed6(out, lines[k]); });
    }
    void close() override { f_.close(); }

private:
    // Lines are turned into text by bands of threads, then written in order.
    template <typename Cell>
    void put(int n, Cell cell) {
        // The strings stay between calls, so their storage is reused. Each band fills only the
        // strings of its own lines, which is why the threads need no lock.
        text_.resize(static_cast<std::size_t>(n));
        parallel::for_bands(0, n, 4, [&](int, int b, int e) {
            for (int i = b; i < e; ++i) {
                std::string& out = text_[static_cast<std::size_t>(i)];
                out.clear();
                const std::size_t base = static_cast<std::size_t>(i) * static_cast<std::size_t>(cols_);
                for (int j = 0; j < cols_; ++j) {
                    cell(out, base + static_cast<std::size_t>(j));
                    out.push_back('\t');
                }
            }
        });
        // Written after the bands have finished and by the calling thread alone, so the order in
        // the file does not depend on the number of threads.
        for (int i = 0; i < n; ++i) f_.write(text_[static_cast<std::size_t>(i)].data(), text_[static_cast<std::size_t>(i)].size());
    }

    platform::Stream& f_;
    int cols_;
    std::vector<std::string> text_;
};

}  // namespace

std::unique_ptr<ImageWriter> grid_image_writer(platform::Stream& f, const ImageShape& shape) {
    return std::make_unique<GridImageWriter>(f, shape);
}
