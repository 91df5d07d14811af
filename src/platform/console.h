// The console of a run: what it shows, the answers it reads, its key waits, warnings and the
// message of a failed run. One interface, one implementation a face: the dialogue's
// (standard input and output, the terminal for key waits) and the command line's (no console
// text, no key waits, warnings and failures on standard error, the progress bar).
//
// Answers are read one per question with the semantics of the formatted conversions
// "%s" (one word), "%d" and "%lf": white space skipped, the longest valid prefix taken,
// the rest of the line left for the next question. An answer that cannot be converted is
// dropped with the rest of its line and the question is printed again.
#ifndef TALVEX_CONSOLE_H
#define TALVEX_CONSOLE_H

#include <cstdint>
#include <string>

#include "progress.h"

namespace platform {

class Console {
public:
    virtual ~Console() = default;

    // The dialogue's text: prompts, reports, progress lines.
    void print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    virtual void print_text(const std::string& text) = 0;

    // `again` is what is printed before the question is asked once more after an answer that
    // cannot be converted (the same text a repeat of the question prints); `question` names
    // the question for the diagnostics. A menu gives its `choices` ("0, 1, 2"): an answer
    // that is not a number is then said not to be one of them. The end of the answers while
    // a question waits ends the run (RunFailure).
    virtual std::string read_word(const std::string& question = "") = 0;
    virtual int read_int(const std::string& again, const std::string& choices = "") = 0;
    virtual double read_double(const std::string& again) = 0;
    // The answer read last is refused by its question (a choice outside a menu, a range below
    // 1, ...), which then asks again.
    virtual void refuse_answer(const std::string& why) = 0;

    // One key press (the classic getch), waited for before the run goes on.
    virtual void key_wait() = 0;

    // One line on standard error (after what the console shows so far): reasons and warnings
    // that the dialogue's own texts leave out.
    virtual void warn(const std::string& line) = 0;
    // The message of a run that failed, where the face shows its failures.
    virtual void failure(const std::string& message) = 0;
    // Everything shown so far is out.
    virtual void flush() = 0;
};

// The dialogue's console: text on standard output, answers from standard input (read a
// block at a time, so that answers typed ahead stay for the questions that follow), key
// waits straight from the terminal.
//
// Batch diagnostics. When the answers do not come from a terminal (an answer file, a
// pipe, a test's script), one shifted or mistyped answer silently shifts every later one,
// so standard error (and nothing else) tells where: each refused answer with the line of
// the answers it stands on, its text and why; a number taken from a word that holds more
// ("8.5" read as 8: the rest is left for the next question, as ever); and, when the
// answers end, the question that was waiting and how many lines were read. At a terminal
// the user sees each question asked again, and none of this is said.
class DialogueConsole : public Console {
public:
    DialogueConsole() = default;
    DialogueConsole(const DialogueConsole&) = delete;
    DialogueConsole& operator=(const DialogueConsole&) = delete;

    void print_text(const std::string& text) override;
    std::string read_word(const std::string& question = "") override;
    int read_int(const std::string& again, const std::string& choices = "") override;
    double read_double(const std::string& again) override;
    void refuse_answer(const std::string& why) override;
    // Reads one key straight from the terminal, bypassing answers typed ahead (raw mode, no
    // echo); returns at once and consumes nothing when the answers are not typed there.
    void key_wait() override;
    void warn(const std::string& line) override;
    // "\n\t" + message + "\n" in the console text.
    void failure(const std::string& message) override;
    void flush() override;

protected:
    // The console's ends, standard input and output and the terminal; a test's console
    // puts a script and captured text in their place.
    // More answers appended to `to`; false once they have ended.
    virtual bool more_answers(std::string& to);
    // True when the answers are typed at a terminal.
    virtual bool answers_at_terminal();
    virtual void show(const std::string& text);
    virtual void show_flush();
    // A line of standard error, its "new_talvex: " still to be put before it.
    virtual void error_line(const std::string& line);
    // The wait for a key press itself.
    virtual void wait_for_key();

private:
    bool have(std::size_t n);
    int peekc();
    void advance();
    bool batch();
    std::string word_at_hand() const;
    [[noreturn]] void end_of_input();
    void skip_space();
    std::string drop_line();
    void begin_answer(const std::string& question);
    void refuse_unconvertible(const std::string& taken, const std::string& why);
    void taken_as(const std::string& taken, const std::string& value, bool swallowed);
    bool collect_real(std::string& token);

    std::string pending_;  // answers read from the source but not yet taken
    std::size_t pos_ = 0;
    bool at_eof_ = false;
    bool bom_checked_ = false;
    // For the batch diagnostics.
    int batch_ = -1;             // 1 when the answers do not come from a terminal; -1 not yet known
    int line_ = 1;               // the line of the answers the next character stands on
    bool mid_line_ = false;      // part of that line is read
    std::string question_;       // the question waiting for an answer, on one line
    int answer_line_ = 0;        // the line of the answer read last, and its word
    std::string answer_word_;
};

// The command line's console: the dialogue's text is not shown, it asks nothing (a question
// is an internal error), key waits return at once, and warnings and failures go to standard
// error as "new_talvex: ..." lines, ending the progress bar's line first.
class CommandLineConsole : public Console {
public:
    void print_text(const std::string&) override {}
    std::string read_word(const std::string& question = "") override;
    int read_int(const std::string& again, const std::string& choices = "") override;
    double read_double(const std::string& again) override;
    void refuse_answer(const std::string&) override {}
    void key_wait() override {}
    void warn(const std::string& line) override;
    void failure(const std::string& message) override { warn(message); }
    void flush() override {}

    // The progress bar of the run: `done` of `total` units of work.
    void progress(int64_t done, int64_t total) { bar_.show(done, total); }
    void end_progress() { bar_.end(); }

private:
    ProgressBar bar_;
};

// Text on standard error as it is. Standard error is best effort: a write that fails (a
// closed pipe) is dropped, and its SIGPIPE does not end the run.
void error_text(const std::string& text);

}  // namespace platform

#endif
