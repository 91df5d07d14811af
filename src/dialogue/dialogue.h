// The dialogue before the treatment: the input questions (`opening`) and the treatment
// parameters (`parameters`).
#ifndef TALVEX_DIALOGUE_H
#define TALVEX_DIALOGUE_H

#include <string>
#include <vector>

#include "console.h"
#include "dem.h"
#include "files.h"
#include "run_info.h"
#include "talvex_state.h"

// Prints `title` once, then `choices` and reads an answer until it is one of 0..last.
int ask_menu(platform::Console& c, const std::string& title, const std::string& choices, int last);

// The 13-line start banner.
std::string banner();

// The raw DEM open on f2 (sizes and type in the state): its length checked, every sample
// read for the range, the range reported and the unit asked; from then on s.dem gives its
// lines in metres. The range is what a DEM descriptor made by the run records.
DemRange dem_lecture(State& s, platform::Console& c);

void opening(State& s, platform::Console& c, const platform::FileNames& names);
void parameters(State& s, platform::Console& c);

#endif
