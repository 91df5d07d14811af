// Test helpers: whole runs in-process on a script, and runs of the real executable.
#include "support/runs.h"

#include <unistd.h>

#include <stdexcept>

#include "driver.h"
#include "parallel.h"

namespace testing_support {

// Runs the dialogue on scripted answers, either inside the test process through a ScriptConsole or
// as the built executable through the shell. Both take the root folder from TALVEX_ROOT: the first
// reads the environment at each call, the second sets it for the command alone.
platform::ImagesRoot images() { return platform::ImagesRoot(platform::ImagesRoot::from_environment()); }

RunResult run_scripted(const std::string& answers) {
    RunResult r;
    ScriptConsole console(answers, &r.out, &r.err);
    r.status = talvex::dialogue::run(console, images(), parallel::thread_count());
    r.key_waits = console.key_waits();
    return r;
}

RunResult run_binary(const std::string& answers, const std::string& root, const std::string& launcher) {
    char in_tmpl[] = "/tmp/talvex-answers-XXXXXX";
    const int fd = ::mkstemp(in_tmpl);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    if (::write(fd, answers.data(), answers.size()) != static_cast<ssize_t>(answers.size())) {
        throw std::runtime_error("cannot write answers");
    }
    ::close(fd);
    // The launcher stays unquoted so that it may be several words.
    RunResult r = run_shell("TALVEX_ROOT=" + shell_quoted(root) + " " + launcher + " " + shell_quoted(TALVEX_BINARY),
                            in_tmpl);
    ::unlink(in_tmpl);
    return r;
}

}  // namespace testing_support
