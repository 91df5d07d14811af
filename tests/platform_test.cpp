// The platform layer: answers read with the "%s"/"%d"/"%lf" semantics, refused answers
// asked again, the end of the answers, the root mapping of file names and the checked
// file streams.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/runs.h"
#include "support/temp_root.h"

using testing_support::RunResult;
using testing_support::run_step;
using testing_support::TempRoot;

namespace {

// One question of a console case: which conversion reads it and what it must give.
struct Question {
    // Decides which read call the loop below makes. A letter other than these three matches none
    // of its tests, so no value is pushed and the size check of the case fails.
    char conv;             // 'd' read_int, 'f' read_double, 's' read_word
    // Compared as text, so a real is written with six significant digits: the answer "1e3" must
    // give "1000" and "-.25" must give "-0.25". It is left empty where the answers end before the
    // question gets a value.
    std::string expected;  // the value, as text ("%d", "%g" or the word)
};

// The questions are asked in order from one run's answers, so what one question leaves unread is
// what the next one meets: "12abc" gives 12 to 'd' and then "abc" to 's'.
struct ConsoleCase {
    const char* name;
    std::string answers;
    std::vector<Question> questions;
    // Summed over all questions of the case: "inf", "-infinity" and then "2" for one 'f' question
    // make 2.
    int reprints;  // how many times the `again` text is printed in all
    int status;    // 1: the answers end while a question waits
};

// Must be a text that no expected message contains, because the tests count it and cut it out of
// the output. It is a pointer, so its length is taken through std::string and not with sizeof.
const char* const kAgain = "<again>";

// Gives a real the same form as the expected texts. The longest results of "%g", such as
// "-1.23457e+308", are far shorter than the buffer.
std::string format_real(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Each search starts one character after the last hit, so overlapping hits would count too. For
// kAgain, which cannot overlap itself, this is the plain number of copies: "<again><again>" gives
// 2.
int count_of(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

// Sets or unsets an environment variable for the lifetime of the object.
class EnvGuard {
public:
    // The old value is copied before the change, since setenv may invalidate the pointer getenv
    // returned. A null value unsets the variable, while "" sets it to an empty text; the root
    // mapping is tested with both.
    EnvGuard(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = std::string(old);
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Puts back what the constructor found, so a variable that was unset becomes unset again and
    // not empty. Guards on the same variable must end in the reverse order of their start, which
    // nested scopes ensure.
    ~EnvGuard() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

private:
    // An own copy, so the destructor does not depend on the caller's pointer still being valid.
    std::string name_;
    // Without a value when the variable was not set, which is a different state from holding an
    // empty text.
    std::optional<std::string> old_;
};

}  // namespace

// Each case is one scripted run. It fixes three things together: the values read, how often a
// question was asked again, and whether the run ended because the answers ran out.
TEST(Console, AnswersAreReadWithTheFormattedConversionSemantics) {
    const std::vector<ConsoleCase> cases = {
        {"%d one answer", "5\n", {{'d', "5"}}, 0, 0},
        {"%d two answers on one line", "  -3 7\n", {{'d', "-3"}, {'d', "7"}}, 0, 0},
        {"%d plus sign", "+12\n", {{'d', "12"}}, 0, 0},
        {"%d answers over blank lines", "\n\n \t 9\n", {{'d', "9"}}, 0, 0},
        {"%d letters asked again once", "abc\n4\n", {{'d', "4"}}, 1, 0},
        {"%d refused line dropped whole", "abc 6\n4\n", {{'d', "4"}}, 1, 0},
        {"%d sign alone asked again", "-\n8\n", {{'d', "8"}}, 1, 0},
        {"%d beyond int asked again", "99999999999\n-2147483648\n", {{'d', "-2147483648"}}, 1, 0},
        {"%d prefix taken, rest left", "12abc\n", {{'d', "12"}, {'s', "abc"}}, 0, 0},
        {"%d stops at a decimal point", "12.5\n3\n", {{'d', "12"}, {'d', "3"}}, 1, 0},
        {"%d end of input", "", {{'d', ""}}, 0, 1},
        {"%d end of input after a refusal", "x\n", {{'d', ""}}, 1, 1},
        {"%d end of input after blanks", "  \n\n", {{'d', ""}}, 0, 1},
        {"%s one word", "rivers net\n", {{'s', "rivers"}, {'s', "net"}}, 0, 0},
        {"%s word after blanks and tabs", " \t\n  c:dir\\x.y  \n", {{'s', "c:dir\\x.y"}}, 0, 0},
        {"%s end of input", " \n", {{'s', ""}}, 0, 1},
        {"%lf decimal", "12.5\n", {{'f', "12.5"}}, 0, 0},
        {"%lf exponent", "1e3\n", {{'f', "1000"}}, 0, 0},
        {"%lf negative fraction", "-0.25\n", {{'f', "-0.25"}}, 0, 0},
        {"%lf leading point", ".5 -.25\n", {{'f', "0.5"}, {'f', "-0.25"}}, 0, 0},
        {"%lf integer", "30\n", {{'f', "30"}}, 0, 0},
        {"%lf prefix taken, rest left", "12abc\n", {{'f', "12"}, {'s', "abc"}}, 0, 0},
        {"%lf second point left", "12.5.3\n", {{'f', "12.5"}, {'s', ".3"}}, 0, 0},
        {"%lf dangling exponent swallowed", "1e+x\n", {{'f', "1"}, {'s', "x"}}, 0, 0},
        {"%lf nan refused", "nan\n2\n", {{'f', "2"}}, 1, 0},
        {"%lf inf refused", "inf\n-infinity\n2\n", {{'f', "2"}}, 2, 0},
        {"%lf too large refused", "1e999\n-1e999\n2\n", {{'f', "2"}}, 2, 0},
        {"%lf letters refused", "abc\n0.5\n", {{'f', "0.5"}}, 1, 0},
        {"%lf end of input", "", {{'f', ""}}, 0, 1},
        {"mixed questions on one line", "net 0 30.5 run1\n",
         {{'s', "net"}, {'d', "0"}, {'f', "30.5"}, {'s', "run1"}}, 0, 0},
    };
    for (const ConsoleCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        // The lambda fills `got` by reference, so the values read are still there to check once
        // the run has ended.
        const RunResult r = run_step(c.answers, [&](platform::Console& console, const platform::FileNames&) {
            for (const Question& q : c.questions) {
                if (q.conv == 'd') got.push_back(std::to_string(console.read_int(kAgain)));
                if (q.conv == 'f') got.push_back(format_real(console.read_double(kAgain)));
                // A word is read without an `again` text: in these cases any run of characters
                // between blanks is accepted, so no word is refused.
                if (q.conv == 's') got.push_back(console.read_word());
            }
        });
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(count_of(r.out, kAgain), c.reprints) << r.out;
        if (c.status == 0) {
            // Stops the case on a wrong count, because the loop after it uses one index for both
            // lists.
            ASSERT_EQ(got.size(), c.questions.size());
            for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], c.questions[k].expected) << k;
            std::string reprinted;
            for (int k = 0; k < c.reprints; ++k) reprinted += kAgain;
            // The whole output is compared, so the console may print nothing but the repeated
            // questions, not even an echo of the answers.
            EXPECT_EQ(r.out, reprinted);
        } else {
            // The message comes after the reprints and says why the run stops.
            const std::string message = r.out.substr(static_cast<std::size_t>(c.reprints) * std::string(kAgain).size());
            // The frame of "\n\t" and "\n" takes 3 characters, so more than 4 demands at least two
            // characters of text. It is an ASSERT because back() below must not be called on an
            // empty string.
            ASSERT_GT(message.size(), 4u);
            EXPECT_EQ(message.substr(0, 2), "\n\t");
            EXPECT_EQ(message.back(), '\n');
        }
    }
}

// The wait falls between two answers of the same line. If it took the rest of that line, the
// second read would find no answer left and the run would end with status 1 instead of giving 2.
TEST(Console, KeyWaitWithScriptedAnswersConsumesNothing) {
    int first = 0;
    int second = 0;
    const RunResult r = run_step("1 2\n", [&](platform::Console& console, const platform::FileNames&) {
        first = console.read_int(kAgain);
        console.key_wait();
        second = console.read_int(kAgain);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(r.key_waits, 1);
    EXPECT_EQ(r.out, "");
}

// Scripted answers count as answers from a file: each refusal, each number read from a
// longer word and the end of the answers are told on standard error, the console unchanged.
TEST(Console, BatchDiagnosticsGiveTheAnswersLineItsTextAndWhy) {
    struct Case {
        const char* name;
        std::string answers;
        std::string convs;   // the questions asked: 'd' read_int, 'm' read_int of a menu of
                             // choices 0, 1, 'f' read_double, 's' read_word
        std::string errors;  // standard error
    };
    // The two halves of the message at the end of the answers. A case puts its line count between
    // them, and the second half names the waiting question by its `again` text.
    const std::string ended = "the answers ended after ";
    const std::string waiting = ", while this question was waiting for one: <again>\n";
    const std::vector<Case> cases = {
        {"accepted answers say nothing", "+12 007\n\n-3\n0x\n", "dddd", "answer 4 ('0x'): read as 0, the rest ('x') is left for the next question\n"},
        {"letters", "abc\n4\n", "d", "answer 1 ('abc'): not a whole number\n"},
        {"letters in a menu", "y\n1\n", "m", "answer 1 ('y'): not one of the choices 0, 1\n"},
        {"the rest of the line goes with a refusal", "abc 6  7\n4\n", "d",
         "answer 1 ('abc'): not a whole number (dropped with the rest of its line, '6 7')\n"},
        {"a sign alone", "-\n8\n", "d", "answer 1 ('-'): not a whole number\n"},
        {"beyond int", "99999999999\n1\n", "d",
         "answer 1 ('99999999999'): not a whole number from -2147483648 to 2147483647\n"},
        {"the line of an answer after blank lines", "\n\n \t x\n9\n", "d", "answer 3 ('x'): not a whole number\n"},
        {"a whole number stops at a point", "12.5\n3\n", "dd",
         "answer 1 ('12.5'): read as 12, the rest ('.5') is left for the next question\n"
         "answer 1 ('.5'): not a whole number\n"},
        {"a real stops at a comma", "2,5\n", "fs", "answer 1 ('2,5'): read as 2, the rest (',5') is left for the next question\n"},
        {"a real stops at a second point", "12.5.3\n", "fs",
         "answer 1 ('12.5.3'): read as 12.5, the rest ('.3') is left for the next question\n"},
        {"a dangling exponent is swallowed", "2e\n1e+x\n", "ffs",
         "answer 1 ('2e'): read as 2\nanswer 2 ('1e+x'): read as 1, the rest ('x') is left for the next question\n"},
        {"not finite", "nan\n1e999\n2\n", "f", "answer 1 ('nan'): not a number\nanswer 2 ('1e999'): not a finite number\n"},
        {"a control character and a long word", "\x01x\n" + std::string(50, 'w') + "\n5\n", "d",
         "answer 1 ('\\x01x'): not a whole number\nanswer 2 ('" + std::string(40, 'w') + "...'): not a whole number\n"},
        {"a byte-order mark is no part of the first line", "\xEF\xBB\xBFx\n5\n", "d", "answer 1 ('x'): not a whole number\n"},
        {"no answers at all", "", "d", ended + "0 lines" + waiting},
        {"answers ending in blank lines", "  \n\n", "d", ended + "2 lines" + waiting},
        {"a last line without its line end", "5", "dd", ended + "1 line" + waiting},
        {"the end after a refusal", "1\nx\n", "dd", "answer 2 ('x'): not a whole number\n" + ended + "2 lines" + waiting},
        {"the end at a word, named by its question", "\n", "s", ended + "1 line, while this question was waiting for one: A name?\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int reprints = 0;
        const RunResult r = run_step(c.answers, [&](platform::Console& console, const platform::FileNames&) {
            for (const char conv : c.convs) {
                if (conv == 'd') console.read_int(kAgain);
                // The second argument lists the choices. It changes the reason given for a
                // refusal: "y" is then "not one of the choices 0, 1" instead of "not a whole
                // number".
                if (conv == 'm') console.read_int(kAgain, "0, 1");
                if (conv == 'f') console.read_double(kAgain);
                // This text serves the diagnostic, which quotes it without its leading line break
                // and tab and its trailing blank, as "A name?". The check of `rest` below shows
                // that the console does not print it.
                if (conv == 's') console.read_word("\n\tA name? ");
            }
        });
        // An exact match, so an additional message fails the case just as a missing one does.
        EXPECT_EQ(r.err, c.errors);
        // The console holds the questions asked again, and at the end of the answers its
        // message, nothing of what standard error says.
        std::string rest = r.out;
        // Removes and counts the repeated questions in one pass. What stays in `rest` is
        // everything else the console printed.
        for (std::size_t p = rest.find(kAgain); p != std::string::npos; p = rest.find(kAgain)) {
            rest.erase(p, std::string(kAgain).size());
            ++reprints;
        }
        // A finished run must leave nothing over. One that ran out of answers must leave exactly
        // this general message, without the line count and the question that standard error gives.
        EXPECT_EQ(rest, r.status == 0 ? "" : "\n\tThe answers ended while a question was waiting for one\n");
        // Ties the two outputs together: each refusal has one "): not " in its message and one
        // repeated question. A "read as" message is not counted, so "12.5\n3\n" read as two whole
        // numbers gives two messages but one repeat.
        EXPECT_EQ(reprints, count_of(c.errors, "): not ")) << r.out;
    }
}

// The name of 5000 characters would be cut by a formatting buffer of a usual fixed size. The
// second print follows directly on the first, so nothing is added between calls, and "%lf" writes
// 0.33 with its default six decimals.
TEST(Console, PrintFormatsWithoutLengthLimit) {
    const std::string long_name(5000, 'n');
    const RunResult r = run_step("", [&](platform::Console& console, const platform::FileNames&) {
        console.print("\n\tFile %s unknown\n", long_name.c_str());
        console.print("%d|%lf|%s", -7, 0.33, "x");
    });
    EXPECT_EQ(r.out, "\n\tFile " + long_name + " unknown\n-7|0.330000|x");
}

// The body is given no console, yet its message must reach the run's output. The caller passes the
// bare sentence; the line break and tab before it and the line break after it are added on the
// way.
TEST(Console, FailPrintsTheMessageAndEndsWithStatusOne) {
    const RunResult r = run_step("", []() { platform::fail("Something is wrong"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\n\tSomething is wrong\n");
}

// A face's run: a body that returns ends with status 0; a run failure, short memory and any
// other exception end with status 1 and a message, never with std::terminate.
TEST(Console, GuardedRunEndsEveryFailureWithStatusOneAndItsMessage) {
    struct Case {
        const char* name;
        std::function<void()> body;
        int status;
        std::string out;
    };
    // Short memory has a message of its own although std::bad_alloc is a std::exception too, so it
    // must be told apart from the internal errors. The thrown 7 has no what() to quote, which
    // leaves the bare "Internal error". A failure said already adds no second message.
    const std::vector<Case> cases = {
        {"done", [] {}, 0, ""},
        {"a run failure", [] { platform::fail("Something is wrong"); }, 1, "\n\tSomething is wrong\n"},
        {"a failure said already", [] { platform::end_failed_run(); }, 1, ""},
        {"short of memory", [] { throw std::bad_alloc(); }, 1, "\n\tNot enough memory to go on\n"},
        {"an internal error", [] { throw std::logic_error("a step out of order"); }, 1,
         "\n\tInternal error: a step out of order\n"},
        {"anything else", [] { throw 7; }, 1, "\n\tInternal error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        // The console writes through the pointer, so `out` is declared before it and outlives it.
        // guarded_run is called directly here, to test the status it returns itself.
        testing_support::ScriptConsole console("", &out);
        EXPECT_EQ(platform::guarded_run(console, c.body), c.status);
        EXPECT_EQ(out, c.out);
    }
}

TEST(Paths, ImagesRootIsMappedOntoTheHostFolder) {
    struct Case {
        const char* name;
        const char* root;  // TALVEX_ROOT, null = unset
        // Matters when the root is unset or empty: the files are then expected under "images" in
        // this folder. With a root set it must not appear in the result.
        const char* home;
        std::string in;
        std::string out;
    };
    // The prefix "c:\images\" gives way to the root and the remaining backslashes become slashes.
    // A slash at the end of the root is not doubled, and dots inside a longer name are ordinary
    // characters.
    const std::vector<Case> cases = {
        {"root set", "/srv/t", "/home/u", "c:\\images\\basin\\net.raw", "/srv/t/basin/net.raw"},
        {"root with trailing slash", "/srv/t/", "/home/u", "c:\\images\\basin\\net.raw", "/srv/t/basin/net.raw"},
        {"root unset", nullptr, "/home/u", "c:\\images\\basin\\net.raw", "/home/u/images/basin/net.raw"},
        {"root empty", "", "/home/u", "c:\\images\\b\\run1_info.txt", "/home/u/images/b/run1_info.txt"},
        {"deeper folders", "/r", "/h", "c:\\images\\a\\b\\c.txt", "/r/a/b/c.txt"},
        {"dots inside names kept", "/r", "/h", "c:\\images\\a...b\\x..y.raw", "/r/a...b/x..y.raw"},
        {"long name", "/r", "/h", "c:\\images\\" + std::string(300, 'f') + "\\" + std::string(200, 'n') + ".raw",
         "/r/" + std::string(300, 'f') + "/" + std::string(200, 'n') + ".raw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both variables are in place before the run starts and are put back at the end of each
        // round, so an unset root in one case does not carry over into the next.
        EnvGuard root("TALVEX_ROOT", c.root);
        EnvGuard home("HOME", c.home);
        std::string got;
        const RunResult r = run_step("", [&](platform::Console&, const platform::FileNames& names) { got = names.host_path(c.in); });
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(got, c.out);
    }
}

// Any component that is exactly ".." ends the run, even in "c:\images\basin\..", which would still
// resolve to the root itself. The names with "..." and ".." inside a component, in the test
// before, must stay accepted.
TEST(Paths, ParentFolderComponentIsRefused) {
    const std::vector<std::string> names = {
        "c:\\images\\..\\secret.txt",
        "c:\\images\\basin\\..\\..\\etc\\passwd",
        "c:\\images\\basin\\..",
        "c:\\images\\..",
    };
    EnvGuard root("TALVEX_ROOT", "/r");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Inside the lambda `names` is the file name mapping and hides the list being looped over.
        // The result is dropped because a refusal shows in the run's status, not in a returned
        // path.
        const RunResult r = run_step("", [&](platform::Console&, const platform::FileNames& names) { (void)names.host_path(name); });
        EXPECT_EQ(r.status, 1);
        ASSERT_GT(r.out.size(), 3u);
        EXPECT_EQ(r.out.substr(0, 2), "\n\t");
        // The message must quote the name as it was asked for, with its backslashes, and not a
        // host path.
        EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
    }
}

TEST(Streams, FilesAreCreatedAndOpenedUnderTheRoot) {
    TempRoot root;
    root.write("basin/net.raw", "abc");
    // The folder and the file name are about 200 characters each, within the 255 that common file
    // systems allow for one component, while together they make a path of more than 400.
    const std::string long_folder(200, 'f');
    // Writing this empty file makes the folder exist, which create needs: a missing folder ends
    // the run, as the next test shows.
    root.write(long_folder + "/keep", "");
    platform::Stream in;
    platform::Stream out;
    platform::Stream missing;
    platform::Stream long_out;
    std::string text;
    // This flag and the next start at the opposite of what is expected, so neither check can pass
    // on a value that the run did not set.
    bool opened = false;
    bool missing_opened = true;
    const RunResult r = run_step("", [&](platform::Console&, const platform::FileNames& names) {
        opened = in.open_read(names, "c:\\images\\basin\\net.raw", "rb");
        in.read_all(text);
        in.close();
        // A file that does not exist is an ordinary answer here: open_read returns false and the
        // run goes on to the steps below. A folder in the file's place ends the run instead.
        missing_opened = missing.open_read(names, "c:\\images\\basin\\none.raw", "rb");
        out.create(names, "c:\\images\\basin\\run1_info.txt", "w");
        out.printf("\n\tDrainage Network : %s ", "c:\\images\\basin\\net.raw");
        out.close();
        // No limit on the length of a name.
        long_out.create(names, "c:\\images\\" + long_folder + "\\" + std::string(200, 'n') + ".txt", "w");
        long_out.printf("%d\n", 480);
        long_out.close();
    });
    // An ASSERT, since the checks below mean something only if the run got through all its steps.
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(opened);
    EXPECT_EQ(text, "abc");
    EXPECT_FALSE(missing_opened);
    // The stream still knows its name after close, in the form the caller gave and not as the host
    // path.
    EXPECT_EQ(in.name(), "c:\\images\\basin\\net.raw");
    // Only the name of the file being opened is mapped; a path written as content keeps its
    // backslashes.
    EXPECT_EQ(root.read("basin/run1_info.txt"), "\n\tDrainage Network : c:\\images\\basin\\net.raw ");
    EXPECT_EQ(root.read(long_folder + "/" + std::string(200, 'n') + ".txt"), "480\n");
}

// Unlike open_read on a missing file, create has no result to test: its failure ends the run with
// a message.
TEST(Streams, CreateInMissingFolderEndsWithMessageNamingTheFile) {
    TempRoot root;
    platform::Stream out;
    const RunResult r = run_step("", [&](platform::Console&, const platform::FileNames& names) { out.create(names, "c:\\images\\nowhere\\run1_info.txt", "w"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("c:\\images\\nowhere\\run1_info.txt"), std::string::npos) << r.out;
}

TEST(Streams, FolderInPlaceOfFileIsRefusedWithMessage) {
    TempRoot root;
    // Creating a file below "net.raw" makes that name a folder. On Linux fopen for reading
    // succeeds on a folder and the error comes with the first read, so a successful open alone
    // does not prove there is a file.
    root.write("basin/net.raw/inner", "");
    platform::Stream in;
    const RunResult r = run_step("", [&](platform::Console&, const platform::FileNames& names) { (void)in.open_read(names, "c:\\images\\basin\\net.raw", "rb"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("c:\\images\\basin\\net.raw"), std::string::npos) << r.out;
}

TEST(Streams, FullDiskWriteEndsWithMessageNamingTheFile) {
    // /dev/full takes the open and refuses every write: the failure must not pass unseen.
    EnvGuard root("TALVEX_ROOT", "/dev");
    platform::Stream out;
    const RunResult r = run_step("", [&](platform::Console&, const platform::FileNames& names) {
        out.create(names, "c:\\images\\full", "w");
        // 65536 characters are more than a stream usually buffers, so the device is likely to
        // refuse them during this call. The test also accepts a failure that shows first in close.
        out.printf("%s", std::string(1 << 16, 'x').c_str());
        out.close();
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("c:\\images\\full"), std::string::npos) << r.out;
    // The unfinished output is removed only when it is a file: the device stays.
    struct stat st {};
    // lstat does not follow links, so a link left under this name would not pass for the device.
    // It is an ASSERT because `st` holds just zeros if the call fails.
    ASSERT_EQ(::lstat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}
