// The values a raster holds; see held_values.h.
#include "held_values.h"

#include <algorithm>
#include <cmath>

#include "text.h"

namespace {

// A value as a message shows it: whole numbers without decimals, others as short as they
// read back exactly.
std::string shown(double v) { return platform::format("%.15g", v); }

}  // namespace

// Whole numbers from 0 to 255 go to the byte table, not-a-numbers to their own count, and the rest
// to the sorted list. -0.0 equals 0 and counts as byte 0, while 12.5 truncates to 12, differs from
// it and goes on to the list.
void HeldValues::Tally::add(double v, int64_t cells) {
    // The range test comes before the cast because converting a not-a-number or an out-of-range
    // double to int is undefined; a not-a-number fails both comparisons.
    if (v >= 0.0 && v <= 255.0) {
        const int b = static_cast<int>(v);
        if (b == v) {
            bytes[static_cast<std::size_t>(b)] += cells;
            return;
        }
    }
    // Handled before the search: a not-a-number compares false with everything, so it would never
    // be found again and would break the list's order.
    if (std::isnan(v)) {
        nan += cells;
        return;
    }
    const auto at = std::lower_bound(others.begin(), others.end(), v,
                                     [](const std::pair<double, int64_t>& e, double x) { return e.first < x; });
    if (at != others.end() && at->first == v) {
        at->second += cells;
        return;
    }
    // Inserting at the lower bound keeps the list sorted, as both binary searches need. Values
    // already listed are still counted once the list is full, since they were matched above.
    if (others.size() < kKept) {
        others.insert(at, {v, cells});
        return;
    }
    // Past the values kept: a picture or a DEM more than a network; its range says enough.
    if (!more || v < lo) lo = v;
    if (!more || v > hi) hi = v;
    // Set last, so that the first value not kept sets both bounds instead of being compared with
    // their initial zeros.
    more = true;
}

int64_t HeldValues::Tally::holding(double v) const {
    if (v >= 0.0 && v <= 255.0 && static_cast<int>(v) == v) return bytes[static_cast<std::size_t>(v)];
    const auto at = std::lower_bound(others.begin(), others.end(), v,
                                     [](const std::pair<double, int64_t>& e, double x) { return e.first < x; });
    return at != others.end() && at->first == v ? at->second : 0;
}

void HeldValues::add(const double* values, const unsigned char* valid, std::size_t n) {
    // Not-a-number equals nothing, itself included, so the first valid cell opens a run, and each
    // not-a-number cell is a run of its own. A cell without data does not end a run: 0, 0, one
    // without data, 0 gives one add of 3 cells.
    double last = std::nan("");
    int64_t run = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (valid != nullptr && valid[k] == 0) {
            ++without_data_;
            without_.add(values[k], 1);
            continue;
        }
        // Runs of one value (a network's background) are counted at once.
        if (values[k] == last) {
            ++run;
            continue;
        }
        if (run > 0) with_data_.add(last, run);
        last = values[k];
        run = 1;
    }
    if (run > 0) with_data_.add(last, run);
}

void HeldValues::add_byte_counts(const std::array<int64_t, 256>& counts) {
    for (std::size_t v = 0; v < 256; ++v) with_data_.bytes[v] += counts[v];
}

std::size_t HeldValues::numbers() const {
    std::size_t n = with_data_.others.size();
    for (const int64_t cells : with_data_.bytes) n += cells > 0 ? 1 : 0;
    return n;
}

int64_t HeldValues::cells_holding(double v) const { return with_data_.holding(v); }

int64_t HeldValues::without_data_holding(double v) const { return without_.holding(v); }

std::string HeldValues::tones_text(std::size_t few) const {
    std::vector<double> held;
    const Tally& t = with_data_;
    for (int v = 0; v < 256; ++v) {
        if (t.bytes[static_cast<std::size_t>(v)] > 0) held.push_back(v);
    }
    for (const auto& e : t.others) held.push_back(e.first);
    // Negative and fractional values were appended after the bytes, so the whole list needs
    // sorting before its ends can serve as the range.
    std::sort(held.begin(), held.end());
    std::string text;
    if (t.more) {
        // The tally's bounds cover only the values not kept, so they are widened by the kept ones.
        const double lo = std::min(t.lo, held.empty() ? t.lo : held.front());
        const double hi = std::max(t.hi, held.empty() ? t.hi : held.back());
        text = "more than " + std::to_string(held.size()) + " different tones, from " + shown(lo) + " to " + shown(hi);
    } else if (held.size() == 1) {
        text = "only the tone " + shown(held[0]);
    } else if (held.size() > 1 && held.size() <= few) {
        text = "the tones " + shown(held[0]);
        for (std::size_t k = 1; k < held.size(); ++k) text += ", " + shown(held[k]);
    } else if (held.size() > few) {
        text = std::to_string(held.size()) + " different tones, from " + shown(held.front()) + " to " + shown(held.back());
    } else {
        text = "no cell with data";
    }
    if (t.nan > 0) {
        text += platform::format(", and %lld cell%s that %s not a number", static_cast<long long>(t.nan),
                                 t.nan == 1 ? "" : "s", t.nan == 1 ? "is" : "are");
    }
    return text;
}
