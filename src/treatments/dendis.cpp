// Dissection density: window evaluation and the two passes; see dendis.h.
#include "dendis.h"

#include <algorithm>
#include <vector>

#include "distance2.h"
#include "exact.h"
#include "text.h"
#include "output_types.h"


void quadrant_progress(platform::Console& c, int nb_lig, int hws) {
    for (int r = hws; r < nb_lig - hws; r += 2 * hws) {
        if (r > 0 && r % 50 == 0) c.print("\tline %d                   \r", r);
    }
}

void moving_window_progress(platform::Console& c, int nb_lig, int hws) {
    for (int r = hws; r < nb_lig - hws; ++r) {
        if (r > 0 && r % 50 == 0) c.print("\t\tline %d                  \r", r);
    }
}

namespace {

// One pass of the model over the image, its distance lines through `pass`, the series lines
// to the products.
template <typename Pass>
SeriesResults window_pass(State& s, Variant v, const OutputFiles& files) {
    const WindowGeometry g = window_geometry(s.hws, s.kilom);
    SeriesOutput out(s, v, files);
    Pass pass(s.nb_lig, s.nb_col, g, s.distances, output_type(s.generic_type).reals,
              [&](const SeriesBand& b) { out.add(b); });
    distance_pass(*s.network, *s.dem, distance_params(s), [&](const DistanceBand& b) { pass.push(b); });
    pass.finish();
    out.close();
    return out.results();
}

void finish(State& s, const SeriesResults& r, Variant v, platform::Console& c, const OutputFiles& files) {
    dendis_refuse_runaway_histograms(s, r);
    dendis_normalisation_announcement(s, v, c);
    for (int n = 1; n <= 4; ++n) dendis_finish_series(s, r, n, c, files);
    // Its last entry is the fourth maximum: complete before the joint image's key waits.
    s.finfo.close();
    dendis_joint_image(s, r, v, c);
}

// Tiles of 2·hws lines cover ⌊(nb_lig − 1) / (2·hws)⌋ · 2·hws lines; the lines below and
// the columns to the right get no value. 2·hws·k + 1 lines leave only the last one (the
// windows reach one line beyond their tiles); more lost than that is worth a word.
void warn_uncovered_lines(const State& s, platform::Console& c) {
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
    c.warn(platform::format("warning: quadrants of range %d leave %s without a value (%.1f %% of the pixels)", s.hws,
                            without.c_str(), share));
    c.warn(platform::format("warning: with %lld k + 1 lines and columns only the last line and column are left: "
                            "crop or pad to %s",
                            static_cast<long long>(step), sizes.c_str()));
}

}  // namespace

Status dendis_quadr(State& s, platform::Console& c, const OutputFiles& files) {
    warn_uncovered_lines(s, c);
    dendis_open_products(s, Variant::quadrants, c, files);
    c.print("\n\tTreatment\n\n");
    quadrant_progress(c, s.nb_lig, s.hws);
    const SeriesResults r = window_pass<QuadrantPass>(s, Variant::quadrants, files);
    finish(s, r, Variant::quadrants, c, files);
    return Status::done;
}

Status dendis_moving_window(State& s, platform::Console& c, const OutputFiles& files) {
    dendis_open_products(s, Variant::moving_window, c, files);
    c.print("\n\tTreatment\n\n");
    moving_window_progress(c, s.nb_lig, s.hws);
    const SeriesResults r = window_pass<MovingWindowPass>(s, Variant::moving_window, files);
    finish(s, r, Variant::moving_window, c, files);
    // The joint image of the moving window ends the run.
    return Status::run_ended;
}
