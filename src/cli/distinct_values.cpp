// Distinct values of a band; see distinct_values.h.
#include "distinct_values.h"

#include <algorithm>
#include <cmath>

void DistinctValues::add(const double* values, const unsigned char* valid, std::size_t n) {
    // Most cells repeat the value before them (the background, a stream's id along it): the
    // search is made only where the value changes.
    bool have_last = false;
    double last = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        if (valid != nullptr && valid[k] == 0) continue;
        const double v = values[k];
        if (std::isnan(v) || (have_last && v == last)) continue;
        have_last = true;
        last = v;
        const auto at = std::lower_bound(kept_.begin(), kept_.end(), v);
        if (at != kept_.end() && *at == v) continue;
        if (kept_.size() == kKept) {
            more_ = true;
            continue;
        }
        kept_.insert(at, v);
    }
}

std::string DistinctValues::count_text() const {
    return more_ ? "more than " + std::to_string(kKept) : std::to_string(kept_.size());
}
