// Test helpers for the repository's own tools and files: where the repository is, reading
// a file whole, and running a shell command.
#ifndef TALVEX_TESTS_TOOL_HELPERS_H
#define TALVEX_TESTS_TOOL_HELPERS_H

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

// The repository's top directory: this file lives in its tests/ folder.
inline std::string top_dir() {
    std::string f = __FILE__;
    for (int k = 0; k < 2; ++k) f = f.substr(0, f.find_last_of('/'));
    return f;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a shell command; gives its exit status and standard output.
inline int shell(const std::string& cmd, std::string* out = nullptr) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    char buf[4096];
    std::size_t n;
    std::string text;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int st = ::pclose(p);
    if (out != nullptr) *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// `text` in single quotes for the shell.
inline std::string shell_quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace testing_support

#endif
