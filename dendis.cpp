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

// Tiles of 2·hws lines cover ⌊(nb_lig − 1) / (2·hws)⌋ · 2·hws lines; the lines below and
// the columns to the right get no value. 2·hws·k + 1 lines leave only the last one (the
// windows reach one line beyond their tiles); more lost than that is worth a word.
void warn_uncovered_lines(const State& s) {
    const int64_t step = 2 * static_cast<int64_t>(s.hws);
    const int64_t lines = (s.nb_lig - 1) / step * step;
    const int64_t cols = (s.nb_col - 1) / step * step;
    const int64_t lost_lines = s.nb_lig - lines;
    const int64_t lost_cols = s.nb_col - cols;
    if (lost_lines <= 1 && lost_cols <= 1) return;
    auto lost = [](int64_t n, int64_t of, const char* what) {
        return (n == of ? "all " : "the last " + std::to_string(n) + " of ") + std::to_string(of) + " " + what;
    };
    // The sizes of that form next to the image's, smaller (when there are tiles) and larger.
    auto fitting = [&](int64_t covered) {
        const std::string larger = std::to_string(covered + step + 1);
        return covered > 0 ? std::to_string(covered + 1) + " or " + larger : larger;
    };
    std::string without;
    std::string sizes;
    if (lost_lines > 1) {
        without = lost(lost_lines, s.nb_lig, "lines");
        sizes = fitting(lines) + " lines";
    }
    if (lost_cols > 1) {
        without += (without.empty() ? "" : " and ") + lost(lost_cols, s.nb_col, "columns");
        sizes += (sizes.empty() ? "" : " and ") + fitting(cols) + " columns";
    }
    const double pixels = static_cast<double>(s.nb_lig) * s.nb_col;
    const double share = (pixels - static_cast<double>(lines) * static_cast<double>(cols)) / pixels * 100;
    platform::warn(platform::format("warning: quadrants of range %d leave %s without a value (%.1f %% of the pixels)",
                                    s.hws, without.c_str(), share));
    platform::warn(platform::format("warning: with %lld k + 1 lines and columns only the last line and column are left: "
                                    "crop or pad to %s",
                                    static_cast<long long>(step), sizes.c_str()));
}

}  // namespace

void dendis_quadr(State& s) {
    warn_uncovered_lines(s);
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
