// The progress of a run; see run_progress.h.
#include "run_progress.h"

#include <utility>

namespace talvex::treatments {

namespace {

// Passes every call on to the wrapped source, which it owns, and adds only the counting in read,
// so a pass gets the same lines with or without it.
class CountedLines : public LineSource<unsigned char> {
public:
    CountedLines(std::unique_ptr<LineSource<unsigned char>> in, RunProgress& p) : in_(std::move(in)), p_(p) {}
    int lines() const override { return in_->lines(); }
    int cols() const override { return in_->cols(); }
    // Leaves p_.done alone: the count runs on from pass to pass, so two passes over 100 lines end
    // at 200.
    void restart() override { in_->restart(); }
    void read(int n, unsigned char* out) override {
        // Reading comes before counting, so a read that throws adds nothing to the count.
        in_->read(n, out);
        p_.done += n;
        if (p_.report) p_.report(p_.done, p_.total);
    }

private:
    std::unique_ptr<LineSource<unsigned char>> in_;
    RunProgress& p_;
};

}  // namespace

std::unique_ptr<LineSource<unsigned char>> counted_lines(std::unique_ptr<LineSource<unsigned char>> lines,
                                                         RunProgress& progress) {
    return std::make_unique<CountedLines>(std::move(lines), progress);
}

}  // namespace talvex::treatments
