// The console: the dialogue's text and answers, warnings on standard error, key waits and
// the ends of a run.
//
// Answers are read one per question with the semantics of the formatted conversions
// "%s" (one word), "%d" and "%lf": white space skipped, the longest valid prefix taken,
// the rest of the line left for the next question. An answer that cannot be converted is
// dropped with the rest of its line and the question is printed again.
//
// Tests swap the console for a script (answers in, captured text out) and catch
// ProgramEnd, so a whole run can be driven in-process.
#ifndef TALVEX_CONSOLE_H
#define TALVEX_CONSOLE_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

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

// --- command-line runs ------------------------------------------------------------------
// A run from the command line: the dialogue's console text is not shown (print writes
// nothing), key waits return at once, a failure's message goes to standard error, and file
// names are host paths as given (no "c:\\images\\" root). use_real_console() ends it.
void use_command_line();
bool command_line();

// --- test hooks -------------------------------------------------------------------------
// Replaces the console by a script: answers come from `answers`, printed text is appended
// to *captured (and the lines of warn to *errors when given), key waits are counted.
void use_script(const std::string& answers, std::string* captured, std::string* errors = nullptr);
// Back to the process's own standard input and output.
void use_real_console();
int key_waits();

}  // namespace platform

#endif
