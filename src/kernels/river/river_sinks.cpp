// The sinks of the river-length passes, outside the hot loops; see river_sinks.h.
#include "river_sinks.h"

#include <cstring>
#include <utility>

namespace river {

// The pending candidates (or all, at the end) against the maximum: highest upper bound
// first, each evaluated the plain way while it can still pass the exact maximum.
void StatsSink::settle(Running& m, PlainRatios& plain, bool global, bool all) {
    std::vector<Cand> c;
    c.swap(m.pending);
    if (all) {
        c.insert(c.end(), m.fresh.begin(), m.fresh.end());
        m.fresh.clear();
    } else {
        // The swap above emptied pending, so this leaves fresh empty for the next round, while
        // this round's candidates wait until the next call.
        m.pending.swap(m.fresh);
    }
    // Equal bounds go by line, then column, so the order does not depend on which band delivered a
    // candidate first.
    std::sort(c.begin(), c.end(), [](const Cand& a, const Cand& b) {
        if (a.hi != b.hi) return a.hi > b.hi;
        return a.line != b.line ? a.line < b.line : a.x < b.x;
    });
    for (const Cand& k : c) {
        // Stopping outright is right because hi only falls along c while ex and lo only rise. With
        // bounds 5.0, 4.0 and 3.0, a first exact value of 4.2 rules out the other two unevaluated.
        if (!(k.hi > m.ex) || k.hi < m.lo) break;
        m.exact(global ? plain.global(k.line, k.x) : plain.local(k.line, k.x));
    }
}

RiverMaxima StatsSink::maxima() const {
    RiverMaxima m;
    // Complete only after finish(), which settles the waiting candidates and merges the bands'
    // histograms into bins_.
    m.dmax1 = m1_.ex;
    m.dmax2 = m2_.ex;
    m.histogram = bins_;
    return m;
}

ImagesSink::ImagesSink(int nb_col, double dmax1, double dmax2, std::function<void(const RiverImageBand&)> emit)
    : C_(nb_col), dmax1_(dmax1), dmax2_(dmax2), emit_(std::move(emit)) {
    byte1_.set(254.0, dmax1_);
    byte2_.set(254.0, dmax2_);
}

void ImagesSink::begin_global(int a, int b) {
    const std::size_t cells = static_cast<std::size_t>(b - a) * static_cast<std::size_t>(C_);
    band_.first = a;
    band_.n = b - a;
    band_.cols = C_;
    // Old bytes survive resize, so global_values must cover every column of each line. The reals
    // are zeroed instead, being written at network pixels only.
    band_.image1.resize(cells);
    band_.image2.resize(cells);
    if (reals_) {
        band_.ratio1.assign(cells, 0.0);
        band_.ratio2.assign(cells, 0.0);
    }
}

ImagesSink::GlobalValues ImagesSink::global_values(Part&, const RiverLines& lines, int i, int c0, int c1) {
    const std::size_t o = static_cast<std::size_t>(i - band_.first) * static_cast<std::size_t>(C_);
    const std::size_t from = static_cast<std::size_t>(c0);
    const std::size_t width = static_cast<std::size_t>(c1 - c0);
    unsigned char* im1 = band_.image1.data() + o;
    std::memset(im1 + from, 255, width);
    const RawLine& rl = lines.raw.line(i);
    const LocalLine& loc = lines.local.line(i);
    // entries_in takes an inclusive last column, hence c1 - 1.
    const std::pair<std::size_t, std::size_t> e = entries_in(rl, c0, c1 - 1);
    for (std::size_t q = e.first; q < e.second; ++q) im1[rl.col[q]] = loc.byte[q];
    double* reals = nullptr;
    if (reals_) {
        double* r1 = band_.ratio1.data() + o;
        for (std::size_t q = e.first; q < e.second; ++q) {
            // The plain value wins where one was computed; an entry with neither flag keeps 0.0.
            const unsigned char f = loc.flags[q];
            if (f & kCached) {
                r1[rl.col[q]] = loc.ex5[q];
            } else if (f & kValued) {
                r1[rl.col[q]] = loc.v5[q];
            }
        }
        reals = band_.ratio2.data() + o;
    }
    unsigned char* im2 = band_.image2.data() + o;
    std::memset(im2 + from, 255, width);
    // Holds pointers into band_, valid only until begin_global resizes it.
    return GlobalValues(*this, im2, reals);
}

void ImagesSink::global_exact(int line, int x, double v) {
    // The line must belong to the current band, so this has to run before end_global emits it.
    const std::size_t at = static_cast<std::size_t>(line - band_.first) * static_cast<std::size_t>(C_) +
                           static_cast<std::size_t>(x);
    band_.image2[at] = river_byte(v, dmax2_);
    if (reals_) band_.ratio2[at] = v;
}

void ImagesSink::no_columns(int nb_lig) {
    band_.first = 0;
    band_.n = nb_lig;
    band_.cols = 0;
    emit_(band_);
}

}  // namespace river
