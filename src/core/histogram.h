// Counts of integer bins (tenths of a series unit), with no ceiling: a bin far above the
// usual range is kept apart instead of growing the table.
#ifndef TALVEX_HISTOGRAM_H
#define TALVEX_HISTOGRAM_H

#include <cstdint>
#include <map>
#include <vector>

class Histogram {
public:
    void add(int64_t bin) { add(bin, 1); }
    // n more counts of bin.
    void add(int64_t bin, int64_t n) {
        if (n == 0) return;
        if (bin >= 0 && bin < kDense) {
            if (static_cast<std::size_t>(bin) >= dense_.size()) dense_.resize(static_cast<std::size_t>(bin) + 1, 0);
            dense_[static_cast<std::size_t>(bin)] += n;
        } else {
            sparse_[bin] += n;
        }
    }
    // Adds the counts of another histogram.
    void merge(const Histogram& o) {
        if (o.dense_.size() > dense_.size()) dense_.resize(o.dense_.size(), 0);
        for (std::size_t b = 0; b < o.dense_.size(); ++b) dense_[b] += o.dense_[b];
        for (const auto& kv : o.sparse_) sparse_[kv.first] += kv.second;
    }
    int64_t count(int64_t bin) const {
        if (bin >= 0 && bin < kDense) {
            return static_cast<std::size_t>(bin) < dense_.size() ? dense_[static_cast<std::size_t>(bin)] : 0;
        }
        const auto it = sparse_.find(bin);
        return it == sparse_.end() ? 0 : it->second;
    }
    // Highest non-empty bin, or `none` when every bin is empty.
    int64_t highest(int64_t none) const {
        if (!sparse_.empty() && sparse_.rbegin()->first >= 0) return sparse_.rbegin()->first;
        for (std::size_t b = dense_.size(); b-- > 0;) {
            if (dense_[b] > 0) return static_cast<int64_t>(b);
        }
        return none;
    }
    // Lowest non-negative non-empty bin, or `none`.
    int64_t lowest(int64_t none) const {
        for (std::size_t b = 0; b < dense_.size(); ++b) {
            if (dense_[b] > 0) return static_cast<int64_t>(b);
        }
        for (const auto& kv : sparse_) {
            if (kv.first >= 0) return kv.first;
        }
        return none;
    }
    // Calls f(bin, count) for every non-empty non-negative bin in ascending order.
    template <typename F>
    void for_each_nonempty(F f) const {
        for (std::size_t b = 0; b < dense_.size(); ++b) {
            if (dense_[b] > 0) f(static_cast<int64_t>(b), dense_[b]);
        }
        for (const auto& kv : sparse_) {
            if (kv.first >= 0) f(kv.first, kv.second);
        }
    }

private:
    static constexpr int64_t kDense = 1 << 16;
    std::vector<int64_t> dense_;
    std::map<int64_t, int64_t> sparse_;
};

#endif
