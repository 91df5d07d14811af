// tools/talvex-batch with the command zones: each basin's zones from its folder, from its line
// of a list or one file for all, the per-basin tables gathered into DIR/zones.csv with a basin
// column first, read back by a parser of RFC 4180 written apart from the tool and compared with
// the tables the program wrote for each basin; basins without zones get their row and reason;
// --collect gathers them again, even from a summary of a million zones. Without GNU parallel
// the tests that run basins are skipped, except in CI (CI=true).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/basins.h"
#include "support/clients.h"
#include "support/csv.h"
#include "support/repo_files.h"
#include "support/shell.h"
#include "support/temp_root.h"

using testing_support::run_shell;
using testing_support::RunResult;
using testing_support::shell_quoted;
using testing_support::TempRoot;
using testing_support::write_small_basin;

#define REQUIRE_TOOLS()                                                                                  \
    REQUIRE_CLIENTS_OF(testing_support::missing_clients({"/usr/bin/parallel", "/usr/bin/python3"}, "", \
                                                        "parallel python3"))

namespace {

std::string script() { return testing_support::top_dir() + "/tools/talvex-batch"; }

// The tool with the real program, run from the root folder; `args` already quoted.
RunResult batch(const TempRoot& root, const std::string& args) {
    return run_shell("cd " + shell_quoted(root.path()) + " && " + shell_quoted(script()) + " --program " +
                     shell_quoted(TALVEX_BINARY) + " --net net.asc --dem dem.asc " + args);
}

// A zone grid of the small basins (7 × 7, 10 m): zone `west` on columns 0-2, `east` on the
// others, no zone on the first line.
void write_zones(const TempRoot& root, const std::string& rel, int west, int east) {
    std::string g = "ncols 7\nnrows 7\nxllcorner 500000\nyllcorner 4000000\ncellsize 10\nNODATA_value -1\n";
    for (int i = 0; i < 7; ++i) {
        for (int j = 0; j < 7; ++j) g += std::to_string(i == 0 ? -1 : j < 3 ? west : east) + " ";
        g += "\n";
    }
    root.write(rel, g);
}

// A CSV file's header and rows.
std::vector<std::vector<std::string>> csv_of(const std::string& path) {
    return testing_support::parse_csv(testing_support::read_file(path));
}

const std::vector<std::string> kColumns = {"basin",          "zone",        "area_km2",    "basin_pixels",
                                           "network_pixels", "length_2d_m", "length_3d_m", "length_exag_m",
                                           "excess_3d_percent", "drainage_density_km_per_km2"};

// The gathered table holds, for each of `basins` in order, the rows of its own table.
void expect_gathered(const TempRoot& root, const std::string& out, const std::vector<std::string>& basins) {
    const auto all = csv_of(root.file(out + "/zones.csv"));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0], kColumns);
    std::vector<std::vector<std::string>> want = {kColumns};
    for (const std::string& b : basins) {
        const auto own = csv_of(root.file(out + "/" + b + "/" + b + "_zones.csv"));
        ASSERT_GE(own.size(), 2u) << b;
        for (std::size_t k = 1; k < own.size(); ++k) {
            std::vector<std::string> row = {b};
            row.insert(row.end(), own[k].begin(), own[k].end());
            want.push_back(row);
        }
    }
    EXPECT_EQ(all, want);
}

// The summary.csv row of a basin: its status and message.
std::pair<std::string, std::string> status_of(const TempRoot& root, const std::string& out, const std::string& basin) {
    const auto rows = csv_of(root.file(out + "/summary.csv"));
    std::size_t status = 0, message = 0;
    for (std::size_t k = 0; k < rows[0].size(); ++k) {
        if (rows[0][k] == "status") status = k;
        if (rows[0][k] == "message") message = k;
    }
    for (const auto& r : rows) {
        if (!r.empty() && r[0] == basin) return {r[status], r[message]};
    }
    ADD_FAILURE() << "no row for " << basin;
    return {};
}

}  // namespace

// Folders: --zones names the file in each basin folder; a basin without it does not run and
// says why; the tables are gathered in the basins' order.
TEST(BatchZones, FoldersGiveEachBasinItsZonesAndOneTableGathersThem) {
    REQUIRE_TOOLS();
    TempRoot root;
    write_small_basin(root, "basins/alpha", 1.0);
    write_small_basin(root, "basins/beta", 2.0);
    write_small_basin(root, "basins/gamma", 3.0);
    write_zones(root, "basins/alpha/zones.asc", 1, 2);
    write_zones(root, "basins/beta/zones.asc", 7, 5);
    const RunResult r = batch(root, "--out res basins -- zones --zones zones.asc --exaggeration 1");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("res/zones.csv: 4 zones\n"), std::string::npos) << r.out;
    expect_gathered(root, "res", {"alpha", "beta"});
    EXPECT_EQ(status_of(root, "res", "alpha").first, "0");
    EXPECT_EQ(status_of(root, "res", "gamma"),
              (std::pair<std::string, std::string>{"1", "not run: no zones zones.asc in basins/gamma"}));
    // Each basin got its own zones, the options as they were given.
    EXPECT_NE(root.read("res/beta/beta_summary.json").find("\"zones\": \"basins/beta/zones.asc\""), std::string::npos);
    EXPECT_NE(root.read("res/beta/beta_summary.json").find("\"exaggeration\": 1\n"), std::string::npos);
    // zones 7 and 5 of beta come sorted.
    const auto beta = csv_of(root.file("res/beta/beta_zones.csv"));
    ASSERT_EQ(beta.size(), 3u);
    EXPECT_EQ(beta[1][0], "5");
    EXPECT_EQ(beta[2][0], "7");

    // --collect gathers them again, from the basin folders alone (gamma, which did not run,
    // has none).
    ::unlink(root.file("res/zones.csv").c_str());
    EXPECT_EQ(run_shell("cd " + shell_quoted(root.path()) + " && " + shell_quoted(script()) + " --collect res").status,
              0);
    expect_gathered(root, "res", {"alpha", "beta"});
}

