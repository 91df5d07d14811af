// The QGIS plugin (the Processing provider new_talvex) as users get it: `cmake --install` of
// this build puts it, and a zip of it, under share/new_talvex/qgis; QGIS's own zip installer
// puts the zip into a scratch profile (HOME is a scratch folder), or QGIS_PLUGINPATH names
// the installed folder; Debian's QGIS, headless (QT_QPA_PLATFORM=offscreen), lists its
// algorithms with qgis_process.bin, runs them on the bundled example and shows the
// program's refusals, and through PyQGIS
// (tests/qgis/qgis_check.py) loads the results as styled layers, renders one, cancels a run
// and finds the program. The plugin's runner is tested without QGIS against a stand-in for
// the program (tests/qgis/runner_check.py). Without QGIS the tests that need it are skipped,
// except in CI (CI=true), where that is a failure.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/clients.h"
#include "support/repo_files.h"
#include "support/runs.h"
#include "support/shell.h"
#include "support/temp_root.h"

using testing_support::shell;
using testing_support::shell_quoted;
using testing_support::TempRoot;
using Ran = testing_support::RunResult;
using testing_support::run_shell;
using testing_support::top_dir;

namespace {

const char* const kPython = "/usr/bin/python3";
// Debian's /usr/bin/qgis_process passes --noversioncheck, which 3.22's qgis_process rejects
// ("Command --noversioncheck not known!"): the binary itself is run.
const char* const kQgisProcess = "/usr/bin/qgis_process.bin";

const std::string& missing_qgis() {
    static const std::string m =
        testing_support::missing_clients({kPython, kQgisProcess}, "qgis.core", "qgis/python3-qgis/qgis-providers");
    return m;
}

#define REQUIRE_QGIS() REQUIRE_CLIENTS_OF(missing_qgis())

std::string qgis_check() { return top_dir() + "/tests/qgis/qgis_check.py"; }
std::string runner_check() { return top_dir() + "/tests/qgis/runner_check.py"; }

// "key value..." lines in order (keys repeat: one progress line per step).
std::vector<std::pair<std::string, std::string>> facts(const std::string& out) {
    std::vector<std::pair<std::string, std::string>> v;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto sp = line.find(' ');
        v.emplace_back(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1));
    }
    return v;
}

std::vector<std::string> all(const std::string& out, const std::string& key) {
    std::vector<std::string> v;
    for (const auto& [k, value] : facts(out)) {
        if (k == key) v.push_back(value);
    }
    return v;
}

std::string first(const std::string& out, const std::string& key) {
    const std::vector<std::string> v = all(out, key);
    return v.empty() ? "(none)" : v[0];
}

// A "layer-..." fact without the layer's name that starts it.
std::string after_name(const std::string& fact_value, const std::string& name) {
    return fact_value.compare(0, name.size(), name) == 0 ? fact_value.substr(name.size() + 1) : "(none)";
}

// The build installed under a scratch prefix, a scratch home whose QGIS profile holds the
// plugin, put there from the installed zip by QGIS's own zip installer, and the example
// basin in a scratch folder (GDAL and QGIS write .aux.xml files beside what they read).
struct Installed {
    TempRoot prefix;
    TempRoot home;
    TempRoot inputs;
    TempRoot out;
    std::string plugins = home.file(".local/share/QGIS/QGIS3/profiles/default/python/plugins");

    Installed() {
        std::string build = TALVEX_BINARY;
        build = build.substr(0, build.find_last_of('/'));
        std::string log;
        if (shell("cmake --install " + shell_quoted(build) + " --prefix " + shell_quoted(prefix.path()) + " 2>&1",
                  &log) != 0) {
            ADD_FAILURE() << log;
        }
        ::mkdir(home.file("run").c_str(), 0700);
        ::mkdir(home.file("tmp").c_str(), 0700);
        for (const char* f : {"net.asc", "net.bmp", "volcano.asc"}) {
            inputs.write(f, testing_support::read_file(top_dir() + "/examples/volcano/" + f));
        }
    }

    std::string example(const std::string& name) const { return inputs.file(name); }

    // The variables of a headless QGIS with this profile and its temporary files in it.
    std::string env() const {
        return "HOME=" + shell_quoted(home.path()) + " XDG_RUNTIME_DIR=" + shell_quoted(home.file("run")) +
               " TMPDIR=" + shell_quoted(home.file("tmp")) + " QT_QPA_PLATFORM=offscreen PYTHONDONTWRITEBYTECODE=1 ";
    }

    std::string zip() const { return prefix.file("share/new_talvex/qgis/new_talvex.zip"); }

    void install_zip() const {
        const Ran r = run_shell(env() + kPython + " " + shell_quoted(qgis_check()) + " " + shell_quoted(plugins) +
                                " install-zip " + shell_quoted(zip()));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_EQ(first(r.out, "plugin"), "new_talvex") << r.out;
    }

    Ran qgis_process(const std::string& args, const std::string& more_env = "") const {
        return run_shell(env() + more_env + " " + kQgisProcess + " " + args);
    }

    Ran pyqgis(const std::string& args, const std::string& more_env = "") const {
        return run_shell(env() + more_env + " " + kPython + " " + shell_quoted(qgis_check()) + " " +
                         shell_quoted(plugins) + " " + args);
    }

    // The arguments of a run on the bundled example, results in out/PREFIX_*.
    std::string example_run(const std::string& alg, const std::string& prefix_name, const std::string& more) const {
        return "run new_talvex:" + alg + " " + more + " NETWORK=" + shell_quoted(example("net.asc")) +
               " DEM=" + shell_quoted(example("volcano.asc")) + " OUTPUT_FOLDER=" + shell_quoted(out.path()) +
               " PREFIX=" + prefix_name;
    }
};

// --- the install tree (no QGIS needed) --------------------------------------------------------

