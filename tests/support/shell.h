// Test helpers for commands run by the shell: quoting, a command's status and standard
// output, and a command's status, standard output and standard error apart.
#ifndef TALVEX_TESTS_SUPPORT_SHELL_H
#define TALVEX_TESTS_SUPPORT_SHELL_H

#include <string>

namespace testing_support {

// What a finished run or command left: its status (the exit status, or as each runner says
// otherwise), what it wrote on standard output and on standard error.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
    int key_waits = 0;       // key waits of a run in-process
    bool timed_out = false;  // killed at its deadline
};

// Runs a shell command; gives its exit status (-1 when it did not exit) and standard output.
int shell(const std::string& cmd, std::string* out = nullptr);

// `text` in single quotes for the shell.
std::string shell_quoted(const std::string& text);

// A shell command line (its words quoted by the caller), its standard input from the file
// `input`, its standard error kept apart.
RunResult run_shell(const std::string& command, const std::string& input = "/dev/null");

}  // namespace testing_support

#endif