// A list: a line's fourth field gives its zones; the others take --zones (relative to the
// current folder: one layer for every basin); without either the line does not run.
TEST(BatchZones, AListGivesZonesByLineOrOneFileForAll) {
    REQUIRE_TOOLS();
    TempRoot root;
    write_small_basin(root, "a", 1.0);
    write_small_basin(root, "b", 2.0);
    write_zones(root, "a/own.asc", 3, 4);
    write_zones(root, "shared.asc", 8, 9);
    root.write("list.txt", "one a/net.asc a/dem.asc a/own.asc\ntwo b/net.asc b/dem.asc\n");
    RunResult r = batch(root, "--out res list.txt -- zones --zones=shared.asc");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_gathered(root, "res", {"one", "two"});
    const auto all = csv_of(root.file("res/zones.csv"));
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[1][0] + " " + all[1][1], "one 3");
    EXPECT_EQ(all[3][0] + " " + all[3][1], "two 8");

    r = batch(root, "--out res2 list.txt -- zones");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(status_of(root, "res2", "one").first, "0");
    EXPECT_EQ(status_of(root, "res2", "two"),
              (std::pair<std::string, std::string>{
                  "1", "not run: line 2 of list.txt has no zones: give them as its fourth field, NAME NETWORK DEM "
                       "ZONES, or --zones ZONES after '--'"}));
    expect_gathered(root, "res2", {"one"});
}

TEST(BatchZones, ZonesWithoutZonesOrTwiceIsAUsageError) {
    TempRoot root;
    write_small_basin(root, "basins/alpha");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"basins -- zones", "zones needs --zones ZONES after '--'"},
        {"basins -- zones --zones a.gpkg --zones=b.gpkg", "--zones is given twice"},
        {"basins -- zones --zones", "--zones needs a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const RunResult r = batch(root, c.first);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("talvex-batch: " + c.second), std::string::npos) << r.err;
    }
    EXPECT_FALSE(root.exists("batch-out/zones.csv"));
}

// A basin whose run ended well but whose table cannot be gathered fails in the summary
// table; a zones summary larger than any other (a million zones) is read up to its zones,
// which its table holds.
TEST(BatchZones, CollectChecksEachTableAndReadsLargeSummaries) {
    REQUIRE_TOOLS();
    TempRoot root;
    write_small_basin(root, "b", 1.0);
    write_zones(root, "b/zones.asc", 1, 2);
    for (const char* name : {"good", "broken", "large"}) {
        const std::string dir = std::string("res/") + name;
        ::mkdir(root.file("res").c_str(), 0755);
        ::mkdir(root.file(dir).c_str(), 0755);
        const RunResult r =
            run_shell("cd " + shell_quoted(root.path()) + " && " + shell_quoted(TALVEX_BINARY) +
                      " zones --network b/net.asc --dem b/dem.asc --zones b/zones.asc --quiet --output " +
                      shell_quoted(dir + "/" + name));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    root.write("res/broken/broken_zones.csv", "zone,area\r\n1,2\r\n");
    // 70 MB of zones in the large one's summary.
    std::string summary = root.read("res/large/large_summary.json");
    const std::size_t at = summary.find("\n  ]\n}\n");
    ASSERT_NE(at, std::string::npos);
    std::string more;
    const std::string zone = ",\n    {\"zone\": 9, \"area_km2\": 0.0049, \"basin_pixels\": 49, \"network_pixels\": 0, "
                             "\"length_2d_m\": 0, \"length_3d_m\": 0, \"length_exag_m\": 0, \"excess_3d_percent\": null, "
                             "\"drainage_density_km_per_km2\": 0}";
    while (more.size() < (70u << 20)) more += zone;
    summary.insert(at, more);
    root.write("res/large/large_summary.json", summary);

    const RunResult r =
        run_shell("cd " + shell_quoted(root.path()) + " && " + shell_quoted(script()) + " --collect res");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(status_of(root, "res", "good").first, "0");
    EXPECT_EQ(status_of(root, "res", "large").first, "0");
    EXPECT_EQ(status_of(root, "res", "broken"),
              (std::pair<std::string, std::string>{
                  "1", "new_talvex ended with status 0 but its zone table broken_zones.csv does not have the columns of "
                       "new_talvex zones"}));
    expect_gathered(root, "res", {"good", "large"});
}
