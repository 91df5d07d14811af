// The dialogue's console on a script: answers from a string, the console text into one.
#include "support/script_console.h"

namespace testing_support {

ScriptConsole::ScriptConsole(const std::string& answers, std::string* captured, std::string* errors)
    : answers_(answers), captured_(captured), errors_(errors) {}

bool ScriptConsole::more_answers(std::string& to) {
    if (given_) return false;
    given_ = true;
    to += answers_;
    return !answers_.empty();
}

void ScriptConsole::show(const std::string& text) {
    if (captured_ != nullptr) captured_->append(text);
}

void ScriptConsole::error_line(const std::string& line) {
    if (errors_ == nullptr) {
        platform::DialogueConsole::error_line(line);
        return;
    }
    errors_->append(line + "\n");
}

}  // namespace testing_support
