// Key waits in a real pseudo-terminal: a key wait takes a freshly typed key and leaves
// the answers typed ahead for the questions that follow; with answers from a pipe or a
// file it returns at once. Every wait here has a deadline, so a fault fails the test
// instead of hanging it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "support/answers.h"
#include "support/basins.h"
#include "support/pty_child.h"
#include "support/runs.h"
#include "support/temp_root.h"

using testing_support::Answers;
using testing_support::Clock;
using testing_support::line_basin;
using testing_support::exec_program;
using testing_support::kDeadline;
using testing_support::Output;
using testing_support::raw_basin_run;
using testing_support::PtyChild;
using testing_support::TempRoot;
using testing_support::write_raw_basin;

namespace {

// Exit status of a child whose standard input is `fd`, or -1 after the deadline.
int run_child_with_stdin(int fd, const std::function<int()>& child) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fd, 0);
        ::_exit(child());
    }
    const auto deadline = Clock::now() + kDeadline;
    while (Clock::now() < deadline) {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace

TEST(KeyWaitTerminal, WaitsForAFreshKeyAndKeepsTheAnswersTypedAhead) {
    PtyChild child([]() {
        platform::DialogueConsole console;
        const int a = console.read_int("again");
        console.print("<wait>");
        console.key_wait();
        console.print("<after>");
        const int b = console.read_int("again");
        const int c = console.read_int("again");
        termios t{};
        ::tcgetattr(0, &t);
        const bool restored = (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
        console.print("<result %d %d %d %d>", a, b, c, restored ? 1 : 0);
        console.flush();
        ::_exit(0);
    });
    ASSERT_TRUE(child.started());
    // Two answers typed at once: the first question takes one line only.
    child.type("5\n7\n");
    std::size_t at = 0;
    ASSERT_TRUE(child.wait_for("<wait>", at)) << child.screen();
    ASSERT_TRUE(child.wait_for_key_wait()) << child.screen();
    // Still waiting: nothing after the key wait has run.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(child.in_key_wait());
    EXPECT_EQ(child.screen().find("<after>"), std::string::npos);
    // The key: had it been taken as an answer, the next question would read 97.
    child.type("9");
    ASSERT_TRUE(child.wait_for("<after>", at)) << child.screen();
    child.type("3\n");
    ASSERT_TRUE(child.wait_for("<result", at)) << child.screen();
    EXPECT_EQ(child.finish(), 0);
    const std::string s = child.screen();
    EXPECT_NE(s.find("<result 5 7 3 1>"), std::string::npos) << s;
    // The key itself is not echoed.
    EXPECT_EQ(s.find("9"), std::string::npos) << s;
}

TEST(KeyWaitTerminal, ReturnsAtOnceAndConsumesNothingFromAPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "4 6\n", 4), 4);
    ::close(fds[1]);
    const int status = run_child_with_stdin(fds[0], []() {
        platform::DialogueConsole console;
        console.key_wait();
        const int a = console.read_int("again");
        console.key_wait();
        const int b = console.read_int("again");
        return a == 4 && b == 6 ? 0 : 3;
    });
    ::close(fds[0]);
    EXPECT_EQ(status, 0);
}

