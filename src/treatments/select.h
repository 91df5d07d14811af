// The choice of the one treatment a run performs.
#ifndef TALVEX_SELECT_H
#define TALVEX_SELECT_H

#include "console.h"
#include "distance2.h"
#include "output_types.h"
#include "talvex_state.h"

namespace talvex::treatments {

// Runs exactly one treatment, by independent tests of treat_type and window_type, on the
// parts of s it takes, and gives how it ended (done when none ran).
Status select(State& s, platform::Console& c, const OutputFiles& files);

// The distance step after its question: overall_distances, or river_distances where the
// river-length statistics can be made in its pass (river_one_reading).
void distance_step(State& s, platform::Console& c, const DistanceInputs& named = DistanceInputs{});

// The distance step after its question (distance_step) and then the treatment (select),
// or both in one pass of the model where dissection density allows it (dendis_one_reading).
Status distances_and_treatment(State& s, platform::Console& c, const OutputFiles& files);

// The passes over the inputs of a command-line run with these parameters and inputs: one
// when the treatment's pass gathers the distance step's totals (`one_reading`:
// dendis_with_distances); else the distance step's, and the treatment's (the river-length
// statistics take two: their images are scaled by maxima known only after a whole pass; the
// first of them is the distance step's own where river_one_reading allows).
int passes_over_inputs(const RunParameters& p, const Inputs& in, bool one_reading);

}  // namespace talvex::treatments

#endif
