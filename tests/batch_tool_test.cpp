// tools/talvex-batch as a user runs it: small basins run by the real program through GNU
// parallel, and the CSV table read back with a parser of RFC 4180 written apart from the
// tool. Every basin must have exactly one row that tells the truth about its own run: its
// status, why it failed, its warnings, and figures only from a summary that run wrote.
// Without GNU parallel the tests that run basins are skipped, except in CI (CI=true).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/basins.h"
#include "support/clients.h"
#include "support/csv.h"
#include "support/repo_files.h"
#include "support/shell.h"
#include "support/temp_root.h"

using testing_support::run_shell;
using testing_support::shell_quoted;
using testing_support::TempRoot;
using testing_support::RunResult;
using testing_support::write_small_basin;

// Tests lay out basins in a TempRoot, run the script through batch or batch_run, and load its CSV
// with read_table into a Table of rows keyed by column name. batch leaves the program to the
// caller, which suits usage errors, --collect and the scripts of fake_program; batch_run adds the
// real program and the input names. Expected figures take a second path: summary_figures has
// Python read the JSON summary, and same_number compares it with the cell. The tool's own exit
// status is checked beside the rows, since one failed basin makes the whole batch end with 1.
#define REQUIRE_PARALLEL() REQUIRE_CLIENTS_OF(testing_support::missing_clients({"/usr/bin/parallel"}, "", ""))

namespace {

std::string script() { return testing_support::top_dir() + "/tools/talvex-batch"; }

// The tool run from the root folder; `args` already quoted.
RunResult batch(const TempRoot& root, const std::string& args) {
    // The tool must start inside the root, because the tests expect relative paths such as
    // res/summary.csv in its output. The arguments go in unquoted so that the shell splits them
    // into words.
    return run_shell("cd " + shell_quoted(root.path()) + " && " + shell_quoted(script()) + " " + args);
}

// A run on basins with the real program.
RunResult batch_run(const TempRoot& root, const std::string& args) {
    // These options stand before args because args usually holds "--"; placed after it they would
    // count as OPTIONS for the program.
    return batch(root, "--program " + shell_quoted(TALVEX_BINARY) + " --net net.asc --dem dem.asc " + args);
}

// Lead bytes and continuation bytes only (enough to catch a raw Latin-1 byte).
bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the number of continuation bytes to follow. In "R\xedo" the byte
        // 0xED announces two, but the next byte, 'o' (0x6F), is not of the form 10xxxxxx, so the
        // text is refused. A continuation byte in lead position gives -1.
        const int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0) return false;
        for (int k = 0; k < more; ++k) {
            // The inner loop moves the outer index, so the bytes it has checked are not read again
            // as lead bytes. A sequence cut off by the end of the string fails too.
            if (++i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return false;
        }
    }
    return true;
}

using Row = std::map<std::string, std::string>;

// The header is kept apart from the rows because a Row is a map sorted by name and loses the order
// of the columns.
struct Table {
    std::vector<std::string> header;
    std::vector<Row> rows;

    // Tells a repeated row from a single one, which of() cannot do, since it stops at the first
    // match.
    int count(const std::string& basin) const {
        int n = 0;
        for (const Row& r : rows) n += r.at("basin") == basin ? 1 : 0;
        return n;
    }
    // The reference points into rows, so it must not be used after the table is assigned again.
    // For an unknown basin the test is marked failed and an empty row comes back, on which at()
    // then throws.
    const Row& of(const std::string& basin) const {
        for (const Row& r : rows) {
            if (r.at("basin") == basin) return r;
        }
        // Static, so that the returned reference outlives the call.
        static const Row none;
        ADD_FAILURE() << "no row for basin " << basin;
        return none;
    }
    bool has(const std::string& column) const {
        for (const std::string& h : header) {
            if (h == column) return true;
        }
        return false;
    }
};

Table read_table(const TempRoot& root, const std::string& rel) {
    Table t;
    const std::string text = root.read(rel);
    EXPECT_TRUE(valid_utf8(text)) << rel << " is not valid UTF-8";
    const auto rows = testing_support::parse_csv(text);
    // Rows[0] is read as the header below, so an empty file has to leave here. ASSERT macros
    // cannot be used in a function that returns a value, hence ADD_FAILURE and a return.
    if (rows.empty()) {
        ADD_FAILURE() << rel << " is empty";
        return t;
    }
    t.header = rows[0];
    for (std::size_t k = 1; k < rows.size(); ++k) {
        EXPECT_EQ(rows[k].size(), t.header.size()) << "row " << k << " of " << rel;
        Row r;
        // Stops at the shorter of header and row. A short row is reported above and still loaded,
        // but its absent columns are not in the map and at() throws for them.
        for (std::size_t c = 0; c < t.header.size() && c < rows[k].size(); ++c) r[t.header[c]] = rows[k][c];
        t.rows.push_back(r);
    }
    return t;
}

