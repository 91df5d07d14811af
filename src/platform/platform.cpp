// The platform layer; see platform.h.
#include "platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

namespace {

struct Console {
    bool scripted = false;
    bool command_line = false;
    int bar = -1;  // the percentage the progress bar shows; -1: none shown
    std::string* captured = nullptr;
    std::string* errors = nullptr;
    std::string pending;  // answers read from the source but not yet taken
    std::size_t pos = 0;
    bool at_eof = false;
    bool bom_checked = false;
    int waits = 0;
    // For the batch diagnostics.
    int batch = -1;             // 1 when the answers do not come from a terminal; -1 not yet known
    int line = 1;               // the line of the answers the next character stands on
    bool mid_line = false;      // part of that line is read
    std::string question;       // the question waiting for an answer, on one line
    int answer_line = 0;        // the line of the answer read last, and its word
    std::string answer_word;
};

Console& con() {
    static Console c;
    return c;
}

// True when at least n characters of the answers are at hand. Reads standard input a block
// at a time, so the answers typed ahead stay here for the questions that follow.
bool have(std::size_t n) {
    Console& c = con();
    while (c.pending.size() - c.pos < n) {
        if (c.scripted || c.at_eof) return false;
        c.pending.erase(0, c.pos);
        c.pos = 0;
        char buf[4096];
        const ssize_t got = ::read(0, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            c.at_eof = true;
            return false;
        }
        c.pending.append(buf, static_cast<std::size_t>(got));
    }
    return true;
}

// Next character of the answers, or EOF.
int peekc() {
    Console& c = con();
    if (!c.bom_checked) {
        // An answer file saved with a UTF-8 byte-order mark (as Notepad does): the invisible
        // mark is not part of the first answer.
        c.bom_checked = true;
        static const char kBom[] = "\xEF\xBB\xBF";
        std::size_t k = 0;
        while (k < 3 && have(k + 1) && c.pending[c.pos + k] == kBom[k]) ++k;
        if (k == 3) c.pos += 3;
    }
    if (!have(1)) return EOF;
    return static_cast<unsigned char>(c.pending[c.pos]);
}

// Past the next character (one that peekc has shown), counting the lines of the answers.
void advance() {
    Console& c = con();
    c.mid_line = c.pending[c.pos] != '\n';
    if (!c.mid_line) ++c.line;
    ++c.pos;
}

bool batch() {
    Console& c = con();
    if (c.batch < 0) c.batch = c.scripted || !::isatty(0) ? 1 : 0;
    return c.batch == 1;
}

// A text of the answers as the diagnostics quote it: on one line, at most 40 characters,
// control characters shown by their code.
std::string quoted(const std::string& text) {
    std::string q = "'";
    for (std::size_t k = 0; k < text.size() && k < 40; ++k) {
        const unsigned char ch = static_cast<unsigned char>(text[k]);
        if (ch < 0x20 || ch == 0x7F) {
            q += format("\\x%02X", ch);
        } else {
            q.push_back(static_cast<char>(ch));
        }
    }
    return q + (text.size() > 40 ? "...'" : "'");
}

// A prompt or a menu on one line: every run of white space one blank, none at the ends.
std::string one_line(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        if (!std::isspace(static_cast<unsigned char>(ch))) {
            out.push_back(ch);
        } else if (!out.empty() && out.back() != ' ') {
            out.push_back(' ');
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The rest of the word at the reading position, as far as the answers at hand go.
std::string word_at_hand() {
    const Console& c = con();
    std::size_t e = c.pos;
    while (e < c.pending.size() && !std::isspace(static_cast<unsigned char>(c.pending[e]))) ++e;
    return c.pending.substr(c.pos, e - c.pos);
}

[[noreturn]] void end_of_input() {
    const Console& c = con();
    if (batch()) {
        const int lines = c.line - 1 + (c.mid_line ? 1 : 0);
        warn(format("the answers ended after %d line%s, while %s", lines, lines == 1 ? "" : "s",
                    c.question.empty() ? "a question was waiting for one"
                                       : ("this question was waiting for one: " + c.question).c_str()));
    }
    fail("The answers ended while a question was waiting for one");
}

// Skips white space; ends the program when the answers are exhausted.
void skip_space() {
    for (;;) {
        const int ch = peekc();
        if (ch == EOF) end_of_input();
        if (!std::isspace(ch)) return;
        advance();
    }
}

// Drops what is left of the current answer line, its line end included; gives what it
// dropped before the line end.
std::string drop_line() {
    std::string dropped;
    for (;;) {
        const int ch = peekc();
        if (ch == EOF) return dropped;
        advance();
        if (ch == '\n') return dropped;
        dropped.push_back(static_cast<char>(ch));
    }
}

// The start of an answer to `question`: white space skipped (the end of the answers ends
// the run), the answer's line noted.
void begin_answer(const std::string& question) {
    Console& c = con();
    c.question = one_line(question);
    skip_space();
    c.answer_line = c.line;
}

// An answer that cannot be converted, `taken` of it read: refused, and dropped with the
// rest of its line.
void refuse_unconvertible(const std::string& taken, const std::string& why) {
    const std::string dropped = drop_line();
    std::size_t end = 0;
    while (end < dropped.size() && !std::isspace(static_cast<unsigned char>(dropped[end]))) ++end;
    con().answer_word = taken + dropped.substr(0, end);
    const std::string rest = one_line(dropped.substr(end));
    refuse_answer(rest.empty() ? why : why + " (dropped with the rest of its line, " + quoted(rest) + ")");
}

// A number read from `taken`, the start of an answer. When the answer's word holds more
// ("8.5" read as 8, "2,5" as 2), or the conversion `swallowed` a part that is not the
// number (the dangling exponent of "2e"), the diagnostics say what was read and what is
// left for the next question.
void taken_as(const std::string& taken, const std::string& value, bool swallowed) {
    Console& c = con();
    const int next = peekc();
    const std::string rest = next == EOF || std::isspace(next) ? std::string() : word_at_hand();
    c.answer_word = taken + rest;
    if (!batch() || (rest.empty() && !swallowed)) return;
    warn("answer " + std::to_string(c.answer_line) + " (" + quoted(c.answer_word) + "): read as " + value +
         (rest.empty() ? std::string() : ", the rest (" + quoted(rest) + ") is left for the next question"));
}

bool is_digit(int ch) { return ch >= '0' && ch <= '9'; }
bool is_hex(int ch) { return std::isxdigit(ch) != 0; }

// Collects the longest prefix that has the shape of a real (as the formatted input
// conversion does, which also swallows a dangling exponent letter); false when the prefix
// holds no digit of a number.
bool collect_real(std::string& token) {
    auto take = [&]() {
        token.push_back(static_cast<char>(peekc()));
        advance();
    };
    if (peekc() == '+' || peekc() == '-') take();
    bool digits = false;
    if (peekc() == '0') {
        take();
        digits = true;
        if (peekc() == 'x' || peekc() == 'X') {
            take();
            digits = false;
            while (is_hex(peekc())) { take(); digits = true; }
            if (peekc() == '.') take();
            while (is_hex(peekc())) { take(); digits = true; }
            if (digits && (peekc() == 'p' || peekc() == 'P')) {
                take();
                if (peekc() == '+' || peekc() == '-') take();
                while (is_digit(peekc())) take();
            }
            return digits;
        }
    }
    while (is_digit(peekc())) { take(); digits = true; }
    if (peekc() == '.') take();
    while (is_digit(peekc())) { take(); digits = true; }
    if (digits && (peekc() == 'e' || peekc() == 'E')) {
        take();
        if (peekc() == '+' || peekc() == '-') take();
        while (is_digit(peekc())) take();
    }
    return digits;
}

// --- interruption ---
// The host paths of the outputs being written; a free slot is null. Files are created and
// closed by the main thread only, never inside the kernels' threads, so a handler running
// on any thread sees each slot empty or naming a path that stays valid until it ends.
constexpr int kOutputSlots = 256;
std::atomic<char*> g_outputs[kOutputSlots];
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

// Every output not complete yet, then the run's lock (still held: a run that opens it after
// sees that it went). Async-signal-safe: lstat and unlink only.
void remove_incomplete_outputs() {
    for (std::atomic<char*>& slot : g_outputs) {
        const char* path = slot.load();
        if (path != nullptr) remove_unfinished(path);
    }
    if (const char* lock = g_lock_path.load()) ::unlink(lock);
}

// Only async-signal-safe calls here: lstat, unlink, tcsetattr, signal, raise, _exit.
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
struct sigaction g_run_actions[3];
int g_run_depth = 0;

void emit(const char* data, std::size_t n) {
    Console& c = con();
    if (c.command_line) return;
    if (c.captured != nullptr) {
        c.captured->append(data, n);
    } else {
        std::fwrite(data, 1, n, stdout);
    }
}

std::string vformat(const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(&big[0], big.size(), fmt, ap);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

}  // namespace

void print(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string s = vformat(fmt, ap);
    va_end(ap);
    emit(s.data(), s.size());
}

void print_text(const std::string& text) { emit(text.data(), text.size()); }

void warn(const std::string& line) {
    Console& c = con();
    if (c.errors != nullptr) {
        c.errors->append(line + "\n");
        return;
    }
    progress_end();
    flush_console();
    error_text("new_talvex: " + line + "\n");
}

void error_text(const std::string& text) {
    // SIGPIPE is held back while standard error is written: a closed pipe there makes the
    // write fail (dropped), and the signal it raised is taken back unless it was already
    // pending. Standard output and the files keep the signal and their checks.
    const int saved = errno;
    sigset_t pipe_only;
    sigset_t old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    bool broken = false;
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(2, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken = n < 0 && errno == EPIPE;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (broken && !was_pending) {
        const timespec now{0, 0};
        while (::sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
}

std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return s;
}

void flush_console() {
    if (con().captured == nullptr) std::fflush(stdout);
}

std::string read_word(const std::string& question) {
    flush_console();
    begin_answer(question);
    std::string word;
    for (int ch = peekc(); ch != EOF && !std::isspace(ch); ch = peekc()) {
        word.push_back(static_cast<char>(ch));
        advance();
    }
    con().answer_word = word;
    return word;
}

int read_int(const std::string& again, const std::string& choices) {
    for (;;) {
        flush_console();
        begin_answer(again);
        std::string taken;
        auto take = [&]() {
            taken.push_back(static_cast<char>(peekc()));
            advance();
        };
        bool negative = false;
        if (peekc() == '+' || peekc() == '-') {
            negative = peekc() == '-';
            take();
        }
        bool digits = false;
        bool overflow = false;
        int64_t v = 0;
        while (is_digit(peekc())) {
            digits = true;
            if (v <= static_cast<int64_t>(INT32_MAX) + 1) v = v * 10 + (peekc() - '0');
            if (v > static_cast<int64_t>(INT32_MAX) + 1) overflow = true;
            take();
        }
        if (negative) v = -v;
        // A number out of the int range cannot be converted either.
        if (digits && !overflow && v >= INT32_MIN && v <= INT32_MAX) {
            taken_as(taken, std::to_string(v), false);
            return static_cast<int>(v);
        }
        refuse_unconvertible(taken, !choices.empty() ? "not one of the choices " + choices
                                    : digits         ? "not a whole number from -2147483648 to 2147483647"
                                                     : "not a whole number");
        print_text(again);
    }
}

double read_double(const std::string& again) {
    for (;;) {
        flush_console();
        begin_answer(again);
        std::string token;
        const bool digits = collect_real(token);
        if (digits) {
            char* end = nullptr;
            const double v = std::strtod(token.c_str(), &end);
            // Infinite and not-a-number values are not numbers for this program, and a
            // decimal number too large for a double counts as infinite.
            if (std::isfinite(v)) {
                const std::string number = token.substr(0, static_cast<std::size_t>(end - token.c_str()));
                taken_as(token, number, number.size() < token.size());
                return v;
            }
        }
        refuse_unconvertible(token, digits ? "not a finite number" : "not a number");
        print_text(again);
    }
}

void refuse_answer(const std::string& why) {
    const Console& c = con();
    if (batch()) warn("answer " + std::to_string(c.answer_line) + " (" + quoted(c.answer_word) + "): " + why);
}

void getch() {
    flush_console();
    Console& c = con();
    ++c.waits;
    if (c.scripted || c.command_line || !::isatty(0)) return;
    termios old{};
    if (::tcgetattr(0, &old) != 0) return;
    termios raw = old;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    // An interrupt during the wait must not leave the terminal without echo.
    struct sigaction old_actions[4];
    const int caught[4] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT};
    g_terminal = old;
    g_terminal_changed = 1;
    for (int k = 0; k < 4; ++k) catch_signal(caught[k], &old_actions[k]);
    ::tcsetattr(0, TCSANOW, &raw);
    // What was typed ahead are answers to the questions to come, not the key press.
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) break;
        c.pending.append(buf, static_cast<std::size_t>(n));
    }
    raw.c_cc[VMIN] = 1;
    ::tcsetattr(0, TCSANOW, &raw);
    char key = 0;
    while (::read(0, &key, 1) < 0 && errno == EINTR) {
    }
    if (key == '\x1b') {
        // An arrow or function key sends a whole escape sequence: it is one key press.
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 1;
        ::tcsetattr(0, TCSANOW, &raw);
        char rest[16];
        while (::read(0, rest, sizeof rest) > 0) {
        }
    }
    ::tcsetattr(0, TCSANOW, &old);
    g_terminal_changed = 0;
    for (int k = 0; k < 4; ++k) ::sigaction(caught[k], &old_actions[k], nullptr);
}

void end_program(int status) {
    flush_console();
    throw ProgramEnd{status};
}

void fail(const std::string& message) {
    if (con().command_line) {
        warn(message);
    } else {
        print("\n\t%s\n", message.c_str());
    }
    end_program(1);
}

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
    if (con().bar >= 0) put("\n");
    if (g_terminal_changed) ::tcsetattr(0, TCSANOW, &g_terminal);
    if (con().command_line) {
        put("new_talvex: ");
        put(message);
        put("\n");
    } else {
        put("\n\t");
        put(message);
        put("\n");
    }
    ::_exit(1);
}

std::string host_path(const std::string& name) {
    if (con().command_line) return name;
    static const std::string kRoot = "c:\\images\\";
    std::string rest = name;
    if (rest.compare(0, kRoot.size(), kRoot) == 0) rest.erase(0, kRoot.size());
    for (char& ch : rest) {
        if (ch == '\\') ch = '/';
    }
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        if (rest.compare(start, end - start, "..") == 0 && end - start == 2) {
            fail("The name " + name + " leads outside the folder c:\\images");
        }
        start = end + 1;
    }
    std::string root;
    if (const char* r = std::getenv("TALVEX_ROOT"); r != nullptr && *r != '\0') {
        root = r;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        root = std::string(home) + "/images";
    } else {
        root = "images";
    }
    if (root.back() != '/') root.push_back('/');
    return root + rest;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(host_path(a).c_str(), &sa) == 0 && ::stat(host_path(b).c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {
bool is_pipe(mode_t m) { return S_ISFIFO(m) || S_ISSOCK(m); }
[[noreturn]] void pipe_output(const std::string& name) {
    fail("Cannot create the file " + name + ": it is a pipe or a socket, not a file");
}
}  // namespace

void refuse_pipe_output(const std::string& name) {
    struct stat st {};
    if (::stat(host_path(name).c_str(), &st) == 0 && is_pipe(st.st_mode)) pipe_output(name);
}

namespace {

// A free slot of the outputs the interrupt handler removes, holding `name`'s host path; -1
// when none is free (more files at once than any run makes: the file is simply not
// followed).
int take_slot(const std::string& name) {
    const std::string path = host_path(name);
    char* copy = new char[path.size() + 1];
    std::memcpy(copy, path.c_str(), path.size() + 1);
    for (int k = 0; k < kOutputSlots; ++k) {
        char* expected = nullptr;
        if (g_outputs[k].compare_exchange_strong(expected, copy)) return k;
    }
    delete[] copy;
    return -1;
}

}  // namespace

IncompleteOutput::IncompleteOutput(const std::string& name) { also(name); }

void IncompleteOutput::also(const std::string& name) {
    const int k = take_slot(name);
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

InterruptCleanup::InterruptCleanup() {
    if (g_run_depth++ > 0) return;
    for (int k = 0; k < 3; ++k) catch_signal(kRunSignals[k], &g_run_actions[k]);
}

InterruptCleanup::~InterruptCleanup() {
    if (--g_run_depth > 0) return;
    for (int k = 0; k < 3; ++k) ::sigaction(kRunSignals[k], &g_run_actions[k], nullptr);
}

Stream::Stream(Stream&& other) noexcept
    : file_(other.file_),
      name_(std::move(other.name_)),
      unreadable_(std::move(other.unreadable_)),
      writing_(other.writing_),
      incomplete_(std::move(other.incomplete_)) {
    other.file_ = nullptr;
}

Stream& Stream::operator=(Stream&& other) noexcept {
    if (this != &other) {
        if (file_ != nullptr) std::fclose(file_);
        file_ = other.file_;
        name_ = std::move(other.name_);
        unreadable_ = std::move(other.unreadable_);
        writing_ = other.writing_;
        incomplete_ = std::move(other.incomplete_);
        other.file_ = nullptr;
    }
    return *this;
}

Stream::~Stream() {
    if (file_ != nullptr) std::fclose(file_);
}

bool Stream::open_read(const std::string& name, const char* mode) {
    close();
    const std::string path = host_path(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        fail(name + " is a folder, not a file");
    }
    // A pipe would block the open and a device (/dev/zero) never ends: inputs are files.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        fail(name + " is not a plain file");
    }
    file_ = std::fopen(path.c_str(), mode);
    const int error = errno;
    name_ = name;
    writing_ = false;
    unreadable_.clear();
    // Only a name that leads to no file is missing; any other failure (no permission, a
    // loop of links) concerns a file that is there and must not be taken for absent.
    if (file_ == nullptr && error != ENOENT && error != ENOTDIR) unreadable_ = std::strerror(error);
    return file_ != nullptr;
}

void Stream::create(const std::string& name, const char* mode) {
    close();
    const std::string path = host_path(name);
    name_ = name;
    refuse_pipe_output(name);
    // Without blocking: should a pipe take the name after that test, the open does not wait
    // for a reader, and the pipe is refused below without a byte written to it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        // A pipe without a reader, or a socket, refuses a writer that does not wait.
        if (error == ENXIO) refuse_pipe_output(name);
        fail("Cannot create the file " + name + ": " + std::strerror(error));
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && is_pipe(st.st_mode)) {
        ::close(fd);
        pipe_output(name);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    incomplete_ = IncompleteOutput(name);
    file_ = ::fdopen(fd, mode);
    if (file_ == nullptr) {
        const int error = errno;
        ::close(fd);
        incomplete_.remove();
        fail("Cannot create the file " + name + ": " + std::strerror(error));
    }
    writing_ = true;
}

void Stream::write_failed() {
    const std::string reason = errno != 0 ? std::strerror(errno) : "write error";
    std::fclose(file_);
    file_ = nullptr;
    fail("Cannot write the file " + name_ + ": " + reason);
}

void Stream::printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string s = vformat(fmt, ap);
    va_end(ap);
    write(s.data(), s.size());
}

void Stream::write(const void* data, std::size_t n) {
    if (file_ == nullptr) fail("Cannot write the file " + name_ + ": it is not open");
    errno = 0;
    if (n > 0 && std::fwrite(data, 1, n, file_) != n) write_failed();
}

std::size_t Stream::read(void* data, std::size_t n) {
    if (file_ == nullptr || n == 0) return 0;
    return std::fread(data, 1, n, file_);
}

bool Stream::read_all(std::string& out) {
    out.clear();
    if (file_ == nullptr) return false;
    char buf[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, file_);
        out.append(buf, n);
        if (n < sizeof buf) break;
    }
    return std::ferror(file_) == 0;
}

