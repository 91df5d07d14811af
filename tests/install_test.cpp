// The install tree: `cmake --install` of this build into a scratch prefix puts the program
// in bin/, its manual page in share/man/man1/ and the bundled examples in
// share/doc/new_talvex/examples; the page renders with man -l without warnings, the
// installed program starts, and the commands of the page's EXAMPLES run as printed from the
// installed examples.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <utility>

#include "support/repo_files.h"
#include "support/shell.h"
#include "support/temp_root.h"

namespace {

using testing_support::shell_quoted;
using testing_support::shell;
using testing_support::TempRoot;
using testing_support::top_dir;

// Installs this build under a fresh prefix.
void install_into(const TempRoot& prefix) {
    std::string build = TALVEX_BINARY;
    build = build.substr(0, build.find_last_of('/'));
    std::string out;
    ASSERT_EQ(shell("cmake --install " + shell_quoted(build) + " --prefix " + shell_quoted(prefix.path()) + " 2>&1", &out), 0)
        << out;
}

// The installed page as a user reads it, in plain text.
std::string rendered_page(const TempRoot& prefix) {
    std::string out;
    shell("MANWIDTH=80 man -l " + shell_quoted(prefix.file("share/man/man1/new_talvex.1")) + " 2>/dev/null | col -bx", &out);
    return out;
}

TEST(Install, PutsProgramAndManualPageUnderThePrefix) {
    TempRoot prefix;
    ASSERT_NO_FATAL_FAILURE(install_into(prefix));
    std::string out;

    struct stat st {};
    ASSERT_EQ(::stat(prefix.file("bin/new_talvex").c_str(), &st), 0) << out;
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    ASSERT_TRUE(prefix.exists("share/man/man1/new_talvex.1")) << out;

    // Rendered as a user reads it; troff warnings go to the error stream, kept apart.
    const std::string page = prefix.file("share/man/man1/new_talvex.1");
    std::string warnings;
    EXPECT_EQ(shell("MANWIDTH=80 man --warnings -l '" + page + "' 2>&1 >/dev/null", &warnings), 0);
    EXPECT_EQ(warnings, "");
    out = rendered_page(prefix);
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMAND LINE", "QUESTIONS", "FILES",
                                "ENVIRONMENT", "EXIT STATUS", "EXAMPLES", "TALVEX_ROOT", "_talvex_image.raw",
                                "_info.txt", "--z-factor", "_summary.json"}) {
        EXPECT_NE(out.find(section), std::string::npos) << section << " missing from\n" << out;
    }

    // The installed program asks its first question, then stops at the end of the input.
    ASSERT_EQ(shell("'" + prefix.file("bin/new_talvex") + "' </dev/null", &out), 1) << out;
    EXPECT_NE(out.find("NEW_TALVEX"), std::string::npos) << out;
    EXPECT_NE(out.find("Name of the File Folder"), std::string::npos) << out;
    // With arguments it hands them to the command line's program, installed beside it.
    EXPECT_TRUE(prefix.exists("libexec/new_talvex/new_talvex-cli"));
    ASSERT_EQ(shell("'" + prefix.file("bin/new_talvex") + "' --version", &out), 0) << out;
    EXPECT_EQ(out.rfind("new_talvex 2.0 (GDAL ", 0), 0u) << out;
}

// The examples are installed whole, and the page's example commands (its indented lines
// under EXAMPLES), run as a user pastes them with /usr/local and /tmp/talvex standing for
// the scratch prefix and folder, make every bundled run's results.
TEST(Install, ManualPageExamplesRunFromTheInstalledExamples) {
    TempRoot prefix;
    ASSERT_NO_FATAL_FAILURE(install_into(prefix));
    std::string out;
    const std::string examples = prefix.file("share/doc/new_talvex/examples");
    EXPECT_EQ(shell("diff -r " + shell_quoted(top_dir() + "/examples") + " " + shell_quoted(examples) + " 2>&1", &out), 0) << out;

    const std::string page = rendered_page(prefix);
    const auto from = page.find("\nEXAMPLES\n");
    ASSERT_NE(from, std::string::npos) << page;
    std::string script;
    const std::string indent(14, ' ');
    for (std::size_t at = from + 1, end; at < page.size() && page.compare(at, 5, "NOTES") != 0; at = end + 1) {
        end = page.find('\n', at);
        if (end == std::string::npos) end = page.size();
        const std::string line = page.substr(at, end - at);
        if (line.compare(0, indent.size(), indent) == 0) script += line.substr(indent.size()) + "\n";
    }
    ASSERT_NE(script.find("new_talvex < quadrants.answers"), std::string::npos) << page;
    TempRoot scratch;
    TempRoot home;
    // The scratch paths themselves start with /tmp/talvex: that one is replaced first.
    for (const auto& [from_text, to_text] : {std::pair<std::string, std::string>{"/tmp/talvex", scratch.path()},
                                             {"/usr/local", prefix.path()}}) {
        for (auto at = script.find(from_text); at != std::string::npos; at = script.find(from_text, at + to_text.size())) {
            script.replace(at, from_text.size(), to_text);
        }
    }
    home.write("examples.sh", script);
    ASSERT_EQ(shell("unset TALVEX_ROOT; cd " + shell_quoted(home.path()) + " && HOME=" + shell_quoted(home.path()) + " PATH=" +
                        shell_quoted(prefix.file("bin")) + ":\"$PATH\" sh -e examples.sh 2>&1",
                    &out),
              0)
        << script << out;
    for (const char* run : {"quadrants", "moving_window", "ascii", "river_length"}) {
        EXPECT_TRUE(scratch.exists(std::string("volcano/") + run + "_info.txt")) << run << "\n" << script << out;
    }
    EXPECT_TRUE(home.exists("images/volcano/quadrants_info.txt")) << script << out;
}

}  // namespace
