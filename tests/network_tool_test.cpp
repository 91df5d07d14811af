// tools/talvex-network, as a user runs it: a channel network from a DEM alone, by GRASS GIS,
// on a generated V-shaped valley (60 x 80 cells of 10 m, EPSG:32633) whose floor line is
// known and on a rough slope whose dense network needs thinning; the results read by GDAL's
// Python bindings and given to new_talvex. Its refusals need only GDAL. Without GDAL's tools, or GRASS for the runs that need it, the tests are
// skipped, except in CI (CI=true), where that is a failure.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/clients.h"
#include "support/repo_files.h"
#include "support/runs.h"
#include "support/shell.h"
#include "support/temp_root.h"

using testing_support::TempRoot;
using Ran = testing_support::RunResult;
using testing_support::run_shell;
using testing_support::shell;
using testing_support::shell_quoted;

namespace {

const int kLines = 80;
const int kCols = 60;
const int kPitLine = 50;

// The valley floor's column on line i: the valley runs from column 20 at the north edge to
// column 40 at the south edge, where it leaves the grid.
double floor_col(int i) { return 20.0 + 0.25 * i; }

bool no_data_cell(int i, int j) { return i < 5 && j < 5; }

// Falls 0.2 m a line along the floor, rises 1 m a column across it, with a 3 m pit on the
// floor (a depression the flow has to cross) and no data in the north-west corner.
std::string valley_grid() {
    std::string s = "ncols " + std::to_string(kCols) + "\nnrows " + std::to_string(kLines) +
                    "\nxllcorner 500000\nyllcorner 4000000\ncellsize 10\nNODATA_value -9999\n";
    for (int i = 0; i < kLines; ++i) {
        for (int j = 0; j < kCols; ++j) {
            double z = 500.0 - 0.2 * i + 1.0 * std::fabs(j - floor_col(i));
            if (i == kPitLine && std::lround(floor_col(i)) == j) z -= 3.0;
            char v[32];
            std::snprintf(v, sizeof v, "%.3f ", no_data_cell(i, j) ? -9999.0 : z);
            s += v;
        }
        s += "\n";
    }
    return s;
}

// 60 x 60 cells falling to the south and towards the middle column, with up to 5 m of
// noise from a fixed generator: a dense network with a threshold of 3 cells, where
// r.stream.extract alone leaves 2 x 2 blocks (four with GRASS 8.2).
std::string rough_grid() {
    const int side = 60;
    std::string s = "ncols 60\nnrows 60\nxllcorner 500000\nyllcorner 4000000\ncellsize 10\n";
    std::uint64_t x = 8;
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            x = (x * 1103515245u + 12345u) % 2147483648u;
            const double z = 500.0 - 0.5 * i + 0.3 * std::abs(j - side / 2) + 5.0 * static_cast<double>(x) / 2147483648.0;
            char v[32];
            std::snprintf(v, sizeof v, "%.3f ", z);
            s += v;
        }
        s += "\n";
    }
    return s;
}

std::string tool() { return testing_support::top_dir() + "/tools/talvex-network"; }

const std::string& missing_grass() {
    static const std::string m = testing_support::missing_clients({"/usr/bin/grass"}, "", "");
    return m;
}

// A scratch folder with a DEM as an ESRI grid (no CRS) and as a GeoTIFF in EPSG:32633,
// a folder for the outputs and one for the tool's temporary files (TMPDIR).
struct Valley {
    TempRoot root;
    std::string dem;
    std::string out_dir = root.file("out");
    std::string tmp = root.file("tmp");
    explicit Valley(const std::string& grid = valley_grid()) {
        root.write("in/valley.asc", grid);
        ::mkdir(out_dir.c_str(), 0755);
        ::mkdir(tmp.c_str(), 0755);
    }
    void make_geotiff(const std::string& name = "valley.tif") {
        dem = root.file("in/" + name);
        std::string log;
        ASSERT_EQ(shell("gdal_translate -q -a_srs EPSG:32633 " + shell_quoted(root.file("in/valley.asc")) + " " +
                            shell_quoted(dem) + " 2>&1",
                        &log),
                  0)
            << log;
    }
    Ran tool_run(const std::string& args, const std::string& env = "") const {
        return run_shell("TMPDIR=" + shell_quoted(tmp) + " " + env + " " + shell_quoted(tool()) + " " + args);
    }
    // new_talvex density on a network and this DEM, which must run without a word; its summary.
    testing_support::ProbeLines density(const std::string& net) const {
        const std::string prefix = out_dir + "/density";
        const Ran d = run_shell(shell_quoted(TALVEX_BINARY) + " density --network " + shell_quoted(net) + " --dem " +
                                shell_quoted(dem) + " --range 3 --quiet --output " + shell_quoted(prefix));
        EXPECT_EQ(d.status, 0) << d.err;
        EXPECT_EQ(d.err, "");
        return testing_support::probe("json " + shell_quoted(prefix + "_summary.json"))[prefix + "_summary.json"];
    }
    // The names in a folder of the scratch folder, hidden ones and folders included, sorted.
    std::vector<std::string> entries(const std::string& rel) const {
        std::set<std::string> names;
        if (DIR* d = ::opendir(root.file(rel).c_str())) {
            while (const dirent* e = ::readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") names.insert(n);
            }
            ::closedir(d);
        }
        return {names.begin(), names.end()};
    }
};

