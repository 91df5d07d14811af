// The plain loops of the treatments; see literal.h.
#include "literal.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "distance.h"
#include "exact.h"
#include "raster_lines.h"

// Computes window statistics and length ratios by direct loops over rasters held whole in memory.
// network_distances fills the three distance rasters, dendis_window sums them over one square, and
// the quadrant and moving-window passes spread each result over pixels through store. In the other
// chain, literal_local_ratio makes the raster that literal_global_ratio averages, and
// global_histogram counts those averages. Loop order is part of the result: floating-point sums
// change in their last bits when the terms are added in another order.
WindowValues dendis_window(const DendisInput& in, const WindowGeometry& g, int r, int x) {
    int pix_red = 0;
    double dist_zen = 0.0;
    double dist_3d = 0.0;
    double dist_3d_exa = 0.0;
    for (int k = r - g.hws; k <= r + g.hws; ++k) {
        for (int l = x - g.hws; l <= x + g.hws; ++l) {
            if (in.tab[k][l] == in.val_red) ++pix_red;
            dist_zen += in.d2[k][l];
            dist_3d += in.d3[k][l];
            dist_3d_exa += in.dexag[k][l];
        }
    }
    WindowValues v;
    v.ratio_pix = pix_red / g.surf_pix * 100;
    v.ratio_zen = dist_zen / g.A;
    v.ratio_3d = dist_3d / g.A;
    v.ratio_3d_exa = dist_3d_exa / g.A;
    return v;
}

namespace {

void store(const SeriesOut& out, int y, int x, const WindowValues& v) {
    // The order is fixed: entry s goes to raster s of the series, whether real or byte.
    const double values[4] = {v.ratio_pix, v.ratio_zen, v.ratio_3d, v.ratio_3d_exa};
    for (int s = 0; s < 4; ++s) {
        if (out.real) {
            (*out.ftab[s])[y][x] = values[s];
        } else {
            (*out.tab[s])[y][x] = tenths_byte(values[s]);
        }
    }
}

}  // namespace

void literal_quadrant_pass(const DendisInput& in, const WindowGeometry& g, const SeriesOut& out) {
    const int hws = g.hws;
    for (int r = hws; r < in.nb_lig - hws; r += 2 * hws) {
        for (int x = hws; x < in.nb_col - hws; x += 2 * hws) {
            const WindowValues v = dendis_window(in, g, r, x);
            for (int y = r - hws; y < r + hws; ++y) {
                for (int c = x - hws; c < x + hws; ++c) store(out, y, c, v);
            }
        }
    }
}

void literal_moving_window_pass(const DendisInput& in, const WindowGeometry& g, const SeriesOut& out) {
    // Later windows overwrite earlier ones, so pixel (y, c) ends with the window centred on
    // (min(y + hws, nb_lig − hws − 1), min(c + hws, nb_col − hws − 1)); the last line and
    // column are never written. Each centre line is evaluated once, for the pixel lines
    // that end with it.
    const int hws = g.hws;
    const int last_r = in.nb_lig - hws - 1;
    const int last_x = in.nb_col - hws - 1;
    // An image smaller than one window in either direction has no valid centre, and nothing is
    // written.
    if (last_r < hws || last_x < hws) return;
    std::vector<WindowValues> row(static_cast<std::size_t>(in.nb_col));
    for (int r = hws; r <= last_r; ++r) {
        for (int x = hws; x <= last_x; ++x) row[static_cast<std::size_t>(x)] = dendis_window(in, g, r, x);
        const int y_end = r == last_r ? in.nb_lig - 2 : r - hws;
        for (int y = r - hws; y <= y_end; ++y) {
            for (int c = 0; c <= in.nb_col - 2; ++c) {
                store(out, y, c, row[static_cast<std::size_t>(std::min(c + hws, last_x))]);
            }
        }
    }
}

