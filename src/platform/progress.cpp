// The progress bar; see progress.h.
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "console.h"
#include "text.h"

namespace platform {

namespace {
// Read by an end from any thread (interrupt.h's end_now), which must not take a lock.
std::atomic<bool> g_bar_shown{false};
}  // namespace

bool bar_shown() { return g_bar_shown.load(); }

void ProgressBar::show(int64_t done, int64_t total) {
    // Besides guarding the division below, returning here leaves percent_ at -1, so end() adds no
    // stray newline to redirected output.
    if (total <= 0 || !::isatty(2)) return;
    const int percent = static_cast<int>(std::min<int64_t>(100, done * 100 / total));
    if (percent == percent_) return;
    percent_ = percent;
    g_bar_shown = true;
    constexpr int kWidth = 40;
    // Rounds down: 37% gives 37 * 40 / 100 = 14 '#' and 26 '.'.
    const int filled = percent * kWidth / 100;
    // The carriage return redraws over the old bar, which works because the padded percentage
    // keeps every bar the same length.
    const std::string bar = "\rnew_talvex: " + std::string(static_cast<std::size_t>(filled), '#') +
                            std::string(static_cast<std::size_t>(kWidth - filled), '.') + format(" %3d%%", percent);
    error_text(bar);
}

void ProgressBar::end() {
    // The destructor calls this again after an explicit end(), and the reset to -1 makes that
    // second call do nothing.
    if (percent_ < 0) return;
    percent_ = -1;
    g_bar_shown = false;
    error_text("\n");
}

void ProgressLines::show(int64_t done, int64_t total) {
    if (total <= 0) return;
    // Even done == total yields 99 here.
    say(static_cast<int>(std::min<int64_t>(99, std::max<int64_t>(0, done) * 100 / total)));
}

void ProgressLines::finish() { say(100); }

void ProgressLines::say(int percent) {
    if (percent == percent_) return;
    percent_ = percent;
    error_text(format("progress %d%%\n", percent));
}

}  // namespace platform
