// Test helper: a program run as a child process, killed when it outlives its time.
#include "support/process.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace testing_support {

// Forks a child with a pipe for each standard stream, feeds it the input, then polls both output
// pipes until they close or the time runs out. The child is reaped in either case, so its status
// is known and no zombie stays. When a pipe cannot be made, the result comes back as it began,
// with status -1.
RunResult run_process(const std::vector<std::string>& argv, const std::string& input, long mb, int seconds,
                      const std::vector<std::pair<std::string, std::string>>& env) {
    RunResult f;
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return f;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // After dup2 the originals must go: a child still holding in[1] would never see the end of
        // its own input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        if (mb > 0) {
            // Megabytes to bytes: 512 << 20 is 536870912.
            const rlim_t bytes = static_cast<rlim_t>(mb) << 20;
            const rlimit lim{bytes, bytes};
            ::setrlimit(RLIMIT_AS, &lim);
        }
        for (const auto& e : env) ::setenv(e.first.c_str(), e.second.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The input is small (answers): one write, then end of input.
    if (!input.empty() && ::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    }
    ::close(in[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&f.out, &f.err};
    int open = 2;
    while (open > 0) {
        // Recomputed each round, so a child that keeps writing cannot stretch its time.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            f.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char buf[65536];
            const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                into[k]->append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[k].fd);
                // poll passes over a negative descriptor, so the other stream can still be
                // drained.
                fds[k].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& p : fds) {
        if (p.fd >= 0) ::close(p.fd);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    // A child ended by SIGKILL gives 128 + 9 = 137.
    f.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return f;
}

RunResult run_program_in(const std::string& dir, const std::vector<std::string>& args) {
    // env replaces itself with the program, so the status and any kill are the program's own.
    std::vector<std::string> argv = {"/usr/bin/env", "-C", dir, TALVEX_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
}

}  // namespace testing_support
