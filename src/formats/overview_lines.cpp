// The overviews of a map made as its lines are written; see overview_lines.h.
#include "overview_lines.h"

#include <algorithm>
#include <utility>

std::vector<OverviewLevel> overview_levels(int lines, int cols, int smallest) {
    std::vector<OverviewLevel> v;
    int64_t f = 1;
    int l = lines;
    int c = cols;
    while ((l > smallest || c > smallest) && l > 0 && c > 0) {
        f *= 2;
        l = static_cast<int>((lines + f - 1) / f);
        c = static_cast<int>((cols + f - 1) / f);
        v.push_back({static_cast<int>(f), l, c});
    }
    return v;
}

OverviewLines::OverviewLines(int lines, int cols, float no_value, Sink sink, int smallest)
    : lines_(lines), cols_(cols), no_value_(no_value), sink_(std::move(sink)), levels_(overview_levels(lines, cols, smallest)) {
    gathering_.resize(levels_.size());
    std::size_t widest = 0;
    for (std::size_t k = 0; k < levels_.size(); ++k) {
        const auto c = static_cast<std::size_t>(levels_[k].cols);
        gathering_[k].sum.assign(c, 0.0);
        gathering_[k].count.assign(c, 0);
        widest = std::max(widest, c);
    }
    out_.resize(widest);
}

void OverviewLines::add(const float* line) {
    if (levels_.empty()) return;
    // Level 0 straight from the map's line (no line of sums and counts for it, 16 bytes a
    // column): a pixel without a value adds nothing, as a sum of 0 and a count of 0 would.
    Gathering& g = start(0);
    for (std::size_t j = 0; j < static_cast<std::size_t>(cols_); ++j) {
        if (line[j] == no_value_) continue;
        g.sum[j / 2] += static_cast<double>(line[j]);
        g.count[j / 2] += 1;
    }
    gathered(0);
}

OverviewLines::Gathering& OverviewLines::start(std::size_t level) {
    Gathering& g = gathering_[level];
    if (g.taken % 2 == 0) {
        std::fill(g.sum.begin(), g.sum.end(), 0.0);
        std::fill(g.count.begin(), g.count.end(), 0);
    }
    return g;
}

void OverviewLines::gathered(std::size_t level) {
    Gathering& g = gathering_[level];
    ++g.taken;
    const int below_lines = level == 0 ? lines_ : levels_[level - 1].lines;
    if (g.taken % 2 == 0 || g.taken == below_lines) emit(level);
}

void OverviewLines::take(std::size_t level, const double* sum, const int64_t* count, int below_cols) {
    Gathering& g = start(level);
    for (std::size_t j = 0; j < static_cast<std::size_t>(below_cols); ++j) {
        g.sum[j / 2] += sum[j];
        g.count[j / 2] += count[j];
    }
    gathered(level);
}

void OverviewLines::emit(std::size_t level) {
    Gathering& g = gathering_[level];
    const auto c = static_cast<std::size_t>(levels_[level].cols);
    for (std::size_t j = 0; j < c; ++j) {
        out_[j] = g.count[j] > 0 ? static_cast<float>(g.sum[j] / static_cast<double>(g.count[j])) : no_value_;
    }
    sink_(level, out_.data());
    // The sums go up as they are: each level's mean is over the map's own pixels.
    if (level + 1 < levels_.size()) take(level + 1, g.sum.data(), g.count.data(), levels_[level].cols);
}
