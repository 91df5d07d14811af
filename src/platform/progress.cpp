// The progress bar; see progress.h.
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "console.h"
#include "console_state.h"

namespace platform {

using detail::con;
using detail::Console;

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

}  // namespace platform