// The figures of a summary as Python's json reads them: "length_3d_m", "talvex2.maximum"...
// mapped to the number's text.
std::map<std::string, std::string> summary_figures(const std::string& path) {
    std::string out;
    // Python prints one "key value" pair per line: top-level numbers under their own key, those of
    // a series under its name, a dot and the key. The surrogateescape handler lets a summary
    // holding bytes that are not UTF-8 be read too, and repr writes floats with enough digits to
    // read back the same double.
    const int st = testing_support::shell(
        "/usr/bin/python3 -c " +
            shell_quoted("import json, sys\n"
              "s = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8', 'surrogateescape'))\n"
              "for k, v in s.items():\n"
              "    if isinstance(v, (int, float)): print(k, repr(v))\n"
              "for x in s['series']:\n"
              "    for k, v in x.items():\n"
              "        if isinstance(v, (int, float)): print(x['name'] + '.' + k, repr(v))\n") +
            " " + shell_quoted(path),
        &out);
    // When Python fails the map is empty or incomplete, and the caller's at() then throws on the
    // figure it lacks.
    EXPECT_EQ(st, 0) << path;
    std::map<std::string, std::string> m;
    std::istringstream in(out);
    // Splits at white space, which is enough as long as no key or series name holds a blank.
    for (std::string k, v; in >> k >> v;) m[k] = v;
    return m;
}

// Compares values and not text, so "5" equals "5.0", but with no tolerance: the table may not
// round a figure. Empty text is refused first because strtod turns it into 0, which would match a
// real zero.
bool same_number(const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && std::strtod(a.c_str(), nullptr) == std::strtod(b.c_str(), nullptr);
}

// A stand-in for the program: a shell script that does `body`.
std::string fake_program(const TempRoot& root, const std::string& name, const std::string& body) {
    // The first line and the execute bit set below let the file be started like a program. Unless
    // body exits by itself, the status is that of its last command.
    root.write(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(root.file(name).c_str(), 0755);
    return root.file(name);
}

// ---------------------------------------------------------------- the command line

TEST(BatchTool, HelpPrintsTheUsageAndExitsZero) {
    // Runs the script directly, without a root or a basin, so help must not depend on either.
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        const RunResult r = run_shell(shell_quoted(script()) + " " + flag);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("tools/talvex-batch [-j N] [--out DIR]"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("tools/talvex-batch --collect DIR"), std::string::npos) << r.out;
        // The usage, not the tool's own code.
        EXPECT_EQ(r.out.find("import "), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("usage()"), std::string::npos) << r.out;
    }
}

// A complete basin is in place, so the refusals come from the command line and not from missing
// input.
TEST(BatchTool, UsageErrorsExitTwoWithAMessage) {
    TempRoot root;
    write_small_basin(root, "basins/alpha");
    // Each pair holds the arguments and the start of the message. Options that the tool sets for
    // each basin are refused in both spellings, "--output x" and "--dem=x.tif", and an empty list
    // after "--" counts as no OPTIONS.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "no SOURCE"},
        {"basins", "no OPTIONS after '--'"},
        {"basins --", "no OPTIONS after '--'"},
        {"basins -- --range 2", "OPTIONS start with new_talvex's command, density, river-length or zones, not --range"},
        {"basins -- density --range 2 --output x", "OPTIONS hold --output"},
        {"basins -- density --range 2 --dem=x.tif", "OPTIONS hold --dem"},
        {"basins -- river-length --network n.tif --range 2", "OPTIONS hold --network"},
        {"--frobnicate basins -- density --range 1", "unknown option --frobnicate"},
        {"-j", "-j needs a value"},
        {"-j many basins -- density --range 1", "-j many"},
        {"--out a --out b basins -- density --range 1", "--out is given twice"},
        {"--net /abs/net.tif basins -- density --range 1", "--net /abs/net.tif: the name of the file inside each"},
        {"basins other -- density --range 1", "one SOURCE only"},
        {"--collect res basins", "--collect DIR takes nothing else"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const RunResult r = batch(root, c.first);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("talvex-batch: " + c.second), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Try 'tools/talvex-batch --help' for more information."), std::string::npos) << r.err;
    }
    // A refused command line must leave nothing behind, so the check comes before any folder is
    // made.
    EXPECT_FALSE(root.exists("batch-out"));
}

// ---------------------------------------------------------------- the table

TEST(BatchTool, PathsInTheTableAreJoinedWithoutDoubleSlashes) {
    REQUIRE_PARALLEL();
    TempRoot root;
    write_small_basin(root, "basins/alpha");
    // The three spellings name the same folder. Extra slashes must go, while a leading "./" is
    // kept as the user typed it.
    for (const char* source : {"basins/", "basins//", "./basins/"}) {
        SCOPED_TRACE(source);
        const RunResult r = batch_run(root, std::string("--out res// ") + source + " -- density --range 1");
        ASSERT_EQ(r.status, 0) << r.err;
        const Table t = read_table(root, "res/summary.csv");
        // Calling rfind with position 0 tests for a prefix. "./basins/" gives "./basins/alpha/",
        // while "basins//" gives "basins/alpha/".
        const std::string prefix = std::string(source).rfind("./", 0) == 0 ? "./basins/alpha/" : "basins/alpha/";
        EXPECT_EQ(t.of("alpha").at("network"), prefix + "net.asc");
        EXPECT_EQ(t.of("alpha").at("dem"), prefix + "dem.asc");
        // Searches the whole file, so a double slash in any column fails, including one left by
        // "--out res//".
        EXPECT_EQ(root.read("res/summary.csv").find("//"), std::string::npos);
        EXPECT_EQ(r.out, "res/summary.csv: 1 basin\n");
        // The summary is written by the program, so this shows that the output path handed to it
        // was joined cleanly too.
        EXPECT_NE(root.read("res/alpha/alpha_summary.json").find("\"info_file\": \"res/alpha/alpha_info.txt\""),
                  std::string::npos);
    }
}

