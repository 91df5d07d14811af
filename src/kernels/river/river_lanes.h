// Eight running sums side by side in vector lanes, for the plain evaluation of eight
// neighbouring windows at once: element-wise IEEE additions, the same results whatever the
// vector width the processor offers (chosen once, at run time).
#ifndef TALVEX_RIVER_LANES_H
#define TALVEX_RIVER_LANES_H

namespace river {

// a2[j] += q2[t + j] and a3[j] += q3[t + j] for t = 0 .. w − 1 in that order, j = 0 .. 7.
void add_lanes(const double* q2, const double* q3, int w, double* a2, double* a3);

}  // namespace river

#endif
