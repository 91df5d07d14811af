// Inputs of the kernel tests: random basins with their whole-raster distances, and a scope
// that sets the thread count.
#ifndef TALVEX_TESTS_KERNEL_INPUTS_H
#define TALVEX_TESTS_KERNEL_INPUTS_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "distance.h"
#include "raster.h"

// Sets TALVEX_THREADS for one scope.
class Threads {
public:
    explicit Threads(int n) {
        if (const char* old = std::getenv("TALVEX_THREADS")) {
            had_ = true;
            old_ = old;
        }
        setenv("TALVEX_THREADS", std::to_string(n).c_str(), 1);
    }
    ~Threads() {
        if (had_) {
            setenv("TALVEX_THREADS", old_.c_str(), 1);
        } else {
            unsetenv("TALVEX_THREADS");
        }
    }
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

constexpr int kThreadCounts[] = {1, 2, 3, 7};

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

// Random grey levels with random walks of network pixels, a random or flat relief, and the
// distances of the model.
inline Basin make_basin(uint32_t seed, const Shape& sh) {
    std::mt19937 rng(seed);
    Basin b;
    b.L = sh.L;
    b.C = sh.C;
    b.pix = sh.pix;
    const int greys[3] = {255, 1, 128};
    b.grey = greys[rng() % 3];
    b.tab.make(b.C, b.L);
    b.z.make(b.C, b.L);
    b.d2.make(b.C, b.L);
    b.d3.make(b.C, b.L);
    b.dx.make(b.C, b.L);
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

#endif
