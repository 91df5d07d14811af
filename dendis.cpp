// Dissection density: window evaluation and the two passes; see dendis.h.
#include "dendis.h"

#include <algorithm>
#include <vector>

#include "distance2.h"
#include "exact.h"
#include "output_types.h"
#include "window_kernels.h"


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

void quadrant_pass(const DendisInput& in, const WindowGeometry& g, const SeriesOut& out) {
    kernels::quadrant_pass(in, g, out);
}

void moving_window_pass(const DendisInput& in, const WindowGeometry& g, const SeriesOut& out) {
    kernels::moving_window_pass(in, g, out);
}

void quadrant_progress(int nb_lig, int hws) {
    for (int r = hws; r < nb_lig - hws; r += 2 * hws) {
        if (r > 0 && r % 50 == 0) platform::print("\tline %d                   \r", r);
    }
}

void moving_window_progress(int nb_lig, int hws) {
    for (int r = hws; r < nb_lig - hws; ++r) {
        if (r > 0 && r % 50 == 0) platform::print("\t\tline %d                  \r", r);
    }
}

namespace {

// One pass of the model over the image, its distance lines through `pass`, the series lines
// to the products.
template <typename Pass>
SeriesResults window_pass(State& s, Variant v) {
    const WindowGeometry g = window_geometry(s.hws, s.kilom);
    SeriesOutput out(s, v);
    Pass pass(s.nb_lig, s.nb_col, g, s.distances, output_type(s.generic_type).reals,
              [&](const SeriesBand& b) { out.add(b); });
    distance_pass(*s.network, *s.dem, distance_params(s), [&](const DistanceBand& b) { pass.push(b); });
    pass.finish();
    out.close();
    return out.results();
}

void finish(State& s, const SeriesResults& r, Variant v) {
    dendis_refuse_runaway_histograms(s, r);
    dendis_normalisation_announcement(s, v);
    for (int n = 1; n <= 4; ++n) dendis_finish_series(s, r, n);
    // Its last entry is the fourth maximum: complete before the joint image's key waits.
    s.finfo.close();
    dendis_joint_image(s, r, v);
}

}  // namespace

void dendis_quadr(State& s) {
    dendis_open_products(s, Variant::quadrants);
    platform::print("\n\tTreatment\n\n");
    quadrant_progress(s.nb_lig, s.hws);
    const SeriesResults r = window_pass<QuadrantPass>(s, Variant::quadrants);
    finish(s, r, Variant::quadrants);
}

void dendis_moving_window(State& s) {
    dendis_open_products(s, Variant::moving_window);
    platform::print("\n\tTreatment\n\n");
    moving_window_progress(s.nb_lig, s.hws);
    const SeriesResults r = window_pass<MovingWindowPass>(s, Variant::moving_window);
    finish(s, r, Variant::moving_window);
    // The joint image of the moving window ends the program.
    platform::end_program(0);
}
