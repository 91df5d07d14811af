// The command line: the treatments of the dialogue run on rasters that GDAL opens, with
// their parameters as options, georeferenced results and a JSON summary of the run.
//
//   new_talvex density      --network NET --dem DEM --range R ... --output PREFIX
//   new_talvex river-length --network NET --dem DEM --range R ... --output PREFIX
//   new_talvex zones        --network NET --dem DEM --zones ZONES ... --output PREFIX
//   new_talvex --help | --version
//
// A command-line run builds the run's parameters and inputs from the options and the GDAL
// rasters and runs the dialogue's steps after its questions (the distance pass, then the
// treatment) through the command line's console, which shows none of the dialogue's text.
// The zones command sums the distance model's lengths by zone instead (zones_run.h).
#ifndef TALVEX_CLI_H
#define TALVEX_CLI_H

#include <string>
#include <vector>

namespace talvex::cli {

struct Options {
    bool density = true;  // else river-length statistics, or the zones' table
    bool zones = false;   // the per-zone table (density is then false)
    std::string network, dem, output;
    int range = 0;
    bool moving = true;  // else quadrants
    double exaggeration = 0.0;
    int grey = 255;
    double z_factor = 1.0;
    bool normalise = false;
    std::string format = "gtiff";
    // GeoTIFF output: windows at the edges of the image and of the DEM's data
    // (window_edges.h): clipped and counted over their valid cells (the default), or given
    // no value where they leave the image or touch nodata.
    bool valid_edges = true;
    double min_valid = 0.5;  // valid edges: the share of a window's cells that must hold data
    int threads = 0;  // 0: the program's count (TALVEX_THREADS, or every processor)
    bool quiet = false;
    std::string network_layer;   // a vector network's layer ("": its only layer of lines)
    std::string write_network;   // where to write a vector network once burned ("": nowhere)
    bool channels_nonzero = false;  // --channels nonzero: every cell neither 0 nor nodata
    std::string corner_links;    // "keep", "drop", or "" when not given (keep)
    bool overviews = true;        // GeoTIFF internal overviews (--overviews average|none)
    bool cog = false;             // Cloud-Optimized GeoTIFFs (--cog)
    std::string compress = "deflate";  // the GeoTIFFs' codec (--compress)
    int zlevel = 0;                    // its level (--zlevel, else the codec's default; 0 for none)
    bool progress_lines = false;  // "progress P%" lines on standard error (--progress lines), no bar
    std::string zones_path;  // zones: a zone raster or a layer of polygons
    std::string zone_field;  // the attribute that names a polygon's zone; empty: its feature id
    std::string zone_layer;  // the layer of the zones' dataset; empty: its only one
    // Not an option of the command line: dissection density takes the distance step's own
    // pass before the treatment's, as every run did before the one reading; the tests compare
    // the two.
    bool distance_pass_first = false;
};

// A command line that asks for nothing the program does; its message says what is wrong.
struct UsageError {
    std::string message;
};

enum class Request { run, help, version };

// Reads the arguments after the program's name into `o`; throws UsageError.
Request parse_command_line(const std::vector<std::string>& args, Options& o);

// The text of --help.
std::string usage_text();

// The run of parsed options on `threads` threads unless o.threads says otherwise: 0 done, 1 a
// failed run (message on standard error), 128 + signal when interrupted.
int run(const Options& o, int threads);

// The whole command-line run on `threads` threads unless --threads says otherwise: 0 done, 1 a
// failed run (message on standard error), 2 a usage error (message on standard error),
// 128 + signal when interrupted.
int command_line_main(const std::vector<std::string>& args, int threads);

}  // namespace talvex::cli

#endif
