// What standard error tells a user, as whole runs: the batch diagnostics of answers that
// are refused, read in part or missing, and the warnings on inputs that run but mislead.
// Each fault runs beside the same run without it: standard error must hold exactly the
// expected lines, while the console and every file stay as they were. At a terminal the
// warnings come too, the batch diagnostics do not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/answers.h"
#include "support/basins.h"
#include "support/dialogue_texts.h"
#include "support/pty_child.h"
#include "support/runs.h"
#include "support/temp_root.h"

using testing_support::line_network;
using testing_support::RunResult;
using testing_support::TempRoot;

namespace {

using Files = std::map<std::string, std::string>;
// The answers one a line (line numbers as the diagnostics give them).
using AnswerLines = std::vector<std::string>;

// --- the basin: a raw network and a 16-bit DEM of 10 m pixels, in folder b ----------------

// `net` holds lines x cols bytes; the descriptors state 10 m pixels unless `net_pixel` says
// otherwise.
Files basin(int lines, int cols, const std::string& net, const std::string& net_pixel = "10.000000") {
    testing_support::RawBasin b;
    b.lines = lines;
    b.cols = cols;
    b.network = net;
    for (int k = 0; k < lines * cols; ++k) b.elevations.push_back(100 + k % 97);
    b.net_pixel = net_pixel;
    b.dem_min = 100;
    b.dem_max = 196;
    return testing_support::raw_basin_files("b", b);
}

std::string with_pixels(std::string net, int cols, const std::vector<std::pair<int, int>>& at, char tone = '\xff') {
    for (const auto& [i, j] : at) net[static_cast<std::size_t>(i) * cols + j] = tone;
    return net;
}

Files without(Files f, const std::string& rel) {
    f.erase(rel);
    return f;
}

// 9 x 9 pixels with range 2: tiles of 4 cover lines and columns 0-7, and only the last
// line and column keep no value, as with every size of the form 4 k + 1.
const Files kBasin = basin(9, 9, line_network(9, 9));

// The answers of a run by quadrants: 1 folder, 2 network, 3 raw network, 4 DEM, 5 raw DEM,
// 6 16 bits, 7 in metres, 8 generic name, 9 raw output, 10 grey tone, 11 dissection
// density, 12 no explanation, 13 quadrants, 14 no normalised images, 15 range, 16 the window
// side is correct, 17 vertical exaggeration. The faults below go in by these line numbers.
const AnswerLines kAnswers = testing_support::raw_basin_answers()
                                 .generic("r1")
                                 .output(testing_support::Output::raw)
                                 .grey(255)
                                 .quadrants()
                                 .normalised(false)
                                 .range(2)
                                 .confirm()
                                 .exaggeration(2)
                                 .list();

// The answers with `text` as line `line` (1-based), the lines from there on one further.
AnswerLines inserted(AnswerLines a, int line, const std::string& text) {
    a.insert(a.begin() + (line - 1), text);
    return a;
}
AnswerLines replaced(AnswerLines a, int line, const std::string& text) {
    a[static_cast<std::size_t>(line - 1)] = text;
    return a;
}
AnswerLines first(const AnswerLines& a, int n) { return AnswerLines(a.begin(), a.begin() + n); }
AnswerLines with_range(int hws) { return replaced(kAnswers, 15, std::to_string(hws)); }

std::string text_of(const AnswerLines& a) {
    std::string t;
    for (const std::string& line : a) t += line + "\n";
    return t;
}

std::string lines_of(const std::vector<std::string>& lines, const std::string& prefix = "") {
    std::string t;
    for (const std::string& line : lines) t += prefix + line + "\n";
    return t;
}

// --- the program's texts --------------------------------------------------------------------
using namespace dialogue_texts;
const std::string kConfirm5 = confirm(5, "0.050000");
const std::string kEnded = "\n\tThe answers ended while a question was waiting for one\n";

// How the console of the fault run stands to that of the run without the fault.
struct Console {
    enum Kind {
        same,      // byte for byte
        repeated,  // with `inserted` after occurrence `occurrence` of `after`: a question asked again
        ended,     // up to that point, then `inserted` and the end-of-answers message (status 1)
        alone,     // no run without the fault: the warnings are in the nature of the inputs
    } kind = same;
    std::string after = "";
    int occurrence = 1;
    std::string inserted = "";
};

Console again(const std::string& text, int occurrence = 1) { return {Console::repeated, text, occurrence, text}; }

struct Diagnosed {
    const char* name;
    Files files;
    AnswerLines answers;
    std::vector<std::string> errors;  // every line of standard error, in order
    Console console;
    // The same run without the fault: its inputs (empty: the fault run's) and answers
    // (empty: kAnswers), and what it has on standard error.
    Files twin_files = {};
    AnswerLines twin_answers = {};
    std::vector<std::string> twin_errors = {};
};

std::vector<Diagnosed> cases() {
    // 10 lines: tiles cover lines 0-7; lines 8 and 9 are seen by no window, so a lone
    // network pixel on line 9 changes no result.
    const std::vector<std::string> ten_lines = {
        "warning: quadrants of range 2 leave the last 2 of 10 lines without a value (28.9 % of the pixels)",
        "warning: with 4 k + 1 lines and columns only the last line and column are left: crop or pad to 9 or 13 lines"};
    std::string many_tones(90, '\0');
    for (std::size_t k = 0; k < many_tones.size(); ++k) many_tones[k] = static_cast<char>(k % 20);
    const std::string ones = line_network(10, 9, '\x01');
    return {
        // --- batch diagnostics: refused answers
        {"a letter for a 0/1 menu", kBasin, inserted(kAnswers, 11, "y"),
         {"answer 11 ('y'): not one of the choices 0, 1"}, again(kTreatChoices)},
        {"a choice above the menu", kBasin, inserted(kAnswers, 9, "5"),
         {"answer 9 ('5'): not one of the choices 0, 1, 2"}, again(kImageChoices, 2)},
        {"a negative unit", kBasin, inserted(kAnswers, 7, "-1"),
         {"answer 7 ('-1'): not one of the choices 0, 1, 2, 3"}, again(kUnitMenu)},
        {"a confirmation of the window side other than 0 or 1", kBasin, inserted(kAnswers, 16, "2"),
         {"answer 16 ('2'): not one of the choices 0, 1"}, again(kConfirm5)},
        {"a range below 1", kBasin, inserted(kAnswers, 15, "0"),
         {"answer 15 ('0'): the range must be at least 1"}, again(kRangeQ)},
        {"a grey tone that is no number, dropped with the rest of its line", kBasin, inserted(kAnswers, 10, "x 7"),
         {"answer 10 ('x'): not a whole number (dropped with the rest of its line, '7')"}, again(kGreyQ)},
        {"typed lines below 1", without(kBasin, "b/net.txt"),
         inserted(inserted(kAnswers, 4, "0"), 5, "9 9 10"),
         {"answer 4 ('0'): a number of lines or columns must be at least 1"}, again(kLinesQ), {},
         inserted(kAnswers, 4, "9 9 10")},
        {"a typed pixel size not above 0", without(kBasin, "b/dem_m2.txt"),
         inserted(kAnswers, 7, "9 9\n-5\n10"),
         {"answer 8 ('-5'): a pixel size must be above 0"}, {Console::repeated, kDemPixQ, 1, kPixMetersQ}, {},
         inserted(kAnswers, 7, "9 9 10")},
        // --- batch diagnostics: numbers read from longer words
        {"a range of 2.5", kBasin, replaced(kAnswers, 15, "2.5"),
         {"answer 15 ('2.5'): read as 2, the rest ('.5') is left for the next question",
          "answer 15 ('.5'): not one of the choices 0, 1"},
         again(kConfirm5)},
        {"an exaggeration of 2,5", kBasin, replaced(kAnswers, 17, "2,5"),
         {"answer 17 ('2,5'): read as 2, the rest (',5') is left for the next question"}, {}},
        {"a grey tone run into letters", kBasin, replaced(kAnswers, 10, "255abc"),
         {"answer 10 ('255abc'): read as 255, the rest ('abc') is left for the next question",
          "answer 10 ('abc'): not one of the choices 0, 1"},
         again(kTreatChoices)},
        // --- batch diagnostics: the end of the answers
        {"answers that end at the range", kBasin, first(kAnswers, 14),
         {"the answers ended after 14 lines, while this question was waiting for one: Window or quadrant range?"},
         {Console::ended, kRangeQ}},
        {"answers that end at the generic name", kBasin, first(kAnswers, 7),
         {"the answers ended after 7 lines, while this question was waiting for one: "
          "Generic name of the file series to be created (without any extension)?"},
         {Console::ended, kGenericQ}},
        // All on one line with a refused answer, on purpose.
        {"answers on one line, the rest dropped after a refused one", kBasin,
         {"b net 0 dem 0 0 0 r1 0 255 y 1 1 0 1 2 1 2"},
         {"answer 1 ('y'): not one of the choices 0, 1 (dropped with the rest of its line, '1 1 0 1 2 1 2')",
          "the answers ended after 1 line, while this question was waiting for one: "
          "0 ====> statistical study of the river network length 1 ====> dissection density"},
         {Console::ended, kTreatChoices, 1, kTreatChoices}},
        // --- warnings
        {"a grey tone no pixel has, few tones", basin(10, 9, ones), kAnswers,
         {"warning: no pixel of the network image c:\\images\\b\\net.raw has the grey tone 255, so the network is "
          "empty; the image holds the tones 0, 1",
          ten_lines[0], ten_lines[1]},
         {}, basin(10, 9, with_pixels(ones, 9, {{9, 4}})), {}, ten_lines},
        {"a grey tone no pixel has, many tones", basin(10, 9, many_tones), kAnswers,
         {"warning: no pixel of the network image c:\\images\\b\\net.raw has the grey tone 255, so the network is "
          "empty; the image holds 20 different tones, from 0 to 19",
          ten_lines[0], ten_lines[1]},
         {}, basin(10, 9, with_pixels(many_tones, 9, {{9, 4}})), {}, ten_lines},
        {"a network pixel size other than the DEM's", basin(9, 9, line_network(9, 9), "30.000000"), kAnswers,
         {"warning: the network's pixel size (30 in c:\\images\\b\\net.txt) differs from the DEM's (10): every length "
          "is measured with the DEM's"},
         {}, kBasin},
        {"a network two pixels wide in places",
         basin(9, 9, with_pixels(line_network(9, 9), 9, {{5, 3}, {5, 4}, {5, 5}})),
         kAnswers,
         {"warning: the network is more than one pixel wide in 2 places (blocks of 2 x 2 network pixels), whose links "
          "across touching channels lengthen the river; thin it, e.g. with GRASS r.thin"},
         {Console::alone}},
        {"quadrants of range 8 over 240 x 320 pixels", basin(240, 320, line_network(240, 320)), with_range(8),
         {"warning: quadrants of range 8 leave the last 16 of 240 lines and the last 16 of 320 columns without a value "
          "(11.3 % of the pixels)",
          "warning: with 16 k + 1 lines and columns only the last line and column are left: crop or pad to 225 or 241 "
          "lines and 305 or 321 columns"},
         {Console::alone}},
        {"quadrants that leave columns only", basin(9, 12, line_network(9, 12)), kAnswers,
         {"warning: quadrants of range 2 leave the last 4 of 12 columns without a value (40.7 % of the pixels)",
          "warning: with 4 k + 1 lines and columns only the last line and column are left: crop or pad to 9 or 13 "
          "columns"},
         {Console::alone}},
        {"an image smaller than one quadrant", basin(4, 4, line_network(4, 4)), kAnswers,
         {"warning: quadrants of range 2 leave all 4 lines and all 4 columns without a value (100.0 % of the pixels)",
          "warning: with 4 k + 1 lines and columns only the last line and column are left: crop or pad to 5 lines and "
          "5 columns"},
         {Console::alone}},
    };
}

std::string console_expected(const Console& c, const std::string& twin) {
    std::size_t at = 0;
    for (int k = 0; k < c.occurrence; ++k) {
        at = twin.find(c.after, k == 0 ? 0 : at + 1);
        if (at == std::string::npos) return "<'" + c.after + "' not in the run without the fault>";
    }
    at += c.after.size();
    if (c.kind == Console::repeated) return twin.substr(0, at) + c.inserted + twin.substr(at);
    return twin.substr(0, at) + c.inserted + kEnded;
}

void place(const TempRoot& root, const Files& files) {
    for (const auto& [rel, bytes] : files) root.write(rel, bytes);
}

// The files a run made or changed: everything below the root but its inputs as placed.
Files made(const TempRoot& root, const Files& inputs) {
    Files out;
    for (const auto& [rel, bytes] : root.contents()) {
        const auto in = inputs.find(rel);
        if (in == inputs.end() || in->second != bytes) out[rel] = bytes;
    }
    return out;
}

struct WholeRun {
    RunResult result;
    Files made;
};

WholeRun scripted(const Files& files, const AnswerLines& answers) {
    TempRoot root;
    place(root, files);
    WholeRun r;
    r.result = testing_support::run_scripted(text_of(answers));
    r.made = made(root, files);
    return r;
}

const Diagnosed& case_named(const std::vector<Diagnosed>& all, const std::string& name) {
    for (const Diagnosed& c : all) {
        if (c.name == name) return c;
    }
    throw std::runtime_error("no case " + name);
}

}  // namespace

