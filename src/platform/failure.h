// A run that cannot go on, and how a face ends it. The failure travels as an exception of
// the program's own from wherever it is found (a reader, a writer, a band of the band
// runner) to the face, which shows its message through its console, removes what the run
// did not complete and ends with status 1. Success never travels this way.
#ifndef TALVEX_FAILURE_H
#define TALVEX_FAILURE_H

#include <functional>
#include <string>

namespace platform {

class Console;

struct RunFailure {
    std::string message;  // empty: the run has said what went wrong already
};

// Ends the run with `message` (status 1).
[[noreturn]] void fail(const std::string& message);
// Ends the run (status 1) after a failure that the console has shown in its own words.
[[noreturn]] void end_failed_run();

// Runs `body`, the steps of a run: 0 when it returns, 1 when it fails. The message of a
// RunFailure, "Not enough memory to go on" for short memory, or "Internal error: " and what
// any other exception says is shown by `console`: a run never ends in std::terminate.
int guarded_run(Console& console, const std::function<void()>& body);

}  // namespace platform

#endif
