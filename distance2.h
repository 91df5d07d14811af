// The distance step of the run: asks the vertical exaggeration (dissection density only),
// runs the distance model over the whole image and writes the network's overall 2D and 3D
// length to the info file.
#ifndef TALVEX_DISTANCE2_H
#define TALVEX_DISTANCE2_H

#include "distance.h"
#include "talvex_state.h"

void distance2(State& s);

// The distance model's parameters of this run.
DistanceParams distance_params(const State& s);

#endif
