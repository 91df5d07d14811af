// The terrain distance model; see distance.h.
#include "distance.h"

#include <cmath>
#include <vector>

#include "window_kernels.h"

namespace {

// The values of the network pixels of one band of lines, in line and column order, and the
// first of them whose lengths are not all finite (line −1: none).
struct BandValues {
    std::vector<double> d2, d3;
    int bad_line = -1;
    int bad_col = -1;
};

// The distance model; when `bands` is given, each band also lists its d2 and d3 values in
// order (slot = band number), so that the totals need no second pass over the rasters.
void distances(const ByteRaster& net, int grey, const RealRaster& elevation, int nb_lig, int nb_col,
               double pixel_size, double exag, RealRaster& d2, RealRaster& d3, RealRaster& dexag,
               std::vector<BandValues>* bands) {
    if (bands != nullptr) bands->assign(static_cast<std::size_t>(kernels::band_count(nb_lig - 2, 16)), {});
    const double diag = std::sqrt(2.0) * 0.5;
    const double half_diag = pixel_size * diag;
    const double half_side = pixel_size * 0.5;
    // Each line's values depend only on the inputs: bands of lines go to threads.
    kernels::parallel_bands_numbered(1, nb_lig - 1, 16, [&](int band, int band_begin, int band_end) {
        BandValues* values = bands != nullptr ? &(*bands)[static_cast<std::size_t>(band)] : nullptr;
        for (int i = band_begin; i < band_end; ++i) {
            for (int j = 1; j < nb_col - 1; ++j) {
                if (net[i][j] != grey) continue;
                const double z0 = elevation[i][j];
                double dist_hori = 0.0;
                double dist_vert = 0.0;
                double dist_vert3 = 0.0;
                for (const Neighbour& n : kNeighbours) {
                    const int k = i + n.di;
                    const int l = j + n.dj;
                    if (net[k][l] != grey) continue;
                    const double dist1 = n.diagonal ? half_diag : half_side;
                    const double alt2 = std::fabs(elevation[k][l] - z0);
                    double dist2 = dist1;
                    double dist3 = dist1;
                    if (alt2 != 0.0) {
                        const double dif_alt2 = alt2 * 0.5;
                        const double dif_alt3 = dif_alt2 * exag + dif_alt2;
                        dist2 = std::sqrt(dif_alt2 * dif_alt2 + dist1 * dist1);
                        dist3 = std::sqrt(dif_alt3 * dif_alt3 + dist1 * dist1);
                    }
                    dist_hori += dist1;
                    dist_vert += dist2;
                    dist_vert3 += dist3;
                }
                d2[i][j] = dist_hori;
                d3[i][j] = dist_vert;
                dexag[i][j] = dist_vert3;
                if (values != nullptr) {
                    values->d2.push_back(dist_hori);
                    values->d3.push_back(dist_vert);
                    const bool finite = std::isfinite(dist_hori) && std::isfinite(dist_vert) && std::isfinite(dist_vert3);
                    if (!finite && values->bad_line < 0) {
                        values->bad_line = i;
                        values->bad_col = j;
                    }
                }
            }
        }
    });
}

// Sum in band order of the listed values: the raster's non-network pixels hold +0.0, and
// adding a zero to a sum that starts at +0.0 changes nothing, so this is the raster's sum.
double listed_sum(const std::vector<BandValues>& bands, std::vector<double> BandValues::*member) {
    double sum = 0.0;
    for (const BandValues& b : bands) {
        for (const double x : b.*member) sum += x;
    }
    return sum;
}

// Lengths that overflow would make infinite densities and endless histograms: the run ends
// before any result is written, naming the pixel and what is too large.
void refuse_overflowing_lengths(const State& s, const std::vector<BandValues>& bands, double dist_zen,
                                double dist_3d) {
    for (const BandValues& b : bands) {
        if (b.bad_line < 0) continue;
        const int i = b.bad_line;
        const int j = b.bad_col;
        const char* what = !std::isfinite(s.dtab_dist_2d[i][j]) ? "2D"
                           : !std::isfinite(s.dtab_dist_3d[i][j]) ? "3D"
                                                                  : "exaggerated 3D";
        platform::fail(platform::format(
            "The %s river length of the network pixel at line %d, column %d is not a finite number: "
            "the pixel size (%g m), the elevations or the vertical exaggeration factor (%g) are too large",
            what, i + 1, j + 1, s.dpix_size, s.exag));
    }
    if (!std::isfinite(dist_zen) || !std::isfinite(dist_3d)) {
        platform::fail(platform::format(
            "The overall %s river length is not a finite number: the pixel size (%g m) or the elevations are too large",
            std::isfinite(dist_zen) ? "3D" : "2D", s.dpix_size));
    }
}

}  // namespace

