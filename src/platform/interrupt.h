// Interrupts and ends that cannot unwind: the outputs a run has not completed yet, removed
// by SIGINT, SIGHUP and SIGTERM (and by a failed run's unwinding), the terminal put back
// after a key wait, the command line's run lock, and the immediate end of the process from
// any thread. The outputs and the lock are one process-wide list that a signal handler
// reads: every path here is a host path.
#ifndef TALVEX_INTERRUPT_H
#define TALVEX_INTERRUPT_H

#include <termios.h>

#include <signal.h>

#include <string>
#include <vector>

namespace platform {

class FileNames;

// Ends the process at once with status 1, from any thread, without unwinding: for a library
// that cannot go on and must not return (GDAL's fatal errors). The outputs not yet complete
// are removed (as on an interrupt), the progress bar's line is ended and "new_talvex: " +
// message goes to standard error, as the command line says its failures.
[[noreturn]] void end_now(const char* message);

// An output file being written, removed should the run not complete it, so that a result on
// disk is always whole: an interrupt removes it, and so does the end of its holder before
// done() (a failed run unwinding). Stream::create holds one from the creation to the close;
// a file written by other means holds one while it is written.
class IncompleteOutput {
public:
    IncompleteOutput() = default;
    explicit IncompleteOutput(const std::string& path);
    IncompleteOutput(IncompleteOutput&& other) noexcept : slots_(std::move(other.slots_)) { other.slots_.clear(); }
    IncompleteOutput& operator=(IncompleteOutput&& other) noexcept;
    IncompleteOutput(const IncompleteOutput&) = delete;
    IncompleteOutput& operator=(const IncompleteOutput&) = delete;
    ~IncompleteOutput() { remove(); }
    // A complete file that belongs with this one (a raw image's descriptor): removed with it
    // while it is incomplete, kept once it is done.
    void also(const std::string& path);
    // The file is complete (or no longer this run's concern): it is not removed any more.
    void done();
    // The file will not be completed: it is removed now.
    void remove();

private:
    std::vector<int> slots_;
};

// A folder that the run made for its unfinished outputs: an interrupt removes it after the
// outputs, when they were all it held (rmdir), until done().
class IncompleteFolder {
public:
    IncompleteFolder() = default;
    explicit IncompleteFolder(const std::string& path);
    IncompleteFolder(const IncompleteFolder&) = delete;
    IncompleteFolder& operator=(const IncompleteFolder&) = delete;
    ~IncompleteFolder() { done(); }
    // The folder is gone, or no longer this run's concern.
    void done();

private:
    int slot_ = -1;
};

// Removes the file or link at `path` that the run wrote; a device, a pipe or a folder there
// is not the run's to remove (a run as root would otherwise delete /dev/full after a failed
// write to it).
void remove_unfinished_file(const std::string& path);

// For the length of a run: SIGINT, SIGHUP and SIGTERM remove every output file that is
// not complete yet, put the terminal back when a key wait had changed it and end the
// process with status 128 + the signal's number. A signal that is ignored when the run
// starts (nohup) stays ignored.
class InterruptCleanup {
public:
    InterruptCleanup();
    ~InterruptCleanup();
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;
};

// For the length of a key wait, which changes the terminal: an interrupt puts `saved` back
// before it ends the process (and quit before its own action).
class TerminalRestore {
public:
    explicit TerminalRestore(const termios& saved);
    ~TerminalRestore();
    TerminalRestore(const TerminalRestore&) = delete;
    TerminalRestore& operator=(const TerminalRestore&) = delete;

private:
    struct sigaction old_[4];
};

// An exclusive lock on the file `name` for the object's life (flock; the file is created when
// missing and removed when the lock ends), so that one run at a time holds it. When another
// holds it, the run ends with `held` as its message (status 1), nothing else done; a file
// that cannot be made ends it with the reason. An interrupt (SIGINT, SIGHUP, SIGTERM) removes
// it too, after the unfinished outputs; a run killed outright leaves it behind, and the next
// run takes it over.
class RunLock {
public:
    RunLock(const FileNames& names, const std::string& name, const std::string& held);
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace platform

#endif
