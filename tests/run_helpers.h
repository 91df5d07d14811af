// Test helpers: a scratch root folder (TALVEX_ROOT), whole runs driven in-process with
// scripted answers, and runs of the real executable.
#ifndef TALVEX_TESTS_RUN_HELPERS_H
#define TALVEX_TESTS_RUN_HELPERS_H

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "driver.h"
#include "failure.h"
#include "files.h"
#include "parallel.h"
#include "script_console.h"
#include "talvex_state.h"
#include "tool_helpers.h"

namespace testing_support {

// A fresh folder that TALVEX_ROOT points at while the object lives.
class TempRoot {
public:
    TempRoot() {
        char tmpl[] = "/tmp/talvex-test-XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        if (d == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = d;
        ::setenv("TALVEX_ROOT", path_.c_str(), 1);
    }
    ~TempRoot() {
        const std::string cmd = "rm -rf '" + path_ + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& rel) const { return path_ + "/" + rel; }

    // Writes `bytes` to rel (folders created as needed).
    void write(const std::string& rel, const std::string& bytes) const {
        const std::string full = file(rel);
        for (std::size_t k = path_.size() + 1; k < full.size(); ++k) {
            if (full[k] == '/') ::mkdir(full.substr(0, k).c_str(), 0755);
        }
        std::ofstream out(full, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + full);
    }
    bool exists(const std::string& rel) const {
        struct stat st {};
        return ::stat(file(rel).c_str(), &st) == 0;
    }
    std::string read(const std::string& rel) const {
        std::ifstream in(file(rel), std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + file(rel));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Relative names of every file below the root, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        const std::string cmd = "cd '" + path_ + "' && find . -type f | sed 's|^\\./||' | sort";
        FILE* p = ::popen(cmd.c_str(), "r");
        char line[4096];
        while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
            std::string s(line);
            if (!s.empty() && s.back() == '\n') s.pop_back();
            out.push_back(s);
        }
        if (p != nullptr) ::pclose(p);
        return out;
    }

    // Every file below the root with its contents.
    std::map<std::string, std::string> contents() const {
        std::map<std::string, std::string> m;
        for (const std::string& rel : files()) m[rel] = read(rel);
        return m;
    }

private:
    std::string path_;
};

// A side x side drainage network image (raw bytes): one river of grey 255 along the middle
// line, from the second column to the last but one.
inline std::string line_network(int side) {
    std::string net(static_cast<std::size_t>(side) * side, '\0');
    for (int j = 1; j < side - 1; ++j) net[static_cast<std::size_t>(side / 2) * side + j] = static_cast<char>(255);
    return net;
}

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;  // the lines on standard error
    int key_waits = 0;
};

// A shell command (`cmd`, already quoted) with its standard input empty, its standard output
// captured and its standard error captured apart, through a file in `root`.
inline RunResult run_command(const TempRoot& root, const std::string& cmd) {
    RunResult r;
    const std::string err = root.file("stderr.txt");
    r.status = shell(cmd + " 2>" + shell_quoted(err) + " </dev/null", &r.out);
    r.err = read_file(err);
    ::unlink(err.c_str());
    return r;
}

// The dialogue's file names under the root folder that TALVEX_ROOT names now.
inline platform::ImagesRoot images() { return platform::ImagesRoot(platform::ImagesRoot::from_environment()); }

// A whole run in-process, answers from `answers`, console and standard error captured.
inline RunResult run_scripted(const std::string& answers) {
    RunResult r;
    ScriptConsole console(answers, &r.out, &r.err);
    r.status = talvex::dialogue::run(console, images(), parallel::thread_count());
    r.key_waits = console.key_waits();
    return r;
}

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
inline RunResult run_binary(const std::string& answers, const std::string& root, const std::string& launcher = "") {
    RunResult r;
    char in_tmpl[] = "/tmp/talvex-answers-XXXXXX";
    const int fd = ::mkstemp(in_tmpl);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    if (::write(fd, answers.data(), answers.size()) != static_cast<ssize_t>(answers.size())) {
        throw std::runtime_error("cannot write answers");
    }
    ::close(fd);
    char err_tmpl[] = "/tmp/talvex-stderr-XXXXXX";
    const int efd = ::mkstemp(err_tmpl);
    if (efd < 0) throw std::runtime_error("mkstemp failed");
    ::close(efd);
    const std::string cmd = "TALVEX_ROOT='" + root + "' " + launcher + " '" + std::string(TALVEX_BINARY) + "' < '" +
                            in_tmpl + "' 2>'" + err_tmpl + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream err(err_tmpl, std::ios::binary);
    r.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    ::unlink(in_tmpl);
    ::unlink(err_tmpl);
    return r;
}

// True when this process may mount a tmpfs (root with the right to, as in CI's container).
inline bool root_can_mount() {
    if (::geteuid() != 0) return false;
    char tmpl[] = "/tmp/talvex-mount-probe-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return false;
    const bool ok = ::mount("tmpfs", tmpl, "tmpfs", 0, "size=16k") == 0;
    if (ok) ::umount(tmpl);
    ::rmdir(tmpl);
    return ok;
}

// A tmpfs mounted on the folder `dir` (made when missing) while the object lives: a small
// disk that fills up.
class SmallDisk {
public:
    SmallDisk(const std::string& dir, const std::string& options) : dir_(dir) {
        ::mkdir(dir_.c_str(), 0755);
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    bool make_read_only() { return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    std::string dir_;
    bool mounted_ = false;
};

}  // namespace testing_support

#endif
