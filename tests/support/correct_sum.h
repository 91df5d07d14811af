// The correctly rounded sum of doubles, by another road than the program's: Shewchuk's
// non-overlapping partials (each addition split into its rounded sum and its exact error, as
// Python's math.fsum does), then the partials added from the top with the half-even
// correction. The reference that the program's exact sums are checked against.
#ifndef TALVEX_TESTS_SUPPORT_CORRECT_SUM_H
#define TALVEX_TESTS_SUPPORT_CORRECT_SUM_H

#include <cmath>
#include <cstddef>
#include <vector>

// The double nearest to the exact sum of the values (ties to even); no overflow.
inline double correct_sum(const std::vector<double>& values) {
    std::vector<double> partials;
    for (double x : values) {
        std::size_t i = 0;
        for (double y : partials) {
            if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
            const double hi = x + y;
            const double lo = y - (hi - x);
            if (lo != 0.0) partials[i++] = lo;
            x = hi;
        }
        partials.resize(i);
        partials.push_back(x);
    }
    std::size_t n = partials.size();
    if (n == 0) return 0.0;
    double hi = partials[--n];
    double lo = 0.0;
    while (n > 0) {
        const double x = hi;
        const double y = partials[--n];
        hi = x + y;
        lo = y - (hi - x);
        if (lo != 0.0) break;
    }
    // hi + lo is exact; what lies below decides a tie of lo.
    if (n > 0 && ((lo < 0 && partials[n - 1] < 0) || (lo > 0 && partials[n - 1] > 0))) {
        const double y = lo * 2;
        const double x = hi + y;
        if (y == x - hi) hi = x;
    }
    return hi;
}

#endif
