// A child process on a pseudo-terminal, for the tests of what a run does at a terminal:
// the test types on the master side and reads what the terminal shows. Every wait has a
// deadline, so a fault fails the test instead of hanging it.
#ifndef TALVEX_TESTS_PTY_CHILD_H
#define TALVEX_TESTS_PTY_CHILD_H

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace testing_support {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(10);

// A child on the slave side of a pseudo-terminal; the test types on the master side.
class PtyChild {
public:
    // Runs `child` in a forked process whose standard streams are the terminal; the
    // function must end the process itself.
    explicit PtyChild(const std::function<void()>& child) : deadline_(Clock::now() + kDeadline) {
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            child();
            ::_exit(127);
        }
    }
    ~PtyChild() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    bool started() const { return pid_ > 0 && master_ >= 0; }
    pid_t pid() const { return pid_; }

    // Closes the terminal's master side, as closing a terminal window does: the program's
    // session is hung up (SIGHUP).
    void hang_up() {
        pump(0);
        ::close(master_);
        master_ = -1;
    }

    void type(const std::string& keys) {
        std::size_t done = 0;
        while (done < keys.size()) {
            const ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    // What the terminal has shown so far, its line ends "\r\n" turned back into "\n".
    std::string screen() {
        pump(0);
        std::string s;
        for (std::size_t k = 0; k < raw_.size(); ++k) {
            if (raw_[k] == '\r' && k + 1 < raw_.size() && raw_[k + 1] == '\n') continue;
            s.push_back(raw_[k]);
        }
        return s;
    }

    // Waits until `text` shows at or after `from`; gives the position just after it.
    bool wait_for(const std::string& text, std::size_t& from) {
        while (Clock::now() < deadline_) {
            const std::string s = screen();
            const std::size_t p = s.find(text, from);
            if (p != std::string::npos) {
                from = p + text.size();
                return true;
            }
            pump(5);
        }
        return false;
    }

    // Waits until the program reads a single key: the terminal in non-canonical mode,
    // one byte at least per read. Only a key wait puts the terminal so.
    bool wait_for_key_wait() {
        while (Clock::now() < deadline_) {
            if (in_key_wait()) return true;
            pump(1);
        }
        return false;
    }

    bool in_key_wait() const {
        termios t{};
        if (master_ < 0) return false;
        if (::tcgetattr(master_, &t) != 0) return false;
        return (t.c_lflag & ICANON) == 0 && t.c_cc[VMIN] == 1;
    }

    bool canonical_with_echo() const {
        termios t{};
        if (::tcgetattr(master_, &t) != 0) return false;
        return (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
    }

    // The exit status, or -1 when the child did not end in time (it is then killed) or was
    // killed by a signal.
    int finish() {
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

    // As finish, a key typed at each key wait on the way (waits that follow one another
    // without a pause between them may be taken for one).
    int finish_pressing_keys() {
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

private:
    void pump(int timeout_ms) {
        if (master_ < 0) {
            if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
            return;
        }
        pollfd p{master_, POLLIN, 0};
        while (::poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN) != 0) {
            char buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) return;
            raw_.append(buf, static_cast<std::size_t>(n));
            timeout_ms = 0;
        }
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool reaped_ = false;
    std::string raw_;
    Clock::time_point deadline_;
};

// The program itself in this process, its root folder `root`.
[[noreturn]] inline void exec_program(const std::string& root) {
    ::setenv("TALVEX_ROOT", root.c_str(), 1);
    ::execl(TALVEX_BINARY, TALVEX_BINARY, static_cast<char*>(nullptr));
    ::_exit(126);
}

}  // namespace testing_support

#endif
