// The distance step of the run: asks the vertical exaggeration (dissection density only),
// runs the distance model over the whole image and writes the network's overall 2D and 3D
// length to the info file.
#ifndef TALVEX_DISTANCE2_H
#define TALVEX_DISTANCE2_H

#include "console.h"
#include "distance.h"
#include "held_values.h"
#include "talvex_state.h"

namespace talvex::treatments {

// Asks the exaggeration (dissection density; river length takes 0.0001), then as
// overall_distances.
void distance2(RunParameters& p, Inputs& in, InfoFile& info, DistanceSummary& d, platform::Console& c);

// The inputs as the distance step's warnings and refusals describe them.
struct DistanceInputs {
    // What the network's file holds, when its reader counted it (GDAL bands: the values
    // themselves, nodata apart); null: the bytes the model saw, named as in.f1.
    const NetworkFile* network = nullptr;
    std::string dem;  // the DEM's name; empty: in.f2's
};

// distance2 without its question, for p.exag as given (0 stands for 0.0001, which p then
// holds): the pass of the model over the image into d, warnings through c, and the overall
// result in the info file.
void overall_distances(RunParameters& p, Inputs& in, InfoFile& info, DistanceSummary& d, platform::Console& c,
                       const DistanceInputs& named = DistanceInputs{});

// distance2's question: the exaggeration (dissection density; river length takes 0.0001).
void ask_exaggeration(RunParameters& p, platform::Console& c);

// What network_lengths does after its pass, for the summary d of the whole image: the
// refusals of lengths that are not finite and the warnings of the network, through c.
void check_network(const RunParameters& p, const Inputs& in, const DistanceSummary& d, platform::Console& c,
                   const DistanceInputs& named = DistanceInputs{});

// What overall_distances writes to the info file: the network's overall result.
void write_overall_result(InfoFile& info, const DistanceSummary& d);

// check_network's refusals alone: the run ends (platform::fail) when a length or the
// overall length is not a finite number, or an elevation under the network is not a number.
void refuse_unusable_lengths(const RunParameters& p, const Inputs& in, const DistanceSummary& d,
                             const DistanceInputs& named = DistanceInputs{});

// The same without the info file: the pass of the model over the image into d (p.exag 0
// becoming 0.0001), the refusal of lengths that are not finite and of elevations that are
// not a number under the network, and the warnings of the network (an empty network, one
// more than a pixel wide) through c. What a run that sums the lengths its own way (by zone)
// takes first.
void network_lengths(RunParameters& p, Inputs& in, DistanceSummary& d, platform::Console& c,
                     const DistanceInputs& named = DistanceInputs{});

// By how many percent the 3D length of the network exceeds its 2D length ("Ratio 2D/3D");
// 0 without a 2D length.
double ratio_2d_3d(const DistanceSummary& d);

// The exaggeration the distance step takes: an exaggeration of 0 becomes 0.0001.
void take_exaggeration(RunParameters& p);

// The distance model's parameters of this run.
DistanceParams distance_params(const RunParameters& p, const Inputs& in);

}  // namespace talvex::treatments

#endif
