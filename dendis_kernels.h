// Dissection-density window passes over the lines of the distance model.
//
// A window of side wind_size = 2·hws+1 centred on (r, x) gives four values: the share of
// its pixels that are network pixels (percent) and its 2D, 3D and exaggerated 3D river
// length per area (km per km²). The values of a window are written over the block of
// lines r−hws .. r+hws−1 and columns x−hws .. x+hws−1: as bytes of tenths (raw and BMP
// output, 255 = no value, 25.5 and more stored as 254) or as the reals (ASCII output).
#ifndef TALVEX_DENDIS_KERNELS_H
#define TALVEX_DENDIS_KERNELS_H

#include <functional>
#include <vector>

#include "distance.h"
#include "raster.h"

struct WindowGeometry {
    int hws = 0;
    int wind_size = 0;
    double surf_pix = 0.0;
    double kil = 0.0;
    double A = 0.0;  // window area in m² / 1000: metres / A = km per km²
};
WindowGeometry window_geometry(int hws, double kilom);

// Result lines [first, first + n) of the four series, `cols` values a line.
struct SeriesBand {
    int first = 0;
    int n = 0;
    int cols = 0;
    bool real = false;
    std::vector<unsigned char> bytes[4];
    std::vector<double> reals[4];
    const unsigned char* byte_line(int s, int i) const {
        return bytes[s].data() + static_cast<std::size_t>(i - first) * static_cast<std::size_t>(cols);
    }
    const double* real_line(int s, int i) const {
        return reals[s].data() + static_cast<std::size_t>(i - first) * static_cast<std::size_t>(cols);
    }
};

// The passes take the distance bands in line order and hand on every result line of the
// image once, in order, as soon as it is final.
class MovingWindowPass {
public:
    MovingWindowPass(int nb_lig, int nb_col, const WindowGeometry& g, const DistanceSummary& summary, bool real,
                     std::function<void(const SeriesBand&)> emit);
    ~MovingWindowPass();
    void push(const DistanceBand& band);
    void finish();

private:
    struct Impl;
    Impl* impl_;
};

class QuadrantPass {
public:
    QuadrantPass(int nb_lig, int nb_col, const WindowGeometry& g, const DistanceSummary& summary, bool real,
                 std::function<void(const SeriesBand&)> emit);
    ~QuadrantPass();
    void push(const DistanceBand& band);
    void finish();

private:
    struct Impl;
    Impl* impl_;
};

#endif
