// The command line, as a user runs it: the real program with arguments, on inputs that
// GDAL's own tools made, its GeoTIFF and JSON outputs read by GDAL's Python bindings and by
// json, its classic outputs compared byte for byte with the dialogue's on the same data.
// Without python3-gdal and gdal_translate the tests that need them are skipped, except in
// CI (CI=true), where that is a failure.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "exact.h"

#include "support/answers.h"
#include "support/clients.h"
#include "support/disk.h"
#include "support/numbers.h"
#include "support/pty_child.h"
#include "support/repo_files.h"
#include "support/runs.h"
#include "support/shell.h"
#include "support/temp_root.h"

using testing_support::Answers;
using testing_support::grid_cells;
using testing_support::numbers;
using testing_support::Output;
using testing_support::printf_lf;
using testing_support::PtyChild;
using testing_support::TempRoot;
using testing_support::shell;
using testing_support::shell_quoted;
using testing_support::Unit;

namespace {

// --- the basin ----------------------------------------------------------------------------

const int kL = 29;
// For range 2 a quadrant is 4 pixels wide: (29 - 1) / 4 = 7 down and (25 - 1) / 4 = 6 across, both
// without remainder. Changing either size changes what the quadrant checks expect.
const int kC = 25;  // quadrants of range 1 and 2 cover every pixel but the last line and column
const double kPixel = 10.0;
const double kXll = 500000.0;
// The south edge. The top edge is 29 lines x 10 m further north, at 4000290, the value that the
// geotransforms in these tests start from.
const double kYll = 4000000.0;
const double kNodata = -9999.0;

// Three row-major arrays with one index, i * kC + j. z and nodata tell the same thing twice: the
// grid writers read z, while the expected results are worked out from nodata. Change both together
// when a test needs both.
struct Basin {
    std::vector<int> net;     // 255 on the channels, 0 elsewhere
    std::vector<double> z;    // metres; kNodata where the DEM has none
    std::vector<bool> nodata;
    bool on(int i, int j) const { return net[static_cast<std::size_t>(i) * kC + j] == 255; }
};

// A channel one pixel wide meandering across the lines, a tributary from the north, relief
// with decimals, no data in the north-west corner and along the last line.
Basin make_basin(bool with_nodata = true) {
    Basin b;
    b.net.assign(kL * kC, 0);
    b.z.assign(kL * kC, 0.0);
    b.nodata.assign(kL * kC, false);
    for (int j = 1; j < kC - 1; ++j) {
        const int i = kL / 2 + static_cast<int>(std::lround(3.0 * std::sin(j / 3.0)));
        b.net[static_cast<std::size_t>(i) * kC + j] = 255;
    }
    for (int i = 5; i < kL / 2 - 3; ++i) b.net[static_cast<std::size_t>(i) * kC + kC / 2] = 255;
    for (int i = 0; i < kL; ++i) {
        for (int j = 0; j < kC; ++j) {
            const std::size_t k = static_cast<std::size_t>(i) * kC + j;
            // Rounded to four decimals because dem_grid prints four. The value in memory and the
            // one the program reads from the text are then the same.
            b.z[k] = std::round((100.0 + 0.37 * i * i / 7.0 + 0.21 * j + std::fmod(i * j * 0.731, 1.3)) * 1e4) / 1e4;
            if (with_nodata && ((i < 4 && j < 5) || i == kL - 1)) {
                b.nodata[k] = true;
                b.z[k] = kNodata;
            }
        }
    }
    return b;
}

// The number of lines is fixed at kL; the column count can differ from the basin's for a grid that
// must not match. Leave the NODATA line out when the cells have no -9999, or when it has been
// scaled to something else.
std::string grid_header(bool nodata_line, int cols = kC, double xll = kXll) {
    std::string h = "ncols " + std::to_string(cols) + "\nnrows " + std::to_string(kL) + "\nxllcorner " +
                    std::to_string(xll) + "\nyllcorner " + std::to_string(kYll) + "\ncellsize " +
                    std::to_string(kPixel) + "\n";
    if (nodata_line) h += "NODATA_value -9999\n";
    return h;
}

std::string network_grid(const Basin& b) {
    std::string s = grid_header(false);
    for (int i = 0; i < kL; ++i) {
        for (int j = 0; j < kC; ++j) s += std::to_string(b.net[static_cast<std::size_t>(i) * kC + j]) + " ";
        s += "\n";
    }
    return s;
}

std::string dem_grid(const Basin& b, int cols = kC) {
    std::string s = grid_header(true, cols);
    for (int i = 0; i < kL; ++i) {
        for (int j = 0; j < cols; ++j) {
            char v[64];
            // The index steps by kC whatever the width asked for, so a narrower grid drops its
            // last columns instead of sliding every line. A wider one would repeat the last
            // column.
            std::snprintf(v, sizeof v, "%.4f ", b.z[static_cast<std::size_t>(i) * kC + std::min(j, kC - 1)]);
            s += v;
        }
        s += "\n";
    }
    return s;
}

// The same DEM in whole decimetres: as a grid, and as the dialogue's raw 32-bit file.
std::string dem_dm_grid(const Basin& b) {
    // No NODATA line is written, so the basin has to come from make_basin(false). A missing cell
    // would otherwise turn into the elevation -99990.
    std::string s = grid_header(false);
    for (int i = 0; i < kL; ++i) {
        for (int j = 0; j < kC; ++j) s += std::to_string(std::lround(b.z[static_cast<std::size_t>(i) * kC + j] * 10)) + " ";
        s += "\n";
    }
    return s;
}

std::string dem_dm_raw(const Basin& b) {
    std::string s;
    for (const double z : b.z) {
        // Goes through int32_t so that a negative elevation keeps its two's complement bits. The
        // first cell, 100.0 m, becomes 1000 and is stored low byte first as E8 03 00 00. The
        // rounding is that of dem_dm_grid, so both files hold equal numbers.
        const auto v = static_cast<uint32_t>(static_cast<int32_t>(std::lround(z * 10)));
        for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    }
    return s;
}

// --- runs -------------------------------------------------------------------------------

using Ran = testing_support::RunResult;

// The program with arguments (`args` already quoted for the shell), after the shell's
// assignments `env`, its standard input from the file `input`.
Ran run_cli(const std::string& args, const std::string& env = "", const std::string& input = "/dev/null") {
    return testing_support::run_shell(env + " " + shell_quoted(TALVEX_BINARY) + " " + args, input);
}

#define REQUIRE_CLIENTS() REQUIRE_CLIENTS_OF(testing_support::missing_gdal())

// probe.py's "key values..." lines, per file.
using Probe = testing_support::ProbeLines;

// probe.py's commands, each on a file.
std::map<std::string, Probe> probe(const std::vector<std::pair<std::string, std::string>>& commands) {
    std::string args;
    for (const auto& c : commands) args += (args.empty() ? "" : ":: ") + c.first + " " + shell_quoted(c.second) + " ";
    return testing_support::probe(args);
}

// The inputs of every test: grids for the dialogue, GeoTIFFs (EPSG:32633) for the command line.
struct InputFiles {
    TempRoot root;
    Basin basin = make_basin();
    std::string dir() const { return root.file("b"); }
    std::string path(const std::string& name) const { return root.file("b/" + name); }
    InputFiles() {
        root.write("b/net.asc", network_grid(basin));
        root.write("b/dem.asc", dem_grid(basin));
        ::mkdir(root.file("out").c_str(), 0755);
    }
    // net.tif and dem.tif from the grids, by gdal_translate (the DEM at double precision).
    void make_geotiffs() const {
        std::string out;
        const std::string cmd = "cd " + shell_quoted(dir()) +
                                " && gdal_translate -q -a_srs EPSG:32633 net.asc net.tif"
                                " && gdal_translate -q --config AAIGRID_DATATYPE Float64 -a_srs EPSG:32633 dem.asc dem.tif 2>&1";
        ASSERT_EQ(shell(cmd, &out), 0) << out;
    }
    // The options naming net.tif and dem.tif, after make_geotiffs.
    std::string geotiff_inputs() const {
        return " --network " + shell_quoted(path("net.tif")) + " --dem " + shell_quoted(path("dem.tif"));
    }
    std::vector<std::string> outputs() const {
        std::vector<std::string> v;
        for (const std::string& f : root.files()) {
            if (f.compare(0, 4, "out/") == 0) v.push_back(f.substr(4));
        }
        return v;
    }
};

// A VRT over `source` (a grid beside it) with its own geotransform and CRS ("" leaves one out).
std::string vrt(const std::string& source, const std::string& gt, const std::string& srs, int bands = 1,
                const char* type = "Float64") {
    // The size is fixed to the basin's, so the source has to be a full grid. With several bands
    // each one shows band 1 of the same source.
    std::string x = "<VRTDataset rasterXSize=\"" + std::to_string(kC) + "\" rasterYSize=\"" + std::to_string(kL) + "\">\n";
    if (!srs.empty()) x += "  <SRS>" + srs + "</SRS>\n";
    if (!gt.empty()) x += "  <GeoTransform>" + gt + "</GeoTransform>\n";
    for (int b = 1; b <= bands; ++b) {
        x += "  <VRTRasterBand dataType=\"" + std::string(type) + "\" band=\"" + std::to_string(b) +
             "\">\n    <SimpleSource><SourceFilename relativeToVRT=\"1\">" + source +
             "</SourceFilename><SourceBand>1</SourceBand></SimpleSource>\n  </VRTRasterBand>\n";
    }
    return x + "</VRTDataset>\n";
}

// Order as GDAL has it: left edge, pixel width, 0, top edge, 0, negative pixel height. The refusal
// cases change single terms of this line.
const std::string kGt = "500000, 10, 0, 4000290, 0, -10";

// Returns the first word after the first place where the label stands, or "" if it is missing.
// Punctuation stuck to the word stays: a JSON value comes back with its comma, which strtod then
// ignores.
std::string info_value(const std::string& info, const std::string& label) {
    const std::size_t p = info.find(label);
    if (p == std::string::npos) return "";
    std::istringstream in(info.substr(p + label.size()));
    std::string w;
    in >> w;
    return w;
}

}  // namespace

