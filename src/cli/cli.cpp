// The command line; see cli.h.
#include "cli.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <new>

#include "console.h"
#include "dendis.h"
#include "distance2.h"
#include "failure.h"
#include "files.h"
#include "gdal_io.h"
#include "interrupt.h"
#include "map_lines.h"
#include "network_inputs.h"
#include "number_text.h"
#include "output_types.h"
#include "parallel.h"
#include "progress.h"
#include "qgis_style.h"
#include "raw_raster.h"
#include "run_info.h"
#include "run_progress.h"
#include "river_length.h"
#include "select.h"
#include "summary_text.h"
#include "talvex_state.h"
#include "text.h"
#include "version.h"
#include "window_edges.h"
#include "zones_run.h"

namespace talvex::cli {

using treatments::ImageFiles;
using treatments::Method;
using treatments::RunParameters;
using treatments::RunProgress;
using treatments::SeriesFiles;
using treatments::State;
using treatments::Treatment;
using treatments::abandon_outputs;
using treatments::close_all_streams;
using treatments::create_info_file;
using treatments::info_corner_links;
using treatments::info_grey_tone;
using treatments::info_range;
using treatments::info_treatment;
using treatments::distance_step;
using treatments::passes_over_inputs;
using treatments::refuse_outputs_over;
using treatments::refuse_outputs_over_inputs;
using treatments::run_output_names;
using treatments::select;
using treatments::window_side_km;

namespace {

// --- options ------------------------------------------------------------------------------

constexpr int kMaxRange = 1073741823;  // the dialogue's: 2·range + 1 stays an int

// What an option looks like on the command line.
struct OptionForm {
    const char* name;
    // When true the text follows an '=' or is the next argument; when false an '=' is refused,
    // even with nothing after it, so --quiet= is a usage error.
    bool value;         // takes a value
    // The parser tests this flag for river-length alone. Zones goes by kZonesOptions instead,
    // which is how it can take --exaggeration, flagged here, and still refuse --method and
    // --normalise.
    bool density_only;  // not an option of river-length
};

// The parser refuses a name that has no row here. A row only makes the option acceptable:
// parse_command_line must also read its value into Options, and kZonesOptions must list it if
// zones takes it, since the usage text and the reading code are not derived from this table.
const OptionForm kOptions[] = {
    {"--network", true, false}, {"--dem", true, false},        {"--range", true, false},
    {"--method", true, true},   {"--exaggeration", true, true}, {"--grey", true, false},
    {"--z-factor", true, false}, {"--normalise", false, true},   {"--format", true, false},
    {"--threads", true, false}, {"--quiet", false, false},      {"--output", true, false},
    {"--network-layer", true, false}, {"--write-network", true, false}, {"--channels", true, false},
    {"--corner-links", true, false},
    {"--overviews", true, false}, {"--cog", false, false},      {"--progress", true, false},
    {"--edges", true, false},   {"--min-valid", true, false},
    {"--zones", true, false},   {"--zone-field", true, false},  {"--zone-layer", true, false},
    {"--compress", true, false},  {"--zlevel", true, false},
};

// The options that zones takes: those of the inputs, the lengths and the run, none of windows
// or result images. An option missing here is refused by zones, never taken and ignored.
const char* const kZonesOptions[] = {"--network",       "--dem",           "--zones",      "--zone-field",
                                     "--zone-layer",    "--network-layer", "--write-network", "--channels",
                                     "--corner-links",  "--grey",          "--z-factor",   "--exaggeration",
                                     "--threads",       "--quiet",         "--progress",   "--output"};
// Of those, the ones that only zones takes.
const char* const kZonesOnly[] = {"--zones", "--zone-field", "--zone-layer"};

// Compares by content, since name is a std::string; comparing two char pointers would compare
// addresses. The range is half open, as std::begin and std::end give it.
bool listed(const char* const* first, const char* const* last, const std::string& name) {
    return std::find_if(first, last, [&](const char* n) { return name == n; }) != last;
}

// Leaves by exception, so a check that calls it needs no return after it, and code below a check
// may rely on the condition having held. command_line_main catches the UsageError and turns it
// into exit status 2.
[[noreturn]] void usage(const std::string& message) { throw UsageError{message}; }

// Parses in base 10, so 010 is ten, and takes the text only if strtol used it up and the value
// lies in lo..hi, both ends included. The option's name is passed just for the message.
int whole_number(const std::string& opt, const std::string& text, long lo, long hi) {
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look out of range.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The empty text needs its own test: strtol reads it as 0 with end already at the terminator,
    // which would pass for a valid zero. For '12x' end stops at the x, so trailing characters are
    // refused.
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) {
        usage(opt + ": '" + text + "' is not a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    // The narrowing loses nothing as long as callers pass bounds that fit an int; the largest used
    // here is kMaxRange.
    return static_cast<int>(v);
}

// With above_zero the value must be strictly positive; without it, zero and negative numbers are
// accepted too.
double real_number(const std::string& opt, const std::string& text, bool above_zero) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod reads 'inf' and 'nan' as numbers and turns 1e999 into infinity, so the isfinite test
    // is what refuses them. As in whole_number, the empty text has to be refused apart.
    if (text.empty() || *end != '\0' || !std::isfinite(v) || (above_zero && !(v > 0.0))) {
        usage(opt + ": '" + text + "' is not a " + (above_zero ? "number above 0" : "number"));
    }
    return v;
}

// The number selects the row that output_type returns. Any text but the three classic names gives
// 3, the type of gtiff, so the format must have been checked first, as parse_command_line does; a
// new format needs its own line here or it would be written as GeoTIFF.
int generic_type_of(const std::string& format) {
    if (format == "raw") return 0;
    if (format == "bmp") return 1;
    if (format == "ascii") return 2;
    return 3;
}

}  // namespace

// The defaults and limits in this text are typed in by hand. A change to kOptions, to a bound in
// parse_command_line or to a default in Options has to be repeated here.
std::string usage_text() {
    return "Usage: new_talvex density      --network NET --dem DEM --range R [--method moving|quadrants]\n"
           "                               [--exaggeration E] [--grey G] [--z-factor F] [--normalise]\n"
           "                               [--network-layer L] [--write-network F] [--channels nonzero]\n"
           "                               [--corner-links keep|drop]\n"
           "                               [--format gtiff|raw|bmp|ascii] [--overviews average|none] [--cog]\n"
           "                               [--edges valid|nodata] [--min-valid F]\n"
           "                               [--compress deflate|zstd|lzw|none] [--zlevel N]\n"
           "                               [--threads N] [--quiet] [--progress bar|lines] --output PREFIX\n"
           "       new_talvex river-length --network NET --dem DEM --range R [--grey G] [--z-factor F]\n"
           "                               [--network-layer L] [--write-network F] [--channels nonzero]\n"
           "                               [--corner-links keep|drop]\n"
           "                               [--format gtiff|raw|bmp|ascii] [--overviews average|none] [--cog]\n"
           "                               [--edges valid|nodata] [--min-valid F]\n"
           "                               [--compress deflate|zstd|lzw|none] [--zlevel N]\n"
           "                               [--threads N] [--quiet] [--progress bar|lines] --output PREFIX\n"
           "       new_talvex zones        --network NET --dem DEM --zones ZONES [--zone-field NAME]\n"
           "                               [--zone-layer NAME] [--grey G] [--z-factor F] [--exaggeration E]\n"
           "                               [--network-layer L] [--write-network F] [--channels nonzero]\n"
           "                               [--corner-links keep|drop]\n"
           "                               [--threads N] [--quiet] [--progress bar|lines] --output PREFIX\n"
           "       new_talvex --help | --version\n"
           "       new_talvex              (no arguments: the question-and-answer dialogue)\n"
           "\n"
           "Dissection density (river length per area) or river-length statistics (3D against 2D\n"
           "length) of a drainage network over a DEM, in windows of 2R+1 pixels; or its lengths and\n"
           "drainage density zone by zone (zones: PREFIX_zones.csv; with polygons, PREFIX_zones.gpkg).\n"
           "\n"
           "  --network NET      the drainage network: a single-band raster that GDAL opens; channel\n"
           "                     pixels hold the grey tone G; or a layer of lines (GeoPackage,\n"
           "                     shapefile, GeoJSON...), burned onto the DEM's grid\n"
           "  --network-layer L  the layer of lines of NET (default: its only layer of lines)\n"
           "  --write-network F  a layer of lines only: write the burned network as F, a Byte GeoTIFF\n"
           "                     of 0 and 255 on the DEM's grid (a network to look at or run again)\n"
           "  --channels nonzero every cell of NET that is neither 0 nor nodata is a channel pixel\n"
           "                     (stream ids of any band type); instead of --grey\n"
           "  --corner-links C   keep (default: every two touching network pixels are linked) or\n"
           "                     drop (a diagonal link that closes a three-pixel corner is left out,\n"
           "                     so that lengths follow the channels' course)\n"
           "  --dem DEM          the DEM on the network's grid (same size, geotransform and CRS);\n"
           "                     square pixels in metres, north up\n"
           "  --zones ZONES      zones only: a raster of whole numbers on the network's grid (its\n"
           "                     nodata: no zone) or a layer of polygons in any CRS; a cell belongs\n"
           "                     to the polygon that holds its centre\n"
           "  --zone-field NAME  zones only: the attribute that names a polygon's zone (whole\n"
           "                     numbers or text; default: the feature id)\n"
           "  --zone-layer NAME  zones only: the layer of polygons, in a file of several\n"
           "  --range R          density and river-length: window range, 1 or more: windows of\n"
           "                     2R+1 by 2R+1 pixels\n"
           "  --method M         density only: moving (a window centred on every pixel, the default)\n"
           "                     or quadrants (tiles of 2R by 2R pixels)\n"
           "  --exaggeration E   density and zones: vertical exaggeration factor of series 4 and\n"
           "                     of length_exag_m (default 0, taken as 0.0001)\n"
           "  --grey G           grey tone of the channel pixels, 0 to 255 (default 255)\n"
           "  --z-factor F       DEM units to metres (default 1; 0.1 for decimetres)\n"
           "  --normalise        density with --format raw or bmp only: add images normalised to 0-254\n"
           "  --format T         gtiff (default): Float32 GeoTIFF of the real\n"
           "                     values; raw, bmp, ascii: the dialogue's files, byte for byte\n"
           "  --overviews O      gtiff only: average (default): internal overviews, each pixel the\n"
           "                     mean of the values of its block; none: no overviews\n"
           "  --cog              gtiff only: Cloud-Optimized GeoTIFFs (GDAL's COG driver)\n"
           "  --edges E          gtiff only: valid (default) clips each window to the raster and\n"
           "                     takes it over its cells with DEM data, so windows at the raster's\n"
           "                     and the basin's edges have values; nodata gives no value to a\n"
           "                     window that leaves the raster or holds a nodata cell\n"
           "  --min-valid F      with --edges valid: a window has a value when at least the share\n"
           "                     F (above 0, at most 1; default 0.5) of its cells hold data\n"
           "  --compress C       gtiff only: deflate (default, every reader knows it), zstd (a little\n"
           "                     faster; GDAL 2.3 or later reads it), lzw, or none\n"
           "  --zlevel N         gtiff only: the level of deflate (1-9, default 1) or zstd (1-22,\n"
           "                     default 1): higher is smaller and slower\n"
           "  --threads N        threads to use (default: every processor)\n"
           "  --quiet            no progress bar\n"
           "  --progress P       bar (default): a bar when standard error is a terminal; lines:\n"
           "                     'progress N%' lines on standard error, N the whole percentage\n"
           "                     done, 100 once every file is written (for a program that runs this one)\n"
           "  --output PREFIX    every output's name starts with PREFIX (a path, e.g. out/basin1);\n"
           "                     PREFIX_summary.json holds the run's figures\n"
           "\n"
           "Exit status: 0 done, 1 the run failed (the message says why), 2 a usage error.\n";
}

// Works in three stages: recognise the request and the command, collect the options into a map by
// name, then check and convert them in a fixed order, because later checks read fields that
// earlier ones set (the format, the edges rule, the codec). The first fault throws UsageError,
// with o possibly half filled.
Request parse_command_line(const std::vector<std::string>& args, Options& o) {
    // Looked for before anything else is judged, so help is given wherever it stands, even among
    // unknown options or in the place of a value, as in 'density --range --help'.
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") return Request::help;
    }
    // Answered only when it is the sole argument. As the first of several it gets its own message
    // below; after a command it is an unknown option.
    if (args.size() == 1 && args[0] == "--version") return Request::version;
    // Must come before the tests on args[0], which would otherwise read past the end of an empty
    // vector.
    if (args.empty()) usage("no command: density, river-length or zones");
    if (args[0] == "density") {
        o.density = true;
    } else if (args[0] == "river-length") {
        o.density = false;
    } else if (args[0] == "zones") {
        o.density = false;
        // Zones leaves density false as well, so a test of o.density alone cannot tell zones from
        // river-length; the checks below look at both flags.
        o.zones = true;
    } else if (args[0] == "--version") {
        usage("--version takes no other argument");
    } else {
        usage("'" + args[0] + "' is not a command: density, river-length or zones");
    }
    // Presence here means the option was given, which is a different thing from an empty value.
    // Reading an absent name with [] inserts an empty entry, so a count() test on an option has to
    // come before any plain read of it.
    std::map<std::string, std::string> given;
    for (std::size_t k = 1; k < args.size(); ++k) {
        std::string name = args[k];
        std::string value;
        bool has_value = false;
        // The split is at the first '=', so a value may itself hold one: --output=a=b gives the
        // name --output and the value a=b. Only arguments that begin with two dashes are split.
        const std::size_t eq = name.find('=');
        if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            has_value = true;
        }
        const OptionForm* form = nullptr;
        for (const OptionForm& s : kOptions) {
            if (name == s.name) form = &s;
        }
        if (form == nullptr) {
            usage(name.compare(0, 1, "-") == 0 ? "unknown option " + name : "unexpected argument '" + name + "'");
        }
        // Tested before density_only, so that zones is judged by its own list and its user gets
        // the message that names zones.
        if (o.zones && !listed(std::begin(kZonesOptions), std::end(kZonesOptions), name)) {
            usage(name + " is not an option of zones, which has no windows and writes no result images");
        }
        if (!o.zones && listed(std::begin(kZonesOnly), std::end(kZonesOnly), name)) {
            usage(name + " is an option of zones, not of " + (o.density ? "density" : "river-length"));
        }
        // The o.zones test is needed because zones runs with density false: without it, zones
        // would be refused --exaggeration, which its list allows.
        if (form->density_only && !o.density && !o.zones) usage(name + " is an option of density, not of river-length");
        // A repeated option is an error, not a case of the last one winning. The two spellings
        // count as the same name: --grey 1 --grey=2 is refused.
        if (given.count(name) != 0) usage(name + " is given twice");
        if (form->value && !has_value) {
            // The next argument is taken whatever it looks like, so a negative number works as a
            // value; in '--grey --quiet' the text --quiet becomes the value and fails later as a
            // number. Advancing k keeps the value from being read as an option in the next turn.
            if (k + 1 >= args.size()) usage(name + " needs a value");
            value = args[++k];
        }
        if (!form->value && has_value) usage(name + " takes no value");
        given[name] = value;
    }
    // Zones needs its zones where the other two commands need a range. The order of the list
    // decides which missing option is reported first.
    for (const char* required : {"--network", "--dem", o.zones ? "--zones" : "--range", "--output"}) {
        if (given.count(required) == 0) usage(std::string(required) + " is required");
    }
    o.network = given["--network"];
    o.dem = given["--dem"];
    o.output = given["--output"];
    for (const char* path : {"--network", "--dem", "--output"}) {
        // Presence is not enough: '--output=' or an empty quoted argument passes the test above
        // with an empty value.
        if (given[path].empty()) usage(std::string(path) + " needs a name");
    }
    if (o.zones) {
        for (const char* named : {"--zones", "--zone-field", "--zone-layer"}) {
            // The field and the layer are optional, and an empty text in Options stands for not
            // given. An empty value that was given is therefore refused, or it would silently turn
            // into the default.
            if (given.count(named) != 0 && given[named].empty()) usage(std::string(named) + " needs a name");
        }
        o.zones_path = given["--zones"];
        o.zone_field = given["--zone-field"];
        o.zone_layer = given["--zone-layer"];
    } else {
        // Read for the windowed commands only; under zones --range was refused while collecting,
        // so o.range keeps its initial value.
        o.range = whole_number("--range", given["--range"], 1, kMaxRange);
    }
    if (given.count("--method") != 0) {
        const std::string& m = given["--method"];
        if (m != "moving" && m != "quadrants") usage("--method: '" + m + "' is neither moving nor quadrants");
        o.moving = m == "moving";
    }
    // Zero and negative factors pass, unlike for --z-factor, which must be above 0.
    if (given.count("--exaggeration") != 0) o.exaggeration = real_number("--exaggeration", given["--exaggeration"], false);
    if (given.count("--grey") != 0) o.grey = whole_number("--grey", given["--grey"], 0, 255);
    if (given.count("--z-factor") != 0) o.z_factor = real_number("--z-factor", given["--z-factor"], true);
    if (given.count("--format") != 0) {
        const std::string& f = given["--format"];
        if (f != "gtiff" && f != "raw" && f != "bmp" && f != "ascii") {
            usage("--format: '" + f + "' is none of gtiff, raw, bmp, ascii");
        }
        o.format = f;
    }
    // Has to follow the reading of --format, since o.format holds the default until then. When
    // both options are given the message names --edges.
    if (given.count("--edges") != 0 || given.count("--min-valid") != 0) {
        const std::string opt = given.count("--edges") != 0 ? "--edges" : "--min-valid";
        if (o.format != "gtiff") {
            usage(opt + " is an option of GeoTIFF output (--format gtiff): the " + o.format +
                  " format keeps the dialogue's windows");
        }
    }
    if (given.count("--edges") != 0) {
        const std::string& e = given["--edges"];
        if (e != "valid" && e != "nodata") usage("--edges: '" + e + "' is neither valid nor nodata");
        o.valid_edges = e == "valid";
    }
    if (given.count("--min-valid") != 0) {
        // Relies on --edges having been read just above: '--edges nodata --min-valid 0.5' is
        // refused here, while --min-valid alone goes with whatever rule Options starts with.
        if (!o.valid_edges) usage("--min-valid is the rule of --edges valid, not of --edges nodata");
        const std::string& f = given["--min-valid"];
        o.min_valid = real_number("--min-valid", f, true);
        // real_number has already refused zero and below, so the share ends up above 0 and at most
        // 1, with 1 itself allowed: every cell of the window must then hold data.
        if (o.min_valid > 1.0) usage("--min-valid: '" + f + "' is above 1 (a share of the window's cells)");
    }
    o.normalise = given.count("--normalise") != 0;
    // Needs an explicit --format unless the default in Options is one of the two, because it is
    // the format in force that is tested, not whether one was given.
    if (o.normalise && o.format != "raw" && o.format != "bmp") {
        usage("--normalise needs --format raw or bmp (the " + o.format + " format holds the values themselves)");
    }
    if (given.count("--threads") != 0) o.threads = whole_number("--threads", given["--threads"], 1, 1024);
    o.quiet = given.count("--quiet") != 0;
    // Same rule as for the zone names: empty means not given, so an empty value that was typed is
    // an error. The test must precede the two reads below, which insert the names into the map.
    for (const char* name : {"--network-layer", "--write-network"}) {
        if (given.count(name) != 0 && given[name].empty()) usage(std::string(name) + " needs a name");
    }
    o.network_layer = given["--network-layer"];
    o.write_network = given["--write-network"];
    if (given.count("--channels") != 0) {
        if (given["--channels"] != "nonzero") usage("--channels: '" + given["--channels"] + "' is not nonzero");
        // Goes by whether --grey was typed, not by its value, so even --grey 255, the stated
        // default, conflicts with --channels.
        if (given.count("--grey") != 0) {
            usage("--grey and --channels are two ways of naming the channels: give one (--channels nonzero takes "
                  "every cell that is neither 0 nor nodata, --grey G the cells of tone G)");
        }
        o.channels_nonzero = true;
    }
    if (given.count("--corner-links") != 0) {
        const std::string& c = given["--corner-links"];
        if (c != "keep" && c != "drop") usage("--corner-links: '" + c + "' is neither keep nor drop");
        // Stays empty when the option is absent. run_metadata relies on this to name the rule only
        // when it was asked for, so keep must not be filled in here as a default.
        o.corner_links = c;
    }
    if (given.count("--overviews") != 0) {
        const std::string& v = given["--overviews"];
        if (v != "average" && v != "none") usage("--overviews: '" + v + "' is neither average nor none");
        o.overviews = v == "average";
    }
    // Taken before the loop below, which refuses it for the other formats; the loop looks at the
    // map and not at o.cog, so that it can name the option at fault.
    o.cog = given.count("--cog") != 0;
    for (const char* gtiff_only : {"--overviews", "--cog"}) {
        if (given.count(gtiff_only) != 0 && o.format != "gtiff") {
            usage(std::string(gtiff_only) + " needs --format gtiff (the " + o.format + " format has no overviews)");
        }
    }
    for (const char* gtiff_only : {"--compress", "--zlevel"}) {
        if (given.count(gtiff_only) != 0 && o.format != "gtiff") {
            usage(std::string(gtiff_only) + " needs --format gtiff (the " + o.format + " format is not compressed)");
        }
    }
    if (given.count("--compress") != 0) o.compress = given["--compress"];
    // Looked up even when --compress is absent, because the default level comes from the codec's
    // entry; the default name in Options must therefore be one that geotiff_codecs lists.
    const GeoTiffCodec* codec = geotiff_codec(o.compress);
    if (codec == nullptr) {
        std::string names;
        for (const GeoTiffCodec& c : geotiff_codecs()) names += (names.empty() ? "" : ", ") + std::string(c.name);
        usage("--compress: '" + o.compress + "' is none of " + names);
    }
    // The codec's own default goes in first and --zlevel replaces it. Writers of metadata and
    // summary treat a level of 0 as none, so a codec without levels needs a default of 0 to be
    // reported properly.
    o.zlevel = codec->default_level;
    if (given.count("--zlevel") != 0) {
        // A max_level of 0 marks a codec without levels. It is tested first so that the user is
        // told this, and not given an empty range of allowed numbers.
        if (codec->max_level == 0) {
            usage("--zlevel: " + o.compress + " has no levels (deflate and zstd have)");
        }
        o.zlevel = whole_number("--zlevel", given["--zlevel"], codec->min_level, codec->max_level);
    }
    if (given.count("--progress") != 0) {
        const std::string& v = given["--progress"];
        if (v != "bar" && v != "lines") usage("--progress: '" + v + "' is neither bar nor lines");
        o.progress_lines = v == "lines";
    }
    return Request::run;
}