TEST(Diagnostics, EachFaultIsToldOnStandardErrorAndChangesNothingElse) {
    for (const Diagnosed& c : cases()) {
        SCOPED_TRACE(c.name);
        const WholeRun fault = scripted(c.files, c.answers);
        EXPECT_EQ(fault.result.err, lines_of(c.errors));
        for (const std::string& line : c.errors) EXPECT_EQ(fault.result.out.find(line), std::string::npos) << line;
        if (c.console.kind == Console::alone) {
            EXPECT_EQ(fault.result.status, 0) << fault.result.out;
            continue;
        }
        const WholeRun twin = scripted(c.twin_files.empty() ? c.files : c.twin_files,
                                  c.twin_answers.empty() ? kAnswers : c.twin_answers);
        EXPECT_EQ(twin.result.status, 0) << twin.result.out;
        EXPECT_EQ(twin.result.err, lines_of(c.twin_errors));
        if (c.console.kind == Console::ended) {
            EXPECT_EQ(fault.result.status, 1);
            EXPECT_EQ(fault.result.out, console_expected(c.console, twin.result.out));
            continue;
        }
        EXPECT_EQ(fault.result.status, 0) << fault.result.out;
        EXPECT_EQ(fault.result.out,
                  c.console.kind == Console::same ? twin.result.out : console_expected(c.console, twin.result.out));
        EXPECT_EQ(fault.made, twin.made);
        EXPECT_EQ(fault.result.key_waits, twin.result.key_waits);
    }
}

