// River-length statistics over the lines of the distance model.
#ifndef TALVEX_RIVER_KERNELS_H
#define TALVEX_RIVER_KERNELS_H

#include <functional>
#include <vector>

#include "distance.h"
#include "histogram.h"

// Two passes over bands of the distance model, each fed by push. The first returns two maxima and
// a histogram from finish; the second is built with a dmax1 and a dmax2 and hands image bands to
// its emit callback, so those maxima must be known before it starts.
struct RiverMaxima {
    double dmax1 = 0.0;
    double dmax2 = 0.0;
    Histogram histogram;
};

class RiverStatsPass {
public:
    RiverStatsPass(int nb_lig, int nb_col, int hws, const DistanceSummary& summary);
    ~RiverStatsPass();
    void push(const DistanceBand& band);
    RiverMaxima finish();

private:
    struct Impl;
    Impl* impl_;
};

struct RiverImageBand {
    int first = 0;
    int n = 0;
    int cols = 0;
    std::vector<unsigned char> image1, image2;
};

class RiverImagesPass {
public:
    RiverImagesPass(int nb_lig, int nb_col, int hws, const DistanceSummary& summary, double dmax1, double dmax2,
                    std::function<void(const RiverImageBand&)> emit);
    ~RiverImagesPass();
    void push(const DistanceBand& band);
    void finish();

private:
    struct Impl;
    Impl* impl_;
};

#endif
