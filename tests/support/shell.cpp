// Test helpers for commands run by the shell.
#include "support/shell.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "support/repo_files.h"

namespace testing_support {

// Runs command lines through popen and collects their output and status. popen carries standard
// output alone, so run_shell sends standard error to a temporary file and reads it back after the
// command ends.
int shell(const std::string& cmd, std::string* out) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    char buf[65536];
    std::size_t n;
    std::string text;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int st = ::pclose(p);
    if (out != nullptr) *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string shell_quoted(const std::string& text) {
    std::string q = "'";
    // A quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

RunResult run_shell(const std::string& command, const std::string& input) {
    char tmpl[] = "/tmp/talvex-stderr-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    RunResult r;
    // Coming last, the redirections apply to the final command of a list.
    r.status = shell(command + " 2>" + shell_quoted(tmpl) + " <" + shell_quoted(input), &r.out);
    r.err = read_file(tmpl);
    ::unlink(tmpl);
    return r;
}

}  // namespace testing_support
