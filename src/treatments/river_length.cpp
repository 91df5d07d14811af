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

namespace {

void progress_rows(platform::Console& c, int nb_lig, int hws) {
    for (int i = hws; i < nb_lig - hws; ++i) {
        if (i > 0 && i % 100 == 0) c.print("\tline %d                   \r", i);
    }
}

// The histogram file: its non-empty bins, numbered from the lowest.
void write_ratio_histogram(State& s, const Histogram& h) {
    const int64_t min2 = h.lowest(10000000);
    s.val = static_cast<int>(min2 - 1);
    s.f4xls.printf("Record\tRatio 2D/3D\tFrequency\n");
    h.for_each_nonempty([&](int64_t b, int64_t n) {
        s.f4xls.printf("%lld\t%lf\t%lld\n", static_cast<long long>(b - s.val), static_cast<double>(b) * 0.1,
                       static_cast<long long>(n));
    });
    s.f4xls.close();
}

}  // namespace

std::vector<std::string> river_length_output_names(const std::string& prefix) {
    std::vector<std::string> names = {prefix + "_river_length2_histo.xls"};
    for (const char* image : {"_river_length1", "_river_length2"}) {
        add_names_of_every_type(names, prefix + image, false);
    }
    return names;
}

Status river_length(State& s, platform::Console& c, const OutputFiles& files) {
    const OutputType& t = output_type(s.generic_type);
    s.nomim3 += "_river_length1";
    s.nomim4 += "_river_length2";
    s.nomhist4 = s.nomim4 + "_histo.xls";
    s.f4xls.create(files.names, s.nomhist4, "w");
    name_image(t, s.nomim3, s.nomdescr3);
    name_image(t, s.nomim4, s.nomdescr4);
    if (t.grid) ask_corner_coordinates(s, c);
    create_image(t, files.names, s.f3, s.nomim3, s.f3d, s.nomdescr3, s.nb_lig, s.nb_col, s.pix_size);
    create_image(t, files.names, s.f4, s.nomim4, s.f4d, s.nomdescr4, s.nb_lig, s.nb_col, s.pix_size);
    s.finfo.printf("\n\n\tImages created :\n\t\t%s\n\t\t%s", s.nomim3.c_str(), s.nomim4.c_str());
    s.finfo.printf("\n\tHistogram : %s", s.nomhist4.c_str());

    // The local and global ratios of the whole image give the two maxima and the histogram;
    // the images, scaled by the maxima, come from a second pass.
    c.print("\n\tDrainage Network Treatment\n\n");
    s.finfo.printf("\n\n\tDrainage Network Treatment");
    progress_rows(c, s.nb_lig, s.hws);
    RiverMaxima m;
    {
        RiverStatsPass stats(s.nb_lig, s.nb_col, s.hws, s.distances);
        distance_pass(*s.network, *s.dem, distance_params(s), [&](const DistanceBand& b) { stats.push(b); });
        m = stats.finish();
    }
    s.dmax1 = m.dmax1;
    s.dmax2 = m.dmax2;
    c.print("\n\n\tMaximum value = %lf ", m.dmax1);
    s.finfo.printf("\n\t\tSD max = %lf ", m.dmax1);
    c.print("\n\n\tGlobal Treatment\n\n");
    s.finfo.printf("\n\n\tGlobal Treatment");
    progress_rows(c, s.nb_lig, s.hws);
    c.print("\n\n\tMaximum value = %lf ", m.dmax2);
    s.finfo.printf("\n\t\tSD_max = %lf ", m.dmax2);
    // The info file's last entry: it is complete from here on.
    s.finfo.close();

    // The histogram of the global ratio counts what image 2 holds: the classic images' pixels
    // of the inner region, or a map's values where it has them (known once it is written).
    if (!t.map) write_ratio_histogram(s, m.histogram);

    {
        ImageShape shape = image_shape(s);
        shape.placement = Placement::river_ratio;
        shape.hws = s.hws;
        ImageShape shape1 = shape;
        ImageShape shape2 = shape;
        if (t.map) {
            s.maps[0] = MapTally();
            s.maps[1] = MapTally();
            shape1.tally = &s.maps[0];
            shape2.tally = &s.maps[1];
        }
        std::unique_ptr<ImageWriter> image1 = files.writer(t, s.f3, s.nomim3, shape1);
        std::unique_ptr<ImageWriter> image2 = files.writer(t, s.f4, s.nomim4, shape2);
        RiverImagesPass images(s.nb_lig, s.nb_col, s.hws, s.distances, m.dmax1, m.dmax2, [&](const RiverImageBand& b) {
            if (t.map) {
                // Real-valued results: the ratios themselves, not their bytes.
                image1->reals(b.ratio1.data(), b.n);
                image2->reals(b.ratio2.data(), b.n);
            } else {
                image1->bytes(b.image1.data(), b.n);
                image2->bytes(b.image2.data(), b.n);
            }
        });
        if (t.map) images.give_reals();
        distance_pass(*s.network, *s.dem, distance_params(s), [&](const DistanceBand& b) { images.push(b); });
        images.finish();
        image1->close();
        image2->close();
    }
    if (t.map) write_ratio_histogram(s, s.maps[1].tenths);
    if (t.grid) save_ascii(s, c);
    return Status::done;
}
