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
    if (!levels_.empty()) {
        map_sum_.resize(static_cast<std::size_t>(cols_));
        map_count_.resize(static_cast<std::size_t>(cols_));
    }
    out_.resize(widest);
}

void OverviewLines::add(const float* line) {
    if (levels_.empty()) return;
    for (std::size_t j = 0; j < static_cast<std::size_t>(cols_); ++j) {
        const bool has = !(line[j] == no_value_);
        map_sum_[j] = has ? static_cast<double>(line[j]) : 0.0;
        map_count_[j] = has ? 1 : 0;
    }
    take(0, map_sum_.data(), map_count_.data(), cols_);
}

void OverviewLines::take(std::size_t level, const double* sum, const int64_t* count, int below_cols) {
    Gathering& g = gathering_[level];
    if (g.taken % 2 == 0) {
        std::fill(g.sum.begin(), g.sum.end(), 0.0);
        std::fill(g.count.begin(), g.count.end(), 0);
    }
    for (std::size_t j = 0; j < static_cast<std::size_t>(below_cols); ++j) {
        g.sum[j / 2] += sum[j];
        g.count[j / 2] += count[j];
    }
    ++g.taken;
    const int below_lines = level == 0 ? lines_ : levels_[level - 1].lines;
    if (g.taken % 2 == 0 || g.taken == below_lines) emit(level);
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
