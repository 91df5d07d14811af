// The install tree: `cmake --install` of this build into a scratch prefix puts the program
// in bin/ and its manual page in share/man/man1/, the page renders with man -l without
// warnings, and the installed program starts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "run_helpers.h"
#include "tool_helpers.h"

namespace {

using testing_support::shell;

TEST(Install, PutsProgramAndManualPageUnderThePrefix) {
    testing_support::TempRoot prefix;
    std::string build = TALVEX_BINARY;
    build = build.substr(0, build.find_last_of('/'));
    std::string out;
    ASSERT_EQ(shell("cmake --install '" + build + "' --prefix '" + prefix.path() + "' 2>&1", &out), 0) << out;

    struct stat st {};
    ASSERT_EQ(::stat(prefix.file("bin/new_talvex").c_str(), &st), 0) << out;
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    ASSERT_TRUE(prefix.exists("share/man/man1/new_talvex.1")) << out;

    // Rendered as a user reads it; troff warnings go to the error stream, kept apart.
    const std::string page = prefix.file("share/man/man1/new_talvex.1");
    std::string warnings;
    EXPECT_EQ(shell("MANWIDTH=80 man --warnings -l '" + page + "' 2>&1 >/dev/null", &warnings), 0);
    EXPECT_EQ(warnings, "");
    ASSERT_EQ(shell("MANWIDTH=80 man -l '" + page + "' 2>/dev/null | col -b", &out), 0);
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "QUESTIONS", "FILES", "ENVIRONMENT",
                                "EXIT STATUS", "EXAMPLES", "TALVEX_ROOT", "_talvex_image.raw", "_info.txt"}) {
        EXPECT_NE(out.find(section), std::string::npos) << section << " missing from\n" << out;
    }

    // The installed program asks its first question, then stops at the end of the input.
    ASSERT_EQ(shell("'" + prefix.file("bin/new_talvex") + "' </dev/null", &out), 1) << out;
    EXPECT_NE(out.find("NEW_TALVEX"), std::string::npos) << out;
    EXPECT_NE(out.find("Name of the File Folder"), std::string::npos) << out;
}

}  // namespace
