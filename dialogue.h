// The dialogue before the treatment: the input questions (`opening`) and the treatment
// parameters (`parameters`).
#ifndef TALVEX_DIALOGUE_H
#define TALVEX_DIALOGUE_H

#include <string>
#include <vector>

#include "dem.h"
#include "talvex_state.h"

// Prints `title` once, then `choices` and reads an answer until it is one of 0..last.
int ask_menu(const std::string& title, const std::string& choices, int last);

// The 13-line start banner.
std::string banner();

// The raw DEM open on f2 (sizes and type in the state): its length checked, every sample
// read for the range, the range reported and the unit asked; from then on s.dem gives its
// lines in metres. The range is what a DEM descriptor made by the run records.
DemRange dem_lecture(State& s);

void opening(State& s);
void parameters(State& s);

// The program's version, as the banner and the command line show it.
constexpr const char* kVersion = "2.0";

// Pieces of the dialogue that a command-line run shares.
// Ends the run (message, status 1) when one of `outputs` is one of the inputs, as files; the
// message asks for `another` name ("another generic name").
void refuse_outputs_over(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                         const std::string& another);
// The same for every name the run could write under the generic prefix s.nomim3, and
// more_outputs.
void refuse_outputs_over_inputs(const State& s, const std::vector<std::string>& inputs,
                                const std::vector<std::string>& more_outputs, const std::string& another);
// Creates the info file s.nominfo with its head naming the two inputs.
void create_info_file(State& s, const std::string& network, const std::string& dem);
// The info-file entries of the parameters: the grey tone (with the treatment's heading), the
// treatment and method, the range and the window side.
void info_grey_tone(State& s);
void info_treatment(State& s);
void info_range(State& s);
// The window side in kilometres: (2·hws + 1) × pixel size × 0.001.
double window_side_km(int hws, double dpix_size);

#endif