// A failing basin's reason and an empty network's warning are in the table, not only in
// the logs.
TEST(BatchTool, EachRowTellsItsStatusReasonAndWarnings) {
    REQUIRE_PARALLEL();
    TempRoot root;
    write_small_basin(root, "basins/good", 1.0);
    // The last argument asks for a basin whose network has no pixels.
    write_small_basin(root, "basins/empty", 1.0, true);
    write_small_basin(root, "basins/broken", 1.0);
    // Replaces the valid DEM, so this basin differs from the good one only in a file that cannot
    // be read.
    root.write("basins/broken/dem.asc", "not a grid\n");
    const RunResult r = batch_run(root, "--out res basins -- density --range 1");
    // One failed basin is enough for status 1, though the other two ran to their end.
    EXPECT_EQ(r.status, 1) << r.err;
    const Table t = read_table(root, "res/summary.csv");
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(t.header.back(), "warnings");
    // Message and warnings must be the last two columns, in this order.
    EXPECT_EQ(t.header[t.header.size() - 2], "message");

    const Row& good = t.of("good");
    EXPECT_EQ(good.at("status"), "0");
    EXPECT_EQ(good.at("message"), "");
    EXPECT_EQ(good.at("warnings"), "");
    // The windows' rule of GeoTIFF output beside the other parameters.
    EXPECT_EQ(good.at("edges"), "valid");
    EXPECT_EQ(good.at("min_valid"), "0.5");

    // An empty network runs to the end (status 0) and says so.
    const Row& empty = t.of("empty");
    EXPECT_EQ(empty.at("status"), "0");
    EXPECT_EQ(empty.at("network_pixels"), "0");
    EXPECT_NE(empty.at("warnings").find("has the grey tone 255, so the network is empty"), std::string::npos)
        << empty.at("warnings");
    // The program's name is cut from warnings as it is from messages.
    EXPECT_EQ(empty.at("warnings").find("new_talvex:"), std::string::npos);

    // The first error line of the log, without the program's name.
    const Row& broken = t.of("broken");
    EXPECT_EQ(broken.at("status"), "1");
    const std::string log = root.read("res/broken/broken.log");
    // The prefix must be there before it is cut: "new_talvex: " has 12 characters, the offset used
    // in the next check.
    ASSERT_EQ(log.rfind("new_talvex: ", 0), 0u) << log;
    // Takes the first line of the log from character 12 to its newline. Comparing with the log
    // itself ties the cell to this very run.
    EXPECT_EQ(broken.at("message"), log.substr(12, log.find('\n') - 12));
    EXPECT_EQ(broken.at("message").rfind("Cannot open the DEM basins/broken/dem.asc", 0), 0u) << broken.at("message");
    // A failed basin gets an empty cell and not 0, which could be read as a measured length.
    EXPECT_EQ(broken.at("length_3d_m"), "");
    EXPECT_NE(r.err.find("basin broken failed (status 1): Cannot open the DEM"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "res/summary.csv: 3 basins, 1 failed\n");
}

// How the program ended decides the row: its status, its first error, a signal; an end
// with status 0 that left no summary is a failure.
TEST(BatchTool, ProgramEndingsGiveTheirStatusAndMessage) {
    REQUIRE_PARALLEL();
    struct Case {
        const char* name;
        const char* body;
        const char* status;
        const char* message;
        const char* warnings;
    };
    // A death by signal is given as 128 plus its number, so SIGKILL (9) becomes 137. In
    // "complains" the indented second line belongs to the warning and is joined to it with one
    // blank, and only the first of the two errors becomes the message. In "no_newline" the last
    // line counts although nothing ends it.
    const Case cases[] = {
        {"no_summary", "exit 0", "1", "new_talvex ended with status 0 but there is no summary alpha_summary.json", ""},
        {"killed", "kill -KILL $$", "137", "new_talvex was ended by signal 9 (SIGKILL)", ""},
        {"complains",
         "printf 'new_talvex: warning: first\\n  goes on\\nnew_talvex: the first error\\nnew_talvex: a second one\\n' >&2; "
         "exit 1",
         "1", "the first error", "first goes on"},
        {"usage", "printf \"new_talvex: --frob: unknown option\\nTry 'new_talvex --help'\\n\" >&2; exit 2", "2",
         "--frob: unknown option", ""},
        {"silent", "exit 3", "3", "new_talvex ended with status 3", ""},
        {"no_newline", "printf 'new_talvex: cut short' >&2; exit 1", "1", "cut short", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case keeps the results of one ending from standing in for those of
        // the next.
        TempRoot root;
        write_small_basin(root, "basins/alpha");
        const std::string program = fake_program(root, c.name, c.body);
        const RunResult r = batch(root, "--program " + shell_quoted(program) +
                                            " --net net.asc --dem dem.asc --out res basins -- "
                                            "density --range 1");
        // The batch ends with 1 whatever the program's own status was; 137, 2 or 3 appear only in
        // the row.
        EXPECT_EQ(r.status, 1) << r.err;
        const Table t = read_table(root, "res/summary.csv");
        ASSERT_EQ(t.rows.size(), 1u);
        EXPECT_EQ(t.of("alpha").at("status"), c.status);
        EXPECT_EQ(t.of("alpha").at("message"), c.message);
        EXPECT_EQ(t.of("alpha").at("warnings"), c.warnings);
        // None of these scripts writes a summary, so the command cell has to be empty.
        EXPECT_EQ(t.of("alpha").at("command"), "");
    }
}

TEST(BatchTool, TableCarriesEachSeriesMaximumAndLargestValue) {
    REQUIRE_PARALLEL();
    TempRoot root;
    write_small_basin(root, "basins/alpha");
    ASSERT_EQ(batch_run(root, "--out res basins -- density --range 1").status, 0);
    Table t = read_table(root, "res/summary.csv");
    // Reads the summary by a way that shares no code with the tool, so a column filled from the
    // wrong field shows up.
    const auto figures = summary_figures(root.file("res/alpha/alpha_summary.json"));
    for (const char* series : {"talvex1", "talvex2", "talvex3", "talvex4"}) {
        for (const char* k : {"maximum", "largest_value", "pixels_without_value"}) {
            const std::string column = std::string(series) + "_" + k;
            SCOPED_TRACE(column);
            // Checked first because at() would throw on an absent column and hide its name.
            ASSERT_TRUE(t.has(column));
            EXPECT_TRUE(same_number(t.of("alpha").at(column), figures.at(std::string(series) + "." + k)))
                << t.of("alpha").at(column);
        }
        // The info file's figure, which every summary carries beside the file's own largest value.
        const std::string column = std::string(series) + "_info_maximum";
        ASSERT_TRUE(t.has(column));
        EXPECT_TRUE(same_number(t.of("alpha").at(column), figures.at(std::string(series) + ".info_maximum")))
            << t.of("alpha").at(column);
    }
    // Classic formats have no largest value: empty cells.
    ASSERT_EQ(batch_run(root, "--out raw basins -- density --range 1 --format raw").status, 0);
    t = read_table(root, "raw/summary.csv");
    EXPECT_EQ(t.of("alpha").at("talvex2_largest_value"), "");
    EXPECT_NE(t.of("alpha").at("talvex2_maximum"), "");

    // A summary whose series lack the info file's figure (an older program's): no column then.
    std::string json = root.read("res/alpha/alpha_summary.json");
    // Removes each "info_maximum" member up to and including the ", " after it, so the member must
    // not be the last of its object. For a value of 12.5 that is 16 characters of key, 4 of number
    // and 2 of separator, 22 in all. The loop ends when none is left.
    for (std::size_t at; (at = json.find("\"info_maximum\": ")) != std::string::npos;) {
        json.erase(at, json.find(", ", at) + 2 - at);
    }
    root.write("res/alpha/alpha_summary.json", json);
    // Builds the table again from the files in res without running the basins, which would write
    // the removed member back.
    ASSERT_EQ(batch(root, "--collect res").status, 0);
    t = read_table(root, "res/summary.csv");
    EXPECT_FALSE(t.has("talvex2_info_maximum"));
    EXPECT_TRUE(t.has("talvex2_maximum"));
}

// Ctrl-C during a batch: every running basin's program is told, its end is recorded, and
// the table is still written, every basin in it, before the tool ends with 130.
TEST(BatchTool, AnInterruptedBatchStillWritesItsTable) {
    REQUIRE_PARALLEL();
    TempRoot root;
    // The names must be single letters: the Python code below goes through the string 'abc' one
    // character at a time.
    for (const char* name : {"a", "b", "c"}) write_small_basin(root, std::string("basins/") + name);
    // The empty loop leaves the last argument in $last, whose folder gets the mark "started". With
    // exec, sleep takes the place of the shell, so the signal reaches the sleeping process itself
    // and no child is left behind.
    const std::string slow = fake_program(root, "slow", "for last; do :; done; touch \"$(dirname \"$last\")/started\"; exec sleep 60");
    // Receives what the Python helper prints, which is the tool's exit status. The helper makes
    // the tool leader of its own session, so killpg with its pid reaches the tool and its children
    // but not this test. It waits up to 30 seconds for all three marks, and -j 3 lets the basins
    // run together; each sleeps for 60, so all are still running when the interrupt comes.
    std::string out;
    // A session of its own, as at a terminal: the interrupt goes to the whole group.
    const int st = testing_support::shell(
        "cd " + shell_quoted(root.path()) + " && /usr/bin/python3 -c " +
            shell_quoted("import os, signal, subprocess, sys, time\n"
              "p = subprocess.Popen(sys.argv[1:], start_new_session=True, stdout=subprocess.DEVNULL,\n"
              "                     stderr=subprocess.DEVNULL)\n"
              "end = time.time() + 30\n"
              "while time.time() < end and not all(os.path.exists('res/%s/started' % n) for n in 'abc'):\n"
              "    time.sleep(0.05)\n"
              "os.killpg(p.pid, signal.SIGINT)\n"
              "print(p.wait())\n") +
            " " + shell_quoted(script()) + " -j 3 --program " + shell_quoted(slow) +
            " --net net.asc --dem dem.asc --out res basins -- density --range 1",
        &out);
    // This is the status of the Python helper; that of the tool is in the text, 130 being 128 plus
    // 2 for SIGINT.
    ASSERT_EQ(st, 0) << out;
    EXPECT_EQ(out, "130\n");
    const Table t = read_table(root, "res/summary.csv");
    ASSERT_EQ(t.rows.size(), 3u);
    for (const Row& row : t.rows) {
        SCOPED_TRACE(row.at("basin"));
        // The exact status is left open; what matters is that an interrupted basin never passes as
        // finished and gives a reason.
        EXPECT_NE(row.at("status"), "0");
        EXPECT_NE(row.at("message"), "");
    }
}

// ---------------------------------------------------------------- stale results

// Regression: a re-run that fails (or ends without writing) left the earlier summary,
// whose figures the table then showed with status 0.
TEST(BatchTool, StaleSummaryIsNotReportedAfterAFailedRerun) {
    REQUIRE_PARALLEL();
    TempRoot root;
    write_small_basin(root, "basins/alpha");
    ASSERT_EQ(batch_run(root, "--out res basins -- density --range 1").status, 0);
    // The first run must have left a figure, otherwise the empty cell expected later would prove
    // nothing.
    ASSERT_NE(read_table(root, "res/summary.csv").of("alpha").at("length_3d_m"), "");

    const std::string dem = root.read("basins/alpha/dem.asc");
    // Only the DEM changes; the summary of the first run is still in res when the second one
    // starts.
    root.write("basins/alpha/dem.asc", "broken\n");
    EXPECT_EQ(batch_run(root, "--out res basins -- density --range 1").status, 1);
    Table t = read_table(root, "res/summary.csv");
    EXPECT_EQ(t.of("alpha").at("status"), "1");
    EXPECT_EQ(t.of("alpha").at("length_3d_m"), "");
    // The old file itself must be gone, since a later --collect would take it for a finished run.
    EXPECT_FALSE(root.exists("res/alpha/alpha_summary.json"));
    // --collect afterwards says the same.
    EXPECT_EQ(batch(root, "--collect res").status, 1);
    t = read_table(root, "res/summary.csv");
    EXPECT_EQ(t.of("alpha").at("status"), "1");
    EXPECT_EQ(t.of("alpha").at("message").rfind("Cannot open the DEM basins/alpha/dem.asc", 0), 0u)
        << t.of("alpha").at("message");

    // A program that ends with 0 and writes nothing does not inherit the earlier summary.
    root.write("basins/alpha/dem.asc", dem);
    // A good run puts a fresh summary in place, so that the silent program has something it could
    // wrongly inherit.
    ASSERT_EQ(batch_run(root, "--out res basins -- density --range 1").status, 0);
    const std::string quiet = fake_program(root, "quiet", "exit 0");
    EXPECT_EQ(batch(root, "--program " + shell_quoted(quiet) +
                              " --net net.asc --dem dem.asc --out res basins -- density "
                              "--range 1")
                  .status,
              1);
    t = read_table(root, "res/summary.csv");
    EXPECT_EQ(t.of("alpha").at("status"), "1");
    EXPECT_EQ(t.of("alpha").at("length_3d_m"), "");
}

// Regression: --collect took any summary as a finished run and died with a traceback,
// writing no table, on an empty or undecodable one.
TEST(BatchTool, CollectTakesABasinAsDoneOnlyFromAValidSummaryOfARunThatDidNotFail) {
    // Needs no GNU parallel: the one real run starts the program directly, and --collect only
    // reads files.
    TempRoot root;
    write_small_basin(root, "b");
    ASSERT_EQ(run_shell("cd " + shell_quoted(root.path()) + " && mkdir -p made && " + shell_quoted(TALVEX_BINARY) +
                       " density --range 1 --network b/net.asc --dem b/dem.asc --output made/m")
                  .status,
              0);
    const std::string real = root.read("made/m_summary.json");
    std::string latin1 = real;
    // Replaces the 9 characters of the first path with a name holding the single byte 0xED, which
    // is Latin-1 and not valid UTF-8.
    latin1.replace(latin1.find("b/net.asc"), 9, "b/R\xedo.asc");
    struct Case {
        const char* name;
        std::string summary;  // "-": none
        std::string log;      // "-": none
        const char* status;
        const char* message;  // the start of the message
    };
    // A log that records a failure outweighs a valid summary, as in "failed_later", and signal 15
    // gives 128 + 15 = 143. A summary that is valid apart from its encoding still counts as done,
    // with a note in the message. The 100000 open brackets nest deeper than a recursive parser can
    // follow and must end as a message, not a traceback.
    const std::vector<Case> cases = {
        {"good", real, "-", "0", ""},
        {"good_log", real, "talvex-batch: new_talvex ended with status 0\n", "0", ""},
        {"latin1", latin1, "-", "0", "the summary latin1_summary.json is not valid UTF-8"},
        {"failed_later", real, "new_talvex: Cannot open the DEM x.tif: no such file\n", "1", "Cannot open the DEM x.tif"},
        {"failed_status", real, "talvex-batch: new_talvex ended with status 2\n", "2", "new_talvex ended with status 2"},
        {"killed", real, "talvex-batch: new_talvex was ended by signal 15 (SIGTERM)\n", "143",
         "new_talvex was ended by signal 15 (SIGTERM)"},
        {"empty", "", "-", "1", "the summary empty_summary.json is empty"},
        {"blank", "\n  \n", "-", "1", "the summary blank_summary.json is empty"},
        {"cut", real.substr(0, real.size() / 2), "-", "1", "the summary cut_summary.json is not valid JSON (line"},
        {"binary", std::string("\xff\xfe\x00\x01", 4), "-", "1", "the summary binary_summary.json is not valid JSON"},
        {"deep", std::string(100000, '['), "-", "1", "the summary deep_summary.json is not valid JSON"},
        {"other", "[1, 2]\n", "-", "1", "the summary other_summary.json is not a new_talvex summary"},
        {"missing", "-", "-", "1", "there is no summary missing_summary.json and no log: the basin has not run"},
        {"unfinished", "-", "new_talvex: warning: something\n", "1",
         "there is no summary unfinished_summary.json: its run did not end (see unfinished.log)"},
        {"ended_without", "-", "talvex-batch: new_talvex ended with status 0\n", "1",
         "new_talvex ended with status 0 but there is no summary ended_without_summary.json"},
    };
    for (const Case& c : cases) {
        // Not a folder but the common start of the file names: "res/good/good" becomes
        // "res/good/good_summary.json" and "res/good/good.log".
        const std::string dir = std::string("res/") + c.name + "/" + c.name;
        if (c.summary != "-") root.write(dir + "_summary.json", c.summary);
        if (c.log != "-") root.write(dir + ".log", c.log);
        // With neither file to write, the folder has to be made by itself, or "missing" would not
        // exist for the tool to find.
        if (c.summary == "-" && c.log == "-") ::mkdir(root.file(std::string("res/") + c.name).c_str(), 0755);
    }
    // A hidden folder and a plain file are not basins; the row count below fails if either gets a
    // row.
    root.write("res/.hidden/x", "");
    root.write("res/stray.txt", "");
    const RunResult r = batch(root, "--collect res");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("Traceback"), std::string::npos) << r.err;
    const Table t = read_table(root, "res/summary.csv");
    EXPECT_EQ(t.rows.size(), cases.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(t.count(c.name), 1);
        const Row& row = t.of(c.name);
        EXPECT_EQ(row.at("status"), c.status);
        EXPECT_EQ(row.at("message").rfind(c.message, 0), 0u) << row.at("message");
        // Every string starts with the empty one, so the prefix check above passes for any message
        // and an expected empty message needs a check of its own.
        if (std::string(c.message).empty()) {
            EXPECT_EQ(row.at("message"), "");
        }
        // Figures only for a basin taken as done.
        EXPECT_EQ(row.at("length_3d_m").empty(), std::string(c.status) != "0") << row.at("length_3d_m");
    }
    // The byte that is not UTF-8 appears as the four characters \xed, which keeps the table valid
    // UTF-8.
    EXPECT_EQ(t.of("latin1").at("network"), "b/R\\xedo.asc");
    EXPECT_EQ(t.of("good").at("network"), "b/net.asc");
    EXPECT_EQ(t.rows.front().at("basin"), "binary");
    EXPECT_EQ(t.rows.back().at("basin"), "unfinished");
    // A folder that does not exist gives status 1 and not 2, which stands for a wrong command
    // line.
    EXPECT_EQ(batch(root, "--collect nowhere").status, 1);
}

// ---------------------------------------------------------------- names and options

// Regression: names holding a newline or tab were cut into bogus basins, a \f (and the
// other line ends of str.splitlines) moved statuses onto other basins, and a Latin-1 name
// left no table at all.
TEST(BatchTool, NamesWithAnyByteGetTheirOwnRow) {
    REQUIRE_PARALLEL();
    TempRoot root;
    // Besides newline, tab and carriage return these hold form feed, vertical tab, the separator
    // 0x1C, U+0085 and U+2028, all but the tab being line ends for Python's splitlines. The others
    // try an invalid byte, CSV's own comma and quote, and a blank.
    const std::vector<std::string> names = {"alpha",       "new\nline",          "tab\there",     "form\ffeed",
                                            "vt\vx",       "fs\x1cx",            "nel\xc2\x85x",  "ls\xe2\x80\xa8x",
                                            "R\xedo",      "com,ma\"quote",      "cr\rx",         "sp ace"};
    for (std::size_t k = 0; k < names.size(); ++k) {
        // The third argument runs from 1.0 to 6.5 in steps of 0.5, so that each basin has its own
        // figures and a swapped row can be seen.
        write_small_basin(root, "basins/" + names[k], 1.0 + 0.5 * static_cast<double>(k));
    }
    // Broken basins after (in byte order) the names that split lines: a shift shows.
    for (const char* broken : {"form\ffeed2", "zz"}) {
        write_small_basin(root, std::string("basins/") + broken);
        root.write(std::string("basins/") + broken + "/dem.asc", "broken\n");
    }
    // Four jobs at once may finish in any order, so rows cannot be matched to basins by when they
    // end.
    const RunResult r = batch_run(root, "-j 4 --out res basins -- density --range 1");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("Traceback"), std::string::npos) << r.err;
    const Table t = read_table(root, "res/summary.csv");
    EXPECT_EQ(t.rows.size(), names.size() + 2);
    for (const std::string& name : names) {
        // Only the invalid byte is shown as an escape; newlines, tabs and the rest stand in the
        // cell as they are.
        const std::string shown = name == "R\xedo" ? "R\\xedo" : name;
        SCOPED_TRACE(shown);
        ASSERT_EQ(t.count(shown), 1);
        const Row& row = t.of(shown);
        EXPECT_EQ(row.at("status"), "0") << row.at("message");
        // Its own figures, not another basin's.
        const auto figures = summary_figures(root.file("res/" + name + "/" + name + "_summary.json"));
        EXPECT_TRUE(same_number(row.at("length_3d_m"), figures.at("length_3d_m"))) << row.at("length_3d_m");
        EXPECT_EQ(row.at("network"), "basins/" + shown + "/net.asc");
    }
    for (const char* broken : {"form\ffeed2", "zz"}) {
        SCOPED_TRACE(broken);
        ASSERT_EQ(t.count(broken), 1);
        EXPECT_EQ(t.of(broken).at("status"), "1");
        EXPECT_EQ(t.of(broken).at("length_3d_m"), "");
    }
    // Rows in the byte order of the names.
    EXPECT_EQ(t.rows.front().at("basin"), "R\\xedo");
    EXPECT_EQ(t.rows.back().at("basin"), "zz");
    // Messages on standard error stay one line each.
    EXPECT_NE(r.err.find("basin form\\x0cfeed2 failed (status 1)"), std::string::npos) << r.err;
}