int64_t Stream::size() {
    if (file_ == nullptr) return -1;
    struct stat st {};
    if (::fstat(::fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

void Stream::rewind() {
    if (file_ != nullptr) std::rewind(file_);
}

bool Stream::read_at(int64_t offset, void* data, std::size_t n) {
    if (file_ == nullptr) return false;
    if (n == 0) return true;
    if (::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fread(data, 1, n, file_) == n;
}

void Stream::write_at(int64_t offset, const void* data, std::size_t n) {
    if (file_ == nullptr) fail("Cannot write the file " + name_ + ": it is not open");
    errno = 0;
    if (::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) write_failed();
    write(data, n);
}

void Stream::close() {
    if (file_ == nullptr) return;
    std::FILE* f = file_;
    file_ = nullptr;
    if (!writing_) {
        std::fclose(f);
        return;
    }
    errno = 0;
    const bool ok = std::fflush(f) == 0 && std::ferror(f) == 0;
    const std::string reason = errno != 0 ? std::strerror(errno) : "write error";
    const bool closed = std::fclose(f) == 0;
    const int close_error = errno;
    if (!closed || !ok) {
        // Cut short: it goes, and the run ends.
        incomplete_.remove();
        fail("Cannot write the file " + name_ + ": " + (ok ? std::string(std::strerror(close_error)) : reason));
    }
    // Complete on disk now: no longer removed.
    incomplete_.done();
}

void Stream::abandon() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    incomplete_.remove();
}

void Stream::abandon_created() {
    abandon();
    if (writing_) remove_unfinished(host_path(name_).c_str());
    writing_ = false;
}

namespace {

// Writes the whole of `text` to fd; false with errno on a failure.
bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void write_whole_file(const std::string& name, const std::string& text) {
    const std::string path = host_path(name);
    // A name of its own in the file's folder, made here (O_EXCL, links not followed), so that
    // nothing that stands there is written through; short, so that it fits wherever the
    // file's own name does.
    const std::size_t slash = name.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    int fd = -1;
    std::string temp;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = folder + format(".new_talvex-%ld-%d.part", static_cast<long>(::getpid()), attempt);
        fd = ::open(host_path(temp).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt > 100)) fail("Cannot create the file " + name + ": " + std::strerror(errno));
    }
    IncompleteOutput pending(temp);
    const bool written = write_all(fd, text) && ::fsync(fd) == 0;
    const int error = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) fail("Cannot write the file " + name + ": " + std::strerror(written ? errno : error));
    if (::rename(host_path(temp).c_str(), path.c_str()) != 0) fail("Cannot write the file " + name + ": " + std::strerror(errno));
    // Renamed: the temporary name is gone, the file is complete under its own.
    pending.done();
}

void remove_earlier_file(const std::string& name) {
    const std::string path = host_path(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return;
        fail("Cannot remove the file " + name + " of an earlier run: " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        fail("The name " + name + " is taken by something that is not a file (a folder, a pipe): it cannot hold "
             "this run's file; remove it or choose another name");
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        fail("Cannot remove the file " + name + " of an earlier run: " + std::strerror(errno));
    }
}

RunLock::RunLock(const std::string& name, const std::string& held) : name_(name) {
    const std::string path = host_path(name);
    for (;;) {
        refuse_pipe_output(name);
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
    ::unlink(host_path(name_).c_str());
    ::close(fd_);
}

void use_script(const std::string& answers, std::string* captured, std::string* errors) {
    Console& c = con();
    c.scripted = true;
    c.captured = captured;
    c.errors = errors;
    c.pending = answers;
    c.pos = 0;
    c.at_eof = false;
    c.waits = 0;
    c.batch = -1;
    c.line = 1;
    c.mid_line = false;
    c.question.clear();
    c.answer_line = 0;
    c.answer_word.clear();
}

void use_real_console() {
    Console& c = con();
    c = Console{};
}

int key_waits() { return con().waits; }

int exec_companion(const char* name, char** argv) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = ".";
    if (n > 0) {
        self[n] = '\0';
        dir = self;
        dir = dir.substr(0, dir.find_last_of('/'));
    }
    const std::string places[2] = {dir + "/" + name, dir + "/../libexec/new_talvex/" + name};
    for (const std::string& p : places) {
        if (::access(p.c_str(), X_OK) == 0) {
            ::execv(p.c_str(), argv);
            warn("cannot run " + p + ": " + std::strerror(errno));
            return 1;
        }
    }
    warn(std::string("the command line is run by ") + name + ", which is not installed beside " + dir +
         " (nor in ../libexec/new_talvex)");
    return 1;
}

void use_command_line() { con().command_line = true; }

void progress(int64_t done, int64_t total) {
    Console& c = con();
    if (total <= 0 || !::isatty(2)) return;
    const int percent = static_cast<int>(std::min<int64_t>(100, done * 100 / total));
    if (percent == c.bar) return;
    c.bar = percent;
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    const std::string bar = "\rnew_talvex: " + std::string(static_cast<std::size_t>(filled), '#') +
                            std::string(static_cast<std::size_t>(kWidth - filled), '.') + format(" %3d%%", percent);
    error_text(bar);
}

void progress_end() {
    Console& c = con();
    if (c.bar < 0) return;
    c.bar = -1;
    error_text("\n");
}

bool command_line() { return con().command_line; }

}  // namespace platform
