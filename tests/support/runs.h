// Test helpers: whole runs driven in-process with scripted answers, one step of a run on a
// script, and runs of the real executable.
#ifndef TALVEX_TESTS_SUPPORT_RUNS_H
#define TALVEX_TESTS_SUPPORT_RUNS_H

#include <string>
#include <type_traits>

#include "files.h"
#include "support/script_console.h"
#include "support/shell.h"

namespace testing_support {

// The dialogue's file names under the root folder that TALVEX_ROOT names now.
platform::ImagesRoot images();

// A whole run in-process, answers from `answers`, console and standard error captured.
RunResult run_scripted(const std::string& answers);

// One step (or any code) in-process against a state, with scripted answers: f() or
// f(console, names). A run failure ends it as it ends a run (status 1, its message in the
// console text); any other exception is the test's.
template <typename F>
RunResult run_step(const std::string& answers, F f) {
    RunResult r;
    ScriptConsole console(answers, &r.out, &r.err);
    const platform::ImagesRoot names = images();
    r.status = step_status(console, [&] {
        if constexpr (std::is_invocable_v<F&, platform::Console&, const platform::FileNames&>) {
            f(static_cast<platform::Console&>(console), static_cast<const platform::FileNames&>(names));
        } else {
            f();
        }
    });
    r.key_waits = console.key_waits();
    return r;
}

// The real executable, answers on its standard input (a file, so not a terminal), standard
// error captured apart. `launcher` goes before the program on the command line (for
// instance a change of user).
RunResult run_binary(const std::string& answers, const std::string& root, const std::string& launcher = "");

}  // namespace testing_support

#endif
