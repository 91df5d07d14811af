// What a river-length pass derives of its certificates from pass 1's summary; see
// river_certificates.h.
#include "river_certificates.h"

#include <algorithm>

namespace river {

RiverBounds river_bounds(int hws, const DistanceSummary& s) {
    RiverBounds b;
    const double area = (2.0 * hws + 1) * (2.0 * hws + 1);
    // Only network pixels carry lengths: their count bounds every sum's terms.
    const double terms = std::min(area, static_cast<double>(s.network));
    b.exact_all = !s.stats.ok || !s.finite || terms >= 0x1p31;
    b.sl = fixed::choose_scale(s.stats, terms, kRoom);
    if (!b.sl.usable) b.exact_all = true;
    b.max_len = s.stats.max;
    b.ratio_cap = s.max_ratio * (1 + 0x1p-50);
    // The largest local ratio: a window's ratio of sums lies below the largest ratio of its
    // terms (widened for the loop's rounding and for the check of the incoming lines).
    const double gam = terms * 0x1p-53 * 1.01;
    const double rw = s.max_ratio * (1 + 0x1p-48) * (1 + 4 * gam + 0x1p-48);
    b.b5 = (100.0 * std::max(0.0, rw - 1) * (1 + 0x1p-48) + 1) * (1 + 0x1p-48) + 1;
    fixed::Stats s5;
    s5.max = b.b5;
    s5.min_lsb = -2000;  // values of any precision: the scale is never exact
    const double block = std::min(4.0 * hws * hws, static_cast<double>(s.network));
    b.sg = fixed::choose_scale(s5, block, kRoom);
    b.exact_g = b.exact_all || !std::isfinite(b.b5) || !b.sg.usable;
    // Multiples of 2^-(K − 9) below 2^61 units are below 2^52 of their own units: every
    // partial sum of them is a double.
    b.grid = b.sg.K - 9;
    b.il.set(b.sl);
    b.ig.set(b.sg);
    if (block < 0x1p18) {
        b.inv.resize(static_cast<std::size_t>(block) + 1);
        for (std::size_t n = 1; n < b.inv.size(); ++n) {
            const double r = 1.0 / static_cast<double>(n);
            b.inv[n] = {r * (1 - 0x1p-50), r * (1 + 0x1p-50)};
        }
    }
    return b;
}

}  // namespace river