// Regression: OPTIONS passed through a shell: `--range '2; touch INJECTED; true'` ran the
// touch, and the row said 0 while the program refused its range.
TEST(BatchTool, OptionsReachTheProgramAsTheyAreWithoutAShell) {
    REQUIRE_PARALLEL();
    TempRoot root;
    write_small_basin(root, "basins/alpha");
    // A folder name that a shell would run as a command, so the paths are tested as well as the
    // options.
    write_small_basin(root, "basins/$(touch INJECTED2)");
    // The single quotes are used up by the shell that starts the tool, which therefore gets the
    // whole text as one argument.
    const RunResult r = batch_run(root, "--out res basins -- density --range '2; touch INJECTED; true'");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(root.exists("INJECTED"));
    EXPECT_FALSE(root.exists("INJECTED2"));
    // Looks in the basin's result folder too, in case a command ran from there and not from the
    // root.
    EXPECT_FALSE(root.exists("res/alpha/INJECTED"));
    const Table t = read_table(root, "res/summary.csv");
    ASSERT_EQ(t.rows.size(), 2u);
    for (const Row& row : t.rows) {
        SCOPED_TRACE(row.at("basin"));
        // The program itself refuses the range with 2, which shows that the whole text reached it.
        // The batch still ends with 1.
        EXPECT_EQ(row.at("status"), "2");
        EXPECT_EQ(row.at("message").rfind("--range: '2; touch INJECTED; true' is not a whole number", 0), 0u)
            << row.at("message");
    }
    // An option holding a blank arrives as one word; the option=value form runs.
    EXPECT_EQ(batch_run(root, "--out blank basins -- density --range '1 2'").status, 1);
    EXPECT_EQ(read_table(root, "blank/summary.csv").of("alpha").at("message").rfind("--range: '1 2' is not", 0), 0u)
        << root.read("blank/summary.csv");
    EXPECT_EQ(batch_run(root, "--out ok basins -- density --method=moving --range=1").status, 0);
}

