// Interrupts and the removal of unfinished outputs; see interrupt.h.
#include "interrupt.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "failure.h"
#include "files.h"
#include "progress.h"

namespace platform {

namespace {

// The host paths of the outputs being written; a free slot is null. Files are created and
// closed by the main thread only, never inside the kernels' threads, so a handler running
// on any thread sees each slot empty or naming a path that stays valid until it ends.
constexpr int kOutputSlots = 256;
std::atomic<char*> g_outputs[kOutputSlots];
// The host paths of the folders made for unfinished outputs (IncompleteFolder), removed
// after the outputs.
constexpr int kFolderSlots = 16;
std::atomic<char*> g_folders[kFolderSlots];
// The host path of the run's lock (RunLock), removed by an interrupt after the outputs, while
// the lock is still held: a run that opens it after sees that it went.
std::atomic<char*> g_lock_path{nullptr};
static_assert(std::atomic<char*>::is_always_lock_free, "the signal handler reads the slots");

// The terminal as it was before a key wait changed it.
termios g_terminal;
volatile sig_atomic_t g_terminal_changed = 0;

// Removes an unfinished output: a file, or the link the run wrote through. A device, a pipe
// or a folder at the name is not the run's to remove (a run as root would otherwise delete
// /dev/full after a failed write to it). Async-signal-safe: lstat and unlink only.
void remove_unfinished(const char* path) {
    struct stat st {};
    if (::lstat(path, &st) != 0) return;
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ::unlink(path);
}

// Every output not complete yet, the folders they emptied, then the run's lock (still held:
// a run that opens it after sees that it went). Async-signal-safe: lstat, unlink and rmdir
// only.
void remove_incomplete_outputs() {
    for (std::atomic<char*>& slot : g_outputs) {
        const char* path = slot.load();
        if (path != nullptr) remove_unfinished(path);
    }
    for (std::atomic<char*>& slot : g_folders) {
        const char* path = slot.load();
        if (path != nullptr) ::rmdir(path);
    }
    if (const char* lock = g_lock_path.load()) ::unlink(lock);
}

// Only async-signal-safe calls here: lstat, unlink, rmdir, tcsetattr, signal, raise, _exit.
void on_interrupt(int sig) {
    if (sig != SIGQUIT) remove_incomplete_outputs();
    if (g_terminal_changed) ::tcsetattr(0, TCSANOW, &g_terminal);
    if (sig == SIGQUIT) {
        // Quit keeps its own meaning (a core dump where allowed); only the terminal is mended.
        ::signal(SIGQUIT, SIG_DFL);
        ::raise(SIGQUIT);
        return;
    }
    ::_exit(128 + sig);
}

// Puts on_interrupt on sig, keeping the previous action in *old; a signal that is ignored
// stays ignored.
void catch_signal(int sig, struct sigaction* old) {
    ::sigaction(sig, nullptr, old);
    if (old->sa_handler == SIG_IGN) return;
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    // One handler at a time: the outputs are removed once.
    sigemptyset(&sa.sa_mask);
    for (int other : {SIGINT, SIGHUP, SIGTERM, SIGQUIT}) sigaddset(&sa.sa_mask, other);
    ::sigaction(sig, &sa, nullptr);
}

constexpr int kRunSignals[3] = {SIGINT, SIGHUP, SIGTERM};
// A key wait's: quit too, which keeps its own action once the terminal is mended.
constexpr int kWaitSignals[4] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT};
struct sigaction g_run_actions[3];
int g_run_depth = 0;


// A free slot of `slots` (the outputs or the folders the interrupt handler removes), holding
// the host path `path`; -1 when none is free (more at once than any run makes: the path is
// simply not followed).
template <std::size_t N>
int take_slot(std::atomic<char*> (&slots)[N], const std::string& path) {
    char* copy = new char[path.size() + 1];
    std::memcpy(copy, path.c_str(), path.size() + 1);
    for (std::size_t k = 0; k < N; ++k) {
        char* expected = nullptr;
        if (slots[k].compare_exchange_strong(expected, copy)) return static_cast<int>(k);
    }
    delete[] copy;
    return -1;
}

}  // namespace