// The real program, its answers from a file: the same lines on its standard error, each
// after the program's name, and the same console.
TEST(Diagnostics, TheProgramWritesThemAfterItsName) {
    const std::vector<Diagnosed> all = cases();
    for (const char* name : {"a letter for a 0/1 menu", "a range of 2.5", "answers that end at the range",
                             "a grey tone no pixel has, few tones", "quadrants of range 8 over 240 x 320 pixels"}) {
        SCOPED_TRACE(name);
        const Diagnosed& c = case_named(all, name);
        const WholeRun in_process = scripted(c.files, c.answers);
        TempRoot root;
        place(root, c.files);
        const RunResult r = testing_support::run_binary(text_of(c.answers), root.path());
        EXPECT_EQ(r.status, in_process.result.status);
        EXPECT_EQ(r.err, lines_of(c.errors, "new_talvex: "));
        EXPECT_EQ(r.out, in_process.result.out);
        EXPECT_EQ(made(root, c.files), in_process.made);
    }
}

namespace {

// A whole run at a terminal that does not echo what is typed, so that it shows the console
// alone; standard error goes to a file.
struct TerminalRun {
    int status = -1;
    std::string screen;
    std::string err;
    Files made;
};

TerminalRun at_terminal(const Files& files, const AnswerLines& answers) {
    TempRoot root;
    place(root, files);
    char tmpl[] = "/tmp/talvex-stderr-XXXXXX";
    const int efd = ::mkstemp(tmpl);
    if (efd < 0) throw std::runtime_error("mkstemp failed");
    const std::string path = root.path();
    testing_support::PtyChild child([&]() {
        termios t{};
        ::tcgetattr(0, &t);
        t.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(0, TCSANOW, &t);
        ::dup2(efd, 2);
        testing_support::exec_program(path);
    });
    ::close(efd);
    TerminalRun r;
    if (child.started()) {
        // Typed once the first question shows: the terminal echoes nothing by then.
        std::size_t at = 0;
        child.wait_for("Directory C:\\images? ", at);
        child.type(text_of(answers));
        r.status = child.finish_pressing_keys();
        r.screen = child.screen();
    }
    std::ifstream err(tmpl, std::ios::binary);
    r.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    ::unlink(tmpl);
    r.made = made(root, files);
    return r;
}

}  // namespace

TEST(Diagnostics, AtATerminalTheWarningsComeAndTheBatchDiagnosticsDoNot) {
    const std::vector<Diagnosed> all = cases();
    for (const char* name : {"a letter for a 0/1 menu", "a grey tone run into letters", "a grey tone no pixel has, few tones",
                             "a network pixel size other than the DEM's", "a network two pixels wide in places",
                             "quadrants that leave columns only"}) {
        SCOPED_TRACE(name);
        const Diagnosed& c = case_named(all, name);
        const WholeRun batch = scripted(c.files, c.answers);
        const TerminalRun terminal = at_terminal(c.files, c.answers);
        std::vector<std::string> warnings;
        for (const std::string& line : c.errors) {
            if (line.rfind("warning: ", 0) == 0) warnings.push_back(line);
        }
        EXPECT_EQ(terminal.status, batch.result.status) << terminal.screen;
        EXPECT_EQ(terminal.err, lines_of(warnings, "new_talvex: "));
        EXPECT_EQ(terminal.screen, batch.result.out);
        EXPECT_EQ(terminal.made, batch.made);
    }
}
