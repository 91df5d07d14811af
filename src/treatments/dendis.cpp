// Dissection density: window evaluation and the two passes; see dendis.h.
#include "dendis.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "distance2.h"
#include "exact.h"
#include "text.h"
#include "output_types.h"

namespace talvex::treatments {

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

// What the series lines of the run must hold.
SeriesValues series_values(const RunParameters& p) {
    const OutputType& t = output_type(p.generic_type);
    return t.map ? SeriesValues::map : t.reals ? SeriesValues::text : SeriesValues::bytes;
}

// One pass of the model over the image, its distance lines through `pass`, the series lines
// to the products.
// The distance step's totals are gathered from the same lines when `totals` is given, and
// `checked` refuses them, if it must, while the series are still unfinished files (a failed
// run removes them).
template <typename Pass>
SeriesResults window_pass(const RunParameters& p, const DistanceSummary& d, Inputs& in, FourSeries& series,
                          const OutputFiles& files, DistanceTotals* totals = nullptr,
                          const std::function<void()>& checked = [] {}) {
    const WindowGeometry g = window_geometry(p.hws, p.kilom);
    SeriesOutput out(p, in, series, files);
    Pass pass(in.nb_lig, in.nb_col, g, d, series_values(p), [&](const SeriesBand& b) { out.add(b); });
    distance_pass(*in.network, *in.dem, distance_params(p, in), [&](const DistanceBand& b) { pass.push(b); }, 0,
                  totals);
    pass.finish();
    checked();
    out.close();
    return out.results();
}

// Map output with valid edges: the windows clipped to the image over their valid cells, the
// pass fed the DEM's nodata lines beside each band of distances; `totals` and `checked` as
// for window_pass.
template <typename ValidPass>
SeriesResults valid_window_pass(const RunParameters& p, const DistanceSummary& d, Inputs& in, FourSeries& series,
                                const OutputFiles& files, DistanceTotals* totals = nullptr,
                                const std::function<void()>& checked = [] {}) {
    const WindowGeometry g = window_geometry(p.hws, p.kilom);
    SeriesOutput out(p, in, series, files);
    const ValidWindows valid{min_valid_cells(p.edges.min_valid, p.hws), in.dem_nodata != nullptr};
    ValidPass pass(in.nb_lig, in.nb_col, g, d, valid, [&](const SeriesBand& b) { out.add(b); });
    std::vector<unsigned char> nodata;
    if (in.dem_nodata) in.dem_nodata->restart();
    distance_pass(*in.network, *in.dem, distance_params(p, in), [&](const DistanceBand& b) {
        if (!in.dem_nodata) {
            pass.push(b, nullptr);
            return;
        }
        nodata.resize(static_cast<std::size_t>(b.n) * static_cast<std::size_t>(b.cols));
        in.dem_nodata->read(b.n, nodata.data());
        pass.push(b, nodata.data());
    }, 0, totals);
    pass.finish();
    checked();
    out.close();
    return out.results();
}

void finish(const RunParameters& p, const Inputs& in, const SeriesResults& r, InfoFile& info, FourSeries& series,
            JointImage& joint, platform::Console& c, const OutputFiles& files) {
    dendis_refuse_runaway_histograms(p, in, series, r);
    dendis_normalisation_announcement(p, c);
    for (int n = 1; n <= 4; ++n) dendis_finish_series(p, in, r, n, series[static_cast<std::size_t>(n - 1)], info, c, files);
    // Its last entry is the fourth maximum: complete before the joint image's key waits.
    info.finfo.close();
    dendis_joint_image(p, r, joint, c);
}

// Tiles of 2·hws lines cover ⌊(nb_lig − 1) / (2·hws)⌋ · 2·hws lines; the lines below and
// the columns to the right get no value. 2·hws·k + 1 lines leave only the last one (the
// windows reach one line beyond their tiles); more lost than that is worth a word.
void warn_uncovered_lines(int hws, const Inputs& in, platform::Console& c) {
    const int64_t step = 2 * static_cast<int64_t>(hws);
    const int64_t lines = (in.nb_lig - 1) / step * step;
    const int64_t cols = (in.nb_col - 1) / step * step;
    const int64_t lost_lines = in.nb_lig - lines;
    const int64_t lost_cols = in.nb_col - cols;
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
        without = lost(lost_lines, in.nb_lig, "lines");
        sizes = fitting(lines) + " lines";
    }
    if (lost_cols > 1) {
        without += (without.empty() ? "" : " and ") + lost(lost_cols, in.nb_col, "columns");
        sizes += (sizes.empty() ? "" : " and ") + fitting(cols) + " columns";
    }
    const double pixels = static_cast<double>(in.nb_lig) * in.nb_col;
    const double share = (pixels - static_cast<double>(lines) * static_cast<double>(cols)) / pixels * 100;
    c.warn(platform::format("warning: quadrants of range %d leave %s without a value (%.1f %% of the pixels)", hws,
                            without.c_str(), share));
    c.warn(platform::format("warning: with %lld k + 1 lines and columns only the last line and column are left: "
                            "crop or pad to %s",
                            static_cast<long long>(step), sizes.c_str()));
}