// Regression: a list name `../../escaped` wrote outside --out and the batch said
// "0 basins" with status 0.
TEST(BatchTool, ListNamesThatLeaveTheOutputFolderAreRefused) {
    REQUIRE_PARALLEL();
    TempRoot root;
    write_small_basin(root, "b");
    const std::string inputs = " b/net.asc b/dem.asc";
    root.write("list.txt", "# name network dem\n"
                           "ok" + inputs + "\n"
                           "../../escaped" + inputs + "\n"
                           "a/b" + inputs + "\n"
                           "." + inputs + "\n"
                           ".." + inputs + "\n"
                           "ok" + inputs + "\n"
                           "short b/net.asc\n"
                           "summary.csv" + inputs + "\n"
                           "nul" + std::string(1, '\0') + "x" + inputs + "\n"
                           "crlf\tb/net.asc\tb/dem.asc\r\n"
                           "  indented" + inputs + "  extra fields\n");
    // The output folder lies two levels down so that "../../escaped" would land in deep/escaped,
    // still inside the root, where the next check can see it.
    const RunResult r = batch_run(root, "--out deep/er/res list.txt -- density --range 1");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(root.exists("deep/escaped"));
    EXPECT_FALSE(root.exists("deep/er/res/a"));
    const Table t = read_table(root, "deep/er/res/summary.csv");
    struct Want {
        const char* basin;
        const char* status;
        const char* message;
    };
    // In the order of the list, not sorted. The second "ok" is refused because both would write to
    // the same folder, while the first keeps its result.
    const Want want[] = {
        {"ok", "0", ""},
        {"../../escaped", "1", "not run: line 3 of list.txt: the name ../../escaped cannot name a folder in the output folder"},
        {"a/b", "1", "not run: line 4 of list.txt: the name a/b cannot name a folder in the output folder"},
        {".", "1", "not run: line 5 of list.txt: the name . cannot name a folder in the output folder"},
        {"..", "1", "not run: line 6 of list.txt: the name .. cannot name a folder in the output folder"},
        {"ok", "1", "not run: line 7 of list.txt: the name ok is taken by line 2 of list.txt already"},
        {"short", "1", "not run: line 8 of list.txt holds 2 fields: a basin's line is NAME NETWORK DEM"},
        {"summary.csv", "1", "not run: line 9 of list.txt: the name summary.csv is that of the batch's own file"},
        {"nul\\x00x", "1", "not run: line 10 of list.txt: the name holds a NUL byte"},
        {"crlf", "0", ""},
        {"indented", "0", ""},
    };
    // Must stop the test on a mismatch, since the loop uses the row number as an index into want.
    ASSERT_EQ(t.rows.size(), sizeof want / sizeof want[0]);
    for (std::size_t k = 0; k < t.rows.size(); ++k) {
        SCOPED_TRACE(want[k].basin);
        // Rows are taken by position because "ok" occurs twice and of() would return the first one
        // both times.
        const Row& row = t.rows[k];
        EXPECT_EQ(row.at("basin"), want[k].basin);
        EXPECT_EQ(row.at("status"), want[k].status) << row.at("message");
        EXPECT_EQ(row.at("message").rfind(want[k].message, 0), 0u) << row.at("message");
    }
    // The surplus fields of the last line are dropped and not joined to the DEM's name.
    EXPECT_EQ(t.rows.back().at("dem"), "b/dem.asc");
    // Of the 11 rows only ok, crlf and indented ran, which leaves 8 failed; refused lines count as
    // basins.
    EXPECT_EQ(r.out, "deep/er/res/summary.csv: 11 basins, 8 failed\n");
}

