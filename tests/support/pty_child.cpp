// A child process on a pseudo-terminal, every wait with a deadline.
#include "support/pty_child.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace testing_support {

// Drives a forked child through the master side of a pseudo-terminal and gathers what it shows.
// One deadline, set before the fork, is shared by the waiting methods. They go in short steps:
// pump moves terminal output into raw_, then they look again at the text, the terminal mode or the
// child's state. reaped_ records that a finish call has collected the child, so the destructor
// kills and waits only for one still outstanding.
PtyChild::PtyChild(const std::function<void()>& child) : deadline_(Clock::now() + kDeadline) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
        child();
        ::_exit(127);
    }
}

PtyChild::~PtyChild() {
    // A reaped pid may already belong to another process, and kill with -1 would reach every
    // process it may signal.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
}

void PtyChild::hang_up() {
    // Output still in the terminal is lost once the master closes, so it is read first.
    pump(0);
    ::close(master_);
    master_ = -1;
}

void PtyChild::type(const std::string& keys) {
    std::size_t done = 0;
    while (done < keys.size()) {
        const ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string PtyChild::screen() {
    pump(0);
    std::string s;
    for (std::size_t k = 0; k < raw_.size(); ++k) {
        if (raw_[k] == '\r' && k + 1 < raw_.size() && raw_[k + 1] == '\n') continue;
        s.push_back(raw_[k]);
    }
    return s;
}

bool PtyChild::wait_for(const std::string& text, std::size_t& from) {
    while (Clock::now() < deadline_) {
        const std::string s = screen();
        const std::size_t p = s.find(text, from);
        if (p != std::string::npos) {
            // A match of 2 characters at 10 leaves from at 12; a timeout leaves it unchanged.
            from = p + text.size();
            return true;
        }
        pump(5);
    }
    return false;
}

bool PtyChild::wait_for_key_wait() {
    while (Clock::now() < deadline_) {
        if (in_key_wait()) return true;
        pump(1);
    }
    return false;
}

bool PtyChild::in_key_wait() const {
    termios t{};
    if (master_ < 0) return false;
    // On Linux the master reports the settings the child made on its side.
    if (::tcgetattr(master_, &t) != 0) return false;
    return (t.c_lflag & ICANON) == 0 && t.c_cc[VMIN] == 1;
}

bool PtyChild::canonical_with_echo() const {
    termios t{};
    if (::tcgetattr(master_, &t) != 0) return false;
    return (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
}

int PtyChild::finish() {
    while (Clock::now() < deadline_) {
        int st = 0;
        const pid_t w = ::waitpid(pid_, &st, WNOHANG);
        if (w == pid_) {
            reaped_ = true;
            pump(0);
            return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
        pump(5);
    }
    return -1;
}

int PtyChild::finish_pressing_keys() {
    while (Clock::now() < deadline_) {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            reaped_ = true;
            pump(0);
            return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
        if (in_key_wait()) {
            type("k");
            // One key a wait: the next is typed once the terminal is back as it was.
            while (in_key_wait() && Clock::now() < deadline_) pump(1);
        }
        pump(2);
    }
    return -1;
}

void PtyChild::pump(int timeout_ms) {
    if (master_ < 0) {
        // Sleeping keeps the callers' loops from spinning after hang_up.
        if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return;
    }
    pollfd p{master_, POLLIN, 0};
    while (::poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN) != 0) {
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return;
        raw_.append(buf, static_cast<std::size_t>(n));
        // Only the first poll waits; the rest empty what is ready.
        timeout_ms = 0;
    }
}

// Exit status 126 means the exec failed, apart from the 127 of a child function that returned.
void exec_program(const std::string& root) {
    ::setenv("TALVEX_ROOT", root.c_str(), 1);
    ::execl(TALVEX_BINARY, TALVEX_BINARY, static_cast<char*>(nullptr));
    ::_exit(126);
}

}  // namespace testing_support
