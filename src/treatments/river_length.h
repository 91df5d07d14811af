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
#include "output_types.h"
#include "talvex_state.h"

namespace talvex::treatments {

// Every name the treatment may write under the generic prefix, whatever the output type.
std::vector<std::string> river_length_output_names(const std::string& prefix);

// Reads the parameters, the distance step's summary and the generic prefix; reads the inputs
// (and asks the map corner into them for ASCII output); appends to the info file; writes
// its own files.
Status river_length(const RunParameters& p, const DistanceSummary& d, const std::string& prefix, Inputs& in,
                    InfoFile& info, RiverFiles& river, platform::Console& c, const OutputFiles& files);

}  // namespace talvex::treatments

#endif
