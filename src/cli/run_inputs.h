// The inputs that every command reads: the network and the DEM opened through GDAL and
// checked (each a grid of square metre pixels, north up, both the same grid), the grid they
// give the run, the lines the passes read, and the refusal of channels on cells without
// elevation. The one place where a command opens its network: another kind of network (a
// line layer, another rule for channels) comes in here and reaches every command.
#ifndef TALVEX_RUN_INPUTS_H
#define TALVEX_RUN_INPUTS_H

#include <cstdint>
#include <memory>

#include "cli.h"
#include "console.h"
#include "gdal_io.h"
#include "held_values.h"
#include "run_progress.h"
#include "talvex_state.h"

namespace talvex::cli {

// What a command-line output that would overwrite an input asks for.
constexpr const char* kAnotherOutput = "another --output";

struct GridInputs {
    std::unique_ptr<GdalInput> net;
    std::unique_ptr<GdalInput> dem;
    // What the network's cells hold, counted by the first pass, for the warnings; the
    // network's lines refer to it.
    NetworkFile network_file;
};

// Opens the network and the DEM of the options and refuses what the distance model cannot
// take as one grid in metres (each message says how to fix the file); warns of pixels too
// small to be metres.
void open_grid_inputs(const Options& o, GridInputs& g, platform::Console& c);

// The grid of the inputs in the run's inputs: the network's, which the DEM's matches.
void take_grid(treatments::Inputs& in, const GdalInput& net);

// The lines of the passes: the network's channel pixels (a cell that equals the grey tone),
// each read counted into `progress`, and the DEM's elevations in metres.
void open_input_lines(const Options& o, GridInputs& g, treatments::Inputs& in, treatments::RunProgress& progress);

// The cells with DEM data, after a pass that refuses channel pixels on cells without any
// (none when the DEM has no nodata: every cell then).
int64_t cells_with_dem_data(const Options& o, const GridInputs& g, LineSource<unsigned char>& network);

}  // namespace talvex::cli

#endif
