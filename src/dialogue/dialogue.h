// The dialogue before the treatment: the input questions (`opening`) and the treatment
// parameters (`parameters`), and what only the dialogue knows of the inputs.
#ifndef TALVEX_DIALOGUE_H
#define TALVEX_DIALOGUE_H

#include <string>
#include <vector>

#include "console.h"
#include "dem.h"
#include "files.h"
#include "run_info.h"
#include "talvex_state.h"

namespace talvex::dialogue {

// What the dialogue reads of the inputs besides what the passes need (treatments::Inputs),
// under the classic names.
struct DialogueInputs {
    int mind = 0;       // the descriptor's minimum and maximum, read and not used further
    int maxd = 0;
    int itype = 0;      // the raw DEM's sample width: 0 16 bits, 1 32 bits
    int format = 0;     // the DEM's format: 0 raw, 1 ESRI ASCII grid
    int dyn_scale = 0;  // the raw DEM's unit: 0 metres, 1 decimetres, 2 centimetres, 3 millimetres
    double coef = 0.0;  // its divisor to metres
    double nodata = 0.0;  // a grid header's no-data value, read and not used further
    bool descr_OK = false;  // the raw DEM's descriptor was found and read
    platform::Stream f1d, f2d;  // the network's and the raw DEM's descriptors
};

// Prints `title` once, then `choices` and reads an answer until it is one of 0..last.
int ask_menu(platform::Console& c, const std::string& title, const std::string& choices, int last);

// The 13-line start banner.
std::string banner();

// The raw DEM open on in.f2 (sizes in `in`, sample width in d.itype): its length checked,
// every sample read for the range, the range reported and the unit asked into d; from then
// on in.dem gives its lines in metres. The range is what a DEM descriptor made by the run
// records.
DemRange dem_lecture(treatments::Inputs& in, DialogueInputs& d, platform::Console& c);

// The input questions: the inputs read into `in` and `d`, the generic prefix, the info file
// created with its head, and the output type into p.generic_type.
void opening(treatments::RunParameters& p, treatments::Inputs& in, DialogueInputs& d, std::string& prefix,
             treatments::InfoFile& info, platform::Console& c, const platform::FileNames& names);
// The treatment's parameters into p (the window side from in.dpix_size), each recorded in
// the info file.
void parameters(const treatments::Inputs& in, treatments::RunParameters& p, treatments::InfoFile& info,
                platform::Console& c);

}  // namespace talvex::dialogue

#endif
