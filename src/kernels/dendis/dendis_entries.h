// The support pixels of the dissection-density passes and what every pass does with them:
// the entries a strip of columns keeps of each line (network pixels and pixels that carry a
// length), the plain loop's window sums over them, the fixed-point lanes they add to, the
// result bands and the emitter that hands them out in order. Shared by the passes over
// windows inside the image (dendis_kernels.cpp) and over windows clipped to it
// (dendis_valid.cpp); nothing outside the dendis passes includes it.
//
// Lengths in metres; columns and lines are image indices from 0.
#ifndef TALVEX_DENDIS_ENTRIES_H
#define TALVEX_DENDIS_ENTRIES_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "dendis_kernels.h"
#include "exact.h"
#include "fixed_sum.h"
#include "raster.h"

namespace dendis {

// ---- The lines a strip of columns keeps ----------------------------------------------------

// A pixel that a window sum must see: a network pixel or one that carries a length. Every
// other pixel holds lengths of 0.0, which add nothing to a sum that starts at +0.0, so a
// window summed over its entries, lines in order and columns in order, gives the plain
// loop's doubles.
struct Entry {
    double d[3];  // 2D, 3D and exaggerated 3D length
    int32_t col;
    uint32_t flag;
};
constexpr uint32_t kOn = 1;   // a network pixel
constexpr uint32_t kBad = 2;  // a length the fixed-point lanes do not hold (negative, not finite...)

using EntryLine = std::vector<Entry>;

// The entries of the last lines of a strip, by line number.
using EntryRing = LineRing<EntryLine>;

// The first entry of line v at column c or beyond, and the end of the line.
inline std::pair<const Entry*, const Entry*> entries_from(const EntryLine& v, int c) {
    const Entry* e = v.data() + v.size();
    const Entry* b = std::lower_bound(v.data(), e, c, [](const Entry& a, int col) { return a.col < col; });
    return {b, e};
}

// The entries of line k of the band in columns [c0, c1), marked kBad where sc (when given)
// does not hold a length.
inline void gather(const DistanceBand& b, int k, int c0, int c1, const fixed::Scale* sc, EntryLine& out) {
    out.clear();
    const unsigned char* on = b.on_line(k);
    const double* p2 = b.d2_line(k);
    const double* p3 = b.d3_line(k);
    const double* px = b.dexag_line(k);
    auto bits = [](const double* p, int c) {
        uint64_t u;
        std::memcpy(&u, p + c, sizeof u);
        return u << 1;  // zeros of either sign give 0
    };
    for (int c = c0; c < c1; ++c) {
        // Mostly four pixels at a time of nothing.
        while (c + 4 <= c1) {
            uint32_t on4;
            std::memcpy(&on4, on + c, sizeof on4);
            const uint64_t any = bits(p2, c) | bits(p2, c + 1) | bits(p2, c + 2) | bits(p2, c + 3) | bits(p3, c) |
                                 bits(p3, c + 1) | bits(p3, c + 2) | bits(p3, c + 3) | bits(px, c) | bits(px, c + 1) |
                                 bits(px, c + 2) | bits(px, c + 3);
            if ((any | on4) != 0) break;
            c += 4;
        }
        if (c == c1) break;
        if (on[c] == 0 && (bits(p2, c) | bits(p3, c) | bits(px, c)) == 0) continue;
        Entry e{{p2[c], p3[c], px[c]}, c, on[c] != 0 ? kOn : 0u};
        if (sc != nullptr && !(fixed::fits(e.d[0], *sc) && fixed::fits(e.d[1], *sc) && fixed::fits(e.d[2], *sc))) {
            e.flag |= kBad;
        }
        out.push_back(e);
    }
}

// The plain loop's sums over lines [r0, r1] and columns [c0, c1]: the three lengths and the
// network pixels (more than 2^31 in a window of range 23170 and more).
struct Sums {
    double d[3];
    int64_t n;
};
inline Sums window_sums(const EntryRing& ring, int r0, int r1, int c0, int c1) {
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
    int64_t n = 0;
    for (int k = r0; k <= r1; ++k) {
        auto range = entries_from(ring.line(k), c0);
        for (const Entry* e = range.first; e != range.second && e->col <= c1; ++e) {
            a += e->d[0];
            b += e->d[1];
            c += e->d[2];
            n += e->flag & kOn;
        }
    }
    return Sums{{a, b, c}, n};
}

// The four window values, each formula as written.
inline void window_values(const Sums& s, const WindowGeometry& g, double v[4]) {
    v[0] = static_cast<double>(s.n) / g.surf_pix * 100;
    v[1] = s.d[0] / g.A;
    v[2] = s.d[1] / g.A;
    v[3] = s.d[2] / g.A;
}

inline void put(SeriesBand& out, std::size_t pos, const double v[4]) {
    for (int s = 0; s < 4; ++s) {
        if (out.real) {
            out.reals[s][pos] = v[s];
        } else {
            out.bytes[s][pos] = tenths_byte(v[s]);
        }
    }
}

// Columns [c0, c1) of line i: no value.
inline void no_value(SeriesBand& out, int i, int c0, int c1) {
    if (c1 <= c0) return;
    for (int s = 0; s < 4; ++s) {
        if (out.real) {
            std::fill(out.real_line(s, i) + c0, out.real_line(s, i) + c1, 0.0);
        } else {
            std::memset(out.byte_line(s, i) + c0, 255, static_cast<std::size_t>(c1 - c0));
        }
    }
}

// Columns [c0, c1) of line i take the value of column c.
inline void repeat_column(SeriesBand& out, int i, int c, int c0, int c1) {
    for (int s = 0; s < 4; ++s) {
        if (out.real) {
            double* row = out.real_line(s, i);
            std::fill(row + c0, row + c1, row[c]);
        } else {
            unsigned char* row = out.byte_line(s, i);
            std::fill(row + c0, row + c1, row[c]);
        }
    }
}

inline void copy_line(SeriesBand& dst, int di, const SeriesBand& src, int si) {
    for (int s = 0; s < 4; ++s) {
        if (dst.real) {
            std::memcpy(dst.real_line(s, di), src.real_line(s, si), sizeof(double) * static_cast<std::size_t>(dst.cols));
        } else {
            std::memcpy(dst.byte_line(s, di), src.byte_line(s, si), static_cast<std::size_t>(dst.cols));
        }
    }
}

// Hands the result lines out in order, in bands of at most band_lines lines.
class Emitter {
public:
    Emitter(int nb_col, bool real, int band_lines, SeriesSink sink)
        : cols_(nb_col), real_(real), band_lines_(std::max(1, band_lines)), sink_(std::move(sink)) {}
    int next() const { return next_; }
    int band_lines() const { return band_lines_; }
    // Lines [next(), next() + n) to be filled, then sent.
    SeriesBand& start(int n) {
        band_.reshape(next_, n, cols_, real_);
        return band_;
    }
    void send() {
        next_ += band_.n;
        sink_(band_);
    }
    // Lines [next(), end): line(band, y) fills line y of the band.
    template <class Fill>
    void lines(int end, Fill fill) {
        while (next_ < end) {
            SeriesBand& b = start(std::min(band_lines_, end - next_));
            for (int y = b.first; y < b.end(); ++y) fill(b, y);
            send();
        }
    }
    void no_value_lines(int end) {
        lines(end, [&](SeriesBand& b, int y) { no_value(b, y, 0, cols_); });
    }

private:
    int cols_;
    bool real_;
    int band_lines_;
    SeriesSink sink_;
    SeriesBand band_;
    int next_ = 0;
};

// About a million pixels of results a band.
inline int band_lines_for(int nb_col) { return std::max(1, (1 << 20) / std::max(1, nb_col)); }

// Splits [0, n) into `parts` near-equal ranges; part s starts at split(s).
inline int split(int n, int parts, int s) { return static_cast<int>(static_cast<int64_t>(n) * s / parts); }

// Calls chunk(first, n) over the lines of the band, at most `most` lines at a time, after
// checking that the band is the next one.
template <class Chunk>
inline void chunks(const DistanceBand& band, int pushed, int nb_lig, int nb_col, int most, Chunk chunk) {
    if (band.first != pushed || band.end() > nb_lig || band.n < 0 || (band.n > 0 && band.cols != nb_col)) {
        throw std::logic_error("window pass: a distance band out of order or of another width");
    }
    for (int f = band.first; f < band.end(); f += most) chunk(f, std::min(most, band.end() - f));
}

// Adds (Add) or takes away the fixed-point lanes of a line's entries to the column sums V,
// four lanes a column from column c0: the three lengths (truncated in the scale sc) and, in
// lane 3, the network pixels plus 2^32 per entry whose lengths the lanes do not hold.
template <bool Add>
inline void add_entries(int64_t* V, int c0, const EntryLine& line, const fixed::Scale& sc) {
    for (const Entry& e : line) {
        int64_t* v = V + static_cast<std::size_t>(e.col - c0) * 4;
        int64_t f0 = 0;
        int64_t f1 = 0;
        int64_t f2 = 0;
        int64_t f3 = static_cast<int64_t>(e.flag & kOn);
        if (e.flag & kBad) {
            f3 += int64_t{1} << 32;
        } else {
            f0 = fixed::to_fixed_truncated(e.d[0], sc);
            f1 = fixed::to_fixed_truncated(e.d[1], sc);
            f2 = fixed::to_fixed_truncated(e.d[2], sc);
        }
        if (Add) {
            v[0] += f0;
            v[1] += f1;
            v[2] += f2;
            v[3] += f3;
        } else {
            v[0] -= f0;
            v[1] -= f1;
            v[2] -= f2;
            v[3] -= f3;
        }
    }
}

}  // namespace dendis

#endif
