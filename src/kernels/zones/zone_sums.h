// Per-zone sums of the river lengths: for every zone of a zone raster on the network's grid,
// its cells with DEM data, its network pixels and the sums of the 2D, 3D and exaggerated 3D
// lengths (metres) that its network pixels carry; the same for the cells in no zone and for
// the whole image.
//
// Each network pixel carries half of every link it has (the distance model), so a link
// between two zones counts half in each: the zones' sums and the sum of the cells in no zone
// add up to the whole image's sums, nothing lost at the boundaries. The sums are exact
// integers in units of 2^-K (wide_sum.h), with K from the first distance pass's statistics,
// so that this holds to the last unit and no sum depends on the order of the additions or on
// the number of threads; each becomes a double once, rounded to the nearest.
//
// Zones are 64-bit integers, any value but kNoZone. Memory follows one accumulator per zone
// (two counts and three sums of a few limbs) and the lines of one band, never the lines of
// the image.
#ifndef TALVEX_ZONE_SUMS_H
#define TALVEX_ZONE_SUMS_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "distance.h"
#include "line_source.h"
#include "wide_sum.h"

using ZoneId = int64_t;
// A cell in no zone.
constexpr ZoneId kNoZone = INT64_MIN;

// What a zone (or the cells in no zone, or the whole image) holds.
struct ZoneRow {
    ZoneId zone = kNoZone;
    int64_t basin_pixels = 0;    // cells with DEM data
    int64_t network_pixels = 0;  // network pixels
    double length_2d = 0.0;      // metres: the exact sums, each rounded once
    double length_3d = 0.0;
    double length_exag = 0.0;
};

// The three lengths, in the order of ZoneSums::units.
enum LengthKind { kLength2d = 0, kLength3d = 1, kLengthExag = 2 };

// The scale of the sums of a pass over the lengths that pass 1 summed into d; not ok when its
// lengths are not all finite (a run refuses those before).
wide::Scale zone_length_scale(const DistanceSummary& d);

// The table of zones and their accumulators, one record a zone (its id, two counts and three
// sums of `limbs` limbs: 72 bytes for two limbs) in blocks that never move, found through an
// open-addressing index of 4-byte slots at most half full.
class ZoneTable {
public:
    explicit ZoneTable(int limbs = 1) : limbs_(limbs), words_(3 + 3 * limbs) {}
    // Forgets every zone; keeps the room.
    void clear();
    std::size_t size() const { return size_; }
    // The slot of the zone, made (zeros) when it has none.
    uint32_t slot_of(ZoneId id);
    // The slot of the zone; -1 when it has none.
    int64_t find(ZoneId id) const;
    ZoneId id(uint32_t slot) const { return static_cast<ZoneId>(record(slot)[0]); }
    // Basin pixels, network pixels.
    int64_t* counts(uint32_t slot) { return reinterpret_cast<int64_t*>(record(slot) + 1); }
    const int64_t* counts(uint32_t slot) const { return reinterpret_cast<const int64_t*>(record(slot) + 1); }
    uint64_t* units(uint32_t slot, int kind) { return record(slot) + 3 + kind * limbs_; }
    const uint64_t* units(uint32_t slot, int kind) const { return record(slot) + 3 + kind * limbs_; }
    // Adds every zone of `part` to this table.
    void merge(const ZoneTable& part);

private:
    static constexpr int kBlockBits = 10;
    static constexpr uint32_t kEmpty = UINT32_MAX;
    uint64_t* record(uint32_t slot) const {
        return blocks_[slot >> kBlockBits].get() +
               static_cast<std::size_t>(slot & ((1u << kBlockBits) - 1)) * static_cast<std::size_t>(words_);
    }
    void grow();
    int limbs_;
    int words_;
    std::size_t size_ = 0;
    std::vector<std::unique_ptr<uint64_t[]>> blocks_;
    std::vector<uint32_t> at_;  // slots by place; kEmpty: a free place
};

// The sums over the bands of one pass, in any order of the bands.
class ZoneSums {
public:
    // sc: zone_length_scale of pass 1; max_network: the network pixels pass 1 counted, which
    // bound the sums (a pass that meets more ends with std::logic_error).
    ZoneSums(const wide::Scale& sc, int64_t max_network);

    // A band of the distance model with its zones and its DEM's nodata mask (1 where the DEM
    // has no value; null when every cell has one), each b.n lines of b.cols values.
    void add(const DistanceBand& b, const ZoneId* zones, const unsigned char* nodata);

    // The zones that hold at least one cell, sorted, without kNoZone.
    std::vector<ZoneId> zones() const;
    std::size_t zone_count() const;
    // What the zone holds (kNoZone: the cells in no zone); zeros for a zone without a cell.
    ZoneRow row(ZoneId id) const;
    ZoneRow whole() const;
    // The exact sums: scale().limbs limbs in units of 2^-scale().K; null for a zone without
    // a cell.
    const uint64_t* units(ZoneId id, LengthKind kind) const;
    const uint64_t* whole_units(LengthKind kind) const { return whole_.units(0, kind); }
    const wide::Scale& scale() const { return sc_; }

private:
    ZoneRow row_at(const ZoneTable& t, uint32_t slot) const;
    wide::Scale sc_;
    int64_t max_network_;
    ZoneTable table_;              // every zone, kNoZone included
    std::unique_ptr<std::mutex> table_lock_;  // parts that fill up merge into table_ meanwhile
    ZoneTable whole_;              // one slot: the whole image
    std::vector<ZoneTable> parts_; // per band of the band runner
    std::vector<ZoneTable> part_wholes_;
};

// One pass of the model over the image with the zones: the three sources from line 0, band
// by band (band_lines 0 lets the pass choose). nodata: 1 where the DEM has no value, or null.
ZoneSums zone_pass(LineSource<unsigned char>& net, LineSource<double>& elevation, LineSource<ZoneId>& zones,
                   LineSource<unsigned char>* nodata, const DistanceParams& p, const wide::Scale& sc,
                   int64_t max_network, int band_lines = 0);

// The figures of a zone's row that the table adds.
struct ZoneFigures {
    double area_km2 = 0.0;                     // basin pixels × pixel² / 10^6
    double excess_3d_percent = 0.0;            // (3D / 2D − 1) × 100; NaN without 2D length
    double drainage_density_km_per_km2 = 0.0;  // 2D km / area; NaN without area
};
ZoneFigures zone_figures(const ZoneRow& r, double pixel_size);

#endif
