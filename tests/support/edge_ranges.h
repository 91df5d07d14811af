// The window ranges that whole runs and kernels are tried at beyond the usual ones.
#ifndef TALVEX_TESTS_SUPPORT_EDGE_RANGES_H
#define TALVEX_TESTS_SUPPORT_EDGE_RANGES_H

#include <vector>

// Ranges at and beyond an L x C image's edge and near the limits of the dialogue's ranges
// (2·hws + 1 an int): where the largest window fits, where none does, and where a line
// index such as 4·hws + a few lines, or 2·hws + a few, passes the int range.
inline std::vector<int> edge_and_limit_ranges(int L, int C) {
    std::vector<int> v;
    for (const int n : {L, C}) {
        for (const int h : {n / 2 - 1, n / 2, n}) {
            if (h >= 1) v.push_back(h);
        }
    }
    for (const int h : {(1 << 29) - 35, (1 << 29) - 34, (1 << 29) - 2, (1 << 29) - 1, 1 << 29, (1 << 29) + 1,
                        (1 << 30) - 37, (1 << 30) - 36, (1 << 30) - 1}) {
        v.push_back(h);
    }
    return v;
}

#endif
