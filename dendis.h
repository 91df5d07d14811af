// Treatment 1, dissection density, by fixed quadrants or by a moving window.
//
// A window of side wind_size = 2·hws+1 centred on (r, x) gives four values: the share of
// its pixels that are network pixels (percent) and its 2D, 3D and exaggerated 3D river
// length per area (km per km²). The values of a window are written over the block of
// lines r−hws .. r+hws−1 and columns x−hws .. x+hws−1: as bytes of tenths (raw and BMP
// output, 255 = no value, 25.5 and more stored as 254) or as the reals (ASCII output).
#ifndef TALVEX_DENDIS_H
#define TALVEX_DENDIS_H

#include <cstdint>
#include <vector>

#include "dendis_kernels.h"
#include "talvex_state.h"

struct WindowValues {
    double ratio_pix = 0.0;
    double ratio_zen = 0.0;
    double ratio_3d = 0.0;
    double ratio_3d_exa = 0.0;
};

// What the window pass reads.
struct DendisInput {
    const ByteRaster& tab;
    int val_red;
    const RealRaster& d2;
    const RealRaster& d3;
    const RealRaster& dexag;
    int nb_lig;
    int nb_col;
};

// Where the window pass writes: the four byte rasters, or the four real rasters.
struct SeriesOut {
    ByteRaster* tab[4];
    RealRaster* ftab[4];
    bool real;
};

// The window centred on (r, x), which lies wholly inside the image; sums in line order.
WindowValues dendis_window(const DendisInput& in, const WindowGeometry& g, int r, int x);

// The passes (window_kernels.h: exact fast kernels). The progress lines are the caller's
// (see the *_progress functions).
void quadrant_pass(const DendisInput& in, const WindowGeometry& g, const SeriesOut& out);
void moving_window_pass(const DendisInput& in, const WindowGeometry& g, const SeriesOut& out);
// The same passes as plain loops over the window evaluation: the reference of the fast ones.
void literal_quadrant_pass(const DendisInput& in, const WindowGeometry& g, const SeriesOut& out);
void literal_moving_window_pass(const DendisInput& in, const WindowGeometry& g, const SeriesOut& out);
void quadrant_progress(int nb_lig, int hws);
void moving_window_progress(int nb_lig, int hws);

enum class Variant { quadrants, moving_window };

void dendis_quadr(State& s);
[[noreturn]] void dendis_moving_window(State& s);

// The products (file names, series completion, joint image).
void dendis_open_products(State& s, Variant v);
void dendis_normalisation_announcement(State& s, Variant v);
void dendis_finish_series(State& s, int n);
void dendis_joint_image(State& s, Variant v);

// Pure pieces of the products.
// Normalised byte: 255 stays, v gives (v × 254) / max; everything 0 when max is 0.
unsigned char normalise_byte(unsigned char v, int max);
// Joint table of two byte rasters: itab[a][b] counts the pixels with bytes a and b
// (itab is 256 x 256, cleared here).
void joint_table(const ByteRaster& a, const ByteRaster& b, int nb_lig, int nb_col, IntRaster& itab);

#endif