void network_distances(const ByteRaster& net, int grey, const RealRaster& elevation, int nb_lig,
                       int nb_col, double pixel_size, double exag, RealRaster& d2, RealRaster& d3,
                       RealRaster& dexag) {
    distances(net, grey, elevation, nb_lig, nb_col, pixel_size, exag, d2, d3, dexag, nullptr);
}

double raster_sum(const RealRaster& r, int nb_lig, int nb_col) {
    // The running sum starts at +0.0 and so is never −0.0; adding a zero to it then changes
    // nothing. Only the non-zero values are added, still in line and column order: bands of
    // threads gather them, one thread adds them.
    std::vector<std::vector<double>> found(static_cast<std::size_t>(kernels::band_count(nb_lig, 16)));
    kernels::parallel_bands_numbered(0, nb_lig, 16, [&](int t, int b, int e) {
        std::vector<double>& v = found[static_cast<std::size_t>(t)];
        for (int i = b; i < e; ++i) {
            const double* row = r[i];
            for (int j = 0; j < nb_col; ++j) {
                if (row[j] != 0.0) v.push_back(row[j]);
            }
        }
    });
    double sum = 0.0;
    for (const std::vector<double>& v : found) {
        for (const double x : v) sum += x;
    }
    return sum;
}

void distance2(State& s) {
    allocate(s.dtab_dist_2d, s.nb_col, s.nb_lig, "2D distances");
    allocate(s.dtab_dist_3d, s.nb_col, s.nb_lig, "3D distances");
    allocate(s.dtab_dist_exag, s.nb_col, s.nb_lig, "exaggerated 3D distances");
    if (s.treat_type == 0) {
        s.exag = 0.0001;
    } else {
        platform::print("\n\tVertical exaggeration factor (decimal value)? ");
        s.exag = platform::read_double("\n\tVertical exaggeration factor (decimal value)? ");
    }
    if (s.exag == 0.0) s.exag = 0.0001;
    platform::print("\n");

    // The totals are raster_sum of d2 and d3, taken from the values listed on the way.
    std::vector<BandValues> bands;
    distances(s.tab, s.val_red, s.dtab_in, s.nb_lig, s.nb_col, s.dpix_size, s.exag, s.dtab_dist_2d,
              s.dtab_dist_3d, s.dtab_dist_exag, &bands);
    const double dist_zen = listed_sum(bands, &BandValues::d2);
    const double dist_3d = listed_sum(bands, &BandValues::d3);
    refuse_overflowing_lengths(s, bands, dist_zen, dist_3d);
    bands = std::vector<BandValues>();
    // Nothing reads the elevations any more.
    s.dtab_in.release();
    // With no 2D length the ratio has no value; 0 is reported.
    const double sd = dist_zen != 0.0 ? (dist_3d - dist_zen) / dist_zen * 100 : 0.0;
    s.finfo.printf("\n\n\tOverall result");
    s.finfo.printf("\n\t\tbidimensional distance = %lf meters ", dist_zen);
    s.finfo.printf("\n\t\tthree-dimensional distance = %lf meters ", dist_3d);
    s.finfo.printf("\n\t\tRatio 2D/3D = %lf ", sd);
}
