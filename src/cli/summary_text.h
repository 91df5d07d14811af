// The text of the command line's JSON summaries: strings, paths and numbers as JSON, and the
// parts that every command's summary holds (its head, its inputs, the whole run's figures).
//
// Strings are always UTF-8: a byte that is no part of a UTF-8 character (a Latin-1 file name)
// becomes U+FFFD. A path that is not UTF-8 gets its exact bytes beside it, percent-encoded,
// under the key + "_bytes". Numbers are the shortest text that reads back as the very double
// (number_text.h), null when not finite. Lengths in metres, areas in km², densities in km per
// km². Each part is whole lines of a summary indented by two spaces, each ending in ",\n".
#ifndef TALVEX_SUMMARY_TEXT_H
#define TALVEX_SUMMARY_TEXT_H

#include <cstdint>
#include <string>

#include "cli.h"
#include "distance.h"
#include "network_inputs.h"

namespace talvex::cli {

std::string json_string(const std::string& s);
// "key": the path; and, for a path that is not UTF-8, "key_bytes": its exact bytes.
std::string json_path(const std::string& key, const std::string& path);
std::string json_number(double v);
std::string json_number(int64_t v);

// "{", then the program, its version and the command.
std::string summary_head(const std::string& command);
// "inputs": the network's path as the options give it (for a layer of lines, the layer and
// what its burn found), the DEM's, `more` (lines of other inputs, each
// "    "key": value,\n"), then the grid of the results: its lines, columns, geotransform
// and CRS as WKT.
std::string summary_inputs(const Options& o, const RunInputs& in, const std::string& more);
// The parameters' lines of the network's reading, each "    "key": value,\n": the grey
// tone; the channel rule and the corner rule when they are asked (a summary without them
// is of a run by the grey tone with every corner link, as runs before the options were).
std::string summary_network_rules(const Options& o, int grey);
// The whole run's figures: pixel_size_m, basin_pixels (cells with DEM data), network_pixels,
// area_km2, the lengths of the network summed in line order (the info file's), by how many
// percent its 3D length exceeds its 2D length (the info file's "Ratio 2D/3D"), and the
// drainage density (0 without area).
std::string summary_figures(const DistanceSummary& d, double pixel_size, int64_t cells_with_data);

}  // namespace talvex::cli

#endif
