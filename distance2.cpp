// The distance step; see distance2.h.
#include "distance2.h"

#include "distance.h"

// Values match the fields of DistanceParams by position, so their order must follow its
// declaration.
DistanceParams distance_params(const State& s) { return DistanceParams{s.nb_lig, s.val_red, s.dpix_size, s.exag}; }

void distance2(State& s) {
    if (s.treat_type == 0) {
        s.exag = 0.0001;
    } else {
        platform::print("\n\tVertical exaggeration factor (decimal value)? ");
        s.exag = platform::read_double("\n\tVertical exaggeration factor (decimal value)? ");
    }
    // A typed 0 becomes the 0.0001 that treatment 0 uses, so exag is nonzero before the pass reads
    // it.
    if (s.exag == 0.0) s.exag = 0.0001;
    platform::print("\n");

    DistanceTotals totals;
    // Needs s.network and s.dem already set. Bands accumulate in totals, so summary() must come
    // after the pass.
    distance_pass(*s.network, *s.dem, distance_params(s), [&](const DistanceBand& b) { totals.add(b); });
    s.distances = totals.summary();
    const double dist_zen = s.distances.dist_zen;
    const double dist_3d = s.distances.dist_3d;
    // With no 2D length the ratio has no value; 0 is reported.
    const double sd = dist_zen != 0.0 ? (dist_3d - dist_zen) / dist_zen * 100 : 0.0;
    s.finfo.printf("\n\n\tOverall result");
    s.finfo.printf("\n\t\tbidimensional distance = %lf meters ", dist_zen);
    s.finfo.printf("\n\t\tthree-dimensional distance = %lf meters ", dist_3d);
    // sd is the relief length's excess over the plan length in percent: 1000 m and 1050 m give 5.
    s.finfo.printf("\n\t\tRatio 2D/3D = %lf ", sd);
}