// --- usage ----------------------------------------------------------------------------------

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
    Ran r = run_cli("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Usage: new_talvex density      --network NET --dem DEM --range R [--method moving|quadrants]\n", 0), 0u)
        << r.out;
    for (const char* option : {"--exaggeration", "--grey", "--z-factor", "--normalise", "--format", "--threads",
                               "--quiet", "--output", "river-length", "Exit status", "--edges", "--min-valid"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(run_cli("density --range 3 --help").out, r.out);
    r = run_cli("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("new_talvex 2.0 (GDAL 3.", 0), 0u) << r.out;
}

TEST(CommandLine, BadOptionsAreUsageErrorsWithStatus2AndNothingWritten) {
    InputFiles in;
    const std::string base = "--network " + shell_quoted(in.path("net.asc")) + " --dem " +
                             shell_quoted(in.path("dem.asc")) + " --output " + shell_quoted(in.root.file("out/r"));
    struct Case {
        std::string args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"density", "--network is required"},
        {"slope " + base + " --range 3", "'slope' is not a command"},
        {"density " + base, "--range is required"},
        {"density " + base + " --range 0", "--range: '0' is not a whole number from 1 to 1073741823"},
        {"density " + base + " --range 2.5", "--range: '2.5' is not a whole number"},
        {"density " + base + " --range 1073741824", "--range: '1073741824' is not a whole number"},
        {"density " + base + " --range", "--range needs a value"},
        {"density " + base + " --range 3 --range 4", "--range is given twice"},
        {"density " + base + " --range 3 --grey 256", "--grey: '256' is not a whole number from 0 to 255"},
        {"density " + base + " --range 3 --grey=-1", "--grey: '-1' is not a whole number from 0 to 255"},
        {"density " + base + " --range 3 --z-factor 0", "--z-factor: '0' is not a number above 0"},
        {"density " + base + " --range 3 --z-factor nan", "--z-factor: 'nan' is not a number above 0"},
        {"density " + base + " --range 3 --exaggeration inf", "--exaggeration: 'inf' is not a number"},
        {"density " + base + " --range 3 --method diagonal", "--method: 'diagonal' is neither moving nor quadrants"},
        {"density " + base + " --range 3 --format png", "--format: 'png' is none of gtiff, raw, bmp, ascii"},
        {"density " + base + " --range 3 --threads 0", "--threads: '0' is not a whole number from 1 to 1024"},
        {"density " + base + " --range 3 --normalise", "--normalise needs --format raw or bmp"},
        {"density " + base + " --range 3 --normalise --format ascii", "--normalise needs --format raw or bmp"},
        {"river-length " + base + " --range 3 --method moving", "--method is an option of density, not of river-length"},
        {"river-length " + base + " --range 3 --exaggeration 2", "--exaggeration is an option of density"},
        {"density " + base + " --range 3 --quiet=yes", "--quiet takes no value"},
        {"density " + base + " --range 3 --colour", "unknown option --colour"},
        {"density " + base + " --range 3 extra", "unexpected argument 'extra'"},
        {"density --network '' --dem x --range 3 --output y", "--network needs a name"},
        {"--version density", "--version takes no other argument"},
        {"density " + base + " --range 3 --overviews nearest", "--overviews: 'nearest' is neither average nor none"},
        {"density " + base + " --range 3 --overviews none --format raw", "--overviews needs --format gtiff"},
        {"river-length " + base + " --range 3 --cog --format ascii", "--cog needs --format gtiff"},
        {"density " + base + " --range 3 --cog=yes", "--cog takes no value"},
        {"density " + base + " --range 3 --progress json", "--progress: 'json' is neither bar nor lines"},
        {"density " + base + " --range 3 --progress", "--progress needs a value"},
        // Windows at the edges: GeoTIFF output only, the classic formats keeping their files.
        {"density " + base + " --range 3 --format raw --edges valid", "--edges is an option of GeoTIFF output"},
        {"density " + base + " --range 3 --format bmp --edges nodata", "the bmp format keeps the dialogue's windows"},
        {"river-length " + base + " --range 3 --format ascii --min-valid 0.5", "--min-valid is an option of GeoTIFF output"},
        {"density " + base + " --range 3 --edges all", "--edges: 'all' is neither valid nor nodata"},
        {"density " + base + " --range 3 --edges", "--edges needs a value"},
        {"density " + base + " --range 3 --min-valid 0", "--min-valid: '0' is not a number above 0"},
        {"density " + base + " --range 3 --min-valid -0.5", "--min-valid: '-0.5' is not a number above 0"},
        {"density " + base + " --range 3 --min-valid nan", "--min-valid: 'nan' is not a number above 0"},
        {"density " + base + " --range 3 --min-valid half", "--min-valid: 'half' is not a number above 0"},
        {"river-length " + base + " --range 3 --min-valid 1.5", "--min-valid: '1.5' is above 1"},
        {"density " + base + " --range 3 --edges nodata --min-valid 0.3", "--min-valid is the rule of --edges valid"},
        {"density " + base + " --range 3 --edges valid --edges nodata", "--edges is given twice"},
        {"density " + base + " --range 3 --compress brotli", "--compress: 'brotli' is none of deflate, zstd, lzw, none"},
        {"density " + base + " --range 3 --compress DEFLATE", "--compress: 'DEFLATE' is none of deflate, zstd"},
        {"density " + base + " --range 3 --compress", "--compress needs a value"},
        {"density " + base + " --range 3 --compress zstd --format raw", "--compress needs --format gtiff"},
        {"river-length " + base + " --range 3 --zlevel 3 --format bmp", "--zlevel needs --format gtiff"},
        {"density " + base + " --range 3 --zlevel 0", "--zlevel: '0' is not a whole number from 1 to 9"},
        {"density " + base + " --range 3 --zlevel 10", "--zlevel: '10' is not a whole number from 1 to 9"},
        {"density " + base + " --range 3 --zlevel 2.5", "--zlevel: '2.5' is not a whole number from 1 to 9"},
        {"density " + base + " --range 3 --compress deflate --zlevel 12", "--zlevel: '12' is not a whole number from 1 to 9"},
        {"density " + base + " --range 3 --compress zstd --zlevel 23", "--zlevel: '23' is not a whole number from 1 to 22"},
        {"density " + base + " --range 3 --compress lzw --zlevel 3", "--zlevel: lzw has no levels"},
        {"density " + base + " --range 3 --compress none --zlevel 1", "--zlevel: none has no levels"},
        {"density " + base + " --range 3 --zlevel 3 --zlevel 4", "--zlevel is given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Ran r = run_cli(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("new_talvex: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\nTry 'new_talvex --help' for more information.\n"), std::string::npos) << r.err;
        EXPECT_TRUE(in.outputs().empty());
    }
}

// --- refusals -------------------------------------------------------------------------------

TEST(CommandLine, InputsThatAreNotOneMetricGridAreRefusedWithTheFixAndNothingWritten) {
    REQUIRE_CLIENTS();
    InputFiles in;
    in.make_geotiffs();
    in.root.write("b/dem24.asc", dem_grid(in.basin, kC - 1));
    in.root.write("b/two.vrt", vrt("dem.asc", kGt, "EPSG:32633", 2));
    in.root.write("b/nogt.vrt", vrt("dem.asc", "", ""));
    in.root.write("b/rotated.vrt", vrt("dem.asc", "500000, 10, 0.5, 4000290, 0.5, -10", "EPSG:32633"));
    in.root.write("b/southup.vrt", vrt("dem.asc", "500000, 10, 0, 4000000, 0, 10", "EPSG:32633"));
    in.root.write("b/oblong.vrt", vrt("dem.asc", "500000, 10, 0, 4000290, 0, -12", "EPSG:32633"));
    in.root.write("b/degrees.vrt", vrt("dem.asc", "15, 0.0001, 0, 45, 0, -0.0001", "EPSG:4326"));
    in.root.write("b/feet.vrt", vrt("dem.asc", kGt, "EPSG:2227"));
    in.root.write("b/shifted.vrt", vrt("dem.asc", "500005, 10, 0, 4000290, 0, -10", "EPSG:32633"));
    in.root.write("b/zone34.vrt", vrt("dem.asc", kGt, "EPSG:32634"));
    // No elevation under three channel pixels: the first on line 15, column 2.
    Basin holes = in.basin;
    int first_line = -1, first_col = -1, put = 0;
    for (int i = 0; i < kL && put < 3; ++i) {
        for (int j = 0; j < kC && put < 3; ++j) {
            if (holes.on(i, j) && j < 4) {
                holes.z[static_cast<std::size_t>(i) * kC + j] = kNodata;
                if (put++ == 0) first_line = i, first_col = j;
            }
        }
    }
    ASSERT_EQ(put, 3);
    in.root.write("b/holes.asc", dem_grid(holes));
    // An input named as an output of the prefix b/o.
    ASSERT_EQ(shell("cp " + shell_quoted(in.path("dem.tif")) + " " + shell_quoted(in.path("o_talvex2.tif"))), 0);
    ASSERT_EQ(shell("cp " + shell_quoted(in.path("dem.tif")) + " " + shell_quoted(in.path("p_summary.json"))), 0);

    const std::string net = " --network " + shell_quoted(in.path("net.tif"));
    const std::string dem = " --dem " + shell_quoted(in.path("dem.tif"));
    const std::string out = " --output " + shell_quoted(in.root.file("out/r"));
    auto with_dem = [&](const std::string& d) {
        return "density --range 2" + net + " --dem " + shell_quoted(in.path(d)) + out;
    };
    auto with_net = [&](const std::string& n) {
        return "density --range 2 --network " + shell_quoted(in.path(n)) + dem + out;
    };
    struct Case {
        std::string what;
        std::string args;
        std::vector<std::string> says;
    };
    const std::vector<Case> cases = {
        {"missing network", with_net("none.tif"), {"Cannot open the network " + in.path("none.tif") + ": " + in.path("none.tif") + ": No such file or directory"}},
        {"two bands", with_dem("two.vrt"), {"The DEM " + in.path("two.vrt") + " has 2 bands, one is needed", "gdal_translate -b 1"}},
        {"no geotransform", with_net("nogt.vrt"), {"has no geotransform", "gdal_translate -a_srs EPSG:... -a_ullr"}},
        {"rotated", with_dem("rotated.vrt"), {"is a rotated grid (geotransform 500000, 10, 0.5, 4000290, 0.5, -10)", "gdalwarp -t_srs EPSG:"}},
        {"south up", with_dem("southup.vrt"), {"is not north-up", "gdalwarp"}},
        {"not square", with_dem("oblong.vrt"), {"has pixels that are not square (10 by 12)", "gdalwarp -tr 10 10 -r bilinear"}},
        {"degrees", with_net("degrees.vrt"), {"is in a geographic CRS (WGS 84, EPSG:4326, degrees)", "gdalwarp -t_srs EPSG:32633 -tr 11 11 -r near"}},
        {"feet", with_dem("feet.vrt"), {"whose unit is the US survey foot", "Reproject it to a CRS in metres"}},
        {"size", with_dem("dem24.asc"),
         {"The network " + in.path("net.tif") + " (29 lines x 25 columns of 10 m", "the DEM " + in.path("dem24.asc") + " (29 lines x 24 columns",
          "differ in size", "gdalwarp -te 500000 4000000 500250 4000290 -tr 10 10 -r bilinear"}},
        {"geotransform", with_dem("shifted.vrt"), {"upper-left corner 500005, 4000290", "differ in geotransform"}},
        {"crs", with_dem("zone34.vrt"), {"are in different CRS", "EPSG:32634", "gdalwarp -t_srs EPSG:32633 -te"}},
        {"channels on nodata", with_dem("holes.asc"),
         {"The DEM " + in.path("holes.asc") + " has no elevation (nodata) under 3 channel pixels of the network " + in.path("net.tif") +
              ", the first at line " + std::to_string(first_line + 1) + ", column " + std::to_string(first_col + 1),
          "gdal_fillnodata.py"}},
        // The command line names its option, not the dialogue's generic name.
        {"output over input",
         "density --range 2" + net + " --dem " + shell_quoted(in.path("o_talvex2.tif")) + " --output " +
             shell_quoted(in.path("o")),
         {"The output " + in.path("o_talvex2.tif") + " would overwrite the input " + in.path("o_talvex2.tif") +
          ": choose another --output"}},
        {"summary over input",
         "density --range 2" + net + " --dem " + shell_quoted(in.path("p_summary.json")) + " --output " +
             shell_quoted(in.path("p")),
         {"The output " + in.path("p_summary.json") + " would overwrite the input " + in.path("p_summary.json") +
          ": choose another --output"}},
        // The run's first file is its lock.
        {"no output folder", "density --range 2" + net + dem + " --output " + shell_quoted(in.root.file("nowhere/r")),
         {"Cannot create the file " + in.root.file("nowhere/r.lock") + ": No such file or directory"}},
        // A window larger than the image has no value anywhere: 29 x 25 holds 25 x 25 at most.
        {"range that fits nowhere", "density --range 13 --edges nodata" + net + dem + out,
         {"--range 13: a window of 27 \u00d7 27 pixels does not fit a basin of 29 lines and 25 columns: the range "
          "must be at most 12"}},
        {"river-length range that fits nowhere", "river-length --range 40 --edges nodata" + net + dem + out,
         {"--range 40: a window of 81 \u00d7 81 pixels does not fit a basin of 29 lines and 25 columns"}},
        {"range that fits nowhere, raw", "density --range 13 --format raw" + net + dem + out,
         {"--range 13: a window of 27 \u00d7 27 pixels does not fit a basin of 29 lines and 25 columns"}},
        // Clipped windows: no window holds half of its cells. 29 x 25 = 725 cells, at most
        // 0.5 x 39² = 760.5 (range 19) against 684.5 (range 18).
        {"range that no clipped window passes", "density --range 19" + net + dem + out,
         {"--range 19: a window of 39 \u00d7 39 pixels needs 761 cells with data for a value (--min-valid 0.5), "
          "and on a basin of 29 lines and 25 columns one holds at most 725: the range must be at most 18"}},
        {"river-length range that no clipped window passes", "river-length --range 200 --min-valid 0.01" + net + dem + out,
         {"needs 1609 cells with data for a value (--min-valid 0.01)", "the range must be at most 134"}},
        // With every cell asked for, the windows must fit as under nodata edges.
        {"range with min-valid 1", "density --range 13 --min-valid 1" + net + dem + out,
         {"needs 729 cells with data", "one holds at most 675: the range must be at most 12"}},
    };
    const std::vector<std::string> before = in.root.files();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran r = run_cli(c.args + " --quiet");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("new_talvex: ", 0), 0u) << r.err;
        for (const std::string& s : c.says) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
        EXPECT_EQ(r.err.find("generic name"), std::string::npos) << r.err;
        EXPECT_EQ(in.root.files(), before) << r.err;
    }
}

// --- GeoTIFF results ------------------------------------------------------------------------

namespace {

// The window centred on (r, x), of range h, holds a cell without elevation.
bool window_nodata(const Basin& b, int r, int x, int h) {
    // Reads (2h + 1) x (2h + 1) cells, 25 for h = 2, without checking the edges. Callers must test
    // that the window lies inside the grid first; in the test below the && does this by its order.
    for (int k = r - h; k <= r + h; ++k) {
        for (int l = x - h; l <= x + h; ++l) {
            if (b.nodata[static_cast<std::size_t>(k) * kC + l]) return true;
        }
    }
    return false;
}

// The dialogue's answers for the basin in b/ (network grid, DEM grid or raw decimetres).
struct Dialogue {
    // Numbers as they are typed at the questions. answers() and options() turn one such object
    // into the two ways of asking for the same run, so a new field has to be handled in both.
    int out = 0;     // 0 raw, 1 BMP, 2 ASCII
    int treat = 1;   // 0 river length, 1 dissection density
    int method = 0;  // 0 quadrants, 1 moving window
    bool norm = false;
    int hws = 2;
    bool decimetres = false;
};

std::string answers(const Dialogue& d) {
    Answers a = Answers().folder("b").network_ascii("net");
    d.decimetres ? a.dem_raw32("demdm", Unit::decimetres) : a.dem_ascii("dem");
    a.generic("r1").output(static_cast<Output>(d.out)).grey(255);
    d.treat == 0 ? a.river_length() : d.method == 0 ? a.quadrants() : a.moving_window();
    if (d.treat == 1 && d.out < 2) a.normalised(d.norm);
    a.range(d.hws).confirm();
    if (d.treat == 1) a.exaggeration(2.5);
    return a.text();
}

std::string options(const Dialogue& d) {
    static const char* const kFormat[3] = {"raw", "bmp", "ascii"};
    // The same run as arguments. The defaults give "density --range 2 --format raw --method
    // quadrants --exaggeration 2.5 --quiet".
    std::string o = d.treat == 1 ? "density" : "river-length";
    o += " --range " + std::to_string(d.hws) + " --format " + kFormat[d.out];
    if (d.treat == 1) o += std::string(" --method ") + (d.method == 1 ? "moving" : "quadrants") + " --exaggeration 2.5";
    if (d.norm) o += " --normalise";
    // The decimetre grid holds ten times the metres, so the factor 0.1 brings it back.
    if (d.decimetres) o += " --z-factor 0.1";
    return o + " --quiet";
}

}  // namespace

TEST(CommandLine, GeoTiffSeriesHoldTheClassicValuesAtTheirWindowsCentresWithTheNetworksGrid) {
    REQUIRE_CLIENTS();
    for (const int method : {1, 0}) {
        SCOPED_TRACE(method == 1 ? "moving window" : "quadrants");
        InputFiles in;
        in.make_geotiffs();
        const int h = 2;
        // The classic run's real values: ESRI ASCII output of the dialogue on the grids.
        Dialogue d;
        d.out = 2;
        d.method = method;
        d.hws = h;
        const auto classic = testing_support::run_binary(answers(d), in.root.path());
        ASSERT_EQ(classic.status, 0) << classic.out << classic.err;
        const Ran r = run_cli("density --network " + shell_quoted(in.path("net.tif")) + " --dem " +
                              shell_quoted(in.path("dem.tif")) + " --range " + std::to_string(h) + " --method " +
                              (method == 1 ? "moving" : "quadrants") + " --exaggeration 2.5 --edges nodata --output " +
                              shell_quoted(in.root.file("out/r")));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        std::vector<std::pair<std::string, std::string>> cmds;
        for (int n = 1; n <= 4; ++n) cmds.push_back({"tifinfo", in.root.file("out/r_talvex" + std::to_string(n) + ".tif")});
        const auto files = probe(cmds);
        for (int n = 1; n <= 4; ++n) {
            SCOPED_TRACE("series " + std::to_string(n));
            const auto it = files.find(in.root.file("out/r_talvex" + std::to_string(n) + ".tif"));
            ASSERT_NE(it, files.end());
            Probe g = it->second;
            EXPECT_EQ(g["driver"], std::vector<std::string>{"GTiff"});
            EXPECT_EQ(g["size"], (std::vector<std::string>{"25", "29"}));
            EXPECT_EQ(numbers(g["gt"]), (std::vector<double>{500000, 10, 0, 4000290, 0, -10}));
            EXPECT_EQ(g["epsg"], std::vector<std::string>{"32633"});
            EXPECT_EQ(g["type"], std::vector<std::string>{"Float32"});
            EXPECT_EQ(numbers(g["nodata"]), std::vector<double>{-9999});
            EXPECT_EQ(g["compression"], std::vector<std::string>{"DEFLATE"});
            // Fewer lines than a tile: one strip of the image's lines.
            EXPECT_EQ(g["block"], (std::vector<std::string>{"25", "29"}));
            const std::vector<double> tif = numbers(g["cells"]);
            const std::vector<double> asc = grid_cells(in.root.read("b/r1_talvex" + std::to_string(n) + ".asc"));
            ASSERT_EQ(tif.size(), static_cast<std::size_t>(kL * kC));
            ASSERT_EQ(asc.size(), static_cast<std::size_t>(kL * kC));
            int values = 0;
            for (int y = 0; y < kL; ++y) {
                for (int x = 0; x < kC; ++x) {
                    // Moving window: the value of the window centred on (y, x), which the
                    // classic image holds h lines and columns up-left. Quadrants: the tile's.
                    bool has = false;
                    double want = 0.0;
                    if (method == 1) {
                        has = y >= h && y <= kL - h - 1 && x >= h && x <= kC - h - 1 && !window_nodata(in.basin, y, x, h);
                        if (has) want = asc[static_cast<std::size_t>(y - h) * kC + (x - h)];
                    } else {
                        const int rows = (kL - 1) / (2 * h), cols = (kC - 1) / (2 * h);
                        has = y < rows * 2 * h && x < cols * 2 * h &&
                              !window_nodata(in.basin, h + 2 * h * (y / (2 * h)), h + 2 * h * (x / (2 * h)), h);
                        if (has) want = asc[static_cast<std::size_t>(y) * kC + x];
                    }
                    const double got = tif[static_cast<std::size_t>(y) * kC + x];
                    if (!has) {
                        ASSERT_EQ(got, -9999) << "line " << y << " column " << x;
                        continue;
                    }
                    ++values;
                    // Float32 of the double against its six decimals.
                    ASSERT_NEAR(got, want, 1e-6 + 1e-7 * std::fabs(want)) << "line " << y << " column " << x;
                }
            }
            EXPECT_GT(values, 40);
        }
    }
}

// River-length statistics as GeoTIFF: the local ratio at each network pixel of the inner
// region and the global ratio over the inner region, the reals whose bytes the classic
// images hold (byte = trunc(ratio / maximum × 254)); no value elsewhere.
TEST(CommandLine, GeoTiffRiverLengthHoldsTheRatiosOfTheClassicImages) {
    REQUIRE_CLIENTS();
    InputFiles in;
    in.make_geotiffs();
    const int h = 2;
    const std::string common = "river-length --network " + shell_quoted(in.path("net.tif")) + " --dem " +
                               shell_quoted(in.path("dem.tif")) + " --range " + std::to_string(h) +
                               " --quiet --output ";
    const Ran tif = run_cli(common + shell_quoted(in.root.file("out/t")) + " --edges nodata");
    ASSERT_EQ(tif.status, 0) << tif.err;
    const Ran asc = run_cli(common + shell_quoted(in.root.file("out/a")) + " --format ascii");
    ASSERT_EQ(asc.status, 0) << asc.err;
    const std::string info = in.root.read("out/a_info.txt");
    const double dmax[2] = {std::strtod(info_value(info, "SD max = ").c_str(), nullptr),
                            std::strtod(info_value(info, "SD_max = ").c_str(), nullptr)};
    const auto files = probe({{"tifinfo", in.root.file("out/t_river_length1.tif")},
                              {"tifinfo", in.root.file("out/t_river_length2.tif")}});
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE("image " + std::to_string(k + 1));
        Probe g = files.at(in.root.file("out/t_river_length" + std::to_string(k + 1) + ".tif"));
        EXPECT_EQ(g["type"], std::vector<std::string>{"Float32"});
        EXPECT_EQ(numbers(g["gt"]), (std::vector<double>{500000, 10, 0, 4000290, 0, -10}));
        const std::vector<double> cells = numbers(g["cells"]);
        const std::vector<double> bytes = grid_cells(in.root.read("out/a_river_length" + std::to_string(k + 1) + ".asc"));
        ASSERT_EQ(cells.size(), static_cast<std::size_t>(kL * kC));
        ASSERT_EQ(bytes.size(), cells.size());
        double largest = 0.0;
        int values = 0;
        for (std::size_t p = 0; p < cells.size(); ++p) {
            const double v = cells[p];
            if (v == -9999) {
                // No value: outside the inner region or off the network (255), or a ratio
                // without value (byte 0).
                EXPECT_TRUE(bytes[p] == 255 || bytes[p] == 0) << "cell " << p << " byte " << bytes[p];
                continue;
            }
            ++values;
            largest = std::max(largest, v);
            const double scaled = v / dmax[k] * 254.0;
            EXPECT_NEAR(scaled, bytes[p] + 0.5, 0.5 + 1e-4) << "cell " << p;
        }
        EXPECT_GT(values, 20);
        EXPECT_NEAR(largest, dmax[k], 1e-5 * dmax[k]);
    }
}

