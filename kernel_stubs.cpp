// TEMPORARY: the line-pass interfaces over the whole-raster kernels, until the streaming
// kernels land. Holds whole rasters.
#include <cstring>

#include "dendis.h"
#include "dendis_kernels.h"
#include "river_kernels.h"
#include "river_length.h"
#include "window_kernels.h"

namespace {
// Gathers the distance bands of a pass into full-size rasters and leaves all computing to
// finish(). Both passes work alike: the constructor sizes the rasters, push() copies each band to
// its absolute lines, and finish() runs the kernels over the whole image, so it must come after
// the last band. The statistics pass returns maxima and a histogram; the images pass builds two
// byte images and hands them out in bands through the emit callback. Memory therefore grows with
// the image size, not with the band size.
struct Whole {
    int L = 0, C = 0;
    ByteRaster tab;
    RealRaster d2, d3, dx;
    void make(int l, int c) {
        L = l;
        C = c;
        tab.make(c, l);
        d2.make(c, l);
        d3.make(c, l);
        dx.make(c, l);
    }
    void put(const DistanceBand& b) {
        for (int i = b.first; i < b.end(); ++i) {
            std::memcpy(tab[i], b.on_line(i), C);
            std::memcpy(d2[i], b.d2_line(i), sizeof(double) * C);
            std::memcpy(d3[i], b.d3_line(i), sizeof(double) * C);
            std::memcpy(dx[i], b.dexag_line(i), sizeof(double) * C);
        }
    }
};
}  // namespace

struct RiverStatsPass::Impl {
    Whole w;
    int hws;
};
RiverStatsPass::RiverStatsPass(int nb_lig, int nb_col, int hws, const DistanceSummary&) : impl_(new Impl{Whole{}, hws}) {
    impl_->w.make(nb_lig, nb_col);
}
RiverStatsPass::~RiverStatsPass() { delete impl_; }
void RiverStatsPass::push(const DistanceBand& b) { impl_->w.put(b); }
RiverMaxima RiverStatsPass::finish() {
    Whole& w = impl_->w;
    RealRaster dtab5;
    dtab5.make(w.C, w.L);
    // The local ratio must come first: both the maximum and the global products below are computed
    // from dtab5.
    kernels::local_ratio(w.tab, 1, w.d2, w.d3, w.L, w.C, impl_->hws, dtab5);
    RiverMaxima m;
    m.dmax1 = raster_max(dtab5, w.L, w.C);
    ByteRaster tab2;
    // The kernel needs an output image even though this pass returns only its maximum and
    // histogram; tab2 is dropped on return.
    tab2.make(w.C, w.L);
    kernels::GlobalRatioProducts g = kernels::global_ratio_products(w.tab, 1, dtab5, w.L, w.C, impl_->hws, tab2);
    m.dmax2 = g.dmax;
    m.histogram = g.histogram;
    return m;
}

struct RiverImagesPass::Impl {
    Whole w;
    int hws;
    double dmax1, dmax2;
    std::function<void(const RiverImageBand&)> emit;
};
RiverImagesPass::RiverImagesPass(int nb_lig, int nb_col, int hws, const DistanceSummary&, double dmax1, double dmax2,
                                 std::function<void(const RiverImageBand&)> emit)
    : impl_(new Impl{Whole{}, hws, dmax1, dmax2, std::move(emit)}) {
    impl_->w.make(nb_lig, nb_col);
}
RiverImagesPass::~RiverImagesPass() { delete impl_; }
void RiverImagesPass::push(const DistanceBand& b) { impl_->w.put(b); }
void RiverImagesPass::finish() {
    Whole& w = impl_->w;
    RealRaster dtab5;
    dtab5.make(w.C, w.L);
    kernels::local_ratio(w.tab, 1, w.d2, w.d3, w.L, w.C, impl_->hws, dtab5);
    ByteRaster tab1, tab2;
    tab1.make(w.C, w.L);
    tab2.make(w.C, w.L);
    for (int i = 0; i < w.L; ++i) {
        // 255 stands for no value. Both images start full of it, so a pixel that nothing writes
        // later stays marked as empty.
        std::memset(tab1[i], 255, w.C);
        std::memset(tab2[i], 255, w.C);
    }
    const double dmax1 = raster_max(dtab5, w.L, w.C);
    for (int i = 0; i < w.L; ++i) {
        for (int j = 0; j < w.C; ++j) {
            // Only cells marked 1 in tab are scaled; the others keep their 255.
            if (w.tab[i][j] == 1) tab1[i][j] = scale_254(dtab5[i][j], dmax1);
        }
    }
    kernels::global_ratio_products(w.tab, 1, dtab5, w.L, w.C, impl_->hws, tab2);
    for (int first = 0; first < w.L; first += 64) {
        RiverImageBand b;
        b.first = first;
        // The last band may be shorter: 150 lines give bands of 64, 64 and 22, starting at 0, 64
        // and 128.
        b.n = std::min(64, w.L - first);
        b.cols = w.C;
        b.image1.resize(static_cast<std::size_t>(b.n) * w.C);
        b.image2.resize(static_cast<std::size_t>(b.n) * w.C);
        for (int i = 0; i < b.n; ++i) {
            std::memcpy(&b.image1[static_cast<std::size_t>(i) * w.C], tab1[first + i], w.C);
            std::memcpy(&b.image2[static_cast<std::size_t>(i) * w.C], tab2[first + i], w.C);
        }
        // The band is a local of this loop, so a receiver that needs its lines later must copy
        // them.
        impl_->emit(b);
    }
}
