// Inputs and outputs of the kernel tests: random basins with their whole-raster distances,
// and the four result series as the plain loops leave them.
#ifndef TALVEX_TESTS_SUPPORT_KERNEL_INPUTS_H
#define TALVEX_TESTS_SUPPORT_KERNEL_INPUTS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "dendis.h"
#include "distance.h"
#include "literal.h"
#include "parallel.h"
#include "raster.h"
#include "text_reader.h"

#include "support/edge_ranges.h"
#include "support/numbers.h"
#include "support/threads.h"

struct Basin {
    int L = 0;
    int C = 0;
    int grey = 255;
    double pix = 10.0;
    double exag = 1.5;
    ByteRaster tab;
    RealRaster z, d2, d3, dx;
};

struct Shape {
    int L;
    int C;
    double pix;
    bool orthogonal;  // links only north, east, south, west
    bool flat;
    bool borders;     // network lines along the four edges
    int walks;
};

// A basin of L lines and C columns whose rasters are all zeros (grey tone 255).
inline Basin blank_basin(int L, int C, double pix) {
    Basin b;
    b.L = L;
    b.C = C;
    b.pix = pix;
    b.tab.make(C, L);
    b.z.make(C, L);
    b.d2.make(C, L);
    b.d3.make(C, L);
    b.dx.make(C, L);
    return b;
}

// Random grey levels with random walks of network pixels, a random or flat relief, and the
// distances of the model.
inline Basin make_basin(uint32_t seed, const Shape& sh) {
    std::mt19937 rng(seed);
    Basin b = blank_basin(sh.L, sh.C, sh.pix);
    const int greys[3] = {255, 1, 128};
    b.grey = greys[rng() % 3];
    for (int i = 0; i < b.L; ++i) {
        for (int j = 0; j < b.C; ++j) {
            unsigned char v = static_cast<unsigned char>(rng() % 256);
            if (v == b.grey) v = static_cast<unsigned char>(v ^ 1);
            b.tab[i][j] = v;
            b.z[i][j] = sh.flat ? 100.0 : static_cast<double>(rng() % 4000) * 0.1;
        }
    }
    for (int w = 0; w < sh.walks; ++w) {
        int i = static_cast<int>(rng() % b.L);
        int j = static_cast<int>(rng() % b.C);
        const int steps = 5 + static_cast<int>(rng() % (2 * (b.L + b.C)));
        for (int s = 0; s < steps; ++s) {
            b.tab[i][j] = static_cast<unsigned char>(b.grey);
            const Neighbour& n = kNeighbours[sh.orthogonal ? 1 + 2 * (rng() % 4) : rng() % 8];
            i = std::min(b.L - 1, std::max(0, i + n.di));
            j = std::min(b.C - 1, std::max(0, j + n.dj));
        }
    }
    if (sh.borders) {
        for (int j = 0; j < b.C; ++j) b.tab[0][j] = b.tab[b.L - 1][j] = static_cast<unsigned char>(b.grey);
        for (int i = 0; i < b.L; ++i) b.tab[i][0] = b.tab[i][b.C - 1] = static_cast<unsigned char>(b.grey);
    }
    b.exag = (rng() % 2) ? 0.0001 : 1.5;
    network_distances(b.tab, b.grey, b.z, b.L, b.C, b.pix, b.exag, b.d2, b.d3, b.dx);
    return b;
}

// Window sums placed exactly on the byte thresholds of windows of area divisor A (25.5 and
// multiples of 0.1 included), one ulp below and above, and made of several terms whose
// rounded sum decides the byte: isolated pixels whose value alone is a threshold (every
// window holding one pixel has that sum), and clusters of terms summing close to one. The
// lengths are set directly, not by the distance model.
inline Basin threshold_basin(uint32_t seed, int hws, double pix, double A) {
    const int L = 23;
    const int C = 29;
    std::mt19937 rng(seed + 17u * hws);
    Basin b = blank_basin(L, C, pix);
    for (int i = 0; i < L; ++i) {
        for (int j = 0; j < C; ++j) {
            if (rng() % 9 != 0) continue;
            b.tab[i][j] = 255;
            const int tenth = 1 + static_cast<int>(rng() % 260);  // 255: exactly 25.5
            const double target = tenth * 0.1 * A;
            const int terms = 1 + static_cast<int>(rng() % 4);
            double v = target / terms;
            const int nudge = static_cast<int>(rng() % 5) - 2;
            for (int k = 0; k < std::abs(nudge); ++k) v = std::nextafter(v, nudge < 0 ? 0.0 : INFINITY);
            b.d2[i][j] = v;
            b.d3[i][j] = rng() % 2 ? v : target;
            b.dx[i][j] = std::nextafter(v, INFINITY);
        }
    }
    return b;
}

// The "%lf" text of v, as the ASCII writer prints it.
inline std::string fixed6(double v) {
    std::string s;
    append_fixed6(s, v);
    return s;
}

using testing_support::same_bits;

// The four series of a whole image, as the plain loops leave them (255 or 0.0 where no
// window writes).
struct Series {
    int L;
    int C;
    ByteRaster tab[4];
    RealRaster ftab[4];
    Series(int lines, int cols) : L(lines), C(cols) {
        for (int s = 0; s < 4; ++s) {
            tab[s].make(C, L);
            ftab[s].make(C, L);
            for (int i = 0; i < L; ++i) std::memset(tab[s][i], 255, static_cast<std::size_t>(C));
        }
    }
    SeriesOut out(bool real) {
        return SeriesOut{{&tab[0], &tab[1], &tab[2], &tab[3]}, {&ftab[0], &ftab[1], &ftab[2], &ftab[3]}, real};
    }
};

#endif
