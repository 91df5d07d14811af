// Test helper: a program run as a child process, its arguments given as they are (no
// shell), its standard output and error captured apart, optionally under an address-space
// limit, and killed when it outlives its time so that a hang fails the test instead of the
// suite.
#ifndef TALVEX_TESTS_SUPPORT_PROCESS_H
#define TALVEX_TESTS_SUPPORT_PROCESS_H

#include <string>
#include <utility>
#include <vector>

#include "support/shell.h"

namespace testing_support {

// Whether this test was built with AddressSanitizer, whose shadow memory needs terabytes of
// address space: a run under an address-space limit (`mb` below) cannot be tested then.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Runs argv[0] with `argv`, `input` on its standard input, the variables `env` set, at most
// `mb` megabytes of address space (0: no limit), killed after `seconds` (status 128 + the
// signal when a signal ended it).
RunResult run_process(const std::vector<std::string>& argv, const std::string& input = "", long mb = 0,
                      int seconds = 120, const std::vector<std::pair<std::string, std::string>>& env = {});

// The program (the command line's, by its arguments) run in the folder `dir`, the names in
// `args` relative to it.
RunResult run_program_in(const std::string& dir, const std::vector<std::string>& args);

}  // namespace testing_support

#endif