void remove_unfinished_file(const std::string& path) { remove_unfinished(path.c_str()); }

void end_now(const char* message) {
    // Nothing here allocates, takes a lock or unwinds: the caller may be any thread, in a
    // library that cannot go on, with memory short.
    remove_incomplete_outputs();
    auto put = [](const char* text) {
        std::size_t n = std::strlen(text);
        while (n > 0) {
            const ssize_t w = ::write(2, text, n);
            if (w <= 0) break;
            text += w;
            n -= static_cast<std::size_t>(w);
        }
    };
    if (bar_shown()) put("\n");
    if (g_terminal_changed) ::tcsetattr(0, TCSANOW, &g_terminal);
    put("new_talvex: ");
    put(message);
    put("\n");
    ::_exit(1);
}

IncompleteOutput::IncompleteOutput(const std::string& path) { also(path); }

void IncompleteOutput::also(const std::string& path) {
    const int k = take_slot(g_outputs, path);
    if (k >= 0) slots_.push_back(k);
}

IncompleteOutput& IncompleteOutput::operator=(IncompleteOutput&& other) noexcept {
    if (this != &other) {
        remove();
        slots_ = std::move(other.slots_);
        other.slots_.clear();
    }
    return *this;
}

void IncompleteOutput::done() {
    for (const int k : slots_) delete[] g_outputs[k].exchange(nullptr);
    slots_.clear();
}

void IncompleteOutput::remove() {
    for (const int k : slots_) {
        char* path = g_outputs[k].exchange(nullptr);
        if (path != nullptr) remove_unfinished(path);
        delete[] path;
    }
    slots_.clear();
}

IncompleteFolder::IncompleteFolder(const std::string& path) : slot_(take_slot(g_folders, path)) {}

void IncompleteFolder::done() {
    if (slot_ >= 0) delete[] g_folders[slot_].exchange(nullptr);
    slot_ = -1;
}

InterruptCleanup::InterruptCleanup() {
    if (g_run_depth++ > 0) return;
    for (int k = 0; k < 3; ++k) catch_signal(kRunSignals[k], &g_run_actions[k]);
}

InterruptCleanup::~InterruptCleanup() {
    if (--g_run_depth > 0) return;
    for (int k = 0; k < 3; ++k) ::sigaction(kRunSignals[k], &g_run_actions[k], nullptr);
}

TerminalRestore::TerminalRestore(const termios& saved) {
    g_terminal = saved;
    g_terminal_changed = 1;
    for (int k = 0; k < 4; ++k) catch_signal(kWaitSignals[k], &old_[k]);
}

TerminalRestore::~TerminalRestore() {
    g_terminal_changed = 0;
    for (int k = 0; k < 4; ++k) ::sigaction(kWaitSignals[k], &old_[k], nullptr);
}

RunLock::RunLock(const FileNames& names, const std::string& name, const std::string& held)
    : path_(names.host_path(name)) {
    const std::string& path = path_;
    for (;;) {
        refuse_pipe_output(names, name);
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd_ < 0) fail("Cannot create the file " + name + ": " + std::strerror(errno));
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd_);
            fd_ = -1;
            fail("Cannot create the file " + name + ": it is not a plain file");
        }
        int locked = -1;
        while ((locked = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            const int error = errno;
            ::close(fd_);
            fd_ = -1;
            if (error == EWOULDBLOCK) fail(held);
            fail("Cannot lock the file " + name + ": " + std::strerror(error));
        }
        // The holder before may have removed the file between its opening here and the lock:
        // the lock is then on a file no other run sees, and is taken again on the name's own.
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            char* copy = new char[path.size() + 1];
            std::memcpy(copy, path.c_str(), path.size() + 1);
            delete[] g_lock_path.exchange(copy);
            return;
        }
        ::close(fd_);
        fd_ = -1;
    }
}

RunLock::~RunLock() {
    if (fd_ < 0) return;
    // Removed while held, so that a run that opens it after sees that it went (above).
    delete[] g_lock_path.exchange(nullptr);
    ::unlink(path_.c_str());
    ::close(fd_);
}

}  // namespace platform
