// What every face does before a treatment: the info file's head and parameter entries, and
// the refusal of a generic name under which an output would overwrite an input.
#ifndef TALVEX_RUN_INFO_H
#define TALVEX_RUN_INFO_H

#include <string>
#include <vector>

#include "files.h"
#include "talvex_state.h"

namespace talvex::treatments {

// Ends the run (message, status 1) when one of `outputs` is one of the inputs, as files; the
// message asks for `another` name ("another generic name").
void refuse_outputs_over(const platform::FileNames& names, const std::vector<std::string>& outputs,
                         const std::vector<std::string>& inputs, const std::string& another);
// Every name a run could write under the generic prefix: the info file, and the results of
// every treatment in every output type.
std::vector<std::string> run_output_names(const std::string& prefix);
// The same for every name the run could write under the generic prefix, and more_outputs.
void refuse_outputs_over_inputs(const std::string& prefix, const platform::FileNames& names,
                                const std::vector<std::string>& inputs, const std::vector<std::string>& more_outputs,
                                const std::string& another);
// Names the info file after the generic prefix and creates it with its head naming the two
// inputs.
void create_info_file(const std::string& prefix, InfoFile& info, const platform::FileNames& names,
                      const std::string& network, const std::string& dem);
// The info-file entries of the parameters: the grey tone (with the treatment's heading), the
// treatment and method, the range and the window side.
void info_grey_tone(const RunParameters& p, InfoFile& info);
void info_treatment(const RunParameters& p, InfoFile& info);
void info_range(const RunParameters& p, InfoFile& info);
// The corner rule, one entry when the corners' diagonals are dropped; nothing for the
// classic model, whose info file has no such entry.
void info_corner_links(const RunParameters& p, InfoFile& info);
// The window side in kilometres: (2·hws + 1) × pixel size × 0.001.
double window_side_km(int hws, double dpix_size);

}  // namespace talvex::treatments

#endif
