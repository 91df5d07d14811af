// The river-length passes over the line pipeline (see river_kernels.h): each an engine
// built on its sink, pass 2 on the statistics, pass 3 on the images.
#include "river_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "exact.h"
#include "river_engine.h"
#include "river_sinks.h"

unsigned char river_byte(double v, double dmax) {
    if (dmax == 0.0) return 0;
    const int64_t b = trunc_product(v / dmax, 254);
    return static_cast<unsigned char>(b < 0 ? 0 : b > 254 ? 254 : b);
}

DistanceSummary river_prior(const DistanceParams& p, double relief, int nb_col) {
    DistanceSummary s;
    s.stats = length_bound(p, relief);
    s.network = static_cast<int64_t>(std::max(0, p.nb_lig)) * std::max(0, nb_col);
    // Each link's 3D length over its 2D one is at most sqrt(1 + (rise / run)^2), the rise at
    // most half the relief and the run at least half a side; a pixel's sums of links and
    // their quotient add a few roundings, far inside the margin.
    const double margin = 1 + 0x1p-40;
    const double steep = relief / p.pixel_size * margin;
    s.max_ratio = std::sqrt(1 + steep * steep) * margin * margin;
    s.stats.ok = s.stats.ok && p.pixel_size > 0.0 && std::isfinite(s.max_ratio);
    return s;
}

RiverStatsPass::RiverStatsPass(int nb_lig, int nb_col, int hws, const DistanceSummary& summary,
                               const RiverTuning& tuning, RiverReach reach)
    : engine_(std::make_unique<river::RiverEngine<river::StatsSink>>(nb_lig, nb_col, hws, summary,
                                                                     river::StatsSink(), tuning,
                                                                     reach == RiverReach::clipped)) {}
RiverStatsPass::~RiverStatsPass() = default;
void RiverStatsPass::push(const DistanceBand& band) { engine_->push(band); }
RiverMaxima RiverStatsPass::finish() {
    engine_->finish();
    return engine_->sink().maxima();
}
bool RiverStatsPass::plain_everywhere() const { return engine_->plain_everywhere(); }

RiverImagesPass::RiverImagesPass(int nb_lig, int nb_col, int hws, const DistanceSummary& summary, double dmax1,
                                 double dmax2, std::function<void(const RiverImageBand&)> emit,
                                 const RiverTuning& tuning, RiverReach reach)
    : engine_(std::make_unique<river::RiverEngine<river::ImagesSink>>(
          nb_lig, nb_col, hws, summary, river::ImagesSink(std::max(0, nb_col), dmax1, dmax2, std::move(emit)),
          tuning, reach == RiverReach::clipped)) {}
RiverImagesPass::~RiverImagesPass() = default;
void RiverImagesPass::give_reals() { engine_->sink().give_reals(); }
void RiverImagesPass::push(const DistanceBand& band) { engine_->push(band); }
void RiverImagesPass::finish() { engine_->finish(); }