TEST(KeyWaitTerminal, WholeRunFromAFileOfAnswersDoesNotHang) {
    TempRoot root;
    write_raw_basin(root, "b", line_basin(5));
    // Explanation shown (one key wait), moving window: three more, and the program's end.
    char tmpl[] = "/tmp/talvex-answers-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    const std::string answers = raw_basin_run(Output::raw)
                                    .moving_window()
                                    .explained()
                                    .normalised(false)
                                    .range(1)
                                    .confirm()
                                    .exaggeration(1)
                                    .text();
    ASSERT_EQ(::write(fd, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    ::lseek(fd, 0, SEEK_SET);
    const std::string path = root.path();
    const int status = run_child_with_stdin(fd, [&]() -> int {
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        exec_program(path);
    });
    ::close(fd);
    ::unlink(tmpl);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(root.exists("b/r1_talvex_image.raw"));
}

TEST(KeyWaitTerminal, ExplanationKeyWaitInARealDialogueLeavesTypedAheadAnswers) {
    TempRoot root;
    write_raw_basin(root, "b", line_basin(5));
    const std::string path = root.path();
    PtyChild child([&]() { exec_program(path); });
    ASSERT_TRUE(child.started());

    // Answered as a person types: each answer once its question shows.
    const std::pair<const char*, const char*> dialogue[] = {
        {"Directory C:\\images? ", "b\n"},
        {"(whitout any extension) ? ", "net\n"},
        {"2 ====> ascii\n\t\t", "0\n"},
        {"Name of DEM File (without any extension) ? ", "dem\n"},
        {"1 ====> ascii\n\t\t", "0\n"},
        {"1 ====> 32 bits\n\t\t", "0\n"},
        {"3 ====> in millimeters\n\t\t", "0\n"},
        {"(without any extension)? ", "r1\n"},
        {"2 ====> ascii\n\t\t", "0\n"},
        {"define the drainage network? ", "255\n"},
        {"1 ====> dissection density\n\t\t", "1\n"},
    };
    std::size_t at = 0;
    for (const auto& [question, answer] : dialogue) {
        ASSERT_TRUE(child.wait_for(question, at)) << question << "\n" << child.screen();
        child.type(answer);
    }
    ASSERT_TRUE(child.wait_for("Some information about this treatment?\n\t\t0 ====> yes\n\t\t1 ====> no\n\t\t", at))
        << child.screen();
    // "yes" to the explanation, and straight on the answers of the questions after it:
    // quadrants, no normalised images, range 1, confirmed, exaggeration 2.
    child.type("0\n0\n1\n1\n1\n2\n");
    ASSERT_TRUE(child.wait_for("correspond to a multiple of lines and columns of the image.\n", at)) << child.screen();
    ASSERT_TRUE(child.wait_for_key_wait()) << child.screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(child.in_key_wait());
    EXPECT_EQ(child.screen().find("using quadrants", at), std::string::npos) << child.screen();

    // A fresh key ("1", which as an answer would choose the moving window).
    child.type("1");
    ASSERT_TRUE(child.wait_for("\n\tTreatment\n\n", at)) << child.screen();
    // The program's last key wait, after the treatment.
    ASSERT_TRUE(child.wait_for_key_wait()) << child.screen();
    child.type("x");
    EXPECT_EQ(child.finish(), 0) << child.screen();
    EXPECT_TRUE(child.canonical_with_echo());

    const std::string info = root.read("b/r1_info.txt");
    EXPECT_NE(info.find("\n\n\tType of treatment : Dissection Density using quadrants"), std::string::npos) << info;
    EXPECT_NE(info.find("\n\n\tWindow or quadrant range = 1 "), std::string::npos) << info;
    EXPECT_NE(info.find("\n\tand a vertical exaggeration factor equal to 2.000000 "), std::string::npos) << info;
    // No normalised images: the typed-ahead "1" reached the normalisation question.
    EXPECT_FALSE(root.exists("b/r1_talvex1_norm.raw"));
    EXPECT_TRUE(root.exists("b/r1_talvex1.raw"));
}

namespace {

// How a run is stopped at a key wait.
enum class Stop { ctrl_c, sigterm, hang_up };

struct Interrupted {
    const char* name;
    Answers answers;  // with the descriptors' questions left out
    bool descriptors;  // the basin's descriptors are there (else the run creates them)
    // Texts that the console shows before each key wait up to the one interrupted: a key
    // is pressed at every wait but the last.
    std::vector<std::string> waits;
    Stop stop;
    // Results still being made at that wait; a name ending with '*' stands for every
    // result it begins.
    std::vector<std::string> absent;
};

void write_basin_files(const TempRoot& root, bool descriptors) {
    write_raw_basin(root, "b", line_basin(5));
    if (!descriptors) {
        ::unlink(root.file("b/net.txt").c_str());
        ::unlink(root.file("b/dem_m2.txt").c_str());
    }
}

void run_and_interrupt(const Interrupted& c) {
    SCOPED_TRACE(c.name);
    // A descriptor's questions where the basin has none.
    const std::string answers =
        c.descriptors ? c.answers.text() : Answers(c.answers).network_size(5, 5, 10).dem_size(5, 5, 10).text();
    // The same run from a file of answers (no key waits): its files are the complete ones.
    TempRoot complete;
    write_basin_files(complete, c.descriptors);
    const auto reference = testing_support::run_binary(answers, complete.path());
    ASSERT_EQ(reference.status, 0) << reference.out;
    std::map<std::string, std::string> expected = complete.contents();
    for (const std::string& rel : c.absent) {
        if (rel.back() != '*') {
            ASSERT_EQ(expected.erase(rel), 1u) << rel;
            continue;
        }
        const std::string begin = rel.substr(0, rel.size() - 1);
        for (auto it = expected.lower_bound(begin); it != expected.end() && it->first.rfind(begin, 0) == 0;) {
            it = expected.erase(it);
        }
    }

    TempRoot root;
    write_basin_files(root, c.descriptors);
    const std::string path = root.path();
    PtyChild child([&]() { exec_program(path); });
    ASSERT_TRUE(child.started());
    child.type(answers);
    std::size_t at = 0;
    for (std::size_t k = 0; k < c.waits.size(); ++k) {
        ASSERT_TRUE(child.wait_for(c.waits[k], at)) << c.waits[k] << "\n" << child.screen();
        ASSERT_TRUE(child.wait_for_key_wait()) << child.screen();
        if (k + 1 < c.waits.size()) child.type("k");
    }
    int sig = 0;
    switch (c.stop) {
        case Stop::ctrl_c:
            child.type("\x03");
            sig = SIGINT;
            break;
        case Stop::sigterm:
            ::kill(child.pid(), SIGTERM);
            sig = SIGTERM;
            break;
        case Stop::hang_up:
            child.hang_up();
            sig = SIGHUP;
            break;
    }
    EXPECT_EQ(child.finish(), 128 + sig) << child.screen();
    if (c.stop != Stop::hang_up) {
        EXPECT_TRUE(child.canonical_with_echo());
    }
    // Each file complete, byte for byte as the uninterrupted run made it, or absent.
    const std::map<std::string, std::string> got = root.contents();
    for (const auto& [rel, bytes] : got) {
        const auto it = expected.find(rel);
        if (it == expected.end()) {
            ADD_FAILURE() << rel << " (" << bytes.size() << " bytes) is left, though it was not complete";
        } else {
            EXPECT_EQ(bytes.size(), it->second.size()) << rel;
            EXPECT_TRUE(bytes == it->second) << rel;
        }
    }
    for (const auto& [rel, bytes] : expected) EXPECT_EQ(got.count(rel), 1u) << rel << " is missing";
}

const std::string kExaggeration = "and a vertical exaggeration factor equal to";

}  // namespace

// Ctrl-C or a closed window at the program's last key wait left the info file and every
// histogram at 0 bytes and the joint image cut short: they were still in buffers. Every
// result is now on disk before that wait, and the interrupt keeps them all.
TEST(InterruptTerminal, AtTheLastKeyWaitEveryResultIsComplete) {
    const std::vector<Interrupted> cases = {
        {"quadrants, raw with normalised images, Ctrl-C",
         raw_basin_run(Output::raw).quadrants().normalised().range(1).confirm().exaggeration(1), true, {kExaggeration},
         Stop::ctrl_c, {}},
        {"quadrants, ASCII, SIGTERM",
         raw_basin_run(Output::ascii).quadrants().range(1).confirm().exaggeration(1).corner(0, 0), true,
         {"Saving c:\\images\\b\\r1_talvex1.asc", "Saving c:\\images\\b\\r1_talvex2.asc",
          "Saving c:\\images\\b\\r1_talvex3.asc", "Saving c:\\images\\b\\r1_talvex4.asc", kExaggeration},
         Stop::sigterm, {}},
        {"quadrants, bitmaps, created descriptors, window closed",
         raw_basin_run(Output::bmp).quadrants().normalised().range(1).confirm().exaggeration(1), false, {kExaggeration},
         Stop::hang_up, {}},
        {"river length, raw, Ctrl-C", raw_basin_run(Output::raw).river_length().range(1).confirm(), true,
         {"Global Treatment"}, Stop::ctrl_c, {}},
        {"river length, ASCII, window closed",
         raw_basin_run(Output::ascii).river_length().range(1).confirm().corner(0, 0), true,
         {"Saving c:\\images\\b\\r1_river_length2.asc"}, Stop::hang_up, {}},
    };
    for (const Interrupted& c : cases) run_and_interrupt(c);
}

// The waits during a run did the same to what was written before them. An interrupt there
// now leaves the finished results whole and the unfinished ones absent, never empty or cut
// short.
TEST(InterruptTerminal, AtAKeyWaitWithinTheRunNoFileIsLeftIncomplete) {
    const std::vector<Interrupted> cases = {
        {"moving window diagnostics, raw with normalised images, Ctrl-C",
         raw_basin_run(Output::raw).moving_window().normalised().range(1).confirm().exaggeration(1), true, {"i_max "},
         Stop::ctrl_c, {"b/r1_talvex_image.raw"}},
        {"moving window diagnostics, last wait, window closed",
         raw_basin_run(Output::bmp).moving_window().normalised().range(1).confirm().exaggeration(1), true,
         {"i_max ", "tot_points = ", "val1 "}, Stop::hang_up, {"b/r1_talvex_image.raw"}},
        {"second ASCII series, SIGTERM",
         raw_basin_run(Output::ascii).quadrants().range(1).confirm().exaggeration(1).corner(0, 0), true,
         {"Saving c:\\images\\b\\r1_talvex1.asc", "Saving c:\\images\\b\\r1_talvex2.asc"}, Stop::sigterm,
         // The four grids are written during the window pass, complete before the first wait.
         {"b/r1_info.txt", "b/r1_talvex2.xls", "b/r1_talvex3.xls", "b/r1_talvex4.xls", "b/r1_talvex_image.raw"}},
        // Only the inputs and the descriptors the run created are complete by then.
        {"explanation of the treatment, created descriptors, Ctrl-C",
         raw_basin_run(Output::raw).quadrants().explained().normalised().range(1).confirm().exaggeration(1), false,
         {"correspond to a multiple of lines and columns of the image.\n"}, Stop::ctrl_c, {"b/r1_*"}},
    };
    for (const Interrupted& c : cases) run_and_interrupt(c);
}