TEST(QgisPlugin, InstallPutsThePluginAndItsZipUnderShare) {
    Installed in;
    const std::string dir = "share/new_talvex/qgis/new_talvex/";
    for (const char* f : {"metadata.txt", "__init__.py", "plugin.py", "provider.py", "algorithms.py", "runner.py",
                          "styles.py", "icon.svg"}) {
        EXPECT_TRUE(in.prefix.exists(dir + f)) << f;
    }
    EXPECT_EQ(in.prefix.read(dir + "install_prefix.txt"), in.prefix.path() + "\n");
    const std::string metadata = in.prefix.read(dir + "metadata.txt");
    for (const char* line : {"name=new_talvex\n", "qgisMinimumVersion=3.22\n", "hasProcessingProvider=yes\n"}) {
        EXPECT_NE(metadata.find(line), std::string::npos) << line << metadata;
    }
    EXPECT_TRUE(in.prefix.exists("share/doc/new_talvex/README.md"));

    // The zip holds the plugin's folder at its root, file for file as installed.
    std::string zipped, folder;
    ASSERT_EQ(shell(std::string(kPython) + " -c 'import sys, zipfile; print(*sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() "
                                           "if not n.endswith(\"/\")), sep=\"\\n\")' " + shell_quoted(in.zip()),
                    &zipped),
              0);
    ASSERT_EQ(shell("cd " + shell_quoted(in.prefix.file("share/new_talvex/qgis")) +
                        " && find new_talvex -type f | LC_ALL=C sort",
                    &folder),
              0);
    EXPECT_EQ(zipped, folder);
    EXPECT_EQ(folder.find("__pycache__"), std::string::npos) << folder;
}

// --- the runner, against a stand-in for the program (no QGIS needed) --------------------------

Ran runner_run(const std::string& args) {
    return run_shell("PYTHONDONTWRITEBYTECODE=1 " + std::string(kPython) + " " + shell_quoted(runner_check()) + " " +
                         shell_quoted(top_dir() + "/qgis/new_talvex") + " run " + args);
}

// One argument per line for the stand-in's "say" mode.
std::string say(int status, const std::vector<std::string>& lines) {
    std::string a = "-- say " + std::to_string(status);
    for (const std::string& l : lines) a += " " + shell_quoted(l);
    return a;
}

TEST(QgisPlugin, RunnerReadsProgressLinesAsFractionsOrPercentages) {
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::string> progress;  // the percentages the bar gets
        int messages;                      // lines that are not progress
    };
    const Case cases[] = {
        {{"progress 0", "progress 0.5", "progress 1"}, {"0.0", "50.0", "100.0"}, 0},
        {{"progress 0", "progress 40", "progress 100"}, {"0.0", "40.0", "100.0"}, 0},
        {{"progress .25", "progress 0.5%", "progress 30 %", "progress 1"}, {"25.0", "0.5", "30.0", "1.0"}, 0},
        {{"progress 0.2", "progress 150"}, {"20.0", "100.0"}, 0},
        // The program's own lines (--progress lines): whole percentages with '%', 1 % too.
        {{"progress 0%", "progress 1%", "progress 99%", "progress 100%"}, {"0.0", "1.0", "99.0", "100.0"}, 0},
        {{"progress", "progress x", "progress -1", "progressive 5", "Progress 5", "progress 5 of 9"}, {}, 6},
    };
    TempRoot root;
    for (const Case& c : cases) {
        const Ran r = runner_run(say(0, c.lines));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(all(r.out, "progress"), c.progress) << r.out;
        EXPECT_EQ(static_cast<int>(all(r.out, "message").size()), c.messages) << r.out;
        EXPECT_EQ(first(r.out, "status"), "0") << r.out;
    }
}

