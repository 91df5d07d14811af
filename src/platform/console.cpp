// The consoles of the dialogue and of the command line; see console.h.
#include "console.h"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "failure.h"
#include "interrupt.h"
#include "text.h"

namespace platform {

void Console::print(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string s = vformat(fmt, ap);
    va_end(ap);
    print_text(s);
}

namespace {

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

bool is_digit(int ch) { return ch >= '0' && ch <= '9'; }
bool is_hex(int ch) { return std::isxdigit(ch) != 0; }

}  // namespace

// --- the dialogue's console ----------------------------------------------------------------

bool DialogueConsole::more_answers(std::string& to) {
    for (;;) {
        char buf[4096];
        const ssize_t got = ::read(0, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to.append(buf, static_cast<std::size_t>(got));
        return true;
    }
}

bool DialogueConsole::answers_at_terminal() { return ::isatty(0) != 0; }

void DialogueConsole::show(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void DialogueConsole::show_flush() { std::fflush(stdout); }

void DialogueConsole::error_line(const std::string& line) { error_text("new_talvex: " + line + "\n"); }

// True when at least n characters of the answers are at hand. Reads standard input a block
// at a time, so the answers typed ahead stay here for the questions that follow.
bool DialogueConsole::have(std::size_t n) {
    while (pending_.size() - pos_ < n) {
        if (at_eof_) return false;
        pending_.erase(0, pos_);
        pos_ = 0;
        if (!more_answers(pending_)) {
            at_eof_ = true;
            return false;
        }
    }
    return true;
}

// Next character of the answers, or EOF.
int DialogueConsole::peekc() {
    if (!bom_checked_) {
        // An answer file saved with a UTF-8 byte-order mark (as Notepad does): the invisible
        // mark is not part of the first answer.
        bom_checked_ = true;
        static const char kBom[] = "\xEF\xBB\xBF";
        std::size_t k = 0;
        while (k < 3 && have(k + 1) && pending_[pos_ + k] == kBom[k]) ++k;
        if (k == 3) pos_ += 3;
    }
    if (!have(1)) return EOF;
    return static_cast<unsigned char>(pending_[pos_]);
}

// Past the next character (one that peekc has shown), counting the lines of the answers.
void DialogueConsole::advance() {
    mid_line_ = pending_[pos_] != '\n';
    if (!mid_line_) ++line_;
    ++pos_;
}

bool DialogueConsole::batch() {
    if (batch_ < 0) batch_ = answers_at_terminal() ? 0 : 1;
    return batch_ == 1;
}

// The rest of the word at the reading position, as far as the answers at hand go.
std::string DialogueConsole::word_at_hand() const {
    std::size_t e = pos_;
    while (e < pending_.size() && !std::isspace(static_cast<unsigned char>(pending_[e]))) ++e;
    return pending_.substr(pos_, e - pos_);
}

void DialogueConsole::end_of_input() {
    if (batch()) {
        const int lines = line_ - 1 + (mid_line_ ? 1 : 0);
        warn(format("the answers ended after %d line%s, while %s", lines, lines == 1 ? "" : "s",
                    question_.empty() ? "a question was waiting for one"
                                       : ("this question was waiting for one: " + question_).c_str()));
    }
    fail("The answers ended while a question was waiting for one");
}

// Skips white space; ends the program when the answers are exhausted.
void DialogueConsole::skip_space() {
    for (;;) {
        const int ch = peekc();
        if (ch == EOF) end_of_input();
        if (!std::isspace(ch)) return;
        advance();
    }
}

// Drops what is left of the current answer line, its line end included; gives what it
// dropped before the line end.
std::string DialogueConsole::drop_line() {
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
void DialogueConsole::begin_answer(const std::string& question) {
    question_ = one_line(question);
    skip_space();
    answer_line_ = line_;
}

// An answer that cannot be converted, `taken` of it read: refused, and dropped with the
// rest of its line.
void DialogueConsole::refuse_unconvertible(const std::string& taken, const std::string& why) {
    const std::string dropped = drop_line();
    std::size_t end = 0;
    while (end < dropped.size() && !std::isspace(static_cast<unsigned char>(dropped[end]))) ++end;
    answer_word_ = taken + dropped.substr(0, end);
    const std::string rest = one_line(dropped.substr(end));
    refuse_answer(rest.empty() ? why : why + " (dropped with the rest of its line, " + quoted(rest) + ")");
}

// A number read from `taken`, the start of an answer. When the answer's word holds more
// ("8.5" read as 8, "2,5" as 2), or the conversion `swallowed` a part that is not the
// number (the dangling exponent of "2e"), the diagnostics say what was read and what is
// left for the next question.
void DialogueConsole::taken_as(const std::string& taken, const std::string& value, bool swallowed) {
    const int next = peekc();
    const std::string rest = next == EOF || std::isspace(next) ? std::string() : word_at_hand();
    answer_word_ = taken + rest;
    if (!batch() || (rest.empty() && !swallowed)) return;
    warn("answer " + std::to_string(answer_line_) + " (" + quoted(answer_word_) + "): read as " + value +
         (rest.empty() ? std::string() : ", the rest (" + quoted(rest) + ") is left for the next question"));
}

// Collects the longest prefix that has the shape of a real (as the formatted input
// conversion does, which also swallows a dangling exponent letter); false when the prefix
// holds no digit of a number.
bool DialogueConsole::collect_real(std::string& token) {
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

void DialogueConsole::print_text(const std::string& text) { show(text); }

void DialogueConsole::warn(const std::string& line) {
    flush();
    error_line(line);
}

void DialogueConsole::failure(const std::string& message) {
    print("\n\t%s\n", message.c_str());
    flush();
}

void DialogueConsole::flush() { show_flush(); }

std::string DialogueConsole::read_word(const std::string& question) {
    flush();
    begin_answer(question);
    std::string word;
    for (int ch = peekc(); ch != EOF && !std::isspace(ch); ch = peekc()) {
        word.push_back(static_cast<char>(ch));
        advance();
    }
    answer_word_ = word;
    return word;
}

int DialogueConsole::read_int(const std::string& again, const std::string& choices) {
    for (;;) {
        flush();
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

double DialogueConsole::read_double(const std::string& again) {
    for (;;) {
        flush();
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

void DialogueConsole::refuse_answer(const std::string& why) {
    if (batch()) warn("answer " + std::to_string(answer_line_) + " (" + quoted(answer_word_) + "): " + why);
}

void DialogueConsole::key_wait() {
    flush();
    wait_for_key();
}

void DialogueConsole::wait_for_key() {
    if (!answers_at_terminal()) return;
    termios old{};
    if (::tcgetattr(0, &old) != 0) return;
    termios raw = old;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    {
        // An interrupt during the wait must not leave the terminal without echo.
        const TerminalRestore restore(old);
        ::tcsetattr(0, TCSANOW, &raw);
        // What was typed ahead are answers to the questions to come, not the key press.
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0) break;
            pending_.append(buf, static_cast<std::size_t>(n));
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
    }
}

// --- the command line's console ------------------------------------------------------------

namespace {
[[noreturn]] void no_questions() { throw std::logic_error("the command line asks no questions"); }
}  // namespace

std::string CommandLineConsole::read_word(const std::string&) { no_questions(); }
int CommandLineConsole::read_int(const std::string&, const std::string&) { no_questions(); }
double CommandLineConsole::read_double(const std::string&) { no_questions(); }

void CommandLineConsole::warn(const std::string& line) {
    bar_.end();
    error_text("new_talvex: " + line + "\n");
}

// --- standard error ------------------------------------------------------------------------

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

}  // namespace platform
