// Treatment 0, river-length statistics; see river_length.h.
#include "river_length.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "distance2.h"
#include "exact.h"
#include "grid.h"
#include "grid_saving.h"
#include "output_types.h"
#include "parallel.h"
#include "raw_raster.h"
#include "river_kernels.h"

namespace talvex::treatments {

namespace {

void progress_rows(platform::Console& c, int nb_lig, int hws) {
    for (int i = hws; i < nb_lig - hws; ++i) {
        if (i > 0 && i % 100 == 0) c.print("\tline %d                   \r", i);
    }
}

// The histogram file: its non-empty bins, numbered from the lowest.
void write_ratio_histogram(RiverFiles& river, const Histogram& h) {
    const int64_t min2 = h.lowest(10000000);
    river.val = static_cast<int>(min2 - 1);
    river.histogram_stream.printf("Record\tRatio 2D/3D\tFrequency\n");
    h.for_each_nonempty([&](int64_t b, int64_t n) {
        river.histogram_stream.printf("%lld\t%lf\t%lld\n", static_cast<long long>(b - river.val),
                                      static_cast<double>(b) * 0.1, static_cast<long long>(n));
    });
    river.histogram_stream.close();
}

// Map output with valid edges: every pixel's window and block clipped to the image.
RiverReach reach_of(const RunParameters& p) { return valid_windows(p) ? RiverReach::clipped : RiverReach::inside; }

// The model's parameters for the river-length passes: they keep only the network pixels,
// which the model lists as it goes.
DistanceParams river_params(const RunParameters& p, const Inputs& in) {
    DistanceParams d = distance_params(p, in);
    d.list_network = true;
    return d;
}

// A 2D or 3D length of the band that is not a finite number (an elevation that is not a
// number under the network makes one): the distance step refuses the run. From the band's
// lists of network pixels, a few bytes a pixel.
bool unusable_lengths(const DistanceBand& b) {
    if (b.nan_line >= 0) return true;
    for (int i = b.first; i < b.end(); ++i) {
        const DistanceBand::NetworkLine l = b.network_line(i);
        for (std::size_t e = 0; e < l.n; ++e) {
            if (!std::isfinite(l.d2[e]) || !std::isfinite(l.d3[e])) return true;
        }
    }
    return false;
}

// The statistics pass into river's maxima and histogram, over `s`'s scales (the distance
// step's summary, or the prior bound of the lengths). With `totals`, the distance step's
// totals are gathered in the same pass; from a band the run will be refused for, the ratios
// are of no use and the rest of the pass only counts (the plain evaluation such lengths
// would turn the pass to is slow). Likewise where a length passes the prior bound (a relief
// estimated from part of the DEM): the rest of the pass only counts, the statistics are left
// unknown, and the treatment makes them in a pass of its own over the measured summary, as
// without the bound.
void statistics_pass(const RunParameters& p, Inputs& in, const DistanceSummary& s, RiverFiles& river,
                     DistanceTotals* totals = nullptr) {
    RiverStatsPass stats(in.nb_lig, in.nb_col, p.hws, s, {}, reach_of(p));
    bool refused = false;
    bool beyond = false;
    distance_pass(*in.network, *in.dem, river_params(p, in), [&](const DistanceBand& b) {
        refused = refused || (totals != nullptr && unusable_lengths(b));
        if (refused || beyond) return;
        stats.push(b);
        beyond = totals != nullptr && stats.plain_everywhere();
    }, 0, totals);
    if (beyond && !refused) {
        river.statistics_known = false;
        return;
    }
    RiverMaxima m = refused ? RiverMaxima() : stats.finish();
    river.dmax1 = m.dmax1;
    river.dmax2 = m.dmax2;
    river.ratio_histogram = std::move(m.histogram);
    river.statistics_known = true;
}

}  // namespace

bool river_one_reading(const RunParameters& p, const Inputs& in) {
    if (p.treat_type != Treatment::river_length || !(in.relief >= 0.0)) return false;
    RunParameters q = p;
    take_exaggeration(q);
    return river_prior(distance_params(q, in), in.relief, in.nb_col).stats.ok;
}

void river_distances(RunParameters& p, Inputs& in, InfoFile& info, DistanceSummary& d, RiverFiles& river,
                     platform::Console& c, const DistanceInputs& named) {
    take_exaggeration(p);
    DistanceTotals totals;
    statistics_pass(p, in, river_prior(distance_params(p, in), in.relief, in.nb_col), river, &totals);
    d = totals.summary();
    check_network(p, in, d, c, named);
    write_overall_result(info, d);
}

std::vector<std::string> river_length_output_names(const std::string& prefix) {
    std::vector<std::string> names = {prefix + "_river_length2_histo.xls"};
    for (const char* image : {"_river_length1", "_river_length2"}) {
        add_names_of_every_type(names, prefix + image, false);
    }
    return names;
}

Status river_length(const RunParameters& p, const DistanceSummary& d, const std::string& prefix, Inputs& in,
                    InfoFile& info, RiverFiles& river, platform::Console& c, const OutputFiles& files) {
    const OutputType& t = output_type(p.generic_type);
    ImageFiles& image1 = river.image[0];
    ImageFiles& image2 = river.image[1];
    image1.name = prefix + "_river_length1";
    image2.name = prefix + "_river_length2";
    river.histogram = image2.name + "_histo.xls";
    river.histogram_stream.create(files.names, river.histogram, "w");
    name_image(t, image1.name, image1.descriptor);
    name_image(t, image2.name, image2.descriptor);
    if (t.grid) ask_corner_coordinates(in, c);
    for (ImageFiles& f : river.image) {
        create_image(t, files.names, f.stream, f.name, f.descriptor_stream, f.descriptor, in.nb_lig, in.nb_col,
                     in.pix_size);
    }
    info.finfo.printf("\n\n\tImages created :\n\t\t%s\n\t\t%s", image1.name.c_str(), image2.name.c_str());
    info.finfo.printf("\n\tHistogram : %s", river.histogram.c_str());

    // The local and global ratios of the whole image give the two maxima and the histogram;
    // the images, scaled by the maxima, come from a second pass.
    c.print("\n\tDrainage Network Treatment\n\n");
    info.finfo.printf("\n\n\tDrainage Network Treatment");
    progress_rows(c, in.nb_lig, p.hws);
    if (!river.statistics_known) statistics_pass(p, in, d, river);
    c.print("\n\n\tMaximum value = %lf ", river.dmax1);
    info.finfo.printf("\n\t\tSD max = %lf ", river.dmax1);
    c.print("\n\n\tGlobal Treatment\n\n");
    info.finfo.printf("\n\n\tGlobal Treatment");
    progress_rows(c, in.nb_lig, p.hws);
    c.print("\n\n\tMaximum value = %lf ", river.dmax2);
    info.finfo.printf("\n\t\tSD_max = %lf ", river.dmax2);
    // The info file's last entry: it is complete from here on.
    info.finfo.close();

    // The histogram of the global ratio counts what image 2 holds: the classic images' pixels
    // of the inner region, or a map's values where it has them (known once it is written).
    if (!t.map) write_ratio_histogram(river, river.ratio_histogram);

    {
        ImageShape shape = image_shape(in);
        shape.placement = Placement::river_ratio;
        shape.hws = p.hws;
        shape.edges = p.edges;
        ImageShape shape1 = shape;
        ImageShape shape2 = shape;
        if (t.map) {
            image1.map = MapTally();
            image2.map = MapTally();
            shape1.tally = &image1.map;
            shape2.tally = &image2.map;
        }
        std::unique_ptr<ImageWriter> writer1 = files.writer(t, image1.stream, image1.name, shape1);
        std::unique_ptr<ImageWriter> writer2 = files.writer(t, image2.stream, image2.name, shape2);
        RiverImagesPass images(
            in.nb_lig, in.nb_col, p.hws, d, river.dmax1, river.dmax2,
            [&](const RiverImageBand& b) {
            if (t.map) {
                // Real-valued results: the ratios themselves, not their bytes.
                writer1->reals(b.ratio1.data(), b.n);
                writer2->reals(b.ratio2.data(), b.n);
            } else {
                writer1->bytes(b.image1.data(), b.n);
                writer2->bytes(b.image2.data(), b.n);
            }
            },
            {}, reach_of(p));
        if (t.map) images.give_reals();
        distance_pass(*in.network, *in.dem, river_params(p, in), [&](const DistanceBand& b) { images.push(b); });
        images.finish();
        writer1->close();
        writer2->close();
    }
    if (t.map) write_ratio_histogram(river, image2.map.tenths);
    if (t.grid) save_ascii(river, in.nb_lig, c);
    return Status::done;
}

}  // namespace talvex::treatments
