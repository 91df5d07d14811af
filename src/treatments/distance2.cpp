// The distance step; see distance2.h.
#include "distance2.h"

#include <cmath>
#include <string>
#include <vector>

#include "distance.h"

namespace {

// Lengths that overflow would make infinite densities and endless histograms: the run ends
// before any result is written, naming the pixel and what is too large.
void refuse_overflowing_lengths(const State& s, const DistanceSummary& d) {
    if (!d.finite) {
        static const char* const kWhat[3] = {"2D", "3D", "exaggerated 3D"};
        platform::fail(platform::format(
            "The %s river length of the network pixel at line %d, column %d is not a finite number: "
            "the pixel size (%g m), the elevations or the vertical exaggeration factor (%g) are too large",
            kWhat[d.bad_kind], d.bad_line + 1, d.bad_col + 1, s.dpix_size, s.exag));
    }
    if (!std::isfinite(d.dist_zen) || !std::isfinite(d.dist_3d)) {
        platform::fail(platform::format(
            "The overall %s river length is not a finite number: the pixel size (%g m) or the elevations are too large",
            std::isfinite(d.dist_zen) ? "3D" : "2D", s.dpix_size));
    }
}

// At most this many tones are listed when the grey tone matches none: a network image
// holds two tones, or a few classes; more is a picture or a DEM, where a list says nothing.
constexpr std::size_t kFewTones = 8;

// A grey tone that no pixel has leaves the network empty: every result is nought, and the
// run ends as if all were well. The tones the image does hold show what was meant.
void warn_missing_grey_tone(const State& s, const DistanceSummary& d) {
    if (d.network > 0) return;
    std::vector<int> held;
    for (int v = 0; v < 256; ++v) {
        if (d.tones[static_cast<std::size_t>(v)] > 0) held.push_back(v);
    }
    std::string tones;
    if (held.size() == 1) {
        tones = "only the tone " + std::to_string(held[0]);
    } else if (held.size() <= kFewTones) {
        tones = "the tones " + std::to_string(held[0]);
        for (std::size_t k = 1; k < held.size(); ++k) tones += ", " + std::to_string(held[k]);
    } else {
        tones = std::to_string(held.size()) + " different tones, from " + std::to_string(held.front()) + " to " +
                std::to_string(held.back());
    }
    const std::string image = s.f1.name().empty() ? "the network image" : "the network image " + s.f1.name();
    platform::warn("warning: no pixel of " + image + " has the grey tone " + std::to_string(s.val_red) +
                   ", so the network is empty; the image holds " + tones);
}

// A network wider than one pixel links its touching channels across: lengths and
// densities come out too long.
void warn_wide_network(const DistanceSummary& d) {
    if (d.wide_blocks == 0) return;
    platform::warn(platform::format("warning: the network is more than one pixel wide in %lld place%s (blocks of 2 x 2 "
                                    "network pixels), whose links across touching channels lengthen the river; "
                                    "thin it, e.g. with GRASS r.thin",
                                    static_cast<long long>(d.wide_blocks), d.wide_blocks == 1 ? "" : "s"));
}

}  // namespace

DistanceParams distance_params(const State& s) { return DistanceParams{s.nb_lig, s.val_red, s.dpix_size, s.exag}; }

double ratio_2d_3d(const DistanceSummary& d) {
    // With no 2D length the ratio has no value; 0 is reported.
    return d.dist_zen != 0.0 ? (d.dist_3d - d.dist_zen) / d.dist_zen * 100 : 0.0;
}

void distance2(State& s) {
    if (s.treat_type == 0) {
        s.exag = 0.0001;
    } else {
        platform::print("\n\tVertical exaggeration factor (decimal value)? ");
        s.exag = platform::read_double("\n\tVertical exaggeration factor (decimal value)? ");
    }
    platform::print("\n");
    overall_distances(s);
}

void overall_distances(State& s) {
    if (s.exag == 0.0) s.exag = 0.0001;
    DistanceTotals totals;
    distance_pass(*s.network, *s.dem, distance_params(s), [&](const DistanceBand& b) { totals.add(b); });
    s.distances = totals.summary();
    const double dist_zen = s.distances.dist_zen;
    const double dist_3d = s.distances.dist_3d;
    refuse_overflowing_lengths(s, s.distances);
    warn_missing_grey_tone(s, s.distances);
    warn_wide_network(s.distances);
    const double sd = ratio_2d_3d(s.distances);
    s.finfo.printf("\n\n\tOverall result");
    s.finfo.printf("\n\t\tbidimensional distance = %lf meters ", dist_zen);
    s.finfo.printf("\n\t\tthree-dimensional distance = %lf meters ", dist_3d);
    s.finfo.printf("\n\t\tRatio 2D/3D = %lf ", sd);
}
