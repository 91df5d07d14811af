// The treatment dispatch; see select.h.
#include "select.h"

#include "dendis.h"
#include "distance2.h"
#include "river_length.h"

namespace talvex::treatments {

// Reads s.distances, so the distance step must have filled it beforehand. The tests exclude one
// another, as each compares the same field with a different value, and the treatment's own status
// is handed back unchanged for the caller to tell run_ended from done.
Status select(State& s, platform::Console& c, const OutputFiles& files) {
    Status status = Status::done;
    if (s.p.treat_type == Treatment::river_length) {
        status = river_length(s.p, s.distances, s.prefix, s.in, s.info, s.river, c, files);
    }
    if (s.p.treat_type == Treatment::dissection_density) {
        if (s.p.window_type == Method::quadrants) {
            status = dendis_quadr(s.p, s.distances, s.prefix, s.in, s.info, s.series, s.joint, c, files);
        }
        if (s.p.window_type == Method::moving_window) {
            status = dendis_moving_window(s.p, s.distances, s.prefix, s.in, s.info, s.series, s.joint, c, files);
        }
    }
    return status;
}

void distance_step(State& s, platform::Console& c, const DistanceInputs& named) {
    if (river_one_reading(s.p, s.in)) {
        river_distances(s.p, s.in, s.info, s.distances, s.river, c, named);
        return;
    }
    overall_distances(s.p, s.in, s.info, s.distances, c, named);
}

Status distances_and_treatment(State& s, platform::Console& c, const OutputFiles& files) {
    // This path returns at once, as dendis_with_distances covers both the distance step and the
    // treatment; going on would do the work twice.
    if (dendis_one_reading(s.p, s.in)) {
        return dendis_with_distances(s.p, s.distances, s.prefix, s.in, s.info, s.series, s.joint, c, files,
                                     DistanceInputs{}, [] {});
    }
    distance_step(s, c);
    return select(s, c, files);
}

// The caller's one_reading is tested first and overrides the treatment type. Otherwise dissection
// density counts 2, one pass for the distance step and one for itself. Multiplied by nb_lig this
// gives RunProgress::total: 400 lines in 2 passes make 800.
int passes_over_inputs(const RunParameters& p, const Inputs& in, bool one_reading) {
    if (one_reading) return 1;
    if (p.treat_type == Treatment::river_length) return river_one_reading(p, in) ? 2 : 3;
    return 2;
}

}  // namespace talvex::treatments