TEST(CommandLine, SummaryHoldsTheInfoFilesFiguresAtFullPrecision) {
    REQUIRE_CLIENTS();
    InputFiles in;
    in.make_geotiffs();
    struct Case {
        std::string args;
        std::vector<std::string> images;
    };
    const std::vector<Case> cases = {
        {"density --range 2 --method quadrants --exaggeration 3", {"_talvex1.tif", "_talvex2.tif", "_talvex3.tif", "_talvex4.tif"}},
        {"density --range 2 --format raw", {"_talvex1.raw", "_talvex2.raw", "_talvex3.raw", "_talvex4.raw"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string prefix = in.root.file("out/s");
        const Ran r = run_cli(c.args + in.geotiff_inputs() + " --output " + shell_quoted(prefix) + " --quiet");
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::pair<std::string, std::string>> cmds = {{"json", prefix + "_summary.json"}};
        const bool tif = c.images[0].find(".tif") != std::string::npos;
        if (tif) {
            for (const std::string& im : c.images) cmds.push_back({"tifinfo", prefix + im});
        }
        const auto files = probe(cmds);
        Probe j = files.at(prefix + "_summary.json");
        const std::string info = in.root.read("out/s_info.txt");
        auto num = [&](const std::string& key) { return j[key].empty() ? std::nan("") : std::strtod(j[key][0].c_str(), nullptr); };
        EXPECT_EQ(j["program"], std::vector<std::string>{"\"new_talvex\""});
        EXPECT_EQ(j["version"], std::vector<std::string>{"\"2.0\""});
        EXPECT_EQ(j["command"], std::vector<std::string>{"\"density\""});
        EXPECT_EQ(j["inputs.network"], std::vector<std::string>{"\"" + in.path("net.tif") + "\""});
        EXPECT_EQ(j["inputs.dem"], std::vector<std::string>{"\"" + in.path("dem.tif") + "\""});
        EXPECT_EQ(num("inputs.lines"), kL);
        EXPECT_EQ(num("inputs.columns"), kC);
        EXPECT_EQ(num("parameters.range"), 2);
        EXPECT_EQ(num("parameters.grey"), 255);
        EXPECT_EQ(num("pixel_size_m"), 10);
        // The info file's numbers, which it prints with six decimals.
        EXPECT_EQ(printf_lf(num("length_2d_m")), info_value(info, "bidimensional distance = "));
        EXPECT_EQ(printf_lf(num("length_3d_m")), info_value(info, "three-dimensional distance = "));
        EXPECT_EQ(printf_lf(num("excess_3d_percent")), info_value(info, "Ratio 2D/3D = "));
        EXPECT_EQ(printf_lf(num("parameters.window_side_km")), info_value(info, "pixels) = "));
        EXPECT_GT(num("length_exag_m"), num("length_3d_m"));
        // Every real as the shortest text that reads back as the very double: 0.068, not
        // 0.068000000000000005 (%.17g), which made 3.8 read 3.8000000000000003.
        const double zen = num("length_2d_m");
        const std::string text = in.root.read("out/s_summary.json");
        for (const char* key : {"\"length_2d_m\": ", "\"length_3d_m\": ", "\"area_km2\": ", "\"excess_3d_percent\": ",
                                "\"info_maximum\": ", "\"window_side_km\": "}) {
            const std::size_t p = text.find(key);
            ASSERT_NE(p, std::string::npos) << key;
            const std::string token = text.substr(p + std::strlen(key), text.find_first_of(",}\n", p + std::strlen(key)) - p - std::strlen(key));
            const double v = std::strtod(token.c_str(), nullptr);
            std::string shortest;
            for (int digits = 1; digits <= 17; ++digits) {
                char g[64];
                std::snprintf(g, sizeof g, "%.*g", digits, v);
                if (std::strtod(g, nullptr) == v) {
                    shortest = g;
                    break;
                }
            }
            EXPECT_LE(token.size(), shortest.size()) << key << token << " against " << shortest;
            EXPECT_EQ(token.find_first_not_of("0123456789.-+e"), std::string::npos) << key << token;
        }
        EXPECT_EQ(text.find("00000000"), std::string::npos) << text;
        int basin = 0;
        for (const bool no : in.basin.nodata) basin += no ? 0 : 1;
        EXPECT_EQ(num("basin_pixels"), basin);
        EXPECT_EQ(num("area_km2"), basin * 10.0 * 10.0 / 1e6);
        EXPECT_EQ(num("drainage_density_km_per_km2"), zen / 1000.0 / (basin * 10.0 * 10.0 / 1e6));
        for (int n = 0; n < 4; ++n) {
            SCOPED_TRACE("series " + std::to_string(n + 1));
            const std::string s = "series." + std::to_string(n) + ".";
            EXPECT_EQ(j[s + "file"], std::vector<std::string>{"\"" + prefix + c.images[static_cast<std::size_t>(n)] + "\""});
            // "Maximum %6.2f" of the info file, series by series, as the double nearest its
            // tenths.
            std::size_t at = 0;
            for (int k = 0; k <= n; ++k) at = info.find("Maximum", at + 1);
            ASSERT_NE(at, std::string::npos);
            char shown[32];
            std::snprintf(shown, sizeof shown, "%6.2f", num(s + "info_maximum"));
            EXPECT_EQ(info.substr(at, 8 + 6), std::string("Maximum ") + shown);
            EXPECT_EQ(num(s + "info_maximum"), std::round(num(s + "info_maximum") * 10) / 10);
            if (tif) {
                Probe g = files.at(prefix + c.images[static_cast<std::size_t>(n)]);
                int nodata = 0;
                double largest = 0;
                for (const double v : numbers(g["cells"])) {
                    if (v == -9999) {
                        ++nodata;
                    } else {
                        largest = std::max(largest, v);
                    }
                }
                EXPECT_EQ(num(s + "pixels_without_value"), nodata);
                // The file's largest value, to the last bit of its Float32.
                EXPECT_EQ(num(s + "maximum"), largest);
                EXPECT_EQ(num(s + "largest_value"), largest);
            } else {
                EXPECT_EQ(num(s + "maximum"), num(s + "info_maximum"));
                const std::string bytes = in.root.read("out/s" + c.images[static_cast<std::size_t>(n)]);
                int none = 0;
                for (const char b : bytes) none += static_cast<unsigned char>(b) == 255 ? 1 : 0;
                EXPECT_EQ(num(s + "pixels_without_value"), none);
            }
        }
    }
}

// The histograms, the joint table and the summary's maxima of a GeoTIFF run describe the
// GeoTIFFs beside them. They counted the classic layout (windows anchored top left, blind to
// nodata, no-value pixels as 0), the joint image put every pixel in cell (0, 0), and each
// "maximum" was the info file's figure, which a window touching nodata could make.
TEST(CommandLine, GeoTiffHistogramsJointTableAndMaximaCountWhatTheGeoTiffsHold) {
    REQUIRE_CLIENTS();
    struct Case {
        std::string args;
        std::vector<std::string> images;  // after the prefix
        int partner;                      // the joint table's second series (0: none)
    };
    const std::vector<Case> cases = {
        {"density --range 2 --method moving --exaggeration 2.5", {"_talvex1", "_talvex2", "_talvex3", "_talvex4"}, 3},
        {"density --range 2 --method quadrants --exaggeration 2.5", {"_talvex1", "_talvex2", "_talvex3", "_talvex4"}, 4},
        {"river-length --range 2", {"_river_length1", "_river_length2"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        InputFiles in;
        in.make_geotiffs();
        const std::string prefix = in.root.file("out/g");
        const Ran r = run_cli(c.args + in.geotiff_inputs() + " --output " + shell_quoted(prefix) + " --quiet");
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::pair<std::string, std::string>> cmds = {{"json", prefix + "_summary.json"}};
        for (const std::string& im : c.images) cmds.push_back({"tifinfo", prefix + im + ".tif"});
        const auto files = probe(cmds);
        Probe j = files.at(prefix + "_summary.json");
        const std::string info = in.root.read("out/g_info.txt");
        // The cells of each GeoTIFF, None where it has no value: repr() of each Float32 gives
        // its exact double.
        std::vector<std::vector<double>> cells;
        for (const std::string& im : c.images) cells.push_back(numbers(files.at(prefix + im + ".tif").at("cells")));
        const bool density = c.partner != 0;
        for (std::size_t n = 0; n < c.images.size(); ++n) {
            SCOPED_TRACE(c.images[n]);
            std::map<int64_t, int64_t> bins;
            int64_t without = 0;
            double largest = -1;
            for (const double v : cells[n]) {
                if (v == -9999) {
                    ++without;
                    continue;
                }
                ++bins[tenths(v)];
                largest = std::max(largest, v);
            }
            ASSERT_GT(largest, 0.0);
            // The histogram file of the GeoTIFF's values: density series list every bin up to
            // the highest, the global ratio its non-empty bins numbered from the lowest.
            std::string want;
            if (density) {
                want = "record\tDiss. Dens.\tFrequency\n";
                for (int64_t b = 0; b <= bins.rbegin()->first; ++b) {
                    want += std::to_string(b) + "\t" + printf_lf(static_cast<double>(b) * 0.1) + "\t" +
                            std::to_string(bins.count(b) != 0 ? bins[b] : 0) + "\n";
                }
                EXPECT_EQ(in.root.read("out/g" + c.images[n] + ".xls"), want);
            } else if (n == 1) {
                want = "Record\tRatio 2D/3D\tFrequency\n";
                const int64_t val = bins.begin()->first - 1;
                for (const auto& [b, count] : bins) {
                    want += std::to_string(b - val) + "\t" + printf_lf(static_cast<double>(b) * 0.1) + "\t" +
                            std::to_string(count) + "\n";
                }
                EXPECT_EQ(in.root.read("out/g_river_length2_histo.xls"), want);
            }
            // The summary: the largest value in the file, the info file's figure beside it.
            const std::string k = "series." + std::to_string(n) + ".";
            for (const char* key : {"maximum", "largest_value", "pixels_without_value", "info_maximum"}) {
                ASSERT_EQ(j[k + key].size(), 1u) << key;
            }
            EXPECT_EQ(std::strtod(j[k + "maximum"][0].c_str(), nullptr), largest);
            EXPECT_EQ(j[k + "largest_value"], j[k + "maximum"]);
            EXPECT_EQ(std::strtod(j[k + "pixels_without_value"][0].c_str(), nullptr), static_cast<double>(without));
            const double info_max = std::strtod(j[k + "info_maximum"][0].c_str(), nullptr);
            if (density) {
                std::size_t at = 0;
                for (std::size_t m = 0; m <= n; ++m) at = info.find("Maximum", at + 1);
                char shown[32];
                std::snprintf(shown, sizeof shown, "Maximum %6.2f", info_max);
                EXPECT_EQ(info.substr(at, 14), shown);
            } else {
                EXPECT_EQ(printf_lf(info_max), info_value(info, n == 0 ? "SD max = " : "SD_max = "));
            }
        }
        if (!density) {
            EXPECT_FALSE(in.root.exists("out/g_talvex_joint.csv"));
            continue;
        }
        // The joint table of series 2 and its partner, pixels where both have a value.
        std::map<std::pair<int64_t, int64_t>, int64_t> joint;
        const std::vector<double>& a = cells[1];
        const std::vector<double>& b = cells[static_cast<std::size_t>(c.partner - 1)];
        for (std::size_t p = 0; p < a.size(); ++p) {
            if (a[p] != -9999 && b[p] != -9999) ++joint[{tenths(a[p]), tenths(b[p])}];
        }
        std::string want = "series2_tenths,series" + std::to_string(c.partner) + "_tenths,pixels\n";
        for (const auto& [cell, count] : joint) {
            want += std::to_string(cell.first) + "," + std::to_string(cell.second) + "," + std::to_string(count) + "\n";
        }
        EXPECT_GT(joint.size(), 5u);
        EXPECT_EQ(in.root.read("out/g_talvex_joint.csv"), want);
        EXPECT_FALSE(in.root.exists("out/g_talvex_image.raw"));
    }
}

// A Latin-1 path (the byte 0xED) made the summary invalid UTF-8, so invalid JSON. Each byte
// that is no part of a UTF-8 character now reads U+FFFD, and the path's own bytes stand
// beside it, percent-encoded.
TEST(CommandLine, SummaryIsUtf8WhateverThePathsWithTheirBytesBeside) {
    REQUIRE_CLIENTS();
    InputFiles in;
    in.make_geotiffs();
    const std::string net = in.path("r\xEDo.tif");  // "río" in Latin-1
    ASSERT_EQ(shell("cp " + shell_quoted(in.path("net.tif")) + " " + shell_quoted(net)), 0);
    const std::string prefix = in.root.file("out/caf\xE9 \xC3\xA9t\xC3\xA9");  // Latin-1, then UTF-8
    const Ran r = run_cli("density --range 2 --format raw --network " + shell_quoted(net) + " --dem " +
                          shell_quoted(in.path("dem.tif")) + " --output " + shell_quoted(prefix) + " --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    // Strict UTF-8 and JSON; the bytes fields give back each path's bytes exactly.
    const std::string script =
        "import json, os, sys, urllib.parse\n"
        "s = json.load(open(sys.argv[1], encoding='utf-8', errors='strict'))\n"
        "i, f = s['inputs'], s['series'][1]\n"
        "back = lambda text, arg: urllib.parse.unquote_to_bytes(text) == os.fsencode(arg)\n"
        "print(json.dumps(i['network']))\n"
        "print(back(i['network_bytes'], sys.argv[2]), 'dem_bytes' in i)\n"
        "print(json.dumps(f['file']))\n"
        "print(back(f['file_bytes'], sys.argv[3]), back(s['info_file_bytes'], sys.argv[4]))\n";
    std::string out;
    ASSERT_EQ(shell("/usr/bin/python3 -c " + shell_quoted(script) + " " + shell_quoted(prefix + "_summary.json") + " " +
                        shell_quoted(net) + " " + shell_quoted(prefix + "_talvex2.raw") + " " +
                        shell_quoted(prefix + "_info.txt") + " 2>&1",
                    &out),
              0)
        << out;
    EXPECT_EQ(out, "\"" + in.path("r") + "\\ufffdo.tif\"\nTrue False\n\"" + in.root.file("out/caf") +
                       "\\ufffd \\u00e9t\\u00e9_talvex2.raw\"\nTrue True\n");
}

// --- the classic files ----------------------------------------------------------------------

namespace {

// The dialogue's run and the command line's with the same choices on the same basin: the
// command line writes the dialogue's files (the info file naming the inputs as given) and
// its summary, and nothing on standard error. `edge_range`: warnings on standard error are
// allowed, and where no window fits the basin a refusal too (status 1, a message, nothing
// written).
void expect_the_dialogues_files(const Dialogue& d, bool edge_range = false) {
    InputFiles in;
    const Basin flat_dm = make_basin(false);
    in.root.write("b/demdm.asc", dem_dm_grid(flat_dm));
    in.root.write("b/demdm_m4.raw", dem_dm_raw(flat_dm));
    in.root.write("b/demdm_m4.txt", std::to_string(kL) + "\n" + std::to_string(kC) + "\n4\n0\n0\n10\n");
    const auto classic = testing_support::run_binary(answers(d), in.root.path());
    ASSERT_EQ(classic.status, 0) << classic.out << classic.err;
    const std::string net = in.path("net.asc");
    const std::string dem = in.path(d.decimetres ? "demdm.asc" : "dem.asc");
    const std::string prefix = in.root.file("out/r1");
    const Ran r = run_cli(options(d) + " --network " + shell_quoted(net) + " --dem " + shell_quoted(dem) +
                          " --output " + shell_quoted(prefix));
    const bool fits = 2 * static_cast<int64_t>(d.hws) + 1 <= std::min(kL, kC);
    if (edge_range && !fits && r.status == 1) {
        EXPECT_NE(r.err, "");
        EXPECT_EQ(in.outputs(), std::vector<std::string>{});
        return;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    if (!edge_range) {
        EXPECT_EQ(r.err, "");
    }
    std::vector<std::string> made;
    for (const std::string& f : in.root.files()) {
        if (f.compare(0, 4, "b/r1") == 0) made.push_back(f.substr(2));
    }
    std::vector<std::string> cli = in.outputs();
    std::sort(cli.begin(), cli.end());
    // The command line's outputs: the dialogue's, and the summary.
    std::vector<std::string> expected = made;
    expected.push_back("r1_summary.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(cli, expected);
    for (const std::string& f : made) {
        SCOPED_TRACE(f);
        std::string want = in.root.read("b/" + f);
        if (f == "r1_info.txt") {
            // The info file names the files as the run was given them.
            auto replace = [&](const std::string& from, const std::string& to) {
                for (std::size_t p = want.find(from); p != std::string::npos; p = want.find(from, p + to.size())) {
                    want.replace(p, from.size(), to);
                }
            };
            replace(std::string("c:\\images\\b\\") + (d.decimetres ? "demdm_m4.raw" : "dem.asc"), dem);
            replace("c:\\images\\b\\net.asc", net);
            replace("c:\\images\\b\\r1", prefix);
        }
        EXPECT_TRUE(in.root.read("out/" + f) == want) << "the files differ";
    }
}

Dialogue dialogue(int out, int treat, int method, bool norm, int hws, bool dm) {
    Dialogue d;
    d.out = out;
    d.treat = treat;
    d.method = method;
    d.norm = norm;
    d.hws = hws;
    d.decimetres = dm;
    return d;
}

}  // namespace

TEST(CommandLine, ClassicFormatsAreByteForByteTheDialoguesFiles) {
    struct Case {
        Dialogue d;
        const char* what;
    };
    const std::vector<Case> cases = {
        {dialogue(0, 1, 0, true, 2, false), "raw, quadrants, normalised"},
        {dialogue(0, 1, 1, false, 2, true), "raw, moving window, DEM in decimetres"},
        {dialogue(1, 1, 1, true, 2, false), "BMP, moving window, normalised"},
        {dialogue(1, 1, 0, false, 1, true), "BMP, quadrants, DEM in decimetres"},
        {dialogue(2, 1, 0, false, 2, false), "ASCII, quadrants"},
        {dialogue(2, 1, 1, false, 1, false), "ASCII, moving window"},
        {dialogue(0, 0, 0, false, 2, false), "raw, river length"},
        {dialogue(1, 0, 0, false, 3, true), "BMP, river length, DEM in decimetres"},
        {dialogue(2, 0, 0, false, 2, false), "ASCII, river length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_the_dialogues_files(c.d);
    }
}

// Range 12 is the largest whose window fits the basin (25 columns); from 13 on no window
// fits. The river-length statistics ended from range 536870878 on with "line 0 is no longer
// held" (status 134) in the command line as in the dialogue. A range that fits nowhere may
// be refused before anything is written; a run that is made gives the dialogue's files
// (quadrants warn of the lines and columns their tiles leave without a value).
TEST(CommandLine, RangesAtTheBasinsEdgeAndTheIntLimitsGiveTheDialoguesFiles) {
    struct Case {
        int treat;
        int method;
        const char* what;
    };
    for (const Case& c : {Case{0, 0, "river length"}, Case{1, 0, "quadrants"}, Case{1, 1, "moving window"}}) {
        for (const int hws : {kC / 2, kC / 2 + 1, kL, (1 << 29) - 35, (1 << 29) - 34, (1 << 30) - 1}) {
            SCOPED_TRACE(std::string(c.what) + ", range " + std::to_string(hws));
            expect_the_dialogues_files(dialogue(0, c.treat, c.method, c.treat == 1, hws, false), true);
        }
    }
}

// --- failed runs ----------------------------------------------------------------------------

namespace {

// Every file below `dir` with its contents.
std::map<std::string, std::string> files_below(const TempRoot& root, const std::string& dir) {
    std::map<std::string, std::string> m;
    for (const std::string& f : root.files()) {
        if (f.compare(0, dir.size() + 1, dir + "/") == 0) m[f.substr(dir.size() + 1)] = root.read(f);
    }
    return m;
}

// The DEM of the basin without nodata, as a GeoTIFF (b/full.tif): the run reads it in every
// pass, with no check pass of its nodata first.
void make_full_dem(const InputFiles& in) {
    in.root.write("b/full.asc", dem_grid(make_basin(false)));
    std::string out;
    ASSERT_EQ(shell("cd " + shell_quoted(in.dir()) +
                        " && gdal_translate -q --config AAIGRID_DATATYPE Float64 -a_srs EPSG:32633 "
                        "full.asc full.tif 2>&1",
                    &out),
              0)
        << out;
}

}  // namespace

// A run that failed left GeoTIFFs that open as whole rasters (GDAL fills the tiles not
// written with nodata when a file is closed), an info file saying "Four images created", empty
// histograms and joint files, and the summary of an earlier run on the prefix, status 1 all
// the same. Every file it did not finish is now removed, the info file and the summary too:
// what stays is complete, as the earlier run left it.
TEST(CommandLine, AFailedRunLeavesOnlyCompleteFilesAndNoSummary) {
    REQUIRE_CLIENTS();
    InputFiles in;
    in.make_geotiffs();
    make_full_dem(in);
    in.root.write("b/missing.vrt", vrt("nowhere.asc", kGt, "EPSG:32633"));
    const std::string net = " --network " + shell_quoted(in.path("net.tif"));
    const std::string long_name(240, 'n');  // its info file fits the folder, its joint table not
    struct Case {
        std::string what;
        std::string earlier;  // a run on the prefix that ends well first ("" none)
        std::string args;
        std::string env;
        std::string input;
        std::string says;
    };
    const std::string dem = " --dem " + shell_quoted(in.path("full.tif"));
    // /vsistdin/ reads standard input once: beyond its buffer no second pass.
    const std::string once = "CPL_VSISTDIN_BUFFER_LIMIT=2000 GDAL_CACHEMAX=0";
    const std::vector<Case> cases = {
        {"DEM from /vsistdin/, moving window", "density --range 2" + net + dem,
         "density --range 2" + net + " --dem /vsistdin/", once, in.path("full.tif"), "Cannot read lines"},
        {"DEM from /vsistdin/, quadrants", "density --range 2 --method quadrants" + net + dem,
         "density --range 2 --method quadrants" + net + " --dem /vsistdin/", once, in.path("full.tif"),
         "Cannot read lines"},
        {"DEM from /vsistdin/, river length", "river-length --range 2" + net + dem,
         "river-length --range 2" + net + " --dem /vsistdin/", once, in.path("full.tif"), "Cannot read lines"},
        {"VRT with a missing source", "density --range 2" + net + dem,
         "density --range 2" + net + " --dem " + shell_quoted(in.path("missing.vrt")), "", "/dev/null",
         "nowhere.asc: No such file or directory"},
        {"a name longer than the folder takes", "", "density --range 2" + net + dem, "", "/dev/null",
         "File name too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = "out/" + std::to_string(&c - &cases[0]);
        ::mkdir(in.root.file(dir).c_str(), 0755);
        const std::string prefix = in.root.file(dir + "/" + (c.earlier.empty() ? long_name : "f"));
        if (!c.earlier.empty()) {
            const Ran good = run_cli(c.earlier + " --quiet --output " + shell_quoted(prefix));
            ASSERT_EQ(good.status, 0) << good.err;
            ASSERT_TRUE(in.root.exists(dir + "/f_summary.json"));
        }
        const auto earlier = files_below(in.root, dir);
        const Ran r = run_cli(c.args + " --quiet --output " + shell_quoted(prefix), c.env, c.input);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        for (const auto& [rel, bytes] : files_below(in.root, dir)) {
            ASSERT_EQ(earlier.count(rel), 1u) << rel << " (" << bytes.size() << " bytes) is left by the failed run";
            EXPECT_TRUE(bytes == earlier.at(rel)) << rel << " is not as the earlier run left it";
        }
        for (const char* gone : {"_summary.json", "_info.txt", ".lock"}) {
            EXPECT_FALSE(in.root.exists(dir + "/" + (c.earlier.empty() ? long_name : "f") + gone)) << gone;
        }
    }
}

namespace {

// The process holding a flock on the file `path` (from /proc/locks), 0 when none.
long lock_holder(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    std::istringstream locks(testing_support::read_file("/proc/locks"));
    const std::string inode = ":" + std::to_string(st.st_ino);
    for (std::string line; std::getline(locks, line);) {
        std::istringstream w(line);
        std::string n, kind, mode, access, where;
        long pid = 0;
        w >> n >> kind >> mode >> access >> pid >> where;
        if (kind == "FLOCK" && where.size() > inode.size() &&
            where.compare(where.size() - inode.size(), inode.size(), inode) == 0) {
            return pid;
        }
    }
    return 0;
}

// A run whose DEM comes from /vsistdin/: it holds its prefix's lock while it waits for the
// DEM on the pipe the test writes.
class WaitingRun {
public:
    WaitingRun(const InputFiles& in, const std::string& prefix) : lock_(prefix + ".lock") {
        const std::string cmd = "exec '" + std::string(TALVEX_BINARY) + "' density --range 2 --network " +
                                shell_quoted(in.path("net.tif")) + " --dem /vsistdin/ --quiet --output " +
                                shell_quoted(prefix) + " 2>/dev/null";
        pipe_ = ::popen(cmd.c_str(), "w");
        for (int k = 0; k < 1000 && pid_ == 0; ++k) {
            pid_ = lock_holder(lock_);
            if (pid_ == 0) ::usleep(10000);
        }
    }
    ~WaitingRun() {
        if (pipe_ != nullptr) finish("");
    }
    long pid() const { return pid_; }
    // Gives it `dem` (a file's contents) and its end; its exit status.
    int finish(const std::string& dem) {
        if (!dem.empty()) std::fwrite(dem.data(), 1, dem.size(), pipe_);
        const int st = ::pclose(pipe_);
        pipe_ = nullptr;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

private:
    std::string lock_;
    FILE* pipe_ = nullptr;
    long pid_ = 0;
};

// Waits up to 10 s for the file `rel` to go; false when it stays.
bool gone(const InputFiles& in, const std::string& rel) {
    for (int k = 0; k < 1000 && in.root.exists(rel); ++k) ::usleep(10000);
    return !in.root.exists(rel);
}

}  // namespace

// Two runs on one prefix both ended with 0 and left 2 to 4 of the 4 GeoTIFFs unreadable
// ("TIFF directory is missing required ImageLength"), and a failed or interrupted re-run kept
// the summary of the run before. A run now locks its prefix for its whole life: a second one
// is refused at once and writes nothing; and a run removes the summary on the prefix when it
// starts, writing its own last.
TEST(CommandLine, OneRunAtATimeOnAPrefixAndASummaryOnlyOfARunThatEnded) {
    REQUIRE_CLIENTS();
    InputFiles in;
    in.make_geotiffs();
    const std::string prefix = in.root.file("out/r");
    const std::string good = "density --range 2 --network " + shell_quoted(in.path("net.tif")) + " --dem " +
                             shell_quoted(in.path("dem.tif")) + " --quiet --output " + shell_quoted(prefix);
    ASSERT_EQ(run_cli(good).status, 0);
    ASSERT_TRUE(in.root.exists("out/r_summary.json"));
    {
        SCOPED_TRACE("a run while another holds the prefix");
        WaitingRun first(in, prefix);
        ASSERT_NE(first.pid(), 0) << "the first run does not hold the lock";
        // The summary of the run before goes as soon as a run starts on the prefix.
        EXPECT_TRUE(gone(in, "out/r_summary.json"));
        const auto before = in.root.contents();
        const Ran second = run_cli(good);
        EXPECT_EQ(second.status, 1);
        EXPECT_NE(second.err.find("Another run is writing " + prefix + "_...: wait for it to end, or choose another --output"),
                  std::string::npos)
            << second.err;
        EXPECT_EQ(in.root.contents(), before) << "the refused run changed files";
        // The first run goes on and ends well.
        EXPECT_EQ(first.finish(in.root.read("b/dem.tif")), 0);
        EXPECT_TRUE(in.root.exists("out/r_summary.json"));
        EXPECT_FALSE(in.root.exists("out/r.lock"));
    }
    {
        SCOPED_TRACE("an interrupted run");
        WaitingRun first(in, prefix);
        ASSERT_NE(first.pid(), 0);
        EXPECT_TRUE(gone(in, "out/r_summary.json"));
        ASSERT_EQ(::kill(static_cast<pid_t>(first.pid()), SIGTERM), 0);
        EXPECT_EQ(first.finish(""), 128 + SIGTERM);
        EXPECT_FALSE(in.root.exists("out/r_summary.json"));
        // The interrupt removes the lock too, after the outputs: nothing of the run is left.
        EXPECT_FALSE(in.root.exists("out/r.lock"));
        const Ran next = run_cli(good);
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_FALSE(in.root.exists("out/r.lock"));
    }
    // Two runs started together: one after the other or one refused, never both writing.
    for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const std::string bin = "'" + std::string(TALVEX_BINARY) + "' " + good;
        const std::string e1 = in.root.file("e1"), e2 = in.root.file("e2");
        std::string statuses;
        ASSERT_EQ(shell(bin + " 2>" + shell_quoted(e1) + " & a=$!; " + bin + " 2>" + shell_quoted(e2) +
                            " & b=$!; wait $a; x=$?; wait $b; echo $x $?",
                        &statuses),
                  0);
        std::istringstream st(statuses);
        int s1 = -1, s2 = -1;
        st >> s1 >> s2;
        int done = 0;
        for (const auto& [status, err] : {std::make_pair(s1, e1), std::make_pair(s2, e2)}) {
            const std::string text = testing_support::read_file(err);
            if (status == 0) {
                ++done;
                EXPECT_EQ(text, "");
            } else {
                EXPECT_EQ(status, 1);
                EXPECT_NE(text.find("Another run is writing " + prefix + "_..."), std::string::npos) << text;
            }
        }
        EXPECT_GE(done, 1);
        // Every GeoTIFF opens with GDAL, the summary with json.
        std::vector<std::pair<std::string, std::string>> cmds = {{"json", prefix + "_summary.json"}};
        for (int n = 1; n <= 4; ++n) cmds.push_back({"tifinfo", prefix + "_talvex" + std::to_string(n) + ".tif"});
        const auto files = probe(cmds);
        for (int n = 1; n <= 4; ++n) {
            EXPECT_EQ(files.at(prefix + "_talvex" + std::to_string(n) + ".tif").at("size"),
                      (std::vector<std::string>{"25", "29"}));
        }
        EXPECT_FALSE(in.root.exists("out/r.lock"));
    }
}

// With standard error a closed pipe, the first warning killed the run by SIGPIPE (status
// 141) and left an empty info file. Standard error is now best effort: the run goes on and
// writes what the same run writes with standard error kept.
TEST(CommandLine, AClosedStandardErrorDoesNotEndTheRun) {
    InputFiles in;
    // Quadrants of range 3 leave lines and columns of the basin without a value: a warning.
    const std::string args = "density --range 3 --method quadrants --format ascii --network " +
                             shell_quoted(in.path("net.asc")) + " --dem " + shell_quoted(in.path("dem.asc")) +
                             " --quiet --output ";
    const Ran kept = run_cli(args + shell_quoted(in.root.file("out/kept")));
    ASSERT_EQ(kept.status, 0);
    ASSERT_NE(kept.err.find("warning: quadrants of range 3 leave"), std::string::npos) << kept.err;
    // The dialogue's batch diagnostics: range 0 is refused, then 2 taken (a refused answer, on
    // purpose).
    const std::string answers = "b net 2 dem 1 d1 2 255 1 1 0 0 2 1 2.5\n";
    TempRoot classic;
    classic.write("b/net.asc", in.root.read("b/net.asc"));
    classic.write("b/dem.asc", in.root.read("b/dem.asc"));
    const auto dialogue = testing_support::run_binary(answers, classic.path());
    ASSERT_EQ(dialogue.status, 0) << dialogue.out;
    ASSERT_NE(dialogue.err.find("the range must be at least 1"), std::string::npos) << dialogue.err;
    struct Case {
        std::string what;
        std::string command;
        std::string root;
    };
    const std::vector<Case> cases = {
        {"command line",
         "'" + std::string(TALVEX_BINARY) + "' " + args + shell_quoted(in.root.file("out/closed")) +
             " </dev/null >/dev/null",
         in.root.path()},
        {"dialogue",
         "cd / && TALVEX_ROOT=" + shell_quoted(in.root.path() + "/dialogue") + " '" + std::string(TALVEX_BINARY) +
             "' >/dev/null <<'EOF'\n" + answers + "EOF\n",
         in.root.path() + "/dialogue"},
    };
    in.root.write("dialogue/b/net.asc", in.root.read("b/net.asc"));
    in.root.write("dialogue/b/dem.asc", in.root.read("b/dem.asc"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::close(fds[0]);  // nobody reads standard error
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(fds[1], 2);
            ::close(fds[1]);
            ::signal(SIGPIPE, SIG_DFL);
            ::execl("/bin/sh", "sh", "-c", c.command.c_str(), static_cast<char*>(nullptr));
            ::_exit(126);
        }
        ::close(fds[1]);
        int st = 0;
        ASSERT_EQ(::waitpid(child, &st, 0), child);
        ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
        EXPECT_EQ(WEXITSTATUS(st), 0);
    }
    // The same files as with standard error kept (the command line's name its prefix).
    for (const auto& [rel, bytes] : files_below(in.root, "out")) {
        if (rel.rfind("kept", 0) != 0) continue;
        SCOPED_TRACE(rel);
        std::string want = bytes;
        for (std::size_t p = want.find("out/kept"); p != std::string::npos; p = want.find("out/kept", p + 10)) {
            want.replace(p, 8, "out/closed");
        }
        EXPECT_TRUE(in.root.read("out/closed" + rel.substr(4)) == want);
    }
    for (const auto& [rel, bytes] : classic.contents()) {
        SCOPED_TRACE(rel);
        EXPECT_TRUE(in.root.read("dialogue/" + rel) == bytes);
    }
}

// A full disk left an empty summary beside a run that failed. The summary is now written
// last, under a temporary name renamed into place: whatever file meets the full disk, no
// summary, no part of one and no info file stay, and each file that stays is complete.
TEST(CommandLine, AFullDiskLeavesNoSummaryAndOnlyCompleteFiles) {
    REQUIRE_CLIENTS();
    if (!testing_support::root_can_mount()) GTEST_SKIP() << "needs root with the right to mount a tmpfs";
    InputFiles in;
    in.make_geotiffs();
    // GeoTIFFs as they are, and as COGs, rewritten under a temporary name once finished.
    for (const std::string layout : {"", " --cog"}) {
        SCOPED_TRACE(layout);
        const std::string args = "density --range 2 --network " + shell_quoted(in.path("net.tif")) + " --dem " +
                                 shell_quoted(in.path("dem.tif")) + layout + " --quiet --output ";
        const std::string out = layout.empty() ? "out" : "out_cog";
        ::mkdir(in.root.file(out).c_str(), 0755);
        ASSERT_EQ(run_cli(args + shell_quoted(in.root.file(out + "/r"))).status, 0);
        const auto complete = files_below(in.root, out);
        int64_t pages = 0;
        for (const auto& [rel, bytes] : complete) pages += (static_cast<int64_t>(bytes.size()) + 4095) / 4096;
        bool summary_met = false;  // a run failed at the summary alone
        bool ended = false;
        for (int64_t size = 1; size <= pages + 8 && !ended; ++size) {
            SCOPED_TRACE("a disk of " + std::to_string(size) + " pages");
            const std::string dir = "disk" + std::to_string(size) + (layout.empty() ? "" : "cog");
            testing_support::SmallDisk disk(in.root.file(dir), "size=" + std::to_string(size * 4096));
            ASSERT_TRUE(disk.mounted());
            const Ran r = run_cli(args + shell_quoted(in.root.file(dir + "/r")));
            const auto left = files_below(in.root, dir);
            if (r.status == 0) {
                ended = true;
                EXPECT_EQ(left.size(), complete.size());
                continue;
            }
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("Cannot write the file " + in.root.file(dir + "/r_")), std::string::npos) << r.err;
            for (const auto& [rel, bytes] : left) {
                ASSERT_EQ(complete.count(rel), 1u)
                    << rel << " (" << bytes.size() << " bytes) is left by the failed run";
                // The summary and info file name their folder; everything else is as the run on a
                // large disk wrote it.
                if (rel != "r_summary.json" && rel != "r_info.txt") {
                    EXPECT_TRUE(bytes == complete.at(rel))
                        << rel << ": " << bytes.size() << " bytes of " << complete.at(rel).size();
                }
            }
            EXPECT_EQ(left.count("r_summary.json"), 0u);
            EXPECT_EQ(left.count("r_info.txt"), 0u);
            if (left.size() + 2 == complete.size()) summary_met = true;
        }
        EXPECT_TRUE(ended) << "no disk was large enough";
        EXPECT_TRUE(summary_met) << "no disk filled up at the summary";
    }
}

// --- at a terminal --------------------------------------------------------------------------

TEST(CommandLine, ProgressBarOnATerminalOnlyAndNotWithQuiet) {
    InputFiles in;
    const std::string args_base = "density --range 2 --network " + in.path("net.asc") + " --dem " + in.path("dem.asc");
    for (const std::string option : {"", "--quiet", "--progress=lines"}) {
        SCOPED_TRACE(option);
        const bool quiet = option == "--quiet";
        const bool lines = option == "--progress=lines";
        const std::string prefix = in.root.file(std::string("out/") + (quiet ? "q" : lines ? "l" : "p"));
        PtyChild child([&] {
            std::vector<std::string> args = {"new_talvex", "density", "--range", "2", "--network", in.path("net.asc"),
                                             "--dem", in.path("dem.asc"), "--output", prefix};
            if (!option.empty()) args.push_back(option);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            ::execv(TALVEX_BINARY, argv.data());
            ::_exit(126);
        });
        ASSERT_TRUE(child.started());
        EXPECT_EQ(child.finish(), 0);
        const std::string screen = child.screen();
        if (quiet) {
            EXPECT_EQ(screen, "");
        } else if (lines) {
            // Lines for a program that reads them, no bar, even on a terminal.
            EXPECT_EQ(screen.find('#'), std::string::npos) << screen;
            EXPECT_NE(screen.find("progress 100%"), std::string::npos) << screen;
        } else {
            EXPECT_NE(screen.find("new_talvex: ######################################## 100%"), std::string::npos) << screen;
            EXPECT_EQ(screen.back(), '\n');
        }
    }
    (void)args_base;
    // Not a terminal: standard error stays quiet (the other tests read it empty).
    const Ran r = run_cli(args_base + " --output " + shell_quoted(in.root.file("out/n")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// --- many basins ----------------------------------------------------------------------------

TEST(CommandLine, BatchScriptRunsThreeBasinsInParallelAndCollectsOneCsv) {
    REQUIRE_CLIENTS();
    REQUIRE_CLIENTS_OF(testing_support::missing_clients({"/usr/bin/parallel"}, "", ""));
    InputFiles in;
    // Three basins: the same network over steeper and steeper relief; the third listed
    // with a DEM that is not there.
    const char* const names[3] = {"alpha", "beta", "gamma"};
    for (int k = 0; k < 3; ++k) {
        Basin b = in.basin;
        for (double& z : b.z) {
            if (z != kNodata) z = z * (1 + k);
        }
        in.root.write(std::string("basins/") + names[k] + "/net.asc", network_grid(b));
        in.root.write(std::string("basins/") + names[k] + "/dem.asc", dem_grid(b));
    }
    const std::string script = testing_support::top_dir() + "/tools/talvex-batch";
    const std::string common = " --program " + shell_quoted(TALVEX_BINARY) + " --net net.asc --dem dem.asc ";
    std::string log;
    ASSERT_EQ(shell(shell_quoted(script) + " -j 3 --out " + shell_quoted(in.root.file("res")) + common +
                        shell_quoted(in.root.file("basins")) + " -- density --range 2 --method quadrants 2>&1",
                    &log),
              0)
        << log;
    const std::string csv = in.root.read("res/summary.csv");
    std::istringstream lines(csv);
    std::vector<std::string> rows;
    for (std::string l; std::getline(lines, l);) rows.push_back(l);
    ASSERT_EQ(rows.size(), 4u) << csv;
    EXPECT_EQ(rows[0].rfind("basin,status,network,dem,command,method,range,exaggeration,edges,min_valid,pixel_size_m,", 0),
              0u)
        << rows[0];
    EXPECT_NE(rows[0].find("length_2d_m,length_3d_m,length_exag_m,excess_3d_percent,drainage_density_km_per_km2"),
              std::string::npos);
    EXPECT_NE(rows[0].find("talvex4_maximum,talvex4_pixels_without_value"), std::string::npos);
    double previous = 0.0;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(names[k]);
        const std::string& row = rows[static_cast<std::size_t>(k) + 1];
        EXPECT_EQ(row.rfind(std::string(names[k]) + ",0," + in.root.file(std::string("basins/") + names[k]) + "/net.asc,", 0), 0u)
            << row;
        // The 3D length of each basin, as its own summary holds it; steeper relief, longer.
        const std::string json = in.root.read(std::string("res/") + names[k] + "/" + names[k] + "_summary.json");
        const std::string d3 = info_value(json, "\"length_3d_m\": ");
        ASSERT_FALSE(d3.empty());
        const double v = std::strtod(d3.c_str(), nullptr);
        EXPECT_GT(v, previous);
        previous = v;
        char shortest[64];
        std::snprintf(shortest, sizeof shortest, "%.17g", v);
        bool found = false;
        for (std::istringstream cells(row); !found;) {
            std::string cell;
            if (!std::getline(cells, cell, ',')) break;
            found = !cell.empty() && std::strtod(cell.c_str(), nullptr) == v && cell.find('.') != std::string::npos;
        }
        EXPECT_TRUE(found) << row << " has no " << shortest;
    }
    // A list of basins, one of them without its DEM: the others run, the CSV tells it, the
    // script's status says it.
    in.root.write("list.txt", "# name network dem\nalpha " + in.root.file("basins/alpha/net.asc") + " " +
                                  in.root.file("basins/alpha/dem.asc") + "\nlost " + in.root.file("basins/alpha/net.asc") +
                                  " " + in.root.file("basins/none.asc") + "\n");
    EXPECT_EQ(shell(shell_quoted(script) + " --out " + shell_quoted(in.root.file("res2")) + common +
                        shell_quoted(in.root.file("list.txt")) + " -- river-length --range 2 --format raw 2>&1",
                    &log),
              1)
        << log;
    const std::string csv2 = in.root.read("res2/summary.csv");
    EXPECT_NE(csv2.find("\nalpha,0,"), std::string::npos) << csv2;
    EXPECT_NE(csv2.find("\nlost,1,,"), std::string::npos) << csv2;
    EXPECT_NE(in.root.read("res2/lost/lost.log").find("Cannot open the DEM " + in.root.file("basins/none.asc")), std::string::npos);
    EXPECT_NE(csv2.find("river_length2_maximum"), std::string::npos) << csv2;
}

// --- windows at the edges -------------------------------------------------------------------

namespace {

// The lengths each network pixel carries, by the half-link model as the README states it: per
// network neighbour half the plan distance (0.5 or √2 / 2 pixel sizes) and, in 3D, the
// hypotenuse with half the elevation difference; nothing on the first and last line and
// column. An independent model: its roundings may differ from the program's in the last bits.
void half_links(const Basin& b, std::vector<double>& d2, std::vector<double>& d3) {
    d2.assign(static_cast<std::size_t>(kL) * kC, 0.0);
    d3.assign(d2.size(), 0.0);
    for (int i = 1; i < kL - 1; ++i) {
        for (int j = 1; j < kC - 1; ++j) {
            if (!b.on(i, j)) continue;
            const std::size_t p = static_cast<std::size_t>(i) * kC + j;
            for (int di = -1; di <= 1; ++di) {
                for (int dj = -1; dj <= 1; ++dj) {
                    if ((di == 0 && dj == 0) || !b.on(i + di, j + dj)) continue;
                    const double half = (di != 0 && dj != 0 ? std::sqrt(2.0) / 2 : 0.5) * kPixel;
                    const double dz = std::fabs(b.z[static_cast<std::size_t>(i + di) * kC + j + dj] - b.z[p]) / 2;
                    d2[p] += half;
                    d3[p] += std::sqrt(half * half + dz * dz);
                }
            }
        }
    }
}

// The values of the windows clipped to the basin over their cells with data, as the README's
// formulas state them, NaN where the share of cells with data is below F. Density: series
// 1 (share of network pixels) and 2 (2D length per area) at every pixel, moving or by tile.
// River length: the local ratio at each network pixel, the global ratio at each pixel.
struct ValidMaps {
    std::vector<double> series[2];
    std::vector<double> local, global;
};

ValidMaps plain_valid_maps(const Basin& b, int h, double F, bool quadrants) {
    std::vector<double> d2, d3;
    half_links(b, d2, d3);
    const double nan = std::nan("");
    const std::size_t cells = static_cast<std::size_t>(kL) * kC;
    ValidMaps m;
    for (auto& s : m.series) s.assign(cells, nan);
    m.local.assign(cells, 0.0);
    m.global.assign(cells, 0.0);
    const double w = 2.0 * h + 1;
    const double A = 0.001 * (((w * kPixel) * 0.001 * 1000) * ((w * kPixel) * 0.001 * 1000));
    struct Window {
        int64_t valid = 0, network = 0;
        double zen = 0.0, d3 = 0.0;  // over the window's network pixels
    };
    auto window = [&](int r, int c, int last) {  // last: the window's reach (h, or h − 1 for blocks)
        Window s;
        for (int k = std::max(0, r - h); k <= std::min(kL - 1, r + last); ++k) {
            for (int l = std::max(0, c - h); l <= std::min(kC - 1, c + last); ++l) {
                const std::size_t p = static_cast<std::size_t>(k) * kC + l;
                if (b.nodata[p]) continue;
                ++s.valid;
                if (!b.on(k, l)) continue;
                ++s.network;
                s.zen += d2[p];
                s.d3 += d3[p];
            }
        }
        return s;
    };
    auto passes = [&](const Window& s) { return static_cast<double>(s.valid) / (w * w) >= F; };
    auto outside = [&](int y, int x) { return b.nodata[static_cast<std::size_t>(y) * kC + x]; };
    for (int y = 0; y < kL; ++y) {
        for (int x = 0; x < kC; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * kC + x;
            const int r = quadrants ? h + 2 * h * (y / (2 * h)) : y;
            const int c = quadrants ? h + 2 * h * (x / (2 * h)) : x;
            const Window s = window(r, c, h);
            if (passes(s) && !outside(y, x)) {
                m.series[0][p] = static_cast<double>(s.network) / static_cast<double>(s.valid) * 100;
                m.series[1][p] = s.zen / (A * (static_cast<double>(s.valid) / (w * w)));
            }
            if (b.on(y, x)) {
                const Window own = window(y, x, h);
                m.local[p] = own.zen > 0.0 ? (own.d3 - own.zen) / own.zen * 100 + 1 : 0.0;
            }
        }
    }
    for (int y = 0; y < kL; ++y) {
        for (int x = 0; x < kC; ++x) {
            double sum = 0.0;
            int n = 0;
            for (int k = std::max(0, y - h); k <= std::min(kL - 1, y + h - 1); ++k) {
                for (int l = std::max(0, x - h); l <= std::min(kC - 1, x + h - 1); ++l) {
                    const double v = m.local[static_cast<std::size_t>(k) * kC + l];
                    if (b.on(k, l) && v > 0.0) {
                        sum += v;
                        ++n;
                    }
                }
            }
            m.global[static_cast<std::size_t>(y) * kC + x] = n > 0 ? sum / n : 0.0;
        }
    }
    for (int y = 0; y < kL; ++y) {
        for (int x = 0; x < kC; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * kC + x;
            const bool rule = passes(window(y, x, h)) && !outside(y, x);
            if (!rule || !(m.local[p] > 0.0)) m.local[p] = nan;
            if (!rule || !(m.global[p] > 0.0)) m.global[p] = nan;
        }
    }
    return m;
}

}  // namespace

// Under valid edges (the default of GeoTIFF output) every window is clipped to the raster
// and taken over its cells with data: windows along the raster's edges and the basin's rim
// (the north-west corner and the last line have no data) get values, each window's density
// over the area of its cells with data; windows with fewer than min-valid of their cells
// with data have none, nor have the cells without data (outside the basin). Against the
// README's formulas over an independent half-link model (roundings apart: the kernels' own
// exactness is shown by valid_windows_test).
TEST(CommandLine, GeoTiffUnderValidEdgesHasTheClippedWindowsOverTheirCellsWithData) {
    REQUIRE_CLIENTS();
    InputFiles in;
    in.make_geotiffs();
    struct Case {
        std::string args;
        int h;
        double F;
        int kind;  // 0 moving, 1 quadrants, 2 river length
    };
    const std::vector<Case> cases = {
        {"density --range 2", 2, 0.5, 0},
        {"density --range 3 --method quadrants --min-valid 0.01", 3, 0.01, 1},
        {"density --range 2 --method quadrants --edges valid", 2, 0.5, 1},
        {"density --range 4 --min-valid 1", 4, 1.0, 0},
        {"density --range 20 --min-valid 0.3", 20, 0.3, 0},
        {"river-length --range 2", 2, 0.5, 2},
        {"river-length --range 5 --min-valid 0.2", 5, 0.2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string prefix = in.root.file("out/v");
        const Ran r = run_cli(c.args + in.geotiff_inputs() + " --quiet --output " + shell_quoted(prefix));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> names = c.kind == 2 ? std::vector<std::string>{"_river_length1", "_river_length2"}
                                                           : std::vector<std::string>{"_talvex1", "_talvex2"};
        std::vector<std::pair<std::string, std::string>> cmds = {{"json", prefix + "_summary.json"}};
        for (const std::string& n : names) cmds.push_back({"tifinfo", prefix + n + ".tif"});
        const auto files = probe(cmds);
        Probe j = files.at(prefix + "_summary.json");
        EXPECT_EQ(j["parameters.edges"], std::vector<std::string>{"\"valid\""});
        EXPECT_EQ(numbers(j["parameters.min_valid"]), std::vector<double>{c.F});
        const ValidMaps want = plain_valid_maps(in.basin, c.h, c.F, c.kind == 1);
        for (std::size_t k = 0; k < names.size(); ++k) {
            SCOPED_TRACE(names[k]);
            const std::vector<double> cells = numbers(files.at(prefix + names[k] + ".tif").at("cells"));
            const std::vector<double>& expect = c.kind == 2 ? (k == 0 ? want.local : want.global) : want.series[k];
            ASSERT_EQ(cells.size(), expect.size());
            int64_t values = 0;
            int64_t edge_values = 0;  // within the range of the raster's edges or of the nodata rim
            for (int y = 0; y < kL; ++y) {
                for (int x = 0; x < kC; ++x) {
                    const std::size_t p = static_cast<std::size_t>(y) * kC + x;
                    if (std::isnan(expect[p])) {
                        ASSERT_EQ(cells[p], -9999) << "line " << y << " column " << x;
                        continue;
                    }
                    ASSERT_NEAR(cells[p], expect[p], 1e-6 * std::fabs(expect[p]) + 1e-9) << "line " << y << " column " << x;
                    ++values;
                    const bool inner = y >= c.h && y < kL - c.h && x >= c.h && x < kC - c.h;
                    if (!inner || window_nodata(in.basin, y, x, c.h)) ++edge_values;
                }
            }
            EXPECT_GT(values, 0);
            if (c.F < 1.0) {
                EXPECT_GT(edge_values, 0);
            }
            EXPECT_EQ(numbers(j["series." + std::to_string(k) + ".pixels_without_value"]),
                      std::vector<double>{static_cast<double>(expect.size() - static_cast<std::size_t>(values))});
        }
    }
}

// The summary records the windows' rule of GeoTIFF output; the classic formats, which keep
// the dialogue's windows, have neither key.
TEST(CommandLine, SummaryRecordsTheEdgesOfGeoTiffOutput) {
    REQUIRE_CLIENTS();
    InputFiles in;
    in.make_geotiffs();
    struct Case {
        std::string args;
        std::vector<std::string> edges, min_valid;
    };
    const std::vector<Case> cases = {
        {"density --range 2", {"\"valid\""}, {"0.5"}},
        {"river-length --range 2 --min-valid 0.25", {"\"valid\""}, {"0.25"}},
        {"density --range 2 --edges nodata", {"\"nodata\""}, {"null"}},
        {"density --range 2 --format raw", {}, {}},
        {"river-length --range 2 --format ascii", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string prefix = in.root.file("out/s");
        const Ran r = run_cli(c.args + in.geotiff_inputs() + " --quiet --output " + shell_quoted(prefix));
        ASSERT_EQ(r.status, 0) << r.err;
        Probe j = probe({{"json", prefix + "_summary.json"}}).at(prefix + "_summary.json");
        EXPECT_EQ(j["parameters.edges"], c.edges);
        EXPECT_EQ(j["parameters.min_valid"], c.min_valid);
    }
}