namespace {

// --- what the results hold ----------------------------------------------------------------

// A result series: its name (its files' suffix, talvex2 for PREFIX_talvex2.tif), what it
// holds as a GeoTIFF's band describes it, as the summary names it, and its unit (the river
// lengths' ratios are the percentage by which the 3D length exceeds the 2D length, plus 1).
struct SeriesKind {
    const char* name;
    const char* description;
    const char* quantity;
    // One text serves the GeoTIFF's band, its style and the summary, so a change shows up in all
    // of them.
    const char* unit;
};

// The order is fixed: series_figures pairs entry n with s.series[n], so moving a row would put
// another series' figures under its name.
const SeriesKind kDensitySeries[4] = {
    {"talvex1", "share of network pixels", "share of network pixels", "percent"},
    {"talvex2", "2D river length per area", "2D river length per area", "km/km2"},
    {"talvex3", "3D river length per area", "3D river length per area", "km/km2"},
    {"talvex4", "exaggerated 3D river length per area", "exaggerated 3D river length per area", "km/km2"},
};
// Entry 0 goes with s.river.image[0] and dmax1, entry 1 with s.river.image[1] and dmax2, as
// series_figures pairs them.
const SeriesKind kRiverSeries[2] = {
    {"river_length1", "local ratio of 3D to 2D length",
     "local ratio: 3D length over 2D length in the window, percent in excess, plus 1", "percent + 1"},
    {"river_length2", "global ratio of 3D to 2D length",
     "global ratio: mean local ratio of the network pixels around the pixel", "percent + 1"},
};

template <std::size_t N>
std::vector<const SeriesKind*> kinds(const SeriesKind (&table)[N]) {
    // Pointers into the constant tables, which last as long as the program, so callers may keep
    // one after the vector is gone. Taking the array by reference lets tables of 4 and 2 entries
    // come out as one type.
    std::vector<const SeriesKind*> v;
    for (const SeriesKind& k : table) v.push_back(&k);
    return v;
}

// The series of the run's command.
std::vector<const SeriesKind*> series_kinds(const Options& o) {
    return o.density ? kinds(kDensitySeries) : kinds(kRiverSeries);
}

// The series whose GeoTIFF is `file`; null for none of the run's.
const SeriesKind* series_of_file(const Options& o, const std::string& file) {
    // Compares whole names, so the text built here must match the name under which the treatment
    // asks for the map, prefix included. With the prefix out/b1, out/b1_talvex2.tif finds the
    // second density series.
    for (const SeriesKind* k : series_kinds(o)) {
        if (file == o.output + "_" + k->name + ".tif") return k;
    }
    return nullptr;
}

// The run's parameters as every GeoTIFF result states them in its metadata (gdalinfo lists
// them, QGIS shows them in the layer's properties): the one place for their keys.
std::vector<std::pair<std::string, std::string>> run_metadata(const Options& o, const State& s) {
    // Reads the values in force from s.p where the run may differ from the options, and o for the
    // rest, so s.p must be filled before the first map is opened. The pairs keep their order of
    // insertion.
    std::vector<std::pair<std::string, std::string>> m;
    m.emplace_back("TALVEX_VERSION", kVersion);
    m.emplace_back("TALVEX_COMMAND", o.density ? "density" : "river-length");
    if (o.density) m.emplace_back("TALVEX_METHOD", o.moving ? "moving" : "quadrants");
    m.emplace_back("TALVEX_RANGE", std::to_string(s.p.hws));
    // For a range of 10 the side is 2 · 10 + 1 = 21 pixels; with pixels of 25 the next entry then
    // holds 21 · 25 = 525. The product is taken in 64 bits.
    m.emplace_back("TALVEX_WINDOW_SIDE_PIXELS", std::to_string(int64_t{2} * s.p.hws + 1));
    m.emplace_back("TALVEX_WINDOW_SIDE_M", shortest_text(static_cast<double>(int64_t{2} * s.p.hws + 1) * s.in.dpix_size));
    if (o.density) m.emplace_back("TALVEX_EXAGGERATION", shortest_text(s.p.exag));
    // The channel rule: the grey tone, or TALVEX_CHANNELS in its place.
    if (o.channels_nonzero) {
        m.emplace_back("TALVEX_CHANNELS", "nonzero");
    } else {
        m.emplace_back("TALVEX_GREY", std::to_string(s.p.val_red));
    }
    m.emplace_back("TALVEX_Z_FACTOR", shortest_text(o.z_factor));
    // Named when asked, as the summary names it: without it, every corner link is kept.
    if (!o.corner_links.empty()) m.emplace_back("TALVEX_CORNER_LINKS", o.corner_links);
    // The windows' rule at the edges; the share of cells with data only where it applies, as
    // the summary's null under nodata edges.
    const bool valid = s.p.edges.edges == Edges::valid;
    m.emplace_back("TALVEX_EDGES", valid ? "valid" : "nodata");
    if (valid) m.emplace_back("TALVEX_MIN_VALID", shortest_text(s.p.edges.min_valid));
    // How the file is compressed, level included (GDAL records the codec, not its level).
    m.emplace_back("TALVEX_COMPRESS", o.compress);
    // The key is left out altogether when there is no level, where the summary writes a null.
    if (o.zlevel > 0) m.emplace_back("TALVEX_ZLEVEL", std::to_string(o.zlevel));
    return m;
}

// --- the summary --------------------------------------------------------------------------

struct SeriesFigures {
    std::string name;
    std::string quantity;
    std::string unit;
    std::string file;
    double maximum;       // NaN: none (a map without any value)
    // Kept apart from maximum, which in map output comes from the map itself and can differ from
    // this figure.
    double info_maximum;  // the info file's figure
    int64_t no_value;
    // Also decides whether the summary repeats the maximum under the key largest_value.
    bool map;             // a map: maximum is its largest value
};

// Puts the JSON together as text, in a fixed order of keys, so each piece has to bring its own
// comma. It reads the distances, the info file's name and the series, and so has to run after the
// treatment and while s and in are still whole.
std::string summary_json(const Options& o, const State& s, const RunInputs& in, int64_t cells_with_data,
                         const std::vector<SeriesFigures>& series) {
    std::string j = summary_head(o.density ? "density" : "river-length");
    j += summary_inputs(o, in, "");
    j += "  \"parameters\": {\n";
    if (o.density) j += "    \"method\": " + json_string(o.moving ? "moving" : "quadrants") + ",\n";
    j += "    \"range\": " + json_number(int64_t{s.p.hws}) + ",\n";
    j += "    \"window_side_pixels\": " + json_number(int64_t{2} * s.p.hws + 1) + ",\n";
    j += "    \"window_side_km\": " + json_number(s.p.kilom) + ",\n";
    j += summary_network_rules(o, s.p.val_red);
    j += "    \"z_factor\": " + json_number(o.z_factor) + ",\n";
    j += "    \"exaggeration\": " + json_number(s.p.exag) + ",\n";
    if (o.density) j += std::string("    \"normalise\": ") + (o.normalise ? "true" : "false") + ",\n";
    // The classic formats have no edges rule to choose, so neither key appears for them. For maps
    // both keys are present, min_valid as null under nodata edges, where the share plays no part.
    if (output_type(s.p.generic_type).map) {
        const bool valid = s.p.edges.edges == Edges::valid;
        j += "    \"edges\": " + json_string(valid ? "valid" : "nodata") + ",\n";
        j += "    \"min_valid\": " + (valid ? json_number(s.p.edges.min_valid) : std::string("null")) + ",\n";
    }
    // Left without a comma because it may be the last key of the object; the two GeoTIFF keys
    // below begin with one instead.
    j += "    \"format\": " + json_string(o.format);
    if (o.format == "gtiff") {
        j += ",\n    \"compress\": " + json_string(o.compress) + ",\n    \"zlevel\": ";
        j += o.zlevel > 0 ? json_number(int64_t{o.zlevel}) : std::string("null");
    }
    j += "\n";
    j += "  },\n";
    j += summary_figures(s.distances, s.in.dpix_size, cells_with_data);
    j += "  " + json_path("info_file", s.info.nominfo) + ",\n";
    j += "  \"series\": [\n";
    for (std::size_t k = 0; k < series.size(); ++k) {
        const SeriesFigures& f = series[k];
        j += "    {\"name\": " + json_string(f.name) + ", \"quantity\": " + json_string(f.quantity) +
             ", \"unit\": " + json_string(f.unit) + ", " + json_path("file", f.file) +
             ", \"maximum\": " + json_number(f.maximum) + ", \"info_maximum\": " + json_number(f.info_maximum) +
             ", \"pixels_without_value\": " + json_number(f.no_value);
        // Kept for scripts written before maximum became the map's largest value.
        if (f.map) j += ", \"largest_value\": " + json_number(f.maximum);
        // JSON allows no comma after the last element, so only the entries before it get one.
        j += k + 1 < series.size() ? "},\n" : "}\n";
    }
    j += "  ]\n";
    j += "}\n";
    return j;
}

// The figures of every series the treatment wrote: what each map holds in map output, the
// info file's figures otherwise (and, as info_maximum, always).
std::vector<SeriesFigures> series_figures(const Options& o, const State& s) {
    // Chosen once for the whole run: with map output the maxima and the counts come from what the
    // placement tallied, otherwise from the treatment's own figures and from the geometry.
    const bool map = output_type(s.p.generic_type).map;
    const double none = std::numeric_limits<double>::quiet_NaN();
    // A map that holds no value has no largest one, and its max field would be a meaningless
    // number; NaN marks that case.
    auto largest = [&](const ImageFiles& f) { return f.map.values > 0 ? f.map.max : none; };
    // Widened before multiplying: 50000 lines by 50000 columns is 2500000000 pixels, more than a
    // 32-bit int holds.
    const int64_t all = static_cast<int64_t>(s.in.nb_lig) * s.in.nb_col;
    std::vector<SeriesFigures> v;
    if (o.density) {
        const Placement p = o.moving ? Placement::moving_window : Placement::quadrants;
        // Follows from the placement, the image size and the range alone, so one count serves all
        // four series of a classic format.
        const int64_t classic = classic_pixels_without_value(p, s.in.nb_lig, s.in.nb_col, s.p.hws);
        for (std::size_t n = 0; n < 4; ++n) {
            const SeriesKind& k = kDensitySeries[n];
            const SeriesFiles& f = s.series[n];
            // The treatment keeps this maximum in tenths: 1234 stands for 123.4.
            const double info = static_cast<double>(f.max) / 10.0;  // as near the info file's text as a double is
            v.push_back({k.name, k.quantity, k.unit, f.image.name, map ? largest(f.image) : info, info,
                         map ? f.image.map.no_value : classic, map});
        }
    } else {
        // Byte images: 255 off the network (image 1) and in the outer frame (image 2).
        const int64_t inner = static_cast<int64_t>(std::max(0, s.in.nb_lig - 2 * s.p.hws)) * std::max(0, s.in.nb_col - 2 * s.p.hws);
        const SeriesKind& k1 = kRiverSeries[0];
        const SeriesKind& k2 = kRiverSeries[1];
        // Outside map output, the pixels without a value are those that are not on the network, as
        // the local ratio exists for network pixels.
        v.push_back({k1.name, k1.quantity, k1.unit, s.river.image[0].name, map ? largest(s.river.image[0]) : s.river.dmax1,
                     s.river.dmax1, map ? s.river.image[0].map.no_value : all - s.distances.network, map});
        // Outside map output, the pixels without a value are the frame of width range. For 100
        // lines, 80 columns and a range of 10 the inner region is 80 · 60 = 4800 of 8000 pixels,
        // which leaves 3200.
        v.push_back({k2.name, k2.quantity, k2.unit, s.river.image[1].name, map ? largest(s.river.image[1]) : s.river.dmax2,
                     s.river.dmax2, map ? s.river.image[1].map.no_value : all - inner, map});
    }
    return v;
}

// --- the run ------------------------------------------------------------------------------

// The run's parameters, from the options; the window side from the pixel size.
RunParameters run_parameters(const Options& o, double dpix_size) {
    RunParameters p;
    p.val_red = o.grey;
    p.treat_type = o.density ? Treatment::dissection_density : Treatment::river_length;
    p.window_type = o.moving ? Method::moving_window : Method::quadrants;
    p.normalise = o.normalise;
    p.hws = o.range;
    // Uses p.hws, so the range has to be set first.
    p.kilom = window_side_km(p.hws, dpix_size);
    // River-length has no --exaggeration option, so it gets a fixed factor and ignores the one in
    // Options.
    p.exag = o.density ? o.exaggeration : 0.0001;
    p.generic_type = generic_type_of(o.format);
    p.corners = corner_rule(o);
    // Set for map output only. The classic formats keep the default edges of RunParameters,
    // whatever o.valid_edges holds, and it is p.edges that later code consults.
    if (output_type(p.generic_type).map) p.edges = WindowEdges{o.valid_edges ? Edges::valid : Edges::nodata, o.min_valid};
    return p;
}

// A range under which no window could get a value leaves every pixel without one. Windows
// that must lie inside the image (nodata edges, the classic formats) need 2·range + 1 lines
// and columns; clipped windows (valid edges) need their share of cells with data, and the
// largest clipped window of a basin all of data holds min(L, 2·range + 1) · min(C, 2·range + 1)
// cells, a share that only falls as the range grows.
void refuse_range_that_fits_nowhere(int range, int nb_lig, int nb_col, const RunParameters& p) {
    // In 64 bits from the start, so the comparisons and the messages hold for any range that the
    // parser lets through.
    const int64_t side = 2 * static_cast<int64_t>(range) + 1;
    if (treatments::valid_windows(p)) {
        const double F = p.edges.min_valid;
        // True when the fullest window of range h, clipped to the raster, has as many cells as the
        // rule asks for. It supposes a DEM with data everywhere, so passing does not promise a
        // value on a DEM with holes; failing means that no pixel could get one.
        auto passes = [&](int h) { return largest_clipped_window(h, nb_lig, nb_col) >= min_valid_cells(F, h); };
        if (passes(range)) return;
        int lo = 0;  // passes(lo), or 0
        int hi = range;  // fails
        // Bisection for the largest range that passes, sound because the share only falls as the
        // range grows. lo passes or is 0, hi fails, and they end side by side. With 100 by 100
        // cells, a share of 0.5 and a range of 100 it ends at 70: a side of 141 needs about 9941
        // cells of the 10000, a side of 143 about 10225.
        while (hi - lo > 1) {
            const int mid = lo + (hi - lo) / 2;
            (passes(mid) ? lo : hi) = mid;
        }
        const int64_t most = largest_clipped_window(range, nb_lig, nb_col);
        const std::string fix =
            lo >= 1 ? "the range must be at most " + std::to_string(lo)
                    : platform::format("no range passes: even a window of 3 \u00d7 3 pixels holds at most %lld of its 9 "
                                       "cells here: lower --min-valid",
                                       static_cast<long long>(largest_clipped_window(1, nb_lig, nb_col)));
        platform::fail(platform::format(
            "--range %d: a window of %lld \u00d7 %lld pixels needs %lld cells with data for a value (--min-valid %g), "
            "and on a basin of %d lines and %d columns one holds at most %lld: %s",
            range, static_cast<long long>(side), static_cast<long long>(side),
            static_cast<long long>(min_valid_cells(F, range)), F, nb_lig, nb_col, static_cast<long long>(most),
            fix.c_str()));
    }
    // A side equal to the image's size still fits, with a single position along that direction.
    if (side <= nb_lig && side <= nb_col) return;
    // The largest r with 2r + 1 no greater than the smaller dimension: for 80 it is 79 / 2 = 39, a
    // side of 79, while 40 would need 81. It comes to 0 for a dimension of 1 or 2, where no range
    // of 1 or more fits.
    const int largest = (std::min(nb_lig, nb_col) - 1) / 2;
    const std::string fix = largest >= 1 ? "the range must be at most " + std::to_string(largest)
                                         : std::string("no range fits: a window needs 3 lines and 3 columns");
    platform::fail(platform::format("--range %d: a window of %lld \u00d7 %lld pixels does not fit a basin of %d lines "
                                    "and %d columns: %s",
                                    range, static_cast<long long>(side), static_cast<long long>(side), nb_lig, nb_col,
                                    fix.c_str()));
}

// The run once its prefix is locked: every check before anything is written, then the
// steps, then the summary, last and whole. `own` are the run's files besides the results.
void run_locked(const Options& o, int threads, const std::string& summary, const std::vector<std::string>& own,
                platform::CommandLineConsole& console, RunProgress& progress) {
    const platform::FileNames& names = platform::names_as_given();
    gdal_start();
    // Declared outside the try, like s, because the catch block needs s to abandon its outputs.
    // Being declared first, it is also destroyed last, after the state whose sources read from it.
    std::unique_ptr<RunInputs> in;
    State s;
    try {
        in = std::make_unique<RunInputs>(network_request(o), o.dem, console);
        const GdalInput& grid = in->grid();
        const GdalInput& dem = in->dem();
        // Fills the size and the pixel size in s.in, which the parameters, the range check and the
        // size check below depend on.
        in->take_grid(s.in);
        s.p = run_parameters(o, s.in.dpix_size);
        // Stops before the run has created any result, so an impossible range costs no work and
        // leaves no files to clear up.
        refuse_range_that_fits_nowhere(o.range, grid.lines(), grid.cols(), s.p);
        s.prefix = o.output;
        gdal_cache_for_inputs(grid, dem, o.cog);
        const OutputType& t = output_type(s.p.generic_type);
        const GeoTiffCompression codec{o.compress, o.zlevel};
        if (t.map) check_geotiff_compression(codec);
        // Asked before writing because the size is already known here; the alternative would be to
        // fail part of the way through an image.
        if (!t.can_hold(s.in.nb_col, s.in.nb_lig)) {
            platform::fail(platform::format("An image of %d lines and %d columns is too large for the %s "
                                            "format (its size fields cannot hold it): choose another format",
                                            s.in.nb_lig, s.in.nb_col, o.format.c_str()));
        }
        std::vector<std::string> outputs = own;
        // The style files are the command line's own outputs, not among the names run_output_names
        // gives, so they are added by hand. They are listed whatever the format, which can only
        // make the checks below stricter.
        for (const SeriesKind* k : series_kinds(o)) outputs.push_back(style_name(o.output + "_" + k->name + ".tif"));
        refuse_outputs_over(names, in->network_outputs(), in->files(),
                            o.write_network.empty() ? kAnotherOutput : "another --write-network");
        refuse_outputs_over_inputs(s.prefix, names, in->files(), outputs, kAnotherOutput);
        // Every name this run may create, its temporary network included. The burned network must
        // be none of them, or one output of the run would overwrite another.
        std::vector<std::string> results = run_output_names(s.prefix);
        for (const std::string& n : outputs) results.push_back(n);
        results.push_back(temporary_network_name(s.prefix));
        in->refuse_network_among(results);

        // Dissection density reads its inputs once, the river-length statistics twice, their
        // scales bounded by the DEM's relief as a few of its blocks give it (any bound gives
        // the same results; quadrants need no scale).
        if (!o.distance_pass_first &&
            (s.p.treat_type == Treatment::river_length || s.p.window_type == Method::moving_window)) {
            s.in.relief = estimated_relief(dem, o.z_factor);
        }
        // Asked after the relief has been estimated, since the answer depends on s.in. When it
        // holds, distances and density come from a single pass over the inputs; with
        // distance_pass_first it is false and the distances get a pass of their own.
        const bool one_reading = !o.distance_pass_first && treatments::dendis_scale_bounded(s.p, s.in);
        // The river-length statistics made in the distance step's pass need a pass of their own
        // where a length passes the estimate's bound: counted, and skipped once they are made.
        const bool river_folded = treatments::river_one_reading(s.p, s.in);
        // The nodata check's pass, then the run's own.
        progress.total = static_cast<int64_t>(s.in.nb_lig) * ((dem.has_nodata() ? 1 : 0) +
                                                              passes_over_inputs(s.p, s.in, one_reading) +
                                                              (river_folded ? 1 : 0));
        // A vector network is burned here: the first file the run writes.
        in->open_lines(s.in, o.z_factor, progress, console);
        // Needs the line source that open_lines has put in s.in.network. The count goes to the
        // summary alone.
        const int64_t cells_with_data = in->cells_with_dem_data(*s.in.network);

        // Inputs and options are checked: from here on the run writes.
        OutputFiles files{names, nullptr};
        // For the classic formats the writer stays unset. The function captures the options,
        // state, grid and codec by reference, so it must not be called once this block has been
        // left.
        if (t.map) {
            const int compression = start_compression_threads(threads);
            files.map_writer = [&, compression](const std::string& name, const ImageShape& shape) {
                // Values at their pixels come placed: no window of theirs to check.
                std::unique_ptr<LineSource<unsigned char>> nodata;
                // Stays null when the DEM declares no nodata value, and the placement then has no
                // cells to rule out on that account.
                if (dem.has_nodata() && shape.placement != Placement::pixel) nodata = nodata_lines(dem);
                const SeriesKind* kind = series_of_file(o, name);
                GeoTiffResult result;
                if (kind != nullptr) {
                    result.description = kind->description;
                    result.unit = kind->unit;
                }
                result.metadata = run_metadata(o, s);
                result.overviews = o.overviews;
                result.cog = o.cog;
                result.compression = codec;
                // The writers are nested from the inside out: the GeoTIFF, then the style around
                // it if the values are tallied, then the placement around both. Lines of results
                // travel the other way, reaching the placement first, and each layer owns the one
                // inside it.
                std::unique_ptr<ImageWriter> map = geotiff_writer(name, grid, compression, result);
                // Its style beside it, from what the placement counts of its values.
                if (shape.tally != nullptr) {
                    map = std::make_unique<StyledMap>(std::move(map), names, style_name(name), *shape.tally, result.unit);
                }
                // The base type is spelled out because the lambda's return type is deduced from
                // this line.
                return std::unique_ptr<ImageWriter>(new MapPlacement(shape, std::move(nodata), std::move(map)));
            };
        }
        // Comes before the info_ calls, which all work on the same s.info; their sequence is the
        // sequence of the run's description.
        create_info_file(s.prefix, s.info, names, o.network, o.dem);
        info_grey_tone(s.p, s.info);
        info_treatment(s.p, s.info);
        info_range(s.p, s.info);
        info_corner_links(s.p, s.info);
        // Holds a pointer into the RunInputs, so it is good only while in is alive and its network
        // is open.
        const treatments::DistanceInputs named{&in->network_file(), o.dem};
        // The moving window's end of the run is the command line's too.
        if (one_reading) {
            // Computes distances and density together. The warning about stream ids goes in as a
            // callback because there is no gap between two steps in which to give it, as there is
            // in the other branch.
            treatments::dendis_with_distances(s.p, s.distances, s.prefix, s.in, s.info, s.series, s.joint, console,
                                              files, named, [&] { in->warn_stream_ids(console); });
        } else {
            // Leaves the distances in s, from which select then runs the treatment that s.p names;
            // the two cannot change places.
            distance_step(s, console, named);
            if (river_folded && s.river.statistics_known) {
                // Credits the pass that was counted in the total but proved unnecessary. For 1000
                // lines, done moves on by 1000 at once; otherwise the progress would stop one pass
                // short of the total.
                progress.done += s.in.nb_lig;
                // The callback is empty under --quiet, and calling an empty std::function throws.
                if (progress.report) progress.report(progress.done, progress.total);
            }
            in->warn_stream_ids(console);
            select(s, console, files);
        }
        // Closes the results before the summary is written, since the presence of a summary tells
        // that the files beside it are finished.
        close_all_streams(s);
        // Only built as text here, while the network and the state are still available; the
        // writing waits until the inputs are closed.
        const std::string figures = summary_json(o, s, *in, cells_with_data, series_figures(o, s));
        // A temporary burn goes before the summary says the run is over.
        s.in.network.reset();
        // The line source in s.in.network is released first, so nothing still reads the network
        // when it is closed.
        in->close_network();
        // The last act of the run. A failure anywhere above leaves no summary, as run has already
        // removed the earlier one.
        platform::write_whole_file(names, summary, figures);
    } catch (...) {
        // A failed run leaves only complete files.
        abandon_outputs(s);
        // Passed on so that guarded_run can report the failure and give the exit status.
        throw;
    }
}

}  // namespace