// Only pixels at least hws from the border are written; the margin of dtab5 keeps what it held.
void literal_local_ratio(const ByteRaster& tab, int grey, const RealRaster& d2, const RealRaster& d3,
                         int nb_lig, int nb_col, int hws, RealRaster& dtab5) {
    for (int i = hws; i < nb_lig - hws; ++i) {
        for (int j = hws; j < nb_col - hws; ++j) {
            dtab5[i][j] = 0.0;
            if (tab[i][j] != grey) continue;
            double dist_zen = 0.0;
            double dist_3d = 0.0;
            for (int k = i - hws; k <= i + hws; ++k) {
                for (int l = j - hws; l <= j + hws; ++l) {
                    if (tab[k][l] != grey) continue;
                    dist_zen += d2[k][l];
                    dist_3d += d3[k][l];
                }
            }
            if (dist_zen == 0.0) continue;
            const double sd = (dist_3d - dist_zen) / dist_zen * 100;
            // The added 1 keeps a pixel without any excess length apart from the 0 that means no
            // value. Lengths of 100 in 2D and 105 in 3D give 5 %, stored as 6.
            dtab5[i][j] = sd + 1.0;
        }
    }
}

void literal_global_ratio(const ByteRaster& tab, int grey, const RealRaster& dtab5, int nb_lig,
                          int nb_col, int hws, RealRaster& dtab6) {
    for (int i = hws; i < nb_lig - hws; ++i) {
        for (int j = hws; j < nb_col - hws; ++j) {
            int pix_red = 0;
            double gt_sd = 0.0;
            // This window leaves out its last line and column, unlike the one in
            // literal_local_ratio: with hws = 2 it covers 4 x 4 pixels, not 5 x 5.
            for (int k = i - hws; k < i + hws; ++k) {
                for (int l = j - hws; l < j + hws; ++l) {
                    // Pixels with 0 have no value and would pull the mean down, so they count
                    // neither in the sum nor in the divisor.
                    if (tab[k][l] == grey && dtab5[k][l] > 0) {
                        ++pix_red;
                        gt_sd += dtab5[k][l];
                    }
                }
            }
            dtab6[i][j] = pix_red > 0 ? gt_sd / pix_red : 0.0;
        }
    }
}

double raster_max(const RealRaster& r, int nb_lig, int nb_col) {
    double dmax = 0.0;
    for (int i = 0; i < nb_lig; ++i) {
        for (int j = 0; j < nb_col; ++j) {
            if (r[i][j] > dmax) dmax = r[i][j];
        }
    }
    return dmax;
}

Histogram global_histogram(const RealRaster& dtab6, int nb_lig, int nb_col, int hws) {
    Histogram h;
    for (int i = hws; i < nb_lig - hws; ++i) {
        for (int j = hws; j < nb_col - hws; ++j) h.add(tenths(dtab6[i][j]));
    }
    return h;
}


void network_distances(const ByteRaster& net, int grey, const RealRaster& elevation, int nb_lig,
                       int nb_col, double pixel_size, double exag, RealRaster& d2, RealRaster& d3,
                       RealRaster& dexag) {
    RasterLines<unsigned char> nl(net, nb_lig, nb_col);
    RasterLines<double> zl(elevation, nb_lig, nb_col);
    DistanceParams p{nb_lig, grey, pixel_size, exag};
    distance_pass(nl, zl, p, [&](const DistanceBand& b) {
        // A band covers the image lines from first up to, but not including, end(). The same i
        // addresses the band and the whole raster, so successive bands fill the rasters in place.
        for (int i = b.first; i < b.end(); ++i) {
            std::memcpy(d2[i], b.d2_line(i), sizeof(double) * static_cast<std::size_t>(nb_col));
            std::memcpy(d3[i], b.d3_line(i), sizeof(double) * static_cast<std::size_t>(nb_col));
            std::memcpy(dexag[i], b.dexag_line(i), sizeof(double) * static_cast<std::size_t>(nb_col));
        }
    });
}

double raster_sum(const RealRaster& r, int nb_lig, int nb_col) {
    double sum = 0.0;
    for (int i = 0; i < nb_lig; ++i) {
        for (int j = 0; j < nb_col; ++j) sum += r[i][j];
    }
    return sum;
}

