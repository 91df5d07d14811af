// The run driver: `select` runs at most one treatment by independent equality tests, and
// a whole run ends with one key wait and status 0.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "dialogue.h"
#include "distance.h"
#include "distance2.h"
#include "driver.h"
#include "output_types.h"
#include "select.h"

#include "support/answers.h"
#include "support/basins.h"
#include "support/runs.h"
#include "support/temp_root.h"

using namespace talvex::treatments;
using namespace talvex::dialogue;

using testing_support::line_basin;
using testing_support::Output;
using testing_support::raw_basin_run;
using testing_support::RunResult;
using testing_support::run_step;
using testing_support::TempRoot;
using testing_support::write_raw_basin;

namespace {

enum class Ran { none, river_length, quadrants, moving_window };

const char* name_of(Ran r) {
    switch (r) {
        case Ran::river_length: return "river_length";
        case Ran::quadrants: return "dendis_quadr";
        case Ran::moving_window: return "dendis_moving_window";
        default: return "none";
    }
}

}  // namespace

TEST(Driver, SelectRunsTheTreatmentMatchingTreatTypeAndWindowType) {
    struct Case {
        int treat_type;
        int window_type;
        Ran expected;
    };
    const std::vector<Case> cases = {
        {0, 0, Ran::river_length}, {0, 1, Ran::river_length}, {0, 7, Ran::river_length},
        {0, -1, Ran::river_length}, {1, 0, Ran::quadrants},   {1, 1, Ran::moving_window},
        {1, 2, Ran::none},          {1, -1, Ran::none},       {2, 0, Ran::none},
        {2, 1, Ran::none},          {-1, 0, Ran::none},       {-1, 1, Ran::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "treat_type " << c.treat_type << ", window_type " << c.window_type);
        TempRoot root;
        write_raw_basin(root, "b", line_basin(5));  // a short river on a gentle slope
        State s;
        DialogueInputs d;
        // Everything up to the dispatch: raw output, dissection density by quadrants,
        // no normalised images, range 1, exaggeration 1.
        const std::string answers =
            raw_basin_run(Output::raw).quadrants().normalised(false).range(1).confirm().exaggeration(1).text();
        const RunResult before = run_step(answers, [&](platform::Console& console, const platform::FileNames& names) {
            opening(s.p, s.in, d, s.prefix, s.info, console, names);
            parameters(s.in, s.p, s.info, console);
            distance2(s.p, s.in, s.info, s.distances, console);
        });
        ASSERT_EQ(before.status, 0) << before.out;
        const std::vector<std::string> inputs = root.files();

        // The values the menus allow, and others, which no test of select takes for one.
        s.p.treat_type = static_cast<Treatment>(c.treat_type);
        s.p.window_type = static_cast<Method>(c.window_type);
        bool ended_program = false;
        const RunResult r = run_step("", [&](platform::Console& console, const platform::FileNames& names) {
            ended_program = select(s, console, OutputFiles{names, nullptr}) == Status::run_ended;
        });
        const RunResult closing = run_step("", [&]() { close_all_streams(s); });
        ASSERT_EQ(closing.status, 0) << closing.out;
        EXPECT_EQ(r.status, 0) << r.out;

        const bool river = root.exists("b/r1_river_length1.raw");
        const bool dendis = root.exists("b/r1_talvex1.raw");
        Ran ran = Ran::none;
        if (river) ran = Ran::river_length;
        if (dendis) ran = ended_program ? Ran::moving_window : Ran::quadrants;
        EXPECT_FALSE(river && dendis);
        EXPECT_EQ(name_of(ran), std::string(name_of(c.expected)));
        if (c.expected == Ran::river_length) {
            EXPECT_NE(r.out.find("\n\tDrainage Network Treatment\n\n"), std::string::npos);
        }
        if (c.expected == Ran::none) {
            // Nothing written, printed or waited for.
            EXPECT_EQ(root.files(), inputs);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.key_waits, 0);
            EXPECT_FALSE(ended_program);
        }
    }
}

TEST(Driver, WholeRunEndsWithOneKeyWaitAndStatusZero) {
    TempRoot root;
    write_raw_basin(root, "b", line_basin(5));
    // Treatment 0 has no key wait of its own: the only one is the driver's last.
    const RunResult r =
        testing_support::run_scripted(raw_basin_run(Output::raw).river_length().range(1).confirm().text());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.key_waits, 1);
    EXPECT_TRUE(root.exists("b/r1_river_length1.raw"));
    EXPECT_FALSE(root.exists("b/r1_talvex1.raw"));
    // The info file is complete on disk: the entries of every step, in run order.
    const std::string info = root.read("b/r1_info.txt");
    const std::vector<std::string> order = {"\n\t\tNEW TALVEX\n", "\n\n\tDrainage network gray tone : 255 ",
                                            "\n\tstatistical study of the river network length",
                                            "\n\n\tWindow or quadrant range = 1 ", "\n\n\tOverall result"};
    std::size_t at = 0;
    for (const std::string& entry : order) {
        const std::size_t p = info.find(entry, at);
        ASSERT_NE(p, std::string::npos) << entry << "\n" << info;
        at = p + entry.size();
    }
}

TEST(Driver, EndOfAnswersInTheDialogueEndsWithStatusOne) {
    TempRoot root;
    write_raw_basin(root, "b", line_basin(5));
    const auto before = root.files();
    const RunResult r = testing_support::run_scripted(raw_basin_run(Output::raw).river_length().text());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.key_waits, 0);
    // The info file of a run that failed records a run that did not end: it is removed, and
    // the inputs are all that is left.
    EXPECT_FALSE(root.exists("b/r1_info.txt"));
    EXPECT_EQ(root.files(), before);
}

// An internal error (an exception that is no run failure) ends the run like a failure: its
// message, status 1, and the files the run began removed; never std::terminate.
TEST(Driver, AnInternalErrorEndsWithStatusOneItsMessageAndNoUnfinishedFile) {
    TempRoot root;
    write_raw_basin(root, "b", line_basin(5));
    const auto before = root.files();
    // A console that breaks at the grey tone, once the info file exists.
    struct Breaking : testing_support::ScriptConsole {
        using ScriptConsole::ScriptConsole;
        int read_int(const std::string& again, const std::string& choices) override {
            if (again.find("gray tone") != std::string::npos) throw std::logic_error("a broken step");
            return ScriptConsole::read_int(again, choices);
        }
    };
    std::string out;
    std::string err;
    Breaking console(raw_basin_run(Output::raw).river_length().range(1).confirm().text(), &out, &err);
    EXPECT_EQ(run(console, testing_support::images(), 1), 1);
    EXPECT_NE(out.find("Generic name"), std::string::npos) << out;
    const std::string said = "\n\tInternal error: a broken step\n";
    ASSERT_GE(out.size(), said.size());
    EXPECT_EQ(out.substr(out.size() - said.size()), said) << out;
    EXPECT_EQ(root.files(), before);
}