TEST(BatchTool, SourcesWithoutAnyBasinAreRefusedWithAMessage) {
    REQUIRE_PARALLEL();
    TempRoot root;
    // A comment may be indented, and blank lines do not count as basins.
    root.write("comments.txt", "# name network dem\n\n   # none yet\n");
    root.write("blank.txt", "");
    ::mkdir(root.file("nothing").c_str(), 0755);
    // A folder that holds only a plain file has no basin folder, just like an empty one.
    root.write("files/README", "");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"comments.txt", "no basin in comments.txt: it holds only comments and blank lines"},
        {"blank.txt", "no basin in blank.txt: it holds only comments and blank lines"},
        {"nothing", "no basin folder in nothing"},
        {"files", "no basin folder in files"},
        {"absent", "no folder or list absent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const RunResult r = batch_run(root, "--out res " + c.first + " -- density --range 1");
        // The command line is well formed, so the status is 1 and not the 2 of a usage error.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("talvex-batch: " + c.second), std::string::npos) << r.err;
    }
}

// Regression: a folder with only its DEM, and an empty folder, vanished from the table
// while the batch ended with status 0.
TEST(BatchTool, FoldersWithoutTheirInputsAppearAsFailedRows) {
    REQUIRE_PARALLEL();
    TempRoot root;
    write_small_basin(root, "basins/alpha");
    write_small_basin(root, "basins/onlydem");
    write_small_basin(root, "basins/onlynet");
    ::unlink(root.file("basins/onlydem/net.asc").c_str());
    ::unlink(root.file("basins/onlynet/dem.asc").c_str());
    ::mkdir(root.file("basins/empty").c_str(), 0755);
    // Complete with both inputs, so only the leading dot can keep it out of the table.
    write_small_basin(root, "basins/.snapshot");
    root.write("basins/README", "basins of the survey\n");
    const RunResult r = batch_run(root, "--out res basins -- density --range 1");
    EXPECT_EQ(r.status, 1) << r.err;
    const Table t = read_table(root, "res/summary.csv");
    // Six entries are in the folder; the hidden one and the README get no row, while the three
    // with missing inputs do.
    ASSERT_EQ(t.rows.size(), 4u);
    const std::pair<const char*, const char*> want[] = {
        {"alpha", ""},
        {"empty", "not run: no network net.asc and no DEM dem.asc in basins/empty"},
        {"onlydem", "not run: no network net.asc in basins/onlydem"},
        {"onlynet", "not run: no DEM dem.asc in basins/onlynet"},
    };
    // The expected rows are in byte order of the names, and alpha at index 0 is the only one that
    // can run.
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(want[k].first);
        EXPECT_EQ(t.rows[k].at("basin"), want[k].first);
        EXPECT_EQ(t.rows[k].at("status"), k == 0 ? "0" : "1");
        EXPECT_EQ(t.rows[k].at("message"), want[k].second);
    }
    // Basins that were never started count as failed in the closing line too.
    EXPECT_EQ(r.out, "res/summary.csv: 4 basins, 3 failed\n");
}

}  // namespace
