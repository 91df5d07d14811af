// Interrupts and failures that cannot unwind: the outputs a run has not completed yet,
// removed by SIGINT, SIGHUP and SIGTERM (and by a failed run's unwinding), the run's lock,
// and the immediate end of a process from any thread.
#ifndef TALVEX_INTERRUPT_H
#define TALVEX_INTERRUPT_H

#include <string>
#include <vector>

namespace platform {

// Ends the process at once with status 1, from any thread, without unwinding: for a library
// that cannot go on and must not return (GDAL's fatal errors). The outputs not yet complete
// are removed (as on an interrupt) and `message` goes where fail's would.
[[noreturn]] void end_now(const char* message);

// An output file being written, removed should the run not complete it, so that a result on
// disk is always whole: an interrupt removes it, and so does the end of its holder before
// done() (a failed run unwinding). Stream::create holds one from the creation to the close;
// a file written by other means holds one while it is written.
class IncompleteOutput {
public:
    IncompleteOutput() = default;
    explicit IncompleteOutput(const std::string& name);  // a "c:\\images\\..." name
    IncompleteOutput(IncompleteOutput&& other) noexcept : slots_(std::move(other.slots_)) { other.slots_.clear(); }
    IncompleteOutput& operator=(IncompleteOutput&& other) noexcept;
    IncompleteOutput(const IncompleteOutput&) = delete;
    IncompleteOutput& operator=(const IncompleteOutput&) = delete;
    ~IncompleteOutput() { remove(); }
    // A complete file that belongs with this one (a raw image's descriptor): removed with it
    // while it is incomplete, kept once it is done.
    void also(const std::string& name);
    // The file is complete (or no longer this run's concern): it is not removed any more.
    void done();
    // The file will not be completed: it is removed now.
    void remove();

private:
    std::vector<int> slots_;
};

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

// An exclusive lock on the file `name` for the object's life (flock; the file is created when
// missing and removed when the lock ends), so that one run at a time holds it. When another
// holds it, the program ends with `held` as its message (status 1), nothing else done; a file
// that cannot be made ends it with the reason. An interrupt (SIGINT, SIGHUP, SIGTERM) removes
// it too, after the unfinished outputs; a run killed outright leaves it behind, and the next
// run takes it over.
class RunLock {
public:
    RunLock(const std::string& name, const std::string& held);
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

private:
    std::string name_;
    int fd_ = -1;
};

}  // namespace platform

#endif
