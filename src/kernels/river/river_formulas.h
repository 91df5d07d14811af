// The river-length formulas as the plain loops write them, one double operation at a time:
// the local ratio of a window from its 2D and 3D length sums (metres) and the global ratio
// of a block from the sum and count of its local ratios. The sweeps bound them at the ends
// of their sums' intervals; the plain evaluation takes them as they are.
#ifndef TALVEX_RIVER_FORMULAS_H
#define TALVEX_RIVER_FORMULAS_H

#include <cstdint>

namespace river {

// dtab5: sd + 1 with sd = (dist_3d − dist_zen) / dist_zen × 100; 0 without 2D length.
inline double local_ratio_of(double dist_zen, double dist_3d) {
    if (dist_zen == 0.0) return 0.0;
    const double sd = (dist_3d - dist_zen) / dist_zen * 100;
    return sd + 1.0;
}

// dtab6: gt_sd / pix_red; 0 without a contributing pixel.
inline double global_ratio_of(double gt_sd, int64_t pix_red) {
    return pix_red > 0 ? gt_sd / static_cast<double>(pix_red) : 0.0;
}

}  // namespace river

#endif
