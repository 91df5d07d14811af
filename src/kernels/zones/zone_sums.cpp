// Per-zone sums of the river lengths; see zone_sums.h.
#include "zone_sums.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "parallel.h"

namespace {

// Spreads the bits of a zone over the table (the finaliser of splitmix64): zones are often
// consecutive numbers, which must not crowd into neighbouring places.
// Zones a part of a band holds before it hands them to the table.
constexpr std::size_t kPartZones = 4096;

// Each step can be undone (a xor with a right shift, a product by an odd constant), so two zones
// never share the full 64-bit result; they meet only once a caller masks it down to the size of
// the index.
inline uint64_t spread(ZoneId id) {
    uint64_t x = static_cast<uint64_t>(id);
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

}  // namespace

// The network count bounds the terms of a sum: a network pixel adds at most one value to each of
// the three lengths.
wide::Scale zone_length_scale(const DistanceSummary& d) {
    if (!d.finite) return wide::Scale{};
    return wide::scale_for(d.stats, static_cast<double>(d.network));
}

// ---- the table ---------------------------------------------------------------------------

void ZoneTable::clear() {
    // Only the index is wiped. The blocks stay and slots are given out from 0 again, over records
    // that still hold old values.
    std::fill(at_.begin(), at_.end(), kEmpty);
    size_ = 0;
}

void ZoneTable::grow() {
    // The capacity stays a power of two (16, 32, 64...), which is what lets a mask stand for the
    // modulo.
    const std::size_t cap = std::max<std::size_t>(16, 2 * at_.size());
    at_.assign(cap, kEmpty);
    const std::size_t mask = cap - 1;
    // The index is rebuilt from the ids in the records, which do not move: slots and pointers to
    // counts or sums stay valid. The ids are distinct, so the first free place will do.
    for (std::size_t s = 0; s < size_; ++s) {
        std::size_t h = spread(id(static_cast<uint32_t>(s))) & mask;
        while (at_[h] != kEmpty) h = (h + 1) & mask;
        at_[h] = static_cast<uint32_t>(s);
    }
}

uint32_t ZoneTable::slot_of(ZoneId id) {
    // At most half the places are taken: a search ends after a few steps.
    if (2 * (size_ + 1) > at_.size()) grow();
    // Room is made before the search, whether or not the zone is known: with 8 zones in 16 places,
    // 2 * 9 > 16 and the index goes to 32. A free place therefore always ends the loop below.
    const std::size_t mask = at_.size() - 1;
    std::size_t h = spread(id) & mask;
    while (at_[h] != kEmpty) {
        if (this->id(at_[h]) == id) return at_[h];
        h = (h + 1) & mask;
    }
    // kEmpty marks a free place, so it can never be a slot number.
    if (size_ >= kEmpty) throw std::length_error("more zones than a table holds");
    const uint32_t s = static_cast<uint32_t>(size_);
    // Slots rise by one, so one new block is enough: slot 1024 is the first to need the second.
    // After clear() the old blocks serve again.
    if ((s >> kBlockBits) >= blocks_.size()) {
        blocks_.emplace_back(new uint64_t[(std::size_t{1} << kBlockBits) * static_cast<std::size_t>(words_)]);
    }
    uint64_t* r = record(s);
    // The record is either fresh, uninitialised memory or one left from before clear().
    std::fill(r, r + words_, 0);
    r[0] = static_cast<uint64_t>(id);
    // Entered last, so that an allocation that throws above leaves no half-made zone.
    at_[h] = s;
    ++size_;
    return s;
}

int64_t ZoneTable::find(ZoneId id) const {
    // An index never grown has no places, and its size minus one would wrap round.
    if (at_.empty()) return -1;
    const std::size_t mask = at_.size() - 1;
    std::size_t h = spread(id) & mask;
    while (at_[h] != kEmpty) {
        if (this->id(at_[h]) == id) return at_[h];
        h = (h + 1) & mask;
    }
    return -1;
}

// Slots differ from table to table, so records are matched by zone id. Both tables must have the
// same number of limbs.
void ZoneTable::merge(const ZoneTable& part) {
    for (uint32_t s = 0; s < part.size(); ++s) {
        const uint32_t to = slot_of(part.id(s));
        counts(to)[0] += part.counts(s)[0];
        counts(to)[1] += part.counts(s)[1];
        for (int k = 0; k < 3; ++k) wide::add_sum(units(to, k), part.units(s, k), limbs_);
    }
}

// ---- the sums ----------------------------------------------------------------------------

ZoneSums::ZoneSums(const wide::Scale& sc, int64_t max_network)
    : sc_(sc), max_network_(max_network), table_(sc.limbs), table_lock_(std::make_unique<std::mutex>()), whole_(sc.limbs) {
    if (!sc.ok) throw std::invalid_argument("zone sums need the scale of finite lengths");
    // The id 0 is only a label here; the record is slot 0, which can be read even before the first
    // band.
    whole_.slot_of(0);
}

void ZoneSums::add(const DistanceBand& b, const ZoneId* zones, const unsigned char* nodata) {
    // A band without columns must stop here, as the loop below reads the first zone of each line.
    if (b.n <= 0 || b.cols <= 0) return;
    // The same line count and minimum of 8 as in for_bands below, so that its part number t stays
    // within the parts made here.
    const std::size_t T = static_cast<std::size_t>(parallel::band_count(b.n, 8));
    if (parts_.size() < T) {
        while (parts_.size() < T) {
            parts_.emplace_back(sc_.limbs);
            part_wholes_.emplace_back(sc_.limbs);
        }
    }
    // Parts are reused from band to band and still hold the sums already merged; without this they
    // would count twice.
    for (std::size_t t = 0; t < T; ++t) {
        parts_[t].clear();
        part_wholes_[t].clear();
        part_wholes_[t].slot_of(0);
    }
    const wide::Scale sc = sc_;
    // A part that holds many zones hands them to the table and starts again, so that the
    // parts' memory stays small whatever the zones: the sums are integers, the order of the
    // merges does not matter.
    auto slot_in_part = [&](ZoneTable& z, ZoneId id) {
        // Only a new zone empties a full part: the 4097th distinct one sends 4096 records to the
        // table and takes slot 0. Slots obtained before that are void, so callers keep only the
        // one returned.
        if (z.size() >= kPartZones && z.find(id) < 0) {
            const std::lock_guard<std::mutex> lock(*table_lock_);
            table_.merge(z);
            z.clear();
        }
        return z.slot_of(id);
    };
    parallel::for_bands(b.first, b.end(), 8, [&](int t, int lb, int le) {
        ZoneTable& z = parts_[static_cast<std::size_t>(t)];
        ZoneTable& w = part_wholes_[static_cast<std::size_t>(t)];
        // These pointers hold for the whole part, since w keeps its single record and is never
        // handed over midway.
        int64_t* wc = w.counts(0);
        uint64_t* wu[3] = {w.units(0, 0), w.units(0, 1), w.units(0, 2)};
        bool taken = true;
        for (int i = lb; i < le; ++i) {
            const std::size_t o = b.at(i);
            const ZoneId* zl = zones + o;
            const unsigned char* nd = nodata != nullptr ? nodata + o : nullptr;
            const unsigned char* on = b.on_line(i);
            const double* d[3] = {b.d2_line(i), b.d3_line(i), b.dexag_line(i)};
            // Zones come in runs along a line: the table is searched where the zone changes.
            ZoneId last = zl[0];
            uint32_t s = slot_in_part(z, last);
            for (int j = 0; j < b.cols; ++j) {
                if (zl[j] != last) {
                    last = zl[j];
                    s = slot_in_part(z, last);
                }
                int64_t* c = z.counts(s);
                // The mask governs the basin count alone: a network pixel on a masked cell still
                // counts as network and adds its lengths.
                const int64_t with_data = nd == nullptr || nd[j] == 0 ? 1 : 0;
                c[0] += with_data;
                wc[0] += with_data;
                if (on[j] == 0) continue;
                ++c[1];
                ++wc[1];
                for (int k = 0; k < 3; ++k) {
                    const double x = d[k][j];
                    if (x == 0.0) continue;
                    // The call stands before && so that the value is added even after an earlier
                    // one was refused.
                    taken = wide::add(z.units(s, k), x, sc) && taken;
                    taken = wide::add(wu[k], x, sc) && taken;
                }
            }
        }
        if (!taken) throw std::invalid_argument("a length outside the scale of the first distance pass");
    });
    // The threads are done by now, so table_ needs no lock.
    for (std::size_t t = 0; t < T; ++t) {
        table_.merge(parts_[t]);
        whole_.merge(part_wholes_[t]);
    }
    // The count runs over all bands so far, and the scale was chosen for at most this many values.
    if (whole_.counts(0)[1] > max_network_) {
        throw std::logic_error("the zone pass met more network pixels than the first distance pass counted");
    }
}

std::vector<ZoneId> ZoneSums::zones() const {
    std::vector<ZoneId> v;
    v.reserve(table_.size());
    for (uint32_t s = 0; s < table_.size(); ++s) {
        if (table_.id(s) != kNoZone) v.push_back(table_.id(s));
    }
    // Slots follow the order in which zones reached the table, which can vary with the threads.
    std::sort(v.begin(), v.end());
    return v;
}

std::size_t ZoneSums::zone_count() const { return table_.size() - (table_.find(kNoZone) >= 0 ? 1 : 0); }

// The zone field keeps its default, kNoZone; row() sets it afterwards, whole() leaves it.
ZoneRow ZoneSums::row_at(const ZoneTable& t, uint32_t slot) const {
    ZoneRow r;
    r.basin_pixels = t.counts(slot)[0];
    r.network_pixels = t.counts(slot)[1];
    r.length_2d = wide::to_double(t.units(slot, kLength2d), sc_);
    r.length_3d = wide::to_double(t.units(slot, kLength3d), sc_);
    r.length_exag = wide::to_double(t.units(slot, kLengthExag), sc_);
    return r;
}

ZoneRow ZoneSums::row(ZoneId id) const {
    const int64_t s = table_.find(id);
    ZoneRow r = s >= 0 ? row_at(table_, static_cast<uint32_t>(s)) : ZoneRow{};
    r.zone = id;
    return r;
}

ZoneRow ZoneSums::whole() const { return row_at(whole_, 0); }

// The pointer leads into the table's own record, so it lasts no longer than the table.
const uint64_t* ZoneSums::units(ZoneId id, LengthKind kind) const {
    const int64_t s = table_.find(id);
    return s >= 0 ? table_.units(static_cast<uint32_t>(s), kind) : nullptr;
}

ZoneSums zone_pass(LineSource<unsigned char>& net, LineSource<double>& elevation, LineSource<ZoneId>& zones,
                   LineSource<unsigned char>* nodata, const DistanceParams& p, const wide::Scale& sc,
                   int64_t max_network, int band_lines) {
    if (zones.lines() != net.lines() || zones.cols() != net.cols() ||
        (nodata != nullptr && (nodata->lines() != net.lines() || nodata->cols() != net.cols()))) {
        throw std::invalid_argument("the zones and the nodata mask must have the network's lines and columns");
    }
    ZoneSums sums(sc, max_network);
    // distance_pass restarts the network and the elevation itself, but knows nothing of these two
    // sources.
    zones.restart();
    if (nodata != nullptr) nodata->restart();
    std::vector<ZoneId> zone_lines;
    std::vector<unsigned char> nodata_lines;
    // Bands are handed on in line order, one at a time, on this thread: plain sequential reads
    // keep the zones and the mask level with the lengths, and one buffer of each serves all bands.
    distance_pass(
        net, elevation, p,
        [&](const DistanceBand& b) {
            const std::size_t cells = static_cast<std::size_t>(b.n) * static_cast<std::size_t>(b.cols);
            zone_lines.resize(cells);
            zones.read(b.n, zone_lines.data());
            if (nodata != nullptr) {
                nodata_lines.resize(cells);
                nodata->read(b.n, nodata_lines.data());
            }
            sums.add(b, zone_lines.data(), nodata != nullptr ? nodata_lines.data() : nullptr);
        },
        band_lines);
    return sums;
}

ZoneFigures zone_figures(const ZoneRow& r, double pixel_size) {
    const double none = std::nan("");
    ZoneFigures f;
    // For example, 1,000,000 cells of 30 m make 900 km²; with 450,000 m in 2D and 472,500 m in 3D,
    // the excess is 5 % and the density 0.5.
    f.area_km2 = static_cast<double>(r.basin_pixels) * pixel_size * pixel_size / 1e6;
    f.excess_3d_percent = r.length_2d != 0.0 ? (r.length_3d / r.length_2d - 1) * 100 : none;
    f.drainage_density_km_per_km2 = f.area_km2 > 0.0 ? r.length_2d / 1000.0 / f.area_km2 : none;
    return f;
}
