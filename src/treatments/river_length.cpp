// Treatment 0, river-length statistics; see river_length.h.
#include "river_length.h"

#include <cstring>
#include <memory>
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

}  // namespace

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
    // Map output with valid edges: every pixel's window and block clipped to the image.
    const RiverReach reach = valid_windows(p) ? RiverReach::clipped : RiverReach::inside;
    RiverMaxima m;
    {
        RiverStatsPass stats(in.nb_lig, in.nb_col, p.hws, d, {}, reach);
        distance_pass(*in.network, *in.dem, distance_params(p, in), [&](const DistanceBand& b) { stats.push(b); });
        m = stats.finish();
    }
    river.dmax1 = m.dmax1;
    river.dmax2 = m.dmax2;
    c.print("\n\n\tMaximum value = %lf ", m.dmax1);
    info.finfo.printf("\n\t\tSD max = %lf ", m.dmax1);
    c.print("\n\n\tGlobal Treatment\n\n");
    info.finfo.printf("\n\n\tGlobal Treatment");
    progress_rows(c, in.nb_lig, p.hws);
    c.print("\n\n\tMaximum value = %lf ", m.dmax2);
    info.finfo.printf("\n\t\tSD_max = %lf ", m.dmax2);
    // The info file's last entry: it is complete from here on.
    info.finfo.close();

    // The histogram of the global ratio counts what image 2 holds: the classic images' pixels
    // of the inner region, or a map's values where it has them (known once it is written).
    if (!t.map) write_ratio_histogram(river, m.histogram);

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
            in.nb_lig, in.nb_col, p.hws, d, m.dmax1, m.dmax2,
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
            {}, reach);
        if (t.map) images.give_reals();
        distance_pass(*in.network, *in.dem, distance_params(p, in), [&](const DistanceBand& b) { images.push(b); });
        images.finish();
        writer1->close();
        writer2->close();
    }
    if (t.map) write_ratio_histogram(river, image2.map.tenths);
    if (t.grid) save_ascii(river, in.nb_lig, c);
    return Status::done;
}

}  // namespace talvex::treatments
