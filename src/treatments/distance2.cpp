// The distance step; see distance2.h.
#include "distance2.h"

#include <cmath>
#include <string>
#include <vector>

#include "distance.h"
#include "failure.h"
#include "text.h"

namespace talvex::treatments {

namespace {

// Lengths that overflow would make infinite densities and endless histograms: the run ends
// before any result is written, naming the pixel and what is too large. An elevation that
// is not a number is named at its own cell: the pixel whose length it spoilt is a neighbour.
void refuse_overflowing_lengths(double dpix_size, double exag, const DistanceSummary& d, const std::string& dem) {
    if (d.nan_line >= 0) {
        platform::fail(platform::format(
            "The elevation of the DEM %s at line %d, column %d, under the network, is not a number (NaN): declare "
            "the DEM's nodata value (e.g. gdal_translate -a_nodata nan %s dem_nodata.tif), or fill the DEM there "
            "(gdal_fillnodata.py)",
            dem.c_str(), d.nan_line + 1, d.nan_col + 1, dem.c_str()));
    }
    if (!d.finite) {
        static const char* const kWhat[3] = {"2D", "3D", "exaggerated 3D"};
        platform::fail(platform::format(
            "The %s river length of the network pixel at line %d, column %d is not a finite number: "
            "the pixel size (%g m), the elevations or the vertical exaggeration factor (%g) are too large",
            kWhat[d.bad_kind], d.bad_line + 1, d.bad_col + 1, dpix_size, exag));
    }
    if (!std::isfinite(d.dist_zen) || !std::isfinite(d.dist_3d)) {
        platform::fail(platform::format(
            "The overall %s river length is not a finite number: the pixel size (%g m) or the elevations are too large",
            std::isfinite(d.dist_zen) ? "3D" : "2D", dpix_size));
    }
}

// At most this many tones are listed when the grey tone matches none: a network image
// holds two tones, or a few classes; more is a picture or a DEM, where a list says nothing.
constexpr std::size_t kFewTones = 8;

// " besides 40 cells without data", when the file has some.
std::string besides_cells_without_data(const NetworkFile& f) {
    const int64_t none = f.values.without_data();
    if (none == 0) return "";
    return platform::format(" besides %lld cell%s without data", static_cast<long long>(none), none == 1 ? "" : "s");
}

// A grey tone that no pixel has leaves the network empty: every result is nought, and the
// run ends as if all were well. The tones the image does hold show what was meant; a grey
// tone that the band declares as its nodata value (or that its mask hides) is said so.
void warn_missing_grey_tone(platform::Console& c, int grey, const DistanceSummary& d, const NetworkFile& f) {
    if (d.network > 0) return;
    if (f.channels == NetworkFile::Channels::burned_lines) {
        c.warn("warning: the lines of the layer " + f.layer + " of the network " + f.name +
               " burn no channel pixel onto the DEM's grid, so the network is empty" +
               (f.note.empty() ? std::string() : ": " + f.note));
        return;
    }
    const std::string image = f.name.empty() ? "the network image" : "the network image " + f.name;
    if (f.channels == NetworkFile::Channels::nonzero) {
        std::string line = "warning: no cell of " + image + " holds a number other than 0, so the network is empty; "
                           "the image holds " + f.values.tones_text(kFewTones);
        line += besides_cells_without_data(f);
        c.warn(line);
        return;
    }
    const std::string g = std::to_string(grey);
    std::string line = "warning: no pixel of " + image + " has the grey tone " + g + ", so the network is empty";
    const int64_t hidden = f.values.without_data_holding(grey);
    const std::string held = f.values.tones_text(kFewTones);
    if (hidden > 0) {
        const std::string cells = platform::format("%lld cell%s", static_cast<long long>(hidden), hidden == 1 ? "" : "s");
        const bool declared = f.has_nodata_value && f.nodata_value == grey;
        line += declared ? ": " + g + " is the band's nodata value, so its " + cells + " are no-data, not channels"
                         : ": the band's mask marks its " + cells + " of tone " + g + " as without data, so they are "
                           "not channels";
        line += "; the other cells hold " + held + ". If " + g + " marks the channels, drop the " +
                (declared ? "nodata value" : "mask") + ", e.g. gdal_translate " + (declared ? "-a_nodata" : "-mask") +
                " none " + f.name + " channels.tif";
    } else {
        line += "; the image holds " + held;
        line += besides_cells_without_data(f);
    }
    c.warn(line);
}

// A network wider than one pixel links its touching channels across: lengths and
// densities come out too long.
void warn_wide_network(platform::Console& c, const DistanceSummary& d) {
    if (d.wide_blocks == 0) return;
    c.warn(platform::format("warning: the network is more than one pixel wide in %lld place%s (blocks of 2 x 2 "
                            "network pixels), whose links across touching channels lengthen the river; "
                            "thin it, e.g. with GRASS r.thin",
                            static_cast<long long>(d.wide_blocks), d.wide_blocks == 1 ? "" : "s"));
}

}  // namespace

DistanceParams distance_params(const RunParameters& p, const Inputs& in) {
    return DistanceParams{in.nb_lig, p.val_red, in.dpix_size, p.exag, p.corners};
}

double ratio_2d_3d(const DistanceSummary& d) {
    // With no 2D length the ratio has no value; 0 is reported.
    return d.dist_zen != 0.0 ? (d.dist_3d - d.dist_zen) / d.dist_zen * 100 : 0.0;
}

void ask_exaggeration(RunParameters& p, platform::Console& c) {
    if (p.treat_type == Treatment::river_length) {
        p.exag = 0.0001;
    } else {
        c.print("\n\tVertical exaggeration factor (decimal value)? ");
        p.exag = c.read_double("\n\tVertical exaggeration factor (decimal value)? ");
    }
    c.print("\n");
}

void distance2(RunParameters& p, Inputs& in, InfoFile& info, DistanceSummary& d, platform::Console& c) {
    ask_exaggeration(p, c);
    overall_distances(p, in, info, d, c);
}

void overall_distances(RunParameters& p, Inputs& in, InfoFile& info, DistanceSummary& d, platform::Console& c,
                       const DistanceInputs& named) {
    network_lengths(p, in, d, c, named);
    write_overall_result(info, d);
}

void take_exaggeration(RunParameters& p) {
    if (p.exag == 0.0) p.exag = 0.0001;
}

void network_lengths(RunParameters& p, Inputs& in, DistanceSummary& d, platform::Console& c,
                     const DistanceInputs& named) {
    take_exaggeration(p);
    DistanceTotals totals;
    distance_pass(*in.network, *in.dem, distance_params(p, in), [](const DistanceBand&) {}, 0, &totals);
    d = totals.summary();
    check_network(p, in, d, c, named);
}

void refuse_unusable_lengths(const RunParameters& p, const Inputs& in, const DistanceSummary& d,
                             const DistanceInputs& named) {
    refuse_overflowing_lengths(in.dpix_size, p.exag, d, named.dem.empty() ? in.f2.name() : named.dem);
}

void check_network(const RunParameters& p, const Inputs& in, const DistanceSummary& d, platform::Console& c,
                   const DistanceInputs& named) {
    refuse_unusable_lengths(p, in, d, named);
    if (named.network != nullptr) {
        warn_missing_grey_tone(c, p.val_red, d, *named.network);
    } else {
        NetworkFile image;
        image.name = in.f1.name();
        image.values.add_byte_counts(d.tones);
        warn_missing_grey_tone(c, p.val_red, d, image);
    }
    warn_wide_network(c, d);
}

void write_overall_result(InfoFile& info, const DistanceSummary& d) {
    info.finfo.printf("\n\n\tOverall result");
    info.finfo.printf("\n\t\tbidimensional distance = %lf meters ", d.dist_zen);
    info.finfo.printf("\n\t\tthree-dimensional distance = %lf meters ", d.dist_3d);
    info.finfo.printf("\n\t\tRatio 2D/3D = %lf ", ratio_2d_3d(d));
}

}  // namespace talvex::treatments
