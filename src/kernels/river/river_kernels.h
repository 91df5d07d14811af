// River-length statistics over the line pipeline. Each pass is fed the distance bands of the
// whole image in line order (any band sizes) and keeps only the lines its windows need:
// pass 2 gives the two maxima and the histogram of the global ratio, pass 3 the two images
// scaled by those maxima.
//
// Local ratio (dtab5) of a network pixel of the inner region (lines and columns hws ..
// size − hws − 1): sd + 1, where sd = (dist_3d − dist_zen) / dist_zen × 100 and the two sums
// run in line order over the network pixels of the window of side 2·hws + 1; 0 when the
// window holds no 2D length, and 0 outside the inner region. Global ratio (dtab6) of a pixel
// of the inner region: gt_sd / pix_red over the network pixels with dtab5 > 0 of the 2·hws
// block whose first line and column are the centre's − hws, in line order; 0 when none.
// Every figure is the plain loops' double, bit for bit (river_engine.h says how).
#ifndef TALVEX_RIVER_KERNELS_H
#define TALVEX_RIVER_KERNELS_H

#include <functional>
#include <memory>
#include <vector>

#include "distance.h"
#include "histogram.h"

struct RiverMaxima {
    double dmax1 = 0.0;   // largest local ratio (0 when there is none)
    double dmax2 = 0.0;   // largest global ratio (0 when there is none)
    Histogram histogram;  // trunc(dtab6 × 10) of every pixel of the inner region
};

// Image byte of a ratio: trunc(v / dmax × 254) of the exact product of the rounded quotient,
// held to 0 .. 254; 0 when dmax is 0.
unsigned char river_byte(double v, double dmax);

// Lines [first, first + n) of both images, `cols` bytes a line.
struct RiverImageBand {
    int first = 0;
    int n = 0;
    int cols = 0;
    std::vector<unsigned char> image1, image2;
    // With reals (RiverImagesPass::give_reals): the local ratio of every network pixel of the
    // inner region and the global ratio of every pixel of the inner region, as doubles
    // within the certificate's bounds of the plain loops' value that round to its Float32
    // (its exact double where one was computed); 0 elsewhere and where the ratio has no value.
    std::vector<double> ratio1, ratio2;
    const unsigned char* line1(int i) const { return image1.data() + offset(i); }
    const unsigned char* line2(int i) const { return image2.data() + offset(i); }

private:
    std::size_t offset(int i) const {
        return static_cast<std::size_t>(i - first) * static_cast<std::size_t>(cols);
    }
};

// The engine behind a pass, built on the sink of what the pass gives (river_engine.h).
namespace river {
template <class Sink>
class RiverEngine;
class StatsSink;
class ImagesSink;
}  // namespace river

// How a pass works, never what it gives: tests and benchmarks set these to reach every path.
struct RiverTuning {
    int round_lines = 0;   // lines taken on at a time (0: chosen)
    int binade_runs = -1;  // plain window sums by runs within a binade: 1 always, 0 never, -1 when cheaper
    // Told every local (global) ratio the pass evaluates the plain way, from the calling thread.
    std::function<void(int line, int x, double v)> plain_local, plain_global;
};

// Which pixels are centres: those whose window lies inside the image (the inner region of the
// classic passes), or every pixel, with its window and block clipped to the image (map output
// with valid edges: the ratios of the image's part of them).
enum class RiverReach { inside, clipped };

// `summary` is pass 1's summary of the same distances, or river_prior's bound of them: the
// summary only sets the certificates' scales and bounds, never a result.

// What the passes may assume of an image's distances before any is computed, in place of
// pass 1's summary: every pixel a network pixel, every length within length_bound(p,
// relief), and every 3D length at most sqrt(1 + (relief / pixel size)^2) times its 2D length
// (no link rises by more than the relief over half a side; widened for the roundings).
// Distances that break it (elevations beyond the relief) turn the rest of the pass to the
// plain evaluation. stats.ok false: no bound is usable (relief unknown, lengths too large).
DistanceSummary river_prior(const DistanceParams& p, double relief, int nb_col);

// Pass 2: maxima and histogram.
class RiverStatsPass {
public:
    RiverStatsPass(int nb_lig, int nb_col, int hws, const DistanceSummary& summary, const RiverTuning& tuning = {},
                   RiverReach reach = RiverReach::inside);
    ~RiverStatsPass();
    // Consecutive bands from line 0.
    void push(const DistanceBand& band);
    // Once every line has been pushed.
    RiverMaxima finish();
    // Whether a value beyond the summary (or a line it cannot certify) has turned the rest of
    // the pass to the plain evaluation of every pixel: exact, but far slower.
    bool plain_everywhere() const;

private:
    std::unique_ptr<river::RiverEngine<river::StatsSink>> engine_;
};

// Pass 3: the images. emit() receives every line 0 .. nb_lig − 1 exactly once, in order.
// Image 1: river_byte(dtab5, dmax1) on every network pixel of the whole image (those of the
// outer frame get 0), 255 elsewhere. Image 2: river_byte(dtab6, dmax2) over the inner region,
// 255 in the outer frame. With reals, each ratio is the plain loops' to the last bit of its
// Float32 (the certificate's bounds give one Float32, or the ratio is evaluated the plain
// way). RiverReach::clipped: every pixel is of the inner region, windows and blocks clipped.
class RiverImagesPass {
public:
    RiverImagesPass(int nb_lig, int nb_col, int hws, const DistanceSummary& summary, double dmax1, double dmax2,
                    std::function<void(const RiverImageBand&)> emit, const RiverTuning& tuning = {},
                    RiverReach reach = RiverReach::inside);
    ~RiverImagesPass();
    // The bands carry the ratios as reals too (for real-valued results); before any push.
    void give_reals();
    void push(const DistanceBand& band);
    void finish();

private:
    std::unique_ptr<river::RiverEngine<river::ImagesSink>> engine_;
};

#endif
