// The command line; see cli.h.
#include "cli.h"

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
#include "select.h"
#include "talvex_state.h"
#include "text.h"
#include "version.h"

namespace talvex::cli {

using treatments::ImageFiles;
using treatments::Inputs;
using treatments::Method;
using treatments::RunParameters;
using treatments::RunProgress;
using treatments::SeriesFiles;
using treatments::State;
using treatments::Treatment;
using treatments::abandon_outputs;
using treatments::close_all_streams;
using treatments::counted_lines;
using treatments::create_info_file;
using treatments::info_corner_links;
using treatments::info_grey_tone;
using treatments::info_range;
using treatments::info_treatment;
using treatments::overall_distances;
using treatments::passes_over_inputs;
using treatments::ratio_2d_3d;
using treatments::refuse_outputs_over;
using treatments::refuse_outputs_over_inputs;
using treatments::run_output_names;
using treatments::select;
using treatments::window_side_km;

namespace {

// --- options ------------------------------------------------------------------------------

constexpr int kMaxRange = 1073741823;  // the dialogue's: 2·range + 1 stays an int

// What an output that would overwrite an input asks for.
constexpr const char* kAnotherOutput = "another --output";

// What an option looks like on the command line.
struct OptionForm {
    const char* name;
    bool value;         // takes a value
    bool density_only;  // not an option of river-length
};

const OptionForm kOptions[] = {
    {"--network", true, false}, {"--dem", true, false},        {"--range", true, false},
    {"--method", true, true},   {"--exaggeration", true, true}, {"--grey", true, false},
    {"--z-factor", true, false}, {"--normalise", false, true},   {"--format", true, false},
    {"--threads", true, false}, {"--quiet", false, false},      {"--output", true, false},
    {"--network-layer", true, false}, {"--write-network", true, false}, {"--channels", true, false},
    {"--corner-links", true, false},
    {"--overviews", true, false}, {"--cog", false, false},      {"--progress", true, false},
    {"--compress", true, false},  {"--zlevel", true, false},
};

[[noreturn]] void usage(const std::string& message) { throw UsageError{message}; }

int whole_number(const std::string& opt, const std::string& text, long lo, long hi) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) {
        usage(opt + ": '" + text + "' is not a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    return static_cast<int>(v);
}

double real_number(const std::string& opt, const std::string& text, bool above_zero) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v) || (above_zero && !(v > 0.0))) {
        usage(opt + ": '" + text + "' is not a " + (above_zero ? "number above 0" : "number"));
    }
    return v;
}

int generic_type_of(const std::string& format) {
    if (format == "raw") return 0;
    if (format == "bmp") return 1;
    if (format == "ascii") return 2;
    return 3;
}

}  // namespace

