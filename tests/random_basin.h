// Random drainage networks for the differential tests of the window kernels: random walks of
// network pixels (all eight directions, or only the four orthogonal ones) over rough or flat
// ground, optionally with network lines along the four borders.
#ifndef TALVEX_TESTS_RANDOM_BASIN_H
#define TALVEX_TESTS_RANDOM_BASIN_H

#include <algorithm>
#include <cstdint>
#include <random>

#include "distance.h"
#include "raster.h"

namespace testing_support {

struct BasinShape {
    int L;
    int C;
    double pix;
    bool orthogonal;  // links only north, east, south, west
    bool flat;
    bool borders;     // network lines along the four edges
    int walks;
};

// The network (tab, grey tone `grey`), the elevations (z) and the exaggeration of a basin.
struct RandomBasin {
    int L = 0;
    int C = 0;
    int grey = 255;
    double pix = 10.0;
    double exag = 0.0001;
    ByteRaster tab;
    RealRaster z;
};

inline RandomBasin random_basin(uint32_t seed, const BasinShape& sh) {
    std::mt19937 rng(seed);
    RandomBasin b;
    b.L = sh.L;
    b.C = sh.C;
    b.pix = sh.pix;
    const int greys[3] = {255, 1, 128};
    b.grey = greys[rng() % 3];
    b.tab.make(b.C, b.L);
    b.z.make(b.C, b.L);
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
    return b;
}

}  // namespace testing_support

#endif
