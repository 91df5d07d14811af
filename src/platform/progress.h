// Progress of a run: the callback through which its passes report the work done, and the
// command line's terminal bar and progress lines that show it.
#ifndef TALVEX_PROGRESS_H
#define TALVEX_PROGRESS_H

#include <cstdint>
#include <functional>

namespace platform {

// `done` of `total` units of work of the whole run (lines read by its passes); a face turns
// it into what it shows. Empty: nothing is reported.
using Progress = std::function<void(int64_t done, int64_t total)>;

// A bar on standard error, drawn only when standard error is a terminal, redrawn when its
// percentage changes.
class ProgressBar {
public:
    ProgressBar() = default;
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    ~ProgressBar() { end(); }
    void show(int64_t done, int64_t total);
    // Ends the bar's line, when one is shown.
    void end();

private:
    int percent_ = -1;  // the percentage shown; -1: no bar
};

// The progress as lines for a program that runs this one (a QGIS plugin, a batch script):
// "progress P%" on standard error, P the whole percentage done, one line each time it
// changes. The passes report at most 99; finish() writes 100 once the run has ended well, so
// that 100 means that every file is written.
class ProgressLines {
public:
    void show(int64_t done, int64_t total);
    void finish();

private:
    void say(int percent);
    int percent_ = -1;  // the percentage written last; -1: none yet
};

// True while a bar's line is open on standard error (what an immediate end must close first).
bool bar_shown();

}  // namespace platform

#endif