// The treatment by either method: its products opened, its pass with its progress lines, its
// products completed.
template <typename Pass, typename ValidPass>
void density(void (*progress)(platform::Console&, int, int), const RunParameters& p, const DistanceSummary& d,
             const std::string& prefix, Inputs& in, InfoFile& info, FourSeries& series, JointImage& joint,
             platform::Console& c, const OutputFiles& files) {
    dendis_open_products(p, prefix, in, info, series, joint, c, files);
    c.print("\n\tTreatment\n\n");
    progress(c, in.nb_lig, p.hws);
    const SeriesResults r = valid_windows(p) ? valid_window_pass<ValidPass>(p, d, in, series, files)
                                             : window_pass<Pass>(p, d, in, series, files);
    finish(p, in, r, info, series, joint, c, files);
}

// density, with the distance step's pass folded into the treatment's: the step's report and
// every print of the treatment wait for the end of the pass (they come in the same order).
template <typename Pass, typename ValidPass>
void density_with_distances(void (*progress)(platform::Console&, int, int), RunParameters& p, DistanceSummary& d,
                            const std::string& prefix, Inputs& in, InfoFile& info, FourSeries& series,
                            JointImage& joint, platform::Console& c, const OutputFiles& files,
                            const DistanceInputs& named, const std::function<void()>& after_distance_step) {
    take_exaggeration(p);
    dendis_create_products(p, prefix, in, series, joint, c, files);
    // The scale the lengths can need, in place of the one of the lengths themselves: a window
    // it cannot settle is summed the plain way, so the bytes (and a map's Float32, ASCII's
    // text) are the same.
    DistanceSummary prior;
    prior.stats = length_bound(distance_params(p, in), in.relief);
    DistanceTotals totals;
    const auto refuse = [&] { refuse_unusable_lengths(p, in, totals.summary(), named); };
    const SeriesResults r = valid_windows(p) ? valid_window_pass<ValidPass>(p, prior, in, series, files, &totals, refuse)
                                             : window_pass<Pass>(p, prior, in, series, files, &totals, refuse);
    d = totals.summary();
    check_network(p, in, d, c, named);
    after_distance_step();
    write_overall_result(info, d);
    if (p.window_type == Method::quadrants && !valid_windows(p)) warn_uncovered_lines(p.hws, in, c);
    dendis_list_products(p, info, series);
    c.print("\n\tTreatment\n\n");
    progress(c, in.nb_lig, p.hws);
    finish(p, in, r, info, series, joint, c, files);
}

}  // namespace

bool dendis_scale_bounded(const RunParameters& p, const Inputs& in) {
    if (p.treat_type != Treatment::dissection_density) return false;
    if (p.window_type == Method::quadrants) return true;
    return p.window_type == Method::moving_window && in.relief >= 0.0;
}

bool dendis_one_reading(const RunParameters& p, const Inputs& in) {
    return dendis_scale_bounded(p, in) && !output_type(p.generic_type).grid;
}

Status dendis_with_distances(RunParameters& p, DistanceSummary& d, const std::string& prefix, Inputs& in,
                             InfoFile& info, FourSeries& series, JointImage& joint, platform::Console& c,
                             const OutputFiles& files, const DistanceInputs& named,
                             const std::function<void()>& after_distance_step) {
    if (p.window_type == Method::quadrants) {
        density_with_distances<QuadrantPass, ValidQuadrantPass>(quadrant_progress, p, d, prefix, in, info, series,
                                                                joint, c, files, named, after_distance_step);
        return Status::done;
    }
    density_with_distances<MovingWindowPass, ValidMovingWindowPass>(moving_window_progress, p, d, prefix, in, info,
                                                                    series, joint, c, files, named, after_distance_step);
    return Status::run_ended;
}

Status dendis_quadr(const RunParameters& p, const DistanceSummary& d, const std::string& prefix, Inputs& in,
                    InfoFile& info, FourSeries& series, JointImage& joint, platform::Console& c,
                    const OutputFiles& files) {
    // Clipped windows cover every tile, the last partial ones too.
    if (!valid_windows(p)) warn_uncovered_lines(p.hws, in, c);
    density<QuadrantPass, ValidQuadrantPass>(quadrant_progress, p, d, prefix, in, info, series, joint, c, files);
    return Status::done;
}

Status dendis_moving_window(const RunParameters& p, const DistanceSummary& d, const std::string& prefix, Inputs& in,
                            InfoFile& info, FourSeries& series, JointImage& joint, platform::Console& c,
                            const OutputFiles& files) {
    density<MovingWindowPass, ValidMovingWindowPass>(moving_window_progress, p, d, prefix, in, info, series, joint, c, files);
    // The joint image of the moving window ends the run.
    return Status::run_ended;
}

}  // namespace talvex::treatments
