// The zones of a zones run through GDAL, as lines of zone ids on the network's grid: a zone
// raster (an integer band on the network's grid; its nodata cells are in no zone) or a layer
// of polygons in any CRS (none: the network's), reprojected onto the network's grid and
// burnt there, a cell to the polygon that holds its centre.
//
// Polygons are burnt by GDAL's rasterizer (gdal_rasterize's rule, without ALL_TOUCHED), band
// by band as the lines are read, each band with only the features whose extent meets it.
// Their vertices are put in pixel coordinates of the whole grid (column, line from its
// upper-left corner) and rounded to 1/65536 of a pixel, so that shifting them to a band's
// first line is exact: every band gives the cells that one burn of the whole grid gives,
// whatever the bands. A cell that the rasterizer burns for two polygons is settled exactly:
// when its centre lies inside both, they overlap and the run is refused; when it lies on a
// boundary (an edge through cell centres, which the rasterizer burns for the polygons on
// both sides), the cell goes to the feature of the smaller id. Memory follows a band's cells
// and polygons, and one entry a feature.
//
// Zone ids: a raster's values; a polygon's feature id, or the value of the zone field, whole
// numbers as they are, texts numbered 0, 1, ... in the byte order of the texts (so that the
// table sorted by id is sorted by text). Refusals end the run through platform::fail with a
// message naming the file, what was found and what is needed.
#ifndef TALVEX_ZONE_INPUTS_H
#define TALVEX_ZONE_INPUTS_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gdal_io.h"
#include "line_source.h"
#include "zone_sums.h"

class GDALDataset;
class OGRLayer;
class OGRSpatialReference;
class ZonePolygons;

// What the command line says of the zones.
struct ZoneOptions {
    std::string path;   // --zones: a raster or a vector dataset that GDAL opens
    std::string field;  // --zone-field: the attribute that names a polygon's zone; empty: its feature id
    std::string layer;  // the layer of a vector dataset; empty: its only layer
};

// Lines of zone ids, from line 0 at every pass; kNoZone for a cell in no zone.
class ZoneSource : public LineSource<ZoneId> {
public:
    // The zone as the table names it: its number, or its text.
    virtual std::string name(ZoneId id) const = 0;
    // Every file of the dataset (for the check that no output overwrites an input).
    virtual const std::vector<std::string>& files() const = 0;
    // The polygons, for the layer the run writes beside the table; null for a zone raster.
    virtual const ZonePolygons* polygons() const { return nullptr; }
};

// Opens the zones and checks them against the network's grid.
std::unique_ptr<ZoneSource> open_zones(const ZoneOptions& o, const GdalInput& net);

// A zone raster: one band of whole numbers (Byte, signed bytes, Int16 to Int64, UInt16 to
// UInt64) on the network's grid (the DEM's checks and messages), without scale or offset.
// Refused while read: a value above 2^63 − 1 or equal to −2^63 that is not nodata.
class ZoneRaster : public ZoneSource {
public:
    ZoneRaster(const std::string& path, const GdalInput& net);
    int lines() const override { return in_.lines(); }
    int cols() const override { return in_.cols(); }
    void restart() override { next_ = 0; }
    void read(int n, ZoneId* out) override;
    std::string name(ZoneId id) const override { return std::to_string(id); }
    const std::vector<std::string>& files() const override { return in_.files(); }

private:
    GdalInput in_;
    bool unsigned64_ = false;
    bool signed_byte_ = false;
    std::optional<double> signed_nodata_;  // the nodata value of signed bytes
    int next_ = 0;
    std::vector<uint64_t> u64_;
    std::vector<unsigned char> bytes_;
    std::vector<unsigned char> valid_;
};

// A layer of polygons (Polygon, MultiPolygon, CurvePolygon, MultiSurface; a layer of mixed
// type when every feature is one of these). Refused: a layer of another geometry, an empty
// layer, a dataset of several layers when none is named, a zone field that does not exist
// or holds neither whole numbers nor text, a feature without a value in it, a layer in a CRS
// while the network has none; while read: two polygons that hold one cell's centre (the
// message names two of them and the cell).
class ZonePolygons : public ZoneSource {
public:
    ZonePolygons(const ZoneOptions& o, const GdalInput& net);
    ~ZonePolygons() override;
    ZonePolygons(const ZonePolygons&) = delete;
    ZonePolygons& operator=(const ZonePolygons&) = delete;

    int lines() const override { return lines_; }
    int cols() const override { return cols_; }
    void restart() override { next_ = 0; }
    void read(int n, ZoneId* out) override;
    std::string name(ZoneId id) const override;
    const std::vector<std::string>& files() const override { return files_; }
    const ZonePolygons* polygons() const override { return this; }

    // The layer, as its driver names it.
    const std::string& layer_name() const { return layer_name_; }
    // True when a text field names the zones.
    bool text_zones() const { return text_; }
    // The zone of the feature with this id; kNoZone for an id the layer does not hold.
    ZoneId zone_of_feature(int64_t fid) const;
    // The layer itself (for copying its features); its spatial filter is this source's.
    OGRLayer* layer() const { return layer_; }
    // The layer's CRS as the run takes it; null when it has none (it is then on the
    // network's).
    const OGRSpatialReference* layer_crs() const;

private:
    struct Burn;
    // Ordinal (1, 2, ...) of a feature in id order; 0 when the layer does not hold it.
    uint32_t ordinal_of(int64_t fid) const;
    std::string feature_text(uint32_t ordinal) const;
    std::string layer_text() const;  // "The zone layer L of P", for messages
    // The feature (ordinal) of a cell that the burn gave to more than one; refuses an overlap.
    uint32_t owner_of_shared_cell(const Burn& burn, int line, int col) const;

    std::string path_;
    std::string field_;
    std::string layer_name_;
    GDALDataset* ds_ = nullptr;
    OGRLayer* layer_ = nullptr;
    std::vector<std::string> files_;
    int lines_ = 0;
    int cols_ = 0;
    double gt_[6] = {0, 1, 0, 0, 0, -1};
    bool text_ = false;
    bool has_crs_ = false;          // the layer's CRS is one (not none, nor "undefined")
    std::vector<int64_t> fids_;     // sorted
    std::vector<ZoneId> zone_of_;   // by ordinal − 1
    std::vector<std::string> texts_;  // text zones: the text of zone k
    struct Reprojection;
    std::unique_ptr<Reprojection> to_grid_;  // null: the layer is on the network's CRS
    int next_ = 0;
};

#endif
