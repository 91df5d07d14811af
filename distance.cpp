// The terrain distance model; see distance.h.
#include "distance.h"

#include <cmath>

void network_distances(const ByteRaster& net, int grey, const RealRaster& elevation, int nb_lig,
                       int nb_col, double pixel_size, double exag, RealRaster& d2, RealRaster& d3,
                       RealRaster& dexag) {
    const double diag = std::sqrt(2.0) * 0.5;
    const double half_diag = pixel_size * diag;
    const double half_side = pixel_size * 0.5;
    for (int i = 1; i < nb_lig - 1; ++i) {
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
        }
    }
}

double raster_sum(const RealRaster& r, int nb_lig, int nb_col) {
    double sum = 0.0;
    for (int i = 0; i < nb_lig; ++i) {
        for (int j = 0; j < nb_col; ++j) sum += r[i][j];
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

    network_distances(s.tab, s.val_red, s.dtab_in, s.nb_lig, s.nb_col, s.dpix_size, s.exag,
                      s.dtab_dist_2d, s.dtab_dist_3d, s.dtab_dist_exag);

    const double dist_zen = raster_sum(s.dtab_dist_2d, s.nb_lig, s.nb_col);
    const double dist_3d = raster_sum(s.dtab_dist_3d, s.nb_lig, s.nb_col);
    // With no 2D length the ratio has no value; 0 is reported.
    const double sd = dist_zen != 0.0 ? (dist_3d - dist_zen) / dist_zen * 100 : 0.0;
    s.finfo.printf("\n\n\tOverall result");
    s.finfo.printf("\n\t\tbidimensional distance = %lf meters ", dist_zen);
    s.finfo.printf("\n\t\tthree-dimensional distance = %lf meters ", dist_3d);
    s.finfo.printf("\n\t\tRatio 2D/3D = %lf ", sd);
}
