// A child process on a pseudo-terminal, for the tests of what a run does at a terminal:
// the test types on the master side and reads what the terminal shows. Every wait has a
// deadline, so a fault fails the test instead of hanging it.
#ifndef TALVEX_TESTS_SUPPORT_PTY_CHILD_H
#define TALVEX_TESTS_SUPPORT_PTY_CHILD_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace testing_support {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(10);

// A child on the slave side of a pseudo-terminal; the test types on the master side.
class PtyChild {
public:
    // Runs `child` in a forked process whose standard streams are the terminal; the
    // function must end the process itself.
    explicit PtyChild(const std::function<void()>& child);
    ~PtyChild();
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    bool started() const { return pid_ > 0 && master_ >= 0; }
    pid_t pid() const { return pid_; }

    // Closes the terminal's master side, as closing a terminal window does: the program's
    // session is hung up (SIGHUP).
    void hang_up();

    void type(const std::string& keys);

    // What the terminal has shown so far, its line ends "\r\n" turned back into "\n".
    std::string screen();

    // Waits until `text` shows at or after `from`; gives the position just after it.
    bool wait_for(const std::string& text, std::size_t& from);

    // Waits until the program reads a single key: the terminal in non-canonical mode,
    // one byte at least per read. Only a key wait puts the terminal so.
    bool wait_for_key_wait();

    bool in_key_wait() const;
    bool canonical_with_echo() const;

    // The exit status, or -1 when the child did not end in time (it is then killed) or was
    // killed by a signal.
    int finish();

    // As finish, a key typed at each key wait on the way (waits that follow one another
    // without a pause between them may be taken for one).
    int finish_pressing_keys();

private:
    void pump(int timeout_ms);

    pid_t pid_ = -1;
    int master_ = -1;
    bool reaped_ = false;
    std::string raw_;
    Clock::time_point deadline_;
};

// The program itself in this process, its root folder `root`.
[[noreturn]] void exec_program(const std::string& root);

}  // namespace testing_support

#endif
