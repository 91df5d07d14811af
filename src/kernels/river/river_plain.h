// The plain evaluation of river-length ratios from the lines a pass still holds, bit for
// bit the plain loops' doubles: a local ratio sums its window in line order, a global ratio
// the exact local ratios of its block; each local ratio so computed is kept with its line.
//
// Many windows at once (the blocks of global ratios) go by binade runs: within one binade
// of a running sum each addition rounds its term to that binade's ulp whatever the sum is,
// so whole window lines add as integer sums of pre-rounded terms (binade_sums). Other
// windows go eight neighbours side by side (vector lanes).
#ifndef TALVEX_RIVER_PLAIN_H
#define TALVEX_RIVER_PLAIN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "river_kernels.h"
#include "river_lines.h"

namespace river {

// Room for n values, kept from call to call (no fresh pages to fault in each time).
template <typename T>
class Scratch {
public:
    T* get(std::size_t n) {
        if (n > cap_) {
            p_.reset();
            p_.reset(new T[n]);
            cap_ = n;
        }
        return p_.get();
    }

private:
    std::unique_ptr<T[]> p_;
    std::size_t cap_ = 0;
};

class PlainRatios {
public:
    // Over the lines of `lines`, for windows of range hws on an image of nb_lig lines and
    // nb_col columns (a window's lines and columns are the image's part of it); the tuning's
    // binade runs (whole windows only) and listeners.
    PlainRatios(int hws, int nb_lig, int nb_col, RiverLines& lines, const RiverTuning& tuning);

    // The plain local ratios of network pixels sorted by line and column.
    void locals(const std::vector<Pixel>& px, std::vector<double>& out) const;
    // The plain local ratio of network pixel (r, x): its exact value when known, else
    // computed once and kept with its line.
    double local(int r, int x);
    // The plain global ratios of centres sorted by line and column (their blocks' local
    // ratios computed first where not known).
    void globals(const std::vector<Pixel>& px, std::vector<double>& out);
    double global(int i, int x);

private:
    void sum_run(int r, int xa, int n, double* out) const;
    bool binade_ratios(const std::vector<Pixel>& c, double* out) const;
    void binade_sums(const double* a, int y0, int z0, int H, int W, const std::vector<Pixel>& c,
                     std::vector<double>& out) const;
    void ensure_blocks(const std::vector<Pixel>& centres);
    double block_ratio(int i, int x) const;

    int h_;
    int L_, C_;
    RiverLines& lines_;
    int binade_runs_;
    std::function<void(int, int, double)> plain_local_, plain_global_;
    // Buffers of the binade runs (one neighbourhood at a time).
    struct BinadeScratch {
        Scratch<double> a2, a3, rough;
        Scratch<int64_t> prefix, lines;
        Scratch<int32_t> odd;
    };
    mutable BinadeScratch scratch_;
};

}  // namespace river

#endif