TEST(QgisPlugin, RunnerPassesWarningsOnAndKeepsTheProgramsMessage) {
    TempRoot root;
    const Ran r = runner_run(say(1, {"new_talvex: warning: the network is more than one pixel wide", "out:a line",
                                           "new_talvex: Cannot open the network n.tif: No such file"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(all(r.out, "warning"), std::vector<std::string>{"the network is more than one pixel wide"});
    EXPECT_EQ(all(r.out, "info"), std::vector<std::string>{"a line"});
    EXPECT_EQ(all(r.out, "message"), std::vector<std::string>{"new_talvex: Cannot open the network n.tif: No such file"});
    EXPECT_EQ(first(r.out, "status"), "1");
    EXPECT_EQ(first(r.out, "cancelled"), "0");
}

// Cancelling sends SIGTERM to the program's whole process group, so that a process it
// started ends too; a program that ignores SIGTERM gets SIGKILL after the grace period.
TEST(QgisPlugin, RunnerCancelEndsTheProgramsProcessGroup) {
    struct Case {
        std::string mode, grace, status;
    };
    for (const Case& c : {Case{"hold", "30", "143"}, Case{"stubborn", "0.3", "-9"}}) {
        TempRoot root;
        const Ran r = runner_run("--cancel-when " + shell_quoted(root.file("ready")) + " --grace " + c.grace + " -- " +
                                 c.mode + " " + shell_quoted(root.path()));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(first(r.out, "status"), c.status) << c.mode << "\n" << r.out;
        EXPECT_EQ(first(r.out, "cancelled"), "1") << c.mode << "\n" << r.out;
        EXPECT_LT(std::stod(first(r.out, "elapsed")), 10.0) << c.mode << "\n" << r.out;
        if (c.mode == "hold") {
            EXPECT_EQ(first(r.out, "grandchild"), "gone") << r.out;
        }
    }
}

// The lookup: the setting first, then beside the install prefix (the plugin's own, then
// the recorded one), then PATH; without any, a message that says how to install it.
TEST(QgisPlugin, RunnerFindsTheProgram) {
    TempRoot root;
    const Ran r =
        run_shell("PYTHONDONTWRITEBYTECODE=1 " + std::string(kPython) + " " + shell_quoted(runner_check()) + " " +
                  shell_quoted(top_dir() + "/qgis/new_talvex") + " find " + shell_quoted(root.file("trees")));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> cases = all(r.out, "case");
    ASSERT_EQ(cases.size(), 6u) << r.out;
    EXPECT_EQ(cases[0], "setting found chosen/new_talvex");
    EXPECT_EQ(cases[1].rfind("setting-missing not-found the new_talvex program set in Processing's options (", 0), 0u) << cases[1];
    EXPECT_NE(cases[1].find("nowhere/new_talvex) is not an executable file"), std::string::npos) << cases[1];
    EXPECT_EQ(cases[2], "beside found prefix/bin/new_talvex");
    EXPECT_EQ(cases[3], "recorded found recorded/bin/new_talvex");
    EXPECT_EQ(cases[4], "path found path/new_talvex");
    EXPECT_EQ(cases[5].rfind("nothing not-found the new_talvex program was not found", 0), 0u) << cases[5];
    for (const char* how : {"cmake --install BUILD --prefix PREFIX", "Processing > Providers > new_talvex > new_talvex program"}) {
        EXPECT_NE(cases[5].find(how), std::string::npos) << how << "\n" << cases[5];
    }
}

// --- qgis_process ---------------------------------------------------------------------------

TEST(QgisProvider, QgisProcessListsTheAlgorithmsOfTheEnabledPlugin) {
    REQUIRE_QGIS();
    Installed in;
    ASSERT_NO_FATAL_FAILURE(in.install_zip());
    Ran r = in.qgis_process("plugins enable new_talvex");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("* new_talvex"), std::string::npos) << r.out;
    r = in.qgis_process("list");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\tnew_talvex:density\tDissection density\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\tnew_talvex:riverlength\tRiver-length statistics\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\tnew_talvex:zones\tRiver length by zone\n"), std::string::npos) << r.out;
    r = in.qgis_process("help new_talvex:density");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* p : {"NETWORK:", "DEM:", "RANGE:", "METHOD:", "EXAGGERATION:", "GREY:", "Z_FACTOR:", "NORMALISE:",
                          "FORMAT:", "THREADS:", "OUTPUT_FOLDER:", "PREFIX:", "TALVEX2:", "AREA_KM2:", "SUMMARY:"}) {
        EXPECT_NE(r.out.find(std::string("\n") + p), std::string::npos) << p << "\n" << r.out;
    }
}

// The parameters and outputs of each algorithm, its help (units, the README's section, which
// is installed) and whether it can run, as the Processing toolbox reads them.
TEST(QgisProvider, AlgorithmsHaveTheCommandLinesOptionsAndHelp) {
    REQUIRE_QGIS();
    Installed in;
    ASSERT_NO_FATAL_FAILURE(in.install_zip());
    const Ran r = in.pyqgis("list " + shell_quoted(in.example("net.asc")));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(first(r.out, "provider"), "new_talvex new_talvex: terrain analysis of drainage networks");
    EXPECT_EQ(all(r.out, "algorithm"),
              (std::vector<std::string>{"new_talvex:density Dissection density", "new_talvex:riverlength River-length statistics",
                                        "new_talvex:zones River length by zone"}));
    EXPECT_EQ(all(r.out, "parameters"),
              (std::vector<std::string>{
                  "new_talvex:density NETWORK NETWORK_LAYER WRITE_NETWORK DEM RANGE METHOD EXAGGERATION GREY CHANNELS "
                  "CORNER_LINKS Z_FACTOR NORMALISE FORMAT OVERVIEWS COG COMPRESS ZLEVEL THREADS EDGES MIN_VALID "
                  "OUTPUT_FOLDER PREFIX",
                  "new_talvex:riverlength NETWORK NETWORK_LAYER WRITE_NETWORK DEM RANGE GREY CHANNELS CORNER_LINKS "
                  "Z_FACTOR FORMAT OVERVIEWS COG COMPRESS ZLEVEL THREADS EDGES MIN_VALID OUTPUT_FOLDER PREFIX",
                  "new_talvex:zones NETWORK NETWORK_LAYER WRITE_NETWORK DEM ZONES ZONE_FIELD ZONE_LAYER EXAGGERATION "
                  "GREY CHANNELS CORNER_LINKS Z_FACTOR THREADS OUTPUT_FOLDER PREFIX"}));
    const std::string figures = "AREA_KM2 LENGTH_2D_M LENGTH_3D_M DRAINAGE_DENSITY_KM_PER_KM2 EXCESS_3D_PERCENT";
    EXPECT_EQ(all(r.out, "outputs"),
              (std::vector<std::string>{
                  "new_talvex:density WRITE_NETWORK OUTPUT_FOLDER TALVEX1 TALVEX2 TALVEX3 TALVEX4 SUMMARY INFO " + figures,
                  "new_talvex:riverlength WRITE_NETWORK OUTPUT_FOLDER RIVER_LENGTH1 RIVER_LENGTH2 SUMMARY INFO " + figures,
                  "new_talvex:zones WRITE_NETWORK OUTPUT_FOLDER ZONES_TABLE ZONES_LAYER SUMMARY " + figures}));
    const std::string readme = "file://" + in.prefix.file("share/doc/new_talvex/README.md") + "#using-it-from-qgis";
    EXPECT_EQ(all(r.out, "help-url"),
              (std::vector<std::string>{"new_talvex:density " + readme, "new_talvex:riverlength " + readme,
                                        "new_talvex:zones " + readme}));
    const std::vector<std::string> help = all(r.out, "help");
    ASSERT_EQ(help.size(), 3u) << r.out;
    for (const char* text : {"km per km²", "percent", "(--network)", "Using it from QGIS", "new_talvex density"}) {
        EXPECT_NE(help[0].find(text), std::string::npos) << text << "\n" << help[0];
    }
    for (const char* text : {"percent + 1", "1 is flat", "(--range)", "Using it from QGIS", "new_talvex river-length"}) {
        EXPECT_NE(help[1].find(text), std::string::npos) << text << "\n" << help[1];
    }
    for (const char* text : {"counts half in each zone", "(--zones)", "(--zone-field)", "drainage_density_km_per_km2",
                             "GeoPackage", "new_talvex zones"}) {
        EXPECT_NE(help[2].find(text), std::string::npos) << text << "\n" << help[2];
    }
    EXPECT_EQ(all(r.out, "can-execute"), (std::vector<std::string>{"new_talvex:density True ", "new_talvex:riverlength True ",
                                                                   "new_talvex:zones True "}));
    // The dialog as it opens: the command line's defaults, the choices as their words.
    const std::string layers = "COG=False COMPRESS=deflate CORNER_LINKS=keep DEM=" + in.example("net.asc") + " ";
    const std::string network = " NETWORK=" + in.example("net.asc") + " ";
    EXPECT_EQ(all(r.out, "dialog"),
              (std::vector<std::string>{
                  "new_talvex:density CHANNELS=grey " + layers +
                      "EDGES=valid EXAGGERATION=0.0 FORMAT=gtiff GREY=255 METHOD=moving MIN_VALID=0.5" + network +
                      "NETWORK_LAYER= NORMALISE=False OUTPUT_FOLDER=TEMPORARY_OUTPUT OVERVIEWS=average PREFIX=basin "
                      "RANGE=1 THREADS=0 ZLEVEL=0 Z_FACTOR=1.0",
                  "new_talvex:riverlength CHANNELS=grey " + layers + "EDGES=valid FORMAT=gtiff GREY=255 MIN_VALID=0.5" +
                      network + "NETWORK_LAYER= OUTPUT_FOLDER=TEMPORARY_OUTPUT OVERVIEWS=average PREFIX=basin RANGE=1 "
                      "THREADS=0 ZLEVEL=0 Z_FACTOR=1.0",
                  "new_talvex:zones CHANNELS=grey CORNER_LINKS=keep DEM=" + in.example("net.asc") +
                      " EXAGGERATION=0.0 GREY=255" + network + "NETWORK_LAYER= OUTPUT_FOLDER=TEMPORARY_OUTPUT "
                      "PREFIX=basin THREADS=0 ZONES=" + in.example("net.asc") + " ZONE_FIELD= ZONE_LAYER= Z_FACTOR=1.0"}))
        << r.out;

    // The README's section, which the help links to, has a row for every parameter.
    const std::string text = testing_support::read_file(top_dir() + "/README.md");
    const auto from = text.find("\n## Using it from QGIS\n");
    ASSERT_NE(from, std::string::npos);
    const std::string section = text.substr(from, text.find("\n## ", from + 1) - from);
    for (const std::string& params : all(r.out, "parameters")) {
        std::istringstream names(params.substr(params.find(' ') + 1));
        for (std::string name; names >> name;) {
            EXPECT_NE(section.find("\n| `" + name + "` |"), std::string::npos) << name << " has no row in the README";
        }
    }
}

// Every "key value" line of a JSON file (tests/clients/probe.py json).
std::string json_facts(const std::string& path) {
    const Ran r = run_shell(std::string(kPython) + " " + shell_quoted(testing_support::probe_script()) + " json " +
                            shell_quoted(path));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// QGIS loads the plugin where it is installed (QGIS_PLUGINPATH), and the plugin runs the
// program beside it: not on PATH, no prefix recorded.
TEST(QgisProvider, QgisProcessRunsDensityOnTheExample) {
    REQUIRE_QGIS();
    Installed in;
    const std::string qgis_dir = in.prefix.file("share/new_talvex/qgis");
    ASSERT_EQ(::unlink((qgis_dir + "/new_talvex/install_prefix.txt").c_str()), 0);
    TempRoot empty;
    const std::string in_place = "QGIS_PLUGINPATH=" + shell_quoted(qgis_dir) + " PATH=" + shell_quoted(empty.path());
    ASSERT_EQ(in.qgis_process("plugins enable new_talvex", in_place).status, 0);
    // Under nodata edges the quadrants leave the lines beyond the last whole tile: a warning.
    const Ran r = in.qgis_process("--json " + in.example_run("density", "quad", "--") +
                                      " RANGE=8 METHOD=quadrants EDGES=nodata COMPRESS=zstd ZLEVEL=5",
                                  in_place);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    in.out.write("qgis_process.json", r.out);
    const std::string result = json_facts(in.out.file("qgis_process.json"));
    const std::string summary = json_facts(in.out.file("quad_summary.json"));
    EXPECT_EQ(first(summary, "parameters.method"), "\"quadrants\"");
    EXPECT_EQ(first(summary, "parameters.range"), "8");
    EXPECT_EQ(first(summary, "parameters.edges"), "\"nodata\"");
    EXPECT_EQ(first(summary, "parameters.compress"), "\"zstd\"");
    EXPECT_EQ(first(summary, "parameters.zlevel"), "5");
    for (const char* key : {"area_km2", "length_2d_m", "length_3d_m", "drainage_density_km_per_km2", "excess_3d_percent"}) {
        std::string upper = key;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(first(result, "results." + upper), first(summary, key)) << key;
    }
    EXPECT_EQ(first(result, "results.SUMMARY"), "\"" + in.out.file("quad_summary.json") + "\"");
    for (int k = 1; k <= 4; ++k) {
        const std::string file = in.out.file("quad_talvex" + std::to_string(k) + ".tif");
        EXPECT_EQ(first(result, "results.TALVEX" + std::to_string(k)), "\"" + file + "\"");
        EXPECT_TRUE(in.out.exists("quad_talvex" + std::to_string(k) + ".tif"));
    }
    // The program's warnings reach the log; the program is the one beside the plugin.
    EXPECT_NE(r.out.find("quadrants of range 8 leave the last"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(in.prefix.file("bin/new_talvex") + " density --network="), std::string::npos) << r.out;
}

// A layer of lines as NETWORK, one of a GeoPackage of two: the plugin passes its file and
// its name (--network-layer), WRITE_NETWORK and CORNER_LINKS; the run burns it onto the
// DEM's grid and writes the burned network asked for. The zones algorithm takes the same
// layer and gives the same network.
TEST(QgisProvider, QgisProcessRunsALayerOfLines) {
    REQUIRE_QGIS();
    REQUIRE_CLIENTS_OF(testing_support::missing_clients({"/usr/bin/ogr2ogr", "/usr/bin/gdal_translate"}, "", "gdal-bin"));
    Installed in;
    ASSERT_NO_FATAL_FAILURE(in.install_zip());
    ASSERT_EQ(in.qgis_process("plugins enable new_talvex").status, 0);
    // The example basin placed in NZTM2000, and two streams on it.
    const std::string crs = "{\"type\": \"name\", \"properties\": {\"name\": \"EPSG:2193\"}}";
    in.inputs.write("rivers.geojson", "{\"type\": \"FeatureCollection\", \"crs\": " + crs + ", \"features\": [{\"type\": "
                    "\"Feature\", \"properties\": {}, \"geometry\": {\"type\": \"LineString\", \"coordinates\": "
                    "[[1757055, 5917805], [1757205, 5917505], [1757405, 5917455], [1757555, 5917105]]}}]}\n");
    in.inputs.write("canals.geojson", "{\"type\": \"FeatureCollection\", \"crs\": " + crs + ", \"features\": [{\"type\": "
                    "\"Feature\", \"properties\": {}, \"geometry\": {\"type\": \"LineString\", \"coordinates\": "
                    "[[1757105, 5917055], [1757505, 5917805]]}}]}\n");
    std::string log;
    ASSERT_EQ(shell("cd " + shell_quoted(in.inputs.path()) +
                        " && gdal_translate -q -a_srs EPSG:2193 volcano.asc dem.tif && "
                        "ogr2ogr -f GPKG basin.gpkg rivers.geojson -nln rivers && "
                        "ogr2ogr -update basin.gpkg canals.geojson -nln canals 2>&1",
                    &log),
              0)
        << log;
    const std::string burned = in.out.file("burned.tif");
    const Ran r = in.qgis_process(
        "run new_talvex:riverlength -- NETWORK=" + shell_quoted(in.example("basin.gpkg") + "|layername=rivers") +
        " DEM=" + shell_quoted(in.example("dem.tif")) + " RANGE=2 CORNER_LINKS=drop WRITE_NETWORK=" +
        shell_quoted(burned) + " OUTPUT_FOLDER=" + shell_quoted(in.out.path()) + " PREFIX=lines");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" river-length --network=" + in.example("basin.gpkg") + " --network-layer=rivers "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" --write-network=" + burned + " "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" --corner-links=drop "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("--grey"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("WRITE_NETWORK:\t" + burned), std::string::npos) << r.out;
    const std::string summary = json_facts(in.out.file("lines_summary.json"));
    EXPECT_EQ(first(summary, "inputs.network_layer"), "\"rivers\"");
    EXPECT_EQ(first(summary, "parameters.corner_links"), "\"drop\"");
    EXPECT_GT(std::stod(first(summary, "network_pixels")), 40) << summary;
    EXPECT_TRUE(in.out.exists("burned.tif"));
    EXPECT_FALSE(in.out.exists("lines_network.tmp.tif"));

    // zones takes the same layer and options: its network is the same burn.
    std::string grid = "ncols 61\nnrows 87\nxllcorner 1757000\nyllcorner 5917000\ncellsize 10\n";
    for (int i = 0; i < 87; ++i) {
        for (int j = 0; j < 61; ++j) grid += j < 30 ? "1 " : "2 ";
        grid += "\n";
    }
    in.inputs.write("halves.asc", grid);
    ASSERT_EQ(shell("cd " + shell_quoted(in.inputs.path()) +
                        " && gdal_translate -q -a_srs EPSG:2193 halves.asc halves.tif 2>&1",
                    &log),
              0)
        << log;
    const Ran z = in.qgis_process(
        "run new_talvex:zones -- NETWORK=" + shell_quoted(in.example("basin.gpkg") + "|layername=rivers") +
        " DEM=" + shell_quoted(in.example("dem.tif")) + " ZONES=" + shell_quoted(in.example("halves.tif")) +
        " CORNER_LINKS=drop OUTPUT_FOLDER=" + shell_quoted(in.out.path()) + " PREFIX=zl");
    ASSERT_EQ(z.status, 0) << z.out << z.err;
    EXPECT_NE(z.out.find(" zones --network=" + in.example("basin.gpkg") + " --network-layer=rivers "), std::string::npos)
        << z.out;
    EXPECT_NE(z.out.find(" --corner-links=drop "), std::string::npos) << z.out;
    const std::string zones = json_facts(in.out.file("zl_summary.json"));
    EXPECT_EQ(first(zones, "inputs.network_layer"), "\"rivers\"");
    EXPECT_EQ(first(zones, "parameters.corner_links"), "\"drop\"");
    EXPECT_EQ(first(zones, "network_pixels"), first(summary, "network_pixels"));
    EXPECT_EQ(first(zones, "length_2d_m"), first(summary, "length_2d_m"));
    EXPECT_TRUE(in.out.exists("zl_zones.csv"));
    EXPECT_FALSE(in.out.exists("zl_network.tmp.tif"));
    // A NETWORK_LAYER that names another layer than the one chosen is refused by the plugin.
    const Ran other = in.qgis_process(
        "run new_talvex:zones -- NETWORK=" + shell_quoted(in.example("basin.gpkg") + "|layername=rivers") +
        " NETWORK_LAYER=canals DEM=" + shell_quoted(in.example("dem.tif")) + " ZONES=" +
        shell_quoted(in.example("halves.tif")) + " OUTPUT_FOLDER=" + shell_quoted(in.out.path()) + " PREFIX=other");
    EXPECT_EQ(other.status, 1) << other.out << other.err;
    EXPECT_NE(other.err.find("NETWORK_LAYER is canals but the layer NETWORK is the layer rivers of "), std::string::npos)
        << other.err;
    EXPECT_FALSE(in.out.exists("other_summary.json"));
}

TEST(QgisProvider, QgisProcessShowsTheProgramsRefusal) {
    REQUIRE_QGIS();
    Installed in;
    ASSERT_NO_FATAL_FAILURE(in.install_zip());
    ASSERT_EQ(in.qgis_process("plugins enable new_talvex").status, 0);
    // The BMP network has no geotransform: the program refuses it before writing anything.
    const Ran r = in.qgis_process("run new_talvex:riverlength -- NETWORK=" + shell_quoted(in.example("net.bmp")) +
                                  " DEM=" + shell_quoted(in.example("volcano.asc")) +
                                  " RANGE=3 OUTPUT_FOLDER=" + shell_quoted(in.out.path()) + " PREFIX=bad");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("ERROR:\tnew_talvex: The network " + in.example("net.bmp") + " has no geotransform"), std::string::npos)
        << r.err;
    EXPECT_EQ(in.out.files(), std::vector<std::string>{}) << r.err;
    // A prefix that is a path is refused by the plugin itself.
    const Ran p = in.qgis_process("run new_talvex:riverlength -- NETWORK=" + shell_quoted(in.example("net.asc")) +
                                  " DEM=" + shell_quoted(in.example("volcano.asc")) +
                                  " RANGE=3 OUTPUT_FOLDER=" + shell_quoted(in.out.path()) + " PREFIX=../up");
    EXPECT_EQ(p.status, 1) << p.out << p.err;
    EXPECT_NE(p.err.find("PREFIX '../up' is not a plain name"), std::string::npos) << p.err;
    EXPECT_EQ(in.out.files(), std::vector<std::string>{}) << p.err;
}

// --- PyQGIS: what the Processing dialog does -------------------------------------------------

// Each algorithm runs on the example as the dialog runs it; Processing's own post-processing
// loads every result as a valid layer, styled by the plugin: a colour ramp over the file's
// range, no-value cells transparent, the unit in the legend. A render of the dissection
// density shows the map.
TEST(QgisProvider, EachAlgorithmLoadsItsResultsAsStyledLayers) {
    REQUIRE_QGIS();
    Installed in;
    ASSERT_NO_FATAL_FAILURE(in.install_zip());
    struct Layer {
        std::string stem, unit, description;  // the file's stem, the legend's unit, the band's description
    };
    struct Case {
        std::string alg, prefix_name, shown;
        std::vector<Layer> layers;
    };
    const Case cases[] = {
        {"density", "dens", "TALVEX2",
         {{"dens_talvex1", "percent", "share of network pixels"},
          {"dens_talvex2", "km/km²", "2D river length per area"},
          {"dens_talvex3", "km/km²", "3D river length per area"},
          {"dens_talvex4", "km/km²", "exaggerated 3D river length per area"}}},
        {"riverlength", "rl", "RIVER_LENGTH2",
         {{"rl_river_length1", "percent + 1", "local ratio of 3D to 2D length"},
          {"rl_river_length2", "percent + 1", "global ratio of 3D to 2D length"}}},
    };
    for (const Case& c : cases) {
        const std::string png = in.out.file(c.prefix_name + ".png");
        const Ran r =
            in.pyqgis(in.example_run(c.alg, c.prefix_name,
                                     "--render " + c.shown + " " + shell_quoted(png) + " " + shell_quoted(c.alg)) +
                      " RANGE=3");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_EQ(first(r.out, "status"), "ok") << r.out;
        EXPECT_NE(first(r.out, "warning").find("more than one pixel wide"), std::string::npos) << r.out;
        EXPECT_NE(first(r.out, "command").find(" --range=3 "), std::string::npos) << r.out;
        const std::string summary = json_facts(in.out.file(c.prefix_name + "_summary.json"));
        EXPECT_EQ(first(r.out, "output").substr(0, 9), "AREA_KM2 ") << r.out;
        EXPECT_EQ(all(r.out, "output")[0], "AREA_KM2 " + first(summary, "area_km2")) << r.out;
        const std::vector<std::string> names = all(r.out, "layer");
        ASSERT_EQ(names.size(), c.layers.size()) << r.out;
        for (std::size_t k = 0; k < c.layers.size(); ++k) {
            const std::string& name = names[k];
            const auto& [stem, unit, description] = c.layers[k];
            EXPECT_EQ(name, stem + " — " + description);
            EXPECT_EQ(after_name(all(r.out, "layer-valid")[k], name), "1") << name;
            EXPECT_EQ(after_name(all(r.out, "layer-source")[k], name), in.out.file(stem + ".tif")) << name;
            EXPECT_EQ(after_name(all(r.out, "layer-renderer")[k], name), "singlebandpseudocolor") << name;
            EXPECT_EQ(after_name(all(r.out, "layer-legend-suffix")[k], name), unit) << name;
            EXPECT_EQ(after_name(all(r.out, "layer-nodata")[k], name), "1 -9999.0") << name;
            // The program's style beside the file, with the range it states exactly; the band's
            // description in the legend.
            EXPECT_TRUE(in.out.exists(stem + ".qml")) << name;
            EXPECT_EQ(after_name(all(r.out, "layer-range-origin")[k], name), "exact") << name;
            EXPECT_EQ(after_name(all(r.out, "layer-legend")[k], name).rfind("Band 1: " + description + " (Gray)", 0), 0u)
                << name;
            std::istringstream range(after_name(all(r.out, "layer-range")[k], name));
            double low = 0, high = 0;
            range >> low >> high;
            EXPECT_LT(low, high) << name;
        }
        // The map is drawn over most of its frame, in many colours of the ramp.
        EXPECT_EQ(first(r.out, "render"), png + " 1") << r.out << r.err;
        EXPECT_GT(std::stod(first(r.out, "render-drawn")), 0.3) << r.out;
        EXPECT_GT(std::stoi(first(r.out, "render-colours")), 20) << r.out;
    }
}

// EDGES and MIN_VALID reach the program with GeoTIFF output only (MIN_VALID with EDGES valid
// only): the classic formats, which refuse them, run as before.
TEST(QgisProvider, EdgesReachTheProgramWithGeoTiffOutputOnly) {
    REQUIRE_QGIS();
    Installed in;
    ASSERT_NO_FATAL_FAILURE(in.install_zip());
    struct Case {
        std::string parameters;
        std::vector<std::string> given, not_given;
        std::string edges, min_valid;  // in the summary ("(none)": absent)
    };
    const std::vector<Case> cases = {
        {"RANGE=3 MIN_VALID=0.25", {" --edges=valid", " --min-valid=0.25"}, {}, "\"valid\"", "0.25"},
        {"RANGE=3 EDGES=nodata MIN_VALID=0.25", {" --edges=nodata"}, {"--min-valid"}, "\"nodata\"", "null"},
        {"RANGE=3 FORMAT=ascii EDGES=nodata MIN_VALID=0.25", {}, {"--edges", "--min-valid"}, "(none)", "(none)"},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        const std::string name = "edges" + std::to_string(k++);
        const Ran r = in.pyqgis(in.example_run("density", name, "") + " " + c.parameters);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_EQ(first(r.out, "status"), "ok") << r.out;
        const std::string command = first(r.out, "command");
        for (const std::string& g : c.given) EXPECT_NE(command.find(g), std::string::npos) << g << "\n" << command;
        for (const std::string& g : c.not_given) EXPECT_EQ(command.find(g), std::string::npos) << g << "\n" << command;
        const std::string summary = json_facts(in.out.file(name + "_summary.json"));
        EXPECT_EQ(first(summary, "parameters.edges"), c.edges) << summary;
        EXPECT_EQ(first(summary, "parameters.min_valid"), c.min_valid) << summary;
    }
}

// new_talvex:zones on the example basin: polygons (a CSV of WKT, as QGIS and GDAL read it),
// a layer of a GeoPackage of two, or a zone raster. The table is the program's own; the
// polygons come back as a layer loaded into the project, coloured by drainage density; a
// zone raster makes no layer, and none is loaded.
TEST(QgisProvider, ZonesLoadsItsLayerColouredByDrainageDensity) {
    REQUIRE_QGIS();
    Installed in;
    ASSERT_NO_FATAL_FAILURE(in.install_zip());
    in.inputs.write("halves.csv", testing_support::read_file(top_dir() + "/examples/volcano/halves.csv"));
    std::string made;
    ASSERT_EQ(shell("cd " + shell_quoted(in.inputs.path()) +
                        " && ogr2ogr -f GPKG two.gpkg halves.csv -nln other && ogr2ogr -update "
                        "two.gpkg halves.csv -nln halves 2>&1",
                    &made),
              0)
        << made;
    // The zone raster: columns 0-29 zone 1, the others zone 2, as the halves.
    std::string grid = "ncols 61\nnrows 87\nxllcorner 1757000\nyllcorner 5917000\ncellsize 10\n";
    for (int i = 0; i < 87; ++i) {
        for (int j = 0; j < 61; ++j) grid += j < 30 ? "1 " : "2 ";
        grid += "\n";
    }
    in.inputs.write("halves.asc", grid);
    struct Case {
        std::string name, zones, more, command_has;
        bool layer;
    };
    const Case cases[] = {
        {"csv", in.example("halves.csv"), " ZONE_FIELD=side", " --zones=" + in.example("halves.csv") + " --zone-field=side",
         true},
        {"gpkg", in.example("two.gpkg") + "|layername=halves", " ZONE_FIELD=side", " --zone-layer=halves", true},
        {"raster", in.example("halves.asc"), "", " --zones=" + in.example("halves.asc"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran r = in.pyqgis("run new_talvex:zones NETWORK=" + shell_quoted(in.example("net.asc")) + " DEM=" +
                                shell_quoted(in.example("volcano.asc")) + " ZONES=" + shell_quoted(c.zones) + c.more +
                                " OUTPUT_FOLDER=" + shell_quoted(in.out.path()) + " PREFIX=" + c.name);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_EQ(first(r.out, "status"), "ok") << r.out;
        EXPECT_NE(first(r.out, "command").find(c.command_has), std::string::npos) << r.out;
        // The table is the program's own on the same inputs.
        const std::string table = in.out.file(c.name + "_zones.csv");
        EXPECT_EQ(first(r.out, "output").rfind("AREA_KM2 ", 0), 0u) << r.out;
        bool named = false;
        for (const std::string& o : all(r.out, "output")) named = named || o == "ZONES_TABLE " + table;
        EXPECT_TRUE(named) << r.out;
        const Ran direct =
            run_shell(shell_quoted(TALVEX_BINARY) + " zones --network " + shell_quoted(in.example("net.asc")) +
                      " --dem " + shell_quoted(in.example("volcano.asc")) + " --zones " +
                      shell_quoted(c.name == "gpkg" ? in.example("two.gpkg") : c.zones) +
                      (c.name == "gpkg" ? " --zone-layer halves" : "") + (c.more.empty() ? "" : " --zone-field side") +
                      " --quiet --output " + shell_quoted(in.out.file("direct_" + c.name)));
        ASSERT_EQ(direct.status, 0) << direct.err;
        EXPECT_EQ(in.out.read(c.name + "_zones.csv"), in.out.read("direct_" + c.name + "_zones.csv"));
        const std::vector<std::string> layers = all(r.out, "layer");
        if (!c.layer) {
            EXPECT_TRUE(layers.empty()) << r.out;
            EXPECT_FALSE(in.out.exists(c.name + "_zones.gpkg"));
            continue;
        }
        ASSERT_EQ(layers.size(), 1u) << r.out;
        const std::string& name = layers[0];
        EXPECT_EQ(name, c.name + "_zones");
        EXPECT_EQ(after_name(first(r.out, "layer-valid"), name), "1");
        EXPECT_EQ(after_name(first(r.out, "layer-source"), name), in.out.file(c.name + "_zones.gpkg"));
        EXPECT_EQ(after_name(first(r.out, "layer-renderer"), name), "graduatedSymbol");
        EXPECT_EQ(after_name(first(r.out, "layer-classes"), name), "drainage_density_km_per_km2 5");
        EXPECT_NE(after_name(first(r.out, "layer-class-label"), name).find(" km/km²"), std::string::npos) << r.out;
        EXPECT_EQ(after_name(first(r.out, "layer-features"), name), "2");
        EXPECT_NE(after_name(first(r.out, "layer-fields"), name).find(" side zone area_km2 basin_pixels network_pixels "),
                  std::string::npos)
            << r.out;
    }
}

// A QGIS style file beside a result (PREFIX_talvex2.qml) is the one its layer gets, which
// Processing's loading of outputs does not do by itself: the program's own, or one put in
// its place before the layers load (a grey renderer for talvex2).
TEST(QgisProvider, StyleFileBesideAResultIsApplied) {
    REQUIRE_QGIS();
    Installed in;
    ASSERT_NO_FATAL_FAILURE(in.install_zip());
    const Ran r = in.pyqgis(in.example_run("density", "qml", "--qml talvex2") + " RANGE=3");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(first(r.out, "status"), "ok") << r.out;
    const std::vector<std::string> names = all(r.out, "layer");
    ASSERT_EQ(names.size(), 4u) << r.out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const bool grey = names[k].rfind("qml_talvex2 ", 0) == 0;
        EXPECT_EQ(after_name(all(r.out, "layer-renderer")[k], names[k]), grey ? "singlebandgray" : "singlebandpseudocolor")
            << names[k];
        if (grey) continue;
        std::string origin = "(none)";
        for (const std::string& f : all(r.out, "layer-range-origin")) {
            if (f.rfind(names[k] + " ", 0) == 0) origin = after_name(f, names[k]);
        }
        EXPECT_EQ(origin, "exact") << names[k];
    }
}

// A network and a DEM of 1000 x 1000 cells (10 m, channels every 7th column on a tilted
// plane) as ENVI rasters: a river-length run of range 20 that takes seconds.
void write_large_basin(const TempRoot& root) {
    const int n = 1000;
    std::string net(static_cast<std::size_t>(n) * n, '\0');
    std::string dem(static_cast<std::size_t>(n) * n * 4, '\0');
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            if (j % 7 == 0) net[static_cast<std::size_t>(i) * n + j] = static_cast<char>(255);
            const float z = 0.5f * static_cast<float>(i + j);
            std::memcpy(&dem[(static_cast<std::size_t>(i) * n + j) * 4], &z, 4);
        }
    }
    root.write("net.raw", net);
    root.write("dem.raw", dem);
    for (const auto& [name, type] : {std::pair<std::string, int>{"net", 1}, {"dem", 4}}) {
        root.write(name + ".hdr", "ENVI\nsamples = " + std::to_string(n) + "\nlines = " + std::to_string(n) +
                                      "\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\ndata type = " +
                                      std::to_string(type) +
                                      "\ninterleave = bsq\nbyte order = 0\nmap info = {Arbitrary, 1, 1, 500000, 4000000, 10, 10}\n");
    }
}

// Cancelling in the dialog ends the program at once (SIGTERM); it leaves no file behind.
TEST(QgisProvider, CancelledRunLeavesNothing) {
    REQUIRE_QGIS();
    Installed in;
    ASSERT_NO_FATAL_FAILURE(in.install_zip());
    TempRoot basin;
    write_large_basin(basin);
    const Ran r =
        in.pyqgis("run new_talvex:riverlength --cancel-after 0.5 NETWORK=" + shell_quoted(basin.file("net.raw")) +
                  " DEM=" + shell_quoted(basin.file("dem.raw")) +
                  " RANGE=20 THREADS=1 OUTPUT_FOLDER=" + shell_quoted(in.out.path()) + " PREFIX=big");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(first(r.out, "status"), "error") << "the run ended before it was cancelled\n" << r.out;
    EXPECT_NE(first(r.out, "error").find("new_talvex was cancelled (status 143)"), std::string::npos) << r.out;
    EXPECT_LT(std::stod(first(r.out, "elapsed")), 3.0) << r.out;
    EXPECT_EQ(in.out.files(), std::vector<std::string>{}) << r.out;
    EXPECT_EQ(all(r.out, "layer").size(), 0u) << r.out;
}

// Without a program beside the plugin or on PATH the algorithms say how to install it; the
// setting "new_talvex program" names one, and one that cannot start is named.
TEST(QgisProvider, ProgramIsFoundFromTheSettingOrNamedAsMissing) {
    REQUIRE_QGIS();
    Installed in;
    ASSERT_NO_FATAL_FAILURE(in.install_zip());
    ::unlink((in.plugins + "/new_talvex/install_prefix.txt").c_str());
    TempRoot empty;
    const std::string no_path = "PATH=" + shell_quoted(empty.path());
    Ran r = in.pyqgis("list " + shell_quoted(in.example("net.asc")), no_path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(all(r.out, "can-execute").size(), 3u) << r.out;
    EXPECT_EQ(all(r.out, "can-execute")[0].rfind("new_talvex:density False the new_talvex program was not found", 0), 0u) << r.out;
    r = in.pyqgis(in.example_run("density", "none", "") + " RANGE=3", no_path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(first(r.out, "status"), "error") << r.out;
    for (const char* how : {"cmake --install BUILD --prefix PREFIX", "Settings > Options > Processing > Providers > new_talvex"}) {
        EXPECT_NE(first(r.out, "error").find(how), std::string::npos) << how << "\n" << r.out;
    }
    EXPECT_EQ(in.out.files(), std::vector<std::string>{});

    // A setting that names a file the system cannot run.
    empty.write("not_a_program", "");
    ::chmod(empty.file("not_a_program").c_str(), 0755);
    r = in.pyqgis(in.example_run("density", "broken", "") + " RANGE=3",
                  no_path + " NEW_TALVEX_PROGRAM_SETTING=" + shell_quoted(empty.file("not_a_program")));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(first(r.out, "status"), "error") << r.out;
    EXPECT_EQ(first(r.out, "error").rfind("cannot start " + empty.file("not_a_program") + ": Exec format error", 0), 0u) << r.out;

    r = in.pyqgis(in.example_run("density", "set", "") + " RANGE=3",
                  no_path + " NEW_TALVEX_PROGRAM_SETTING=" + shell_quoted(TALVEX_BINARY));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(first(r.out, "status"), "ok") << r.out;
    EXPECT_EQ(first(r.out, "command").rfind(std::string(TALVEX_BINARY) + " density --network=", 0), 0u) << r.out;
}

// The bar follows the program's "progress P" lines, when it writes them (--progress lines).
TEST(QgisProvider, ProgressBarFollowsTheProgramsProgressLines) {
    REQUIRE_QGIS();
    std::string help;
    shell(shell_quoted(TALVEX_BINARY) + " --help 2>&1", &help);
    if (help.find("--progress") == std::string::npos) {
        GTEST_SKIP() << "new_talvex has no --progress option yet: the plugin passes none and the bar shows only "
                        "Processing's own loading steps";
    }
    Installed in;
    ASSERT_NO_FATAL_FAILURE(in.install_zip());
    TempRoot basin;
    write_large_basin(basin);
    const Ran r = in.pyqgis("run new_talvex:density NETWORK=" + shell_quoted(basin.file("net.raw")) +
                            " DEM=" + shell_quoted(basin.file("dem.raw")) +
                            " RANGE=20 OUTPUT_FOLDER=" + shell_quoted(in.out.path()) + " PREFIX=bar");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(first(r.out, "status"), "ok") << r.out;
    EXPECT_NE(first(r.out, "command").find(" --progress=lines"), std::string::npos) << r.out;
    // The program's steps come before Processing reports the results and loads the layers.
    std::vector<double> steps;
    for (const auto& [key, value] : facts(r.out)) {
        if (key == "info" && value.rfind("Results: ", 0) == 0) break;
        if (key == "progress") steps.push_back(std::stod(value));
    }
    ASSERT_GE(steps.size(), 2u) << r.out;
    for (std::size_t k = 1; k < steps.size(); ++k) EXPECT_GE(steps[k], steps[k - 1]) << r.out;
    EXPECT_GE(steps.back(), 99.0) << r.out;
}

}  // namespace
