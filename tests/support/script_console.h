// The dialogue's console on a script, for tests and fuzz targets: the answers come from a
// string, the console text is appended to a string (and the lines of standard error to
// another when one is given), key waits are counted instead of waited for. Everything else
// (the answer parser, the batch diagnostics) is the dialogue's own.
#ifndef TALVEX_TESTS_SUPPORT_SCRIPT_CONSOLE_H
#define TALVEX_TESTS_SUPPORT_SCRIPT_CONSOLE_H

#include <string>

#include "console.h"
#include "failure.h"

namespace testing_support {

class ScriptConsole : public platform::DialogueConsole {
public:
    ScriptConsole(const std::string& answers, std::string* captured, std::string* errors = nullptr);
    int key_waits() const { return waits_; }

protected:
    bool more_answers(std::string& to) override;
    bool answers_at_terminal() override { return false; }
    void show(const std::string& text) override;
    void show_flush() override {}
    void error_line(const std::string& line) override;
    void wait_for_key() override { ++waits_; }

private:
    std::string answers_;
    std::string* captured_;
    std::string* errors_;
    bool given_ = false;
    int waits_ = 0;
};

// Runs f(), a step or any code of a run, on `console`: 0 when it returns, 1 after a run
// failure, whose message the console shows as a face shows it. Any other exception is the
// caller's.
template <typename F>
int step_status(platform::Console& console, F f) {
    try {
        f();
        return 0;
    } catch (const platform::RunFailure& e) {
        if (!e.message.empty()) console.failure(e.message);
        return 1;
    }
}

}  // namespace testing_support

#endif
