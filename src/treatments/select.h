// The choice of the one treatment a run performs.
#ifndef TALVEX_SELECT_H
#define TALVEX_SELECT_H

#include "console.h"
#include "output_types.h"
#include "talvex_state.h"

namespace talvex::treatments {

// Runs exactly one treatment, by independent tests of treat_type and window_type, on the
// parts of s it takes, and gives how it ended (done when none ran).
Status select(State& s, platform::Console& c, const OutputFiles& files);

// The distance step after its question (overall_distances) and then the treatment (select),
// or both in one pass of the model where dissection density allows it (dendis_one_reading).
Status distances_and_treatment(State& s, platform::Console& c, const OutputFiles& files);

// The passes over the inputs of a command-line run with these parameters: one when the
// treatment's pass gathers the distance step's totals (`one_reading`: dendis_with_distances),
// else the distance step's, and the treatment's (the river-length statistics take two: their
// images are scaled by maxima known only after a whole pass).
int passes_over_inputs(const RunParameters& p, bool one_reading);

}  // namespace talvex::treatments

#endif
