// What the platform's files share while a run has one console: the console's state (the
// answers at hand, the script of a test, the progress bar shown), the terminal as a key wait
// found it, and the removal of unfinished outputs that an interrupt does.
#ifndef TALVEX_CONSOLE_STATE_H
#define TALVEX_CONSOLE_STATE_H

#include <signal.h>
#include <termios.h>

#include <cstdarg>
#include <string>

namespace platform {
namespace detail {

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

Console& con();

// The terminal as it was before a key wait changed it.
extern termios g_terminal;
extern volatile sig_atomic_t g_terminal_changed;

// Removes an unfinished output: a file, or the link the run wrote through (async-signal-safe).
void remove_unfinished(const char* path);
// Every output not complete yet, then the run's lock (async-signal-safe).
void remove_incomplete_outputs();
// Puts the interrupt handler on sig, keeping the previous action in *old; a signal that is
// ignored stays ignored.
void catch_signal(int sig, struct sigaction* old);

std::string vformat(const char* fmt, va_list ap);

}  // namespace detail
}  // namespace platform

#endif