// `threads`: the program's count, which --threads replaces.
int run(const Options& o, int threads) {
    // 0 stands for not given; the parser accepts nothing below 1.
    if (o.threads > 0) threads = o.threads;
    // Named on purpose: an unnamed temporary would end with the statement, while this object has
    // to live for the whole run. The same goes for cleanup below.
    const parallel::Threads run_threads(threads);
    const platform::InterruptCleanup cleanup;
    const platform::FileNames& names = platform::names_as_given();
    platform::CommandLineConsole console;
    platform::ProgressLines lines;
    RunProgress progress;
    if (o.progress_lines) {
        // With --progress lines the lines are reported even under --quiet, because this case is
        // tested first; --quiet only suppresses the bar. Both callbacks refer to locals declared
        // above, which outlive the run.
        progress.report = [&lines](int64_t done, int64_t total) { lines.show(done, total); };
    } else if (!o.quiet) {
        progress.report = [&console](int64_t done, int64_t total) { console.progress(done, total); };
    }
    // The work goes in as a function so that a failure comes back as a status and not as an
    // exception, which leaves end_progress below to run in either case.
    const int status = platform::guarded_run(console, [&] {
        // One run at a time on a prefix, and no summary but this run's, written at its end:
        // a summary on disk tells that the run that wrote the files beside it finished.
        const std::string summary = o.output + "_summary.json";
        const std::string lock = o.output + ".lock";
        std::vector<std::string> inputs = {o.network, o.dem};
        if (o.zones) inputs.push_back(o.zones_path);
        // Comes before the lock is taken: if the prefix made the lock or the summary coincide with
        // an input, locking or removing the earlier summary would destroy that input.
        refuse_outputs_over(names, {lock, summary}, inputs, kAnotherOutput);
        const platform::RunLock held(names, lock, "Another run is writing " + o.output + "_...: wait for it to end, "
                                                  "or choose another --output (" + lock + " is its lock)");
        // Only once the lock is held, or this would delete the summary of another run on the same
        // prefix. From here until the final write there is no summary, so an interrupted run
        // cannot pass for a finished one.
        platform::remove_earlier_file(names, summary);
        if (o.zones) {
            run_zones_locked(o, summary, {lock, summary}, console, progress);
        } else {
            run_locked(o, threads, summary, {lock, summary}, console, progress);
        }
        // Reached only when the run has returned normally, since an exception skips it, so a
        // calling program does not see the end of progress for a failed run.
        if (o.progress_lines) lines.finish();
    });
    console.end_progress();
    return status;
}

// Returns the process's exit status: 0 for help and version, 2 for a usage error, otherwise what
// run gives. Only parsing stands inside the try, so UsageError is expected from there and nowhere
// else.
int command_line_main(const std::vector<std::string>& args, int threads) {
    Options o;
    Request r = Request::run;
    try {
        r = parse_command_line(args, o);
    } catch (const UsageError& e) {
        platform::error_text("new_talvex: " + e.message + "\nTry 'new_talvex --help' for more information.\n");
        return 2;
    }
    if (r == Request::help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (r == Request::version) {
        // GDAL is started here because run_locked, which does it for a normal run, is not reached.
        gdal_start();
        std::printf("new_talvex %s (GDAL %s)\n", kVersion, gdal_version().c_str());
        return 0;
    }
    return run(o, threads);
}

}  // namespace talvex::cli