std::vector<std::string> split_words(const std::string& s) {
    std::vector<std::string> v;
    std::string w;
    for (char c : s + " ") {
        if (c == ' ' || c == '\n') {
            if (!w.empty()) v.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    return v;
}

// The channel pixels of a network's cells as probe.py prints them (line by line), which must
// be 0 or 255.
using Channels = std::vector<std::vector<bool>>;
Channels channels(const std::vector<std::string>& cells, int cols) {
    Channels on;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        if (k % static_cast<std::size_t>(cols) == 0) on.emplace_back();
        EXPECT_TRUE(cells[k] == "0.0" || cells[k] == "255.0") << "cell " << k << ": " << cells[k];
        on.back().push_back(cells[k] == "255.0");
    }
    return on;
}

// The 2 x 2 blocks of channel pixels, as "line,column" of their north-west pixel: a
// network one pixel wide has none.
std::string blocks_of_four(const Channels& on) {
    std::string found;
    for (std::size_t i = 0; i + 1 < on.size(); ++i) {
        for (std::size_t j = 0; j + 1 < on[i].size(); ++j) {
            if (on[i][j] && on[i][j + 1] && on[i + 1][j] && on[i + 1][j + 1]) {
                found += std::to_string(i) + "," + std::to_string(j) + " ";
            }
        }
    }
    return found;
}

// Refusals and usage errors: the status, what the message must say, and nothing written.
struct Refused {
    const char* name;
    std::string args;  // after the tool's name; DEM stands for the valley GeoTIFF
    int status;
    std::vector<std::string> says;
    std::string env;
};

TEST(NetworkTool, RefusesWhatCannotGiveANetworkAndWritesNothing) {
    REQUIRE_CLIENTS_OF(testing_support::missing_gdal());
    Valley v;
    v.make_geotiff();
    const std::string asc = v.root.file("in/valley.asc");
    const std::string deg = v.root.file("in/degrees.tif");
    std::string log;
    // The same cells in degrees, at 15.2° E, 36.2° N: 0.0001° (about 11 m) a cell.
    ASSERT_EQ(shell("gdal_translate -q -a_srs EPSG:4326 -a_ullr 15.2 36.2 15.206 36.192 " + shell_quoted(asc) + " " +
                        shell_quoted(deg) + " 2>&1",
                    &log),
              0)
        << log;
    const std::string out = v.out_dir + "/net.tif";
    const std::string o = " --output " + shell_quoted(out);
    const std::string lost = v.root.file("in/none.tif");
    const std::vector<Refused> cases = {
        {"missing DEM", shell_quoted(lost) + " --threshold-km2 0.05" + o, 1, {"Cannot open the DEM " + lost}, ""},
        {"DEM in degrees", shell_quoted(deg) + " --threshold-km2 0.05" + o, 1,
         {"The DEM " + deg + " is in a geographic CRS (WGS 84, EPSG:4326, degrees)",
          "gdalwarp -t_srs EPSG:32633 -tr 11 11 -r bilinear " + deg + " projected.tif"},
         ""},
        {"DEM without CRS", shell_quoted(asc) + " --threshold-km2 0.05" + o, 1,
         {"The DEM " + asc + " has no CRS", "gdal_translate -a_srs EPSG:... " + asc}, ""},
        {"threshold under one cell", shell_quoted(v.dem) + " --threshold-km2 0.00005" + o, 1,
         {"under one cell of the DEM " + v.dem, "cells of 10 m", "--threshold-km2 0.0001 or more"}, ""},
        {"threshold above the whole DEM", shell_quoted(v.dem) + " --threshold-km2 0.5" + o, 1,
         {"more than the whole DEM " + v.dem, "4800 cells, 0.48 km²"}, ""},
        {"output folder missing",
         shell_quoted(v.dem) + " --threshold-km2 0.05 --output " + shell_quoted(v.out_dir + "/no/net.tif"), 1,
         {"does not exist", "mkdir -p " + v.out_dir + "/no"}, ""},
        {"GRASS missing", shell_quoted(v.dem) + " --threshold-km2 0.05" + o, 1,
         {"install grass-core: sudo apt-get install grass-core"}, "PATH=/nonexistent"},
        {"no arguments", "", 2, {"usage: talvex-network DEM --threshold-km2 A", "Try 'talvex-network --help'"}, ""},
        {"no threshold", shell_quoted(v.dem) + o, 2, {"--threshold-km2"}, ""},
        {"threshold not a number", shell_quoted(v.dem) + " --threshold-km2 half" + o, 2, {"not 'half'"}, ""},
        {"threshold zero", shell_quoted(v.dem) + " --threshold-km2 0" + o, 2, {"above 0 km²"}, ""},
        {"threshold negative", shell_quoted(v.dem) + " --threshold-km2=-1" + o, 2, {"above 0 km²"}, ""},
        {"threshold nan", shell_quoted(v.dem) + " --threshold-km2 nan" + o, 2, {"above 0 km²"}, ""},
        {"unknown option", shell_quoted(v.dem) + " --threshold-km2 0.05 --fill" + o, 2, {"--fill", "usage:"}, ""},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran r = v.tool_run(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& s : c.says) EXPECT_NE(r.err.find(s), std::string::npos) << "no '" << s << "' in " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(v.entries("out"), std::vector<std::string>{});
        EXPECT_EQ(v.entries("tmp"), std::vector<std::string>{});
    }
    // The usage that --help prints, and that the README gives.
    const std::string usage = "talvex-network DEM --threshold-km2 A [--output NET.tif] [--keep-grass-location]";
    const Ran help = v.tool_run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find(usage), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
    EXPECT_NE(testing_support::read_file(testing_support::top_dir() + "/README.md").find("tools/" + usage),
              std::string::npos);
}

TEST(NetworkTool, FindsTheValleyFloorOnePixelWideOnTheDemsGridAndTheProgramRunsOnIt) {
    REQUIRE_CLIENTS_OF(testing_support::missing_gdal());
    REQUIRE_CLIENTS_OF(missing_grass());
    Valley v;
    // Names that GRASS would misread on its command line: "grass -c" takes a file name that
    // holds "EPSG:" for a CRS code.
    v.make_geotiff("valley_EPSG:4326.tif");
    const std::string named = v.out_dir + "/valley's net.tif";
    // 0.05 km² is 500 cells of 100 m².
    const Ran r = v.tool_run(shell_quoted(v.dem) + " --threshold-km2 0.05 --output " + shell_quoted(named));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(named + ": "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(500 cells of 10 m)"), std::string::npos) << r.out;
    // Nothing else is left: no temporary name, no .aux.xml, no GRASS location.
    EXPECT_EQ(v.entries("out"), std::vector<std::string>{"valley's net.tif"});
    EXPECT_EQ(v.entries("tmp"), std::vector<std::string>{});
    // The probe's lines are split at blanks: it reads the result under a name without any.
    const std::string net = v.out_dir + "/net.tif";
    ASSERT_EQ(::link(named.c_str(), net.c_str()), 0);

    auto files = testing_support::probe("tifinfo " + shell_quoted(net) + " :: tifinfo " + shell_quoted(v.dem));
    auto& got = files[net];
    EXPECT_EQ(got["size"], (std::vector<std::string>{"60", "80"}));
    EXPECT_EQ(got["gt"], files[v.dem]["gt"]);
    EXPECT_EQ(got["gt"], (std::vector<std::string>{"500000.0", "10.0", "0.0", "4000800.0", "0.0", "-10.0"}));
    EXPECT_EQ(got["epsg"], std::vector<std::string>{"32633"});
    EXPECT_EQ(got["type"], std::vector<std::string>{"Byte"});
    EXPECT_EQ(got["nodata"], std::vector<std::string>{"none"});
    EXPECT_EQ(got["compression"], std::vector<std::string>{"DEFLATE"});
    const Channels on = channels(got["cells"], kCols);
    ASSERT_EQ(on.size(), static_cast<std::size_t>(kLines));

    int channel = 0;
    int near_floor = 0;
    std::set<int> lines_with_channel;
    for (int i = 0; i < kLines; ++i) {
        for (int j = 0; j < kCols; ++j) {
            if (!on[i][j]) continue;
            EXPECT_FALSE(no_data_cell(i, j)) << "a channel where the DEM has no data: line " << i << ", column " << j;
            ++channel;
            lines_with_channel.insert(i);
            if (std::fabs(j - floor_col(i)) <= 1.5) ++near_floor;
        }
    }
    // The channel follows the floor: from where 500 cells drain into it (some ten lines down)
    // through the pit to the south edge, on every line between.
    ASSERT_GT(channel, 0);
    EXPECT_GE(near_floor, channel * 9 / 10) << near_floor << " of " << channel << " channel pixels near the floor";
    const int first = *lines_with_channel.begin();
    EXPECT_GE(first, 5);
    EXPECT_LE(first, 25);
    EXPECT_EQ(*lines_with_channel.rbegin(), kLines - 1);
    EXPECT_EQ(static_cast<int>(lines_with_channel.size()), kLines - first);
    EXPECT_GT(lines_with_channel.count(kPitLine), 0u);
    EXPECT_EQ(blocks_of_four(on), "");

    // new_talvex takes it as it is, with the DEM, and counts the same channel pixels.
    auto summary = v.density(net);
    EXPECT_EQ(summary["network_pixels"], std::vector<std::string>{std::to_string(channel)});
    ASSERT_EQ(summary["drainage_density_km_per_km2"].size(), 1u);
    EXPECT_GT(std::strtod(summary["drainage_density_km_per_km2"][0].c_str(), nullptr), 0.0);
}

TEST(NetworkTool, ThinsADenseNetworkToOnePixelWide) {
    REQUIRE_CLIENTS_OF(testing_support::missing_gdal());
    REQUIRE_CLIENTS_OF(missing_grass());
    Valley v(rough_grid());
    v.make_geotiff();
    const std::string net = v.out_dir + "/net.tif";
    const Ran r = v.tool_run(shell_quoted(v.dem) + " --threshold-km2 0.0003 --output " + shell_quoted(net));
    ASSERT_EQ(r.status, 0) << r.err;
    const Channels on = channels(testing_support::probe("tifinfo " + shell_quoted(net))[net]["cells"], 60);
    int channel = 0;
    for (const auto& line : on) channel += static_cast<int>(std::count(line.begin(), line.end(), true));
    EXPECT_GT(channel, 600);
    EXPECT_EQ(blocks_of_four(on), "");
    // Without any block new_talvex has no width to warn about.
    EXPECT_EQ(v.density(net)["network_pixels"], std::vector<std::string>{std::to_string(channel)});
}

TEST(NetworkTool, KeepsTheGrassLocationOnlyWhenAskedAndLeavesNoOutputWithoutAChannel) {
    REQUIRE_CLIENTS_OF(testing_support::missing_gdal());
    REQUIRE_CLIENTS_OF(missing_grass());
    Valley v;
    v.make_geotiff();
    const std::string net = v.out_dir + "/net.tif";
    const Ran kept =
        v.tool_run(shell_quoted(v.dem) + " --threshold-km2 0.05 --keep-grass-location --output " + shell_quoted(net));
    ASSERT_EQ(kept.status, 0) << kept.err;
    const std::string said = "talvex-network: GRASS location kept in ";
    const std::size_t at = kept.err.find(said);
    ASSERT_NE(at, std::string::npos) << kept.err;
    const std::vector<std::string> words = split_words(kept.err.substr(at + said.size()));
    ASSERT_FALSE(words.empty());
    const std::string location = words[0];
    EXPECT_EQ(location.rfind(v.tmp + "/talvex-network-", 0), 0u) << location;
    struct stat st {};
    EXPECT_EQ(::stat((location + "/PERMANENT/cellhd/network").c_str(), &st), 0) << location;
    EXPECT_EQ(::stat(net.c_str(), &st), 0);

    // 0.48 km² is the whole grid, and 25 of its cells have no data: no cell drains that much.
    // The run fails without writing anything and removes its location.
    ASSERT_EQ(shell("rm -rf " + shell_quoted(v.tmp) + "/* " + shell_quoted(net)), 0);
    const Ran none = v.tool_run(shell_quoted(v.dem) + " --threshold-km2 0.48 --output " + shell_quoted(net));
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("No channel: no cell of the DEM " + v.dem + " drains 0.48 km² (4800 cells)"), std::string::npos)
        << none.err;
    EXPECT_EQ(v.entries("out"), std::vector<std::string>{});
    EXPECT_EQ(v.entries("tmp"), std::vector<std::string>{});
}

}  // namespace
