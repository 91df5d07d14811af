// Treatment 0, the statistical study of the river-network length.
//
// Local ratio (dtab5): for each network pixel of the inner region, sd + 1 where sd is the
// percentage by which the 3D length of the network inside the window of side 2·hws+1
// exceeds its 2D length. Global ratio (dtab6): for each pixel of the inner region, the mean
// local ratio of the network pixels with a value in the 2·hws block whose last line and
// column are the centre's + hws − 1. Inner region: lines and columns hws .. size − hws − 1.
#ifndef TALVEX_RIVER_LENGTH_H
#define TALVEX_RIVER_LENGTH_H

#include <string>
#include <vector>

#include "console.h"
#include "distance2.h"
#include "output_types.h"
#include "talvex_state.h"

namespace talvex::treatments {

// Every name the treatment may write under the generic prefix, whatever the output type.
std::vector<std::string> river_length_output_names(const std::string& prefix);

// Whether the distance step of this run may make the treatment's statistics in its own pass
// (river_distances): river length, with the DEM's relief known before the run so that the
// scales can be bounded in advance.
bool river_one_reading(const RunParameters& p, const Inputs& in);

// The distance step of a river-length run (overall_distances: the same refusals, warnings
// and overall result, in the same order) whose pass over the inputs also makes the two
// maxima and the histogram of the global ratio into `river`, with scales bounded by the
// relief: the treatment then reads the inputs once more, for its images. A length beyond
// that bound (a relief estimated from part of the DEM) leaves river.statistics_known false:
// the treatment then reads the inputs twice more, as after overall_distances.
void river_distances(RunParameters& p, Inputs& in, InfoFile& info, DistanceSummary& d, RiverFiles& river,
                     platform::Console& c, const DistanceInputs& named = DistanceInputs{});

// Reads the parameters, the distance step's summary and the generic prefix; reads the inputs
// (and asks the map corner into them for ASCII output); appends to the info file; writes
// its own files. The statistics come from `river` when the distance step made them.
Status river_length(const RunParameters& p, const DistanceSummary& d, const std::string& prefix, Inputs& in,
                    InfoFile& info, RiverFiles& river, platform::Console& c, const OutputFiles& files);

}  // namespace talvex::treatments

#endif