std::string usage_text() {
    return "Usage: new_talvex density      --network NET --dem DEM --range R [--method moving|quadrants]\n"
           "                               [--exaggeration E] [--grey G] [--z-factor F] [--normalise]\n"
           "                               [--network-layer L] [--write-network F] [--channels nonzero]\n"
           "                               [--corner-links keep|drop]\n"
           "                               [--format gtiff|raw|bmp|ascii] [--overviews average|none] [--cog]\n"
           "                               [--compress deflate|zstd|lzw|none] [--zlevel N]\n"
           "                               [--threads N] [--quiet] [--progress bar|lines] --output PREFIX\n"
           "       new_talvex river-length --network NET --dem DEM --range R [--grey G] [--z-factor F]\n"
           "                               [--network-layer L] [--write-network F] [--channels nonzero]\n"
           "                               [--corner-links keep|drop]\n"
           "                               [--format gtiff|raw|bmp|ascii] [--overviews average|none] [--cog]\n"
           "                               [--compress deflate|zstd|lzw|none] [--zlevel N]\n"
           "                               [--threads N] [--quiet] [--progress bar|lines] --output PREFIX\n"
           "       new_talvex --help | --version\n"
           "       new_talvex              (no arguments: the question-and-answer dialogue)\n"
           "\n"
           "Dissection density (river length per area) or river-length statistics (3D against 2D\n"
           "length) of a drainage network over a DEM, in windows of 2R+1 pixels.\n"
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
           "  --range R          window range, 1 or more: windows of 2R+1 by 2R+1 pixels\n"
           "  --method M         density only: moving (a window centred on every pixel, the default)\n"
           "                     or quadrants (tiles of 2R by 2R pixels)\n"
           "  --exaggeration E   density only: vertical exaggeration factor of series 4\n"
           "                     (default 0, taken as 0.0001)\n"
           "  --grey G           grey tone of the channel pixels, 0 to 255 (default 255)\n"
           "  --z-factor F       DEM units to metres (default 1; 0.1 for decimetres)\n"
           "  --normalise        density with --format raw or bmp only: add images normalised to 0-254\n"
           "  --format T         gtiff (default): Float32 GeoTIFF of the real\n"
           "                     values; raw, bmp, ascii: the dialogue's files, byte for byte\n"
           "  --overviews O      gtiff only: average (default): internal overviews, each pixel the\n"
           "                     mean of the values of its block; none: no overviews\n"
           "  --cog              gtiff only: Cloud-Optimized GeoTIFFs (GDAL's COG driver)\n"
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

Request parse_command_line(const std::vector<std::string>& args, Options& o) {
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") return Request::help;
    }
    if (args.size() == 1 && args[0] == "--version") return Request::version;
    if (args.empty()) usage("no command: density or river-length");
    if (args[0] == "density") {
        o.density = true;
    } else if (args[0] == "river-length") {
        o.density = false;
    } else if (args[0] == "--version") {
        usage("--version takes no other argument");
    } else {
        usage("'" + args[0] + "' is not a command: density or river-length");
    }
    std::map<std::string, std::string> given;
    for (std::size_t k = 1; k < args.size(); ++k) {
        std::string name = args[k];
        std::string value;
        bool has_value = false;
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
        if (form->density_only && !o.density) usage(name + " is an option of density, not of river-length");
        if (given.count(name) != 0) usage(name + " is given twice");
        if (form->value && !has_value) {
            if (k + 1 >= args.size()) usage(name + " needs a value");
            value = args[++k];
        }
        if (!form->value && has_value) usage(name + " takes no value");
        given[name] = value;
    }
    for (const char* required : {"--network", "--dem", "--range", "--output"}) {
        if (given.count(required) == 0) usage(std::string(required) + " is required");
    }
    o.network = given["--network"];
    o.dem = given["--dem"];
    o.output = given["--output"];
    for (const char* path : {"--network", "--dem", "--output"}) {
        if (given[path].empty()) usage(std::string(path) + " needs a name");
    }
    o.range = whole_number("--range", given["--range"], 1, kMaxRange);
    if (given.count("--method") != 0) {
        const std::string& m = given["--method"];
        if (m != "moving" && m != "quadrants") usage("--method: '" + m + "' is neither moving nor quadrants");
        o.moving = m == "moving";
    }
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
    o.normalise = given.count("--normalise") != 0;
    if (o.normalise && o.format != "raw" && o.format != "bmp") {
        usage("--normalise needs --format raw or bmp (the " + o.format + " format holds the values themselves)");
    }
    if (given.count("--threads") != 0) o.threads = whole_number("--threads", given["--threads"], 1, 1024);
    o.quiet = given.count("--quiet") != 0;
    for (const char* name : {"--network-layer", "--write-network"}) {
        if (given.count(name) != 0 && given[name].empty()) usage(std::string(name) + " needs a name");
    }
    o.network_layer = given["--network-layer"];
    o.write_network = given["--write-network"];
    if (given.count("--channels") != 0) {
        if (given["--channels"] != "nonzero") usage("--channels: '" + given["--channels"] + "' is not nonzero");
        if (given.count("--grey") != 0) {
            usage("--grey and --channels are two ways of naming the channels: give one (--channels nonzero takes "
                  "every cell that is neither 0 nor nodata, --grey G the cells of tone G)");
        }
        o.channels_nonzero = true;
    }
    if (given.count("--corner-links") != 0) {
        const std::string& c = given["--corner-links"];
        if (c != "keep" && c != "drop") usage("--corner-links: '" + c + "' is neither keep nor drop");
        o.corner_links = c;
    }
    if (given.count("--overviews") != 0) {
        const std::string& v = given["--overviews"];
        if (v != "average" && v != "none") usage("--overviews: '" + v + "' is neither average nor none");
        o.overviews = v == "average";
    }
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
    const GeoTiffCodec* codec = geotiff_codec(o.compress);
    if (codec == nullptr) {
        std::string names;
        for (const GeoTiffCodec& c : geotiff_codecs()) names += (names.empty() ? "" : ", ") + std::string(c.name);
        usage("--compress: '" + o.compress + "' is none of " + names);
    }
    o.zlevel = codec->default_level;
    if (given.count("--zlevel") != 0) {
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
    const char* unit;
};

const SeriesKind kDensitySeries[4] = {
    {"talvex1", "share of network pixels", "share of network pixels", "percent"},
    {"talvex2", "2D river length per area", "2D river length per area", "km/km2"},
    {"talvex3", "3D river length per area", "3D river length per area", "km/km2"},
    {"talvex4", "exaggerated 3D river length per area", "exaggerated 3D river length per area", "km/km2"},
};
const SeriesKind kRiverSeries[2] = {
    {"river_length1", "local ratio of 3D to 2D length",
     "local ratio: 3D length over 2D length in the window, percent in excess, plus 1", "percent + 1"},
    {"river_length2", "global ratio of 3D to 2D length",
     "global ratio: mean local ratio of the network pixels around the pixel", "percent + 1"},
};

template <std::size_t N>
std::vector<const SeriesKind*> kinds(const SeriesKind (&table)[N]) {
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
    for (const SeriesKind* k : series_kinds(o)) {
        if (file == o.output + "_" + k->name + ".tif") return k;
    }
    return nullptr;
}

// The run's parameters as every GeoTIFF result states them in its metadata (gdalinfo lists
// them, QGIS shows them in the layer's properties): the one place for their keys.
std::vector<std::pair<std::string, std::string>> run_metadata(const Options& o, const State& s) {
    std::vector<std::pair<std::string, std::string>> m;
    m.emplace_back("TALVEX_VERSION", kVersion);
    m.emplace_back("TALVEX_COMMAND", o.density ? "density" : "river-length");
    if (o.density) m.emplace_back("TALVEX_METHOD", o.moving ? "moving" : "quadrants");
    m.emplace_back("TALVEX_RANGE", std::to_string(s.p.hws));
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
    // How the file is compressed, level included (GDAL records the codec, not its level).
    m.emplace_back("TALVEX_COMPRESS", o.compress);
    if (o.zlevel > 0) m.emplace_back("TALVEX_ZLEVEL", std::to_string(o.zlevel));
    // Options still to come go here, one key each: TALVEX_EDGES (--edges), TALVEX_MIN_VALID
    // (--min-valid).
    return m;
}

// --- the summary --------------------------------------------------------------------------

// The length of the well-formed UTF-8 character at s[k], 0 when the byte there begins none.
std::size_t utf8_length(const std::string& s, std::size_t k) {
    auto byte = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    auto in = [&](std::size_t i, unsigned lo, unsigned hi) { return byte(i) >= lo && byte(i) <= hi; };
    const unsigned c = byte(k);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return in(k + 1, 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        const unsigned hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
        return in(k + 1, lo, hi) && in(k + 2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;  // no code point beyond U+10FFFF
        return in(k + 1, lo, hi) && in(k + 2, 0x80, 0xBF) && in(k + 3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

bool is_utf8(const std::string& s) {
    for (std::size_t k = 0; k < s.size();) {
        const std::size_t n = utf8_length(s, k);
        if (n == 0) return false;
        k += n;
    }
    return true;
}

// A JSON string, always UTF-8: a byte that is no part of a UTF-8 character (a Latin-1 name)
// becomes U+FFFD, written \ufffd.
std::string json_string(const std::string& s) {
    std::string q = "\"";
    for (std::size_t k = 0; k < s.size();) {
        const std::size_t n = utf8_length(s, k);
        const auto c = static_cast<unsigned char>(s[k]);
        if (n == 0) {
            q += "\\ufffd";
            k += 1;
            continue;
        }
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c < 0x20) {
            q += platform::format("\\u%04x", c);
        } else {
            q.append(s, k, n);
        }
        k += n;
    }
    return q + "\"";
}

// "key": the path; and, for a path that is not UTF-8, "key_bytes": its exact bytes,
// percent-encoded (%ED for the byte 0xED), from which a script gets the path back.
std::string json_path(const std::string& key, const std::string& path) {
    std::string j = "\"" + key + "\": " + json_string(path);
    if (is_utf8(path)) return j;
    std::string bytes;
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
            bytes += static_cast<char>(c);
        } else {
            bytes += platform::format("%%%02X", c);
        }
    }
    return j + ", \"" + key + "_bytes\": " + json_string(bytes);
}

// The shortest text that reads back as the very double; null when not finite.
std::string json_number(double v) {
    if (!std::isfinite(v)) return "null";
    char text[64];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}
std::string json_number(int64_t v) { return std::to_string(v); }

struct SeriesFigures {
    std::string name;
    std::string quantity;
    std::string unit;
    std::string file;
    double maximum;       // NaN: none (a map without any value)
    double info_maximum;  // the info file's figure
    int64_t no_value;
    bool map;             // a map: maximum is its largest value
};

std::string summary_json(const Options& o, const State& s, const RunInputs& in, int64_t cells_with_data,
                         const std::vector<SeriesFigures>& series) {
    const GdalInput& net = in.grid();
    const DistanceSummary& d = s.distances;
    const double px = s.in.dpix_size;
    const double area_km2 = static_cast<double>(cells_with_data) * px * px / 1e6;
    const double density = area_km2 > 0.0 ? d.dist_zen / 1000.0 / area_km2 : 0.0;
    const double* gt = net.transform();
    std::string j = "{\n";
    j += "  \"program\": \"new_talvex\",\n";
    j += "  \"version\": " + json_string(kVersion) + ",\n";
    j += "  \"command\": " + json_string(o.density ? "density" : "river-length") + ",\n";
    j += "  \"inputs\": {\n";
    j += "    " + json_path("network", o.network) + ",\n";
    if (in.vector()) {
        // The lines, and what their burn found.
        const BurnedNetwork& b = in.burned();
        j += "    \"network_layer\": " + json_string(in.layer()->name()) + ",\n";
        j += "    \"layer_lines\": " + json_number(b.lines) + ",\n";
        j += "    \"layer_lines_outside\": " + json_number(b.outside) + ",\n";
        j += "    \"layer_lines_unprojected\": " + json_number(b.unprojected) + ",\n";
        j += std::string("    \"layer_reprojected\": ") + (in.layer()->reprojected() ? "true" : "false") + ",\n";
        if (!o.write_network.empty()) j += "    " + json_path("written_network", o.write_network) + ",\n";
    }
    j += "    " + json_path("dem", o.dem) + ",\n";
    j += "    \"lines\": " + json_number(int64_t{s.in.nb_lig}) + ",\n";
    j += "    \"columns\": " + json_number(int64_t{s.in.nb_col}) + ",\n";
    j += "    \"geotransform\": [";
    for (int k = 0; k < 6; ++k) j += (k > 0 ? ", " : "") + json_number(gt[k]);
    j += "],\n";
    j += "    \"crs_wkt\": " + json_string(net.crs_wkt()) + "\n";
    j += "  },\n";
    j += "  \"parameters\": {\n";
    if (o.density) j += "    \"method\": " + json_string(o.moving ? "moving" : "quadrants") + ",\n";
    j += "    \"range\": " + json_number(int64_t{s.p.hws}) + ",\n";
    j += "    \"window_side_pixels\": " + json_number(int64_t{2} * s.p.hws + 1) + ",\n";
    j += "    \"window_side_km\": " + json_number(s.p.kilom) + ",\n";
    j += "    \"grey\": " + json_number(int64_t{s.p.val_red}) + ",\n";
    // Recorded when asked: a summary without them is of a run by the grey tone and with
    // every corner link, as runs before the options were.
    if (o.channels_nonzero) j += "    \"channels\": \"nonzero\",\n";
    if (!o.corner_links.empty()) j += "    \"corner_links\": " + json_string(o.corner_links) + ",\n";
    j += "    \"z_factor\": " + json_number(o.z_factor) + ",\n";
    j += "    \"exaggeration\": " + json_number(s.p.exag) + ",\n";
    if (o.density) j += std::string("    \"normalise\": ") + (o.normalise ? "true" : "false") + ",\n";
    j += "    \"format\": " + json_string(o.format);
    if (o.format == "gtiff") {
        j += ",\n    \"compress\": " + json_string(o.compress) + ",\n    \"zlevel\": ";
        j += o.zlevel > 0 ? json_number(int64_t{o.zlevel}) : std::string("null");
    }
    j += "\n";
    j += "  },\n";
    j += "  \"pixel_size_m\": " + json_number(px) + ",\n";
    j += "  \"basin_pixels\": " + json_number(cells_with_data) + ",\n";
    j += "  \"network_pixels\": " + json_number(d.network) + ",\n";
    j += "  \"area_km2\": " + json_number(area_km2) + ",\n";
    j += "  \"length_2d_m\": " + json_number(d.dist_zen) + ",\n";
    j += "  \"length_3d_m\": " + json_number(d.dist_3d) + ",\n";
    j += "  \"length_exag_m\": " + json_number(d.dist_exag) + ",\n";
    j += "  \"excess_3d_percent\": " + json_number(ratio_2d_3d(d)) + ",\n";
    j += "  \"drainage_density_km_per_km2\": " + json_number(density) + ",\n";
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
        j += k + 1 < series.size() ? "},\n" : "}\n";
    }
    j += "  ]\n";
    j += "}\n";
    return j;
}

// The figures of every series the treatment wrote: what each map holds in map output, the
// info file's figures otherwise (and, as info_maximum, always).
std::vector<SeriesFigures> series_figures(const Options& o, const State& s) {
    const bool map = output_type(s.p.generic_type).map;
    const double none = std::numeric_limits<double>::quiet_NaN();
    auto largest = [&](const ImageFiles& f) { return f.map.values > 0 ? f.map.max : none; };
    const int64_t all = static_cast<int64_t>(s.in.nb_lig) * s.in.nb_col;
    std::vector<SeriesFigures> v;
    if (o.density) {
        const Placement p = o.moving ? Placement::moving_window : Placement::quadrants;
        const int64_t classic = classic_pixels_without_value(p, s.in.nb_lig, s.in.nb_col, s.p.hws);
        for (std::size_t n = 0; n < 4; ++n) {
            const SeriesKind& k = kDensitySeries[n];
            const SeriesFiles& f = s.series[n];
            const double info = static_cast<double>(f.max) / 10.0;  // as near the info file's text as a double is
            v.push_back({k.name, k.quantity, k.unit, f.image.name, map ? largest(f.image) : info, info,
                         map ? f.image.map.no_value : classic, map});
        }
    } else {
        // Byte images: 255 off the network (image 1) and in the outer frame (image 2).
        const int64_t inner = static_cast<int64_t>(std::max(0, s.in.nb_lig - 2 * s.p.hws)) * std::max(0, s.in.nb_col - 2 * s.p.hws);
        const SeriesKind& k1 = kRiverSeries[0];
        const SeriesKind& k2 = kRiverSeries[1];
        v.push_back({k1.name, k1.quantity, k1.unit, s.river.image[0].name, map ? largest(s.river.image[0]) : s.river.dmax1,
                     s.river.dmax1, map ? s.river.image[0].map.no_value : all - s.distances.network, map});
        v.push_back({k2.name, k2.quantity, k2.unit, s.river.image[1].name, map ? largest(s.river.image[1]) : s.river.dmax2,
                     s.river.dmax2, map ? s.river.image[1].map.no_value : all - inner, map});
    }
    return v;
}

// --- the run ------------------------------------------------------------------------------

// The grid of the inputs: the network's, which the DEM's matches.
void take_grid(Inputs& in, const GdalInput& net) {
    const double* gt = net.transform();
    in.nb_lig = net.lines();
    in.nb_col = net.cols();
    in.dpix_size = gt[1];
    in.pix_size = truncated_pixel_size(in.dpix_size);
    // The lower-left corner, as an ESRI grid states it: no corner question is asked.
    in.X_min = gt[0];
    in.Y_min = gt[3] + gt[5] * in.nb_lig;
    in.open_ascii_OK = true;
}

// The run's parameters, from the options; the window side from the pixel size.
RunParameters run_parameters(const Options& o, double dpix_size) {
    RunParameters p;
    p.val_red = o.grey;
    p.treat_type = o.density ? Treatment::dissection_density : Treatment::river_length;
    p.window_type = o.moving ? Method::moving_window : Method::quadrants;
    p.normalise = o.normalise;
    p.hws = o.range;
    p.kilom = window_side_km(p.hws, dpix_size);
    p.exag = o.density ? o.exaggeration : 0.0001;
    p.generic_type = generic_type_of(o.format);
    p.corners = o.corner_links == "drop" ? CornerLinks::drop : CornerLinks::keep;
    return p;
}

void refuse_channels_on_nodata(LineSource<unsigned char>& network, const Options& o, const GdalInput& dem,
                               const std::string& net, const GdalInput& grid, ChannelsOnNodata& found) {
    std::unique_ptr<LineSource<unsigned char>> nodata = nodata_lines(dem);
    found = channels_on_nodata(network, o.grey, *nodata);
    if (found.count == 0) return;
    const double* gt = grid.transform();
    const double x = gt[0] + (found.col + 0.5) * gt[1];
    const double y = gt[3] + (found.line + 0.5) * gt[5];
    platform::fail(platform::format(
        "The DEM %s has no elevation (nodata) under %lld channel pixels of the network %s, the first at line %d, "
        "column %d (x %.15g, y %.15g): only channel pixels' elevations enter the lengths. Fill the DEM's holes "
        "(gdal_fillnodata.py) or correct the network there",
        dem.path().c_str(), static_cast<long long>(found.count), net.c_str(), found.line + 1, found.col + 1, x, y));
}

// A window of 2·range + 1 pixels must fit the image: one that fits nowhere leaves every pixel
// without a value. The rule for windows at the basin's edges, one place for an option on
// them to change.
void refuse_range_that_fits_nowhere(int range, int nb_lig, int nb_col) {
    const int64_t side = 2 * static_cast<int64_t>(range) + 1;
    if (side <= nb_lig && side <= nb_col) return;
    const int largest = (std::min(nb_lig, nb_col) - 1) / 2;
    const std::string fix = largest >= 1 ? "the range must be at most " + std::to_string(largest)
                                         : std::string("no range fits: a window needs 3 lines and 3 columns");
    platform::fail(platform::format("--range %d: a window of %lld \u00d7 %lld pixels does not fit a basin of %d lines "
                                    "and %d columns: %s",
                                    range, static_cast<long long>(side), static_cast<long long>(side), nb_lig, nb_col,
                                    fix.c_str()));
}

// The network as the options name it.
NetworkRequest network_request(const Options& o) {
    NetworkRequest r;
    r.path = o.network;
    r.layer = o.network_layer;
    r.write_to = o.write_network;
    r.prefix = o.output;
    r.grey = o.grey;
    r.rule = o.channels_nonzero ? ChannelRule::nonzero : ChannelRule::grey;
    return r;
}

// The run once its prefix is locked: every check before anything is written, then the
// steps, then the summary, last and whole. `own` are the run's files besides the results.
void run_locked(const Options& o, int threads, const std::string& summary, const std::vector<std::string>& own,
                platform::CommandLineConsole& console, RunProgress& progress) {
    const platform::FileNames& names = platform::names_as_given();
    gdal_start();
    std::unique_ptr<RunInputs> in;
    State s;
    try {
        in = std::make_unique<RunInputs>(network_request(o), o.dem);
        const GdalInput& grid = in->grid();
        const GdalInput& dem = in->dem();
        warn_small_pixels(dem, console);
        refuse_range_that_fits_nowhere(o.range, grid.lines(), grid.cols());
        take_grid(s.in, grid);
        s.p = run_parameters(o, s.in.dpix_size);
        s.prefix = o.output;
        gdal_cache_for_inputs(grid, dem, o.cog);
        const OutputType& t = output_type(s.p.generic_type);
        const GeoTiffCompression codec{o.compress, o.zlevel};
        if (t.map) check_geotiff_compression(codec);
        if (!t.can_hold(s.in.nb_col, s.in.nb_lig)) {
            platform::fail(platform::format("An image of %d lines and %d columns is too large for the %s "
                                            "format (its size fields cannot hold it): choose another format",
                                            s.in.nb_lig, s.in.nb_col, o.format.c_str()));
        }
        std::vector<std::string> outputs = own;
        for (const SeriesKind* k : series_kinds(o)) outputs.push_back(style_name(o.output + "_" + k->name + ".tif"));
        refuse_outputs_over(names, in->network_outputs(), in->files(),
                            o.write_network.empty() ? kAnotherOutput : "another --write-network");
        refuse_outputs_over_inputs(s.prefix, names, in->files(), outputs, kAnotherOutput);
        std::vector<std::string> results = run_output_names(s.prefix);
        for (const std::string& n : outputs) results.push_back(n);
        results.push_back(temporary_network_name(s.prefix));
        in->refuse_network_among(results);

        // The nodata check's pass, then the run's own.
        progress.total = static_cast<int64_t>(s.in.nb_lig) * ((dem.has_nodata() ? 1 : 0) + passes_over_inputs(s.p));
        // A vector network is burned here: the first file the run writes.
        s.in.network = counted_lines(in->network_lines(console), progress);
        s.in.dem = dem_lines(dem, o.z_factor);
        ChannelsOnNodata found;
        found.cells_with_data = static_cast<int64_t>(s.in.nb_lig) * s.in.nb_col;
        if (dem.has_nodata()) refuse_channels_on_nodata(*s.in.network, o, dem, in->network_name(), grid, found);

        // Inputs and options are checked: from here on the run writes.
        OutputFiles files{names, nullptr};
        if (t.map) {
            const int compression = start_compression_threads(threads);
            files.map_writer = [&, compression](const std::string& name, const ImageShape& shape) {
                std::unique_ptr<LineSource<unsigned char>> nodata;
                if (dem.has_nodata()) nodata = nodata_lines(dem);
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
                std::unique_ptr<ImageWriter> map = geotiff_writer(name, grid, compression, result);
                // Its style beside it, from what the placement counts of its values.
                if (shape.tally != nullptr) {
                    map = std::make_unique<StyledMap>(std::move(map), names, style_name(name), *shape.tally, result.unit);
                }
                return std::unique_ptr<ImageWriter>(new MapPlacement(shape, std::move(nodata), std::move(map)));
            };
        }
        create_info_file(s.prefix, s.info, names, o.network, o.dem);
        info_grey_tone(s.p, s.info);
        info_treatment(s.p, s.info);
        info_range(s.p, s.info);
        info_corner_links(s.p, s.info);
        overall_distances(s.p, s.in, s.info, s.distances, console, {&in->network_file(), o.dem});
        in->warn_stream_ids(console);
        // The moving window's end of the run is the command line's too.
        select(s, console, files);
        close_all_streams(s);
        const std::string figures = summary_json(o, s, *in, found.cells_with_data, series_figures(o, s));
        // A temporary burn goes before the summary says the run is over.
        s.in.network.reset();
        in->close_network();
        platform::write_whole_file(names, summary, figures);
    } catch (...) {
        // A failed run leaves only complete files.
        abandon_outputs(s);
        throw;
    }
}

// `threads`: the program's count, which --threads replaces.
int run(const Options& o, int threads) {
    if (o.threads > 0) threads = o.threads;
    const parallel::Threads run_threads(threads);
    const platform::InterruptCleanup cleanup;
    const platform::FileNames& names = platform::names_as_given();
    platform::CommandLineConsole console;
    platform::ProgressLines lines;
    RunProgress progress;
    if (o.progress_lines) {
        progress.report = [&lines](int64_t done, int64_t total) { lines.show(done, total); };
    } else if (!o.quiet) {
        progress.report = [&console](int64_t done, int64_t total) { console.progress(done, total); };
    }
    const int status = platform::guarded_run(console, [&] {
        // One run at a time on a prefix, and no summary but this run's, written at its end:
        // a summary on disk tells that the run that wrote the files beside it finished.
        const std::string summary = o.output + "_summary.json";
        const std::string lock = o.output + ".lock";
        refuse_outputs_over(names, {lock, summary}, {o.network, o.dem}, kAnotherOutput);
        const platform::RunLock held(names, lock, "Another run is writing " + o.output + "_...: wait for it to end, "
                                                  "or choose another --output (" + lock + " is its lock)");
        platform::remove_earlier_file(names, summary);
        run_locked(o, threads, summary, {lock, summary}, console, progress);
        if (o.progress_lines) lines.finish();
    });
    console.end_progress();
    return status;
}

}  // namespace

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
        gdal_start();
        std::printf("new_talvex %s (GDAL %s)\n", kVersion, gdal_version().c_str());
        return 0;
    }
    return run(o, threads);
}

}  // namespace talvex::cli
