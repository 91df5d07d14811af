// The platform layer: the only place that touches the console, the terminal, the process
// status and file paths.
//
// Names: every file name the program builds and prints keeps the form
// "c:\\images\\folder\\name.ext". Only when a file is opened is the leading "c:\\images\\"
// replaced by the directory named by TALVEX_ROOT (default $HOME/images) and the other
// backslashes by '/'.
//
// Answers are read one per question with the semantics of the formatted conversions
// "%s" (one word), "%d" and "%lf": white space skipped, the longest valid prefix taken,
// the rest of the line left for the next question. An answer that cannot be converted is
// dropped with the rest of its line and the question is printed again.
//
// Tests swap the console for a script (answers in, captured text out) and catch
// ProgramEnd, so a whole run can be driven in-process.
#ifndef TALVEX_PLATFORM_H
#define TALVEX_PLATFORM_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Thrown by end_program; the driver turns it into the process status.
struct ProgramEnd {
    int status;
};

// --- console output ---------------------------------------------------------------------
void print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void print_text(const std::string& text);
// One line on standard error (after what the console shows so far): reasons and warnings
// that the dialogue's own texts leave out.
void warn(const std::string& line);
// Text on standard error as it is. Standard error is best effort: a write that fails (a
// closed pipe) is dropped, and its SIGPIPE does not end the run.
void error_text(const std::string& text);
// printf-style formatting into a string of any length.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void flush_console();

// --- console input ----------------------------------------------------------------------
// `again` is what is printed before the question is asked once more after an answer that
// cannot be converted (the same text a repeat of the question prints); `question` names
// the question for the diagnostics below. A menu gives its `choices` ("0, 1, 2"): an
// answer that is not a number is then said not to be one of them.
//
// Batch diagnostics. When the answers do not come from a terminal (an answer file, a
// pipe, a test's script), one shifted or mistyped answer silently shifts every later one,
// so standard error (and nothing else) tells where: each refused answer with the line of
// the answers it stands on, its text and why; a number taken from a word that holds more
// ("8.5" read as 8: the rest is left for the next question, as ever); and, when the
// answers end, the question that was waiting and how many lines were read. At a terminal
// the user sees each question asked again, and none of this is said.
std::string read_word(const std::string& question = "");
int read_int(const std::string& again, const std::string& choices = "");
double read_double(const std::string& again);
// The answer read last is refused by its question (a choice outside a menu, a range below
// 1, ...), which then asks again: in batch, standard error says so, with `why`.
void refuse_answer(const std::string& why);

// One key press straight from the terminal, bypassing answers typed ahead. Returns at once
// and consumes nothing when standard input is not a terminal.
void getch();

// --- endings ----------------------------------------------------------------------------
[[noreturn]] void end_program(int status);
// Prints "\n\t" + message + "\n" and ends the program with status 1.
[[noreturn]] void fail(const std::string& message);
// Ends the process at once with status 1, from any thread, without unwinding: for a library
// that cannot go on and must not return (GDAL's fatal errors). The outputs not yet complete
// are removed (as on an interrupt) and `message` goes where fail's would.
[[noreturn]] void end_now(const char* message);

// --- files ------------------------------------------------------------------------------
// Host path of a "c:\\images\\..." name (refuses a name with a ".." component, which
// would lead outside the root folder).
std::string host_path(const std::string& name);

// True when both names lead to one existing file (links followed, hard links included).
bool same_file(const std::string& a, const std::string& b);

// Ends the program with a message (status 1) when the name exists as a pipe or a socket:
// such a name would hang or fail a writer, and never keeps a result.
void refuse_pipe_output(const std::string& name);

// Writes `text` as the file `name`, whole: under a temporary name in its folder, flushed to
// disk, then renamed into place, so that the name holds the whole text or what it held
// before, never a part. A failure ends the program with a message naming `name` (status 1).
void write_whole_file(const std::string& name, const std::string& text);

// Removes the file `name` that an earlier run left (nothing when there is none). A name that
// is neither a file nor a link (a folder, a pipe) ends the program with a message, as does a
// failure to remove it.
void remove_earlier_file(const std::string& name);

// --- interruption and failure ---------------------------------------------------------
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

// A buffered file stream that knows the name it was opened under. Writes and closes are
// checked: a failure ends the program with a message naming the file (status 1).
class Stream {
public:
    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    Stream(Stream&& other) noexcept;
    Stream& operator=(Stream&& other) noexcept;
    ~Stream();

    // Opens an existing file for reading ("r" or "rb"); false when it cannot be opened.
    // why_unreadable() then tells the two cases apart: empty when no file of that name
    // exists, the system's reason when one exists but cannot be opened. A folder or a
    // device in place of the file ends the program with a message.
    bool open_read(const std::string& name, const char* mode);
    const std::string& why_unreadable() const { return unreadable_; }
    // Creates (or empties) a file for writing; failure ends the program with a message, as
    // does a pipe or a socket of that name, which is never opened. Until its close the
    // file counts as incomplete (IncompleteOutput).
    void create(const std::string& name, const char* mode);

    bool is_open() const { return file_ != nullptr; }
    const std::string& name() const { return name_; }

    void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void write(const void* data, std::size_t n);
    std::size_t read(void* data, std::size_t n);
    // The whole remaining contents; false when the file cannot be read.
    bool read_all(std::string& out);
    int64_t size();  // -1 when unknown
    // Back to the start of the file (a read stream).
    void rewind();
    // Reads n bytes at a byte offset of the file (a read stream); false when fewer are there.
    bool read_at(int64_t offset, void* data, std::size_t n);
    // Writes n bytes at a byte offset of the file (checked like write).
    void write_at(int64_t offset, const void* data, std::size_t n);

    void close();  // checked for open-for-write streams; harmless when not open
    // A failed run's end: closed without a check, and the file removed when it is not
    // complete (a file created here and not closed since).
    void abandon();
    // The same, and the file this stream created removed even when it is complete.
    void abandon_created();
    // A complete file that belongs with this one: removed with it unless it is closed (a raw
    // image's descriptor).
    void belongs_with(const std::string& name) { incomplete_.also(name); }

private:
    [[noreturn]] void write_failed();
    std::FILE* file_ = nullptr;
    std::string name_;
    std::string unreadable_;
    bool writing_ = false;
    IncompleteOutput incomplete_;
};

// --- companion programs -----------------------------------------------------------------
// Replaces the process by the program `name` that is installed with this one (beside it, or
// in ../libexec/new_talvex/ from its folder), with the same arguments. Returns only when it
// cannot: then a message is on standard error and the result is the status to end with (1).
int exec_companion(const char* name, char** argv);

// --- command-line runs ------------------------------------------------------------------
// A run from the command line: the dialogue's console text is not shown (print writes
// nothing), key waits return at once, a failure's message goes to standard error, and file
// names are host paths as given (no "c:\\images\\" root). use_real_console() ends it.
void use_command_line();
bool command_line();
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

// A progress bar on standard error, drawn only when standard error is a terminal: `done` of
// `total` units of work. A line on standard error (warn) first ends the bar's line.
void progress(int64_t done, int64_t total);
// Ends the bar's line, when one is shown.
void progress_end();

// --- test hooks -------------------------------------------------------------------------
// Replaces the console by a script: answers come from `answers`, printed text is appended
// to *captured (and the lines of warn to *errors when given), key waits are counted.
void use_script(const std::string& answers, std::string* captured, std::string* errors = nullptr);
// Back to the process's own standard input and output.
void use_real_console();
int key_waits();

}  // namespace platform

#endif
