// Test helper: the statistics a window pass may take its fixed-point scale from when the
// scale is bounded in advance (length_bound): the bound itself, one 2^24 times coarser (its
// certificates fail more often) and one 2^20 times finer (most lengths lie above it and are
// flagged). Each must give the plain loops' results.
#ifndef TALVEX_TESTS_SUPPORT_PRIOR_SCALES_H
#define TALVEX_TESTS_SUPPORT_PRIOR_SCALES_H

#include <array>

#include "fixed_sum.h"

namespace testing_support {

inline std::array<fixed::Stats, 3> prior_scales(const fixed::Stats& bound) {
    std::array<fixed::Stats, 3> s{bound, bound, bound};
    s[1].max = bound.max * 0x1p24;
    s[2].max = bound.max * 0x1p-20;
    return s;
}

}  // namespace testing_support

#endif
