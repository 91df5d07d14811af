// The zone polygons with the table's figures as a GeoPackage; see zone_layer.h.
#include "zone_layer.h"

#include <cctype>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include "failure.h"

namespace {

// GDALClose flushes what the driver still holds, so letting go of this pointer can itself fail and
// can report that only through GDAL's error state. write_zone_layer therefore resets it by hand
// and looks at that state before the file is moved.
struct DatasetCloser {
    void operator()(GDALDataset* d) const { GDALClose(d); }
};
// Features are allocated by GDAL and go back through its own call, not through delete, so that
// they are freed in the heap they came from.
struct FeatureDeleter {
    void operator()(OGRFeature* f) const { OGRFeature::DestroyFeature(f); }
};
using Feature = std::unique_ptr<OGRFeature, FeatureDeleter>;

// Features written between two commits: one transaction a feature would be slow, one for the
// whole layer would grow the journal with it.
constexpr int64_t kFeaturesPerCommit = 65536;

// GDAL's reason, without the SQL statement that its GeoPackage driver puts in it (a page of
// it for a full disk): SQLite's own words.
std::string reason() {
    // The message is GDAL's last one, so this must run before anything resets the error state; an
    // empty message gives the fixed sentence.
    const char* m = CPLGetLastErrorMsg();
    std::string r = m != nullptr && *m != '\0' ? m : "GDAL's GeoPackage driver failed";
    for (const char* after : {") failed: ", " - "}) {
        const std::size_t at = r.rfind(after);
        // Only messages that begin in one of these two ways are cut. The last separator counts, as
        // the statement may hold the same characters: "sqlite3_exec(INSERT ...) failed: disk full"
        // becomes "SQLite: disk full".
        if ((r.compare(0, 13, "sqlite3_exec(") == 0 || r.compare(0, 21, "failed to prepare SQL") == 0) &&
            at != std::string::npos) {
            return "SQLite: " + r.substr(at + std::string(after).size());
        }
    }
    return r.size() > 300 ? r.substr(0, 300) + "..." : r;
}

[[noreturn]] void cannot_write(const std::string& name) { platform::fail("Cannot write the file " + name + ": " + reason()); }

std::string lower(std::string s) {
    // The cast to unsigned char is needed: tolower is undefined for a negative char, which a byte
    // of UTF-8 text can be.
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// The added columns, after the zone.
struct Column {
    const char* name;
    OGRFieldType type;
};
// The order is fixed by write_zone_layer, which fills these columns by position: the zone is
// followed by area_km2 at 1, the two counts at 2 and 3, and the other figures at 4 to 8. A column
// added or moved here changes the offsets there.
const Column kFigures[] = {{"area_km2", OFTReal},        {"basin_pixels", OFTInteger64}, {"network_pixels", OFTInteger64},
                           {"length_2d_m", OFTReal},     {"length_3d_m", OFTReal},       {"length_exag_m", OFTReal},
                           {"excess_3d_percent", OFTReal}, {"drainage_density_km_per_km2", OFTReal}};

// The file's name without its folder and its extension: the layer's name; a GeoPackage keeps
// names that begin with "gpkg" for its own tables.
std::string layer_name_of(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    const std::size_t dot = leaf.rfind('.');
    // A dot at the start is part of the name, so the layer's name does not become empty.
    // "out/run.v2_zones.gpkg" gives "run.v2_zones", and "gpkg_a.gpkg" gives "zones_gpkg_a".
    if (dot != std::string::npos && dot > 0) leaf.erase(dot);
    return lower(leaf).compare(0, 4, "gpkg") == 0 ? "zones_" + leaf : leaf;
}

}  // namespace

// The schema comes first (own fields, zone, figures), then each feature is copied and given the
// figures that the sums hold for its zone. Several features of one zone repeat the same figures.
// It changes the filter and the read position of the source's layer, so it belongs after the zone
// pass.
int64_t write_zone_layer(const platform::FileNames& names, const std::string& name, const ZonePolygons& polygons,
                         const ZoneSums& sums, double pixel_size, const GdalInput& net) {
    OGRLayer* src = polygons.layer();
    // A spatial filter left by the reading of bands would drop the features outside it, and
    // ignored fields would arrive without their values.
    src->SetSpatialFilter(nullptr);
    src->SetIgnoredFields(nullptr);
    OGRFeatureDefn* from = src->GetLayerDefn();

    platform::PrivateFolder folder(names, name);
    const std::string leaf = "zones.gpkg";
    const std::string path = folder.file(leaf);
    // SQLite's own files beside the GeoPackage while it writes.
    for (const char* side : {"-journal", "-wal", "-shm"}) folder.file(leaf + side);
    GDALDriver* gpkg = GetGDALDriverManager()->GetDriverByName("GPKG");
    if (gpkg == nullptr) platform::fail("Cannot write the file " + name + ": this GDAL has no GeoPackage driver");
    // The error type stays set until it is reset, so an earlier error of the run would pass for a
    // failure of Create.
    CPLErrorReset();
    std::unique_ptr<GDALDataset, DatasetCloser> ds(gpkg->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    // GDAL's driver goes on after some failures of SQLite (a full disk while it makes its
    // tables): each step is checked for a failure reported as well as one returned.
    if (ds == nullptr || CPLGetLastErrorType() >= CE_Failure) cannot_write(name);

    OGRSpatialReference crs;
    if (const OGRSpatialReference* own = polygons.layer_crs()) {
        crs = *own;
    } else if (!net.crs_wkt().empty()) {
        // A layer without a CRS was taken to be on the network's, so the file declares that one.
        // When neither has one, crs stays empty and the layer is created without.
        crs.importFromWkt(net.crs_wkt().c_str());
    }
    // Both names are set here because the renaming below relies on them: they are in the set of
    // taken names.
    const char* const layer_options[] = {"FID=fid", "GEOMETRY_NAME=geom", nullptr};
    CPLErrorReset();
    OGRLayer* out = ds->CreateLayer(layer_name_of(name).c_str(), crs.IsEmpty() ? nullptr : &crs, src->GetGeomType(),
                                    const_cast<char**>(layer_options));
    if (out == nullptr || CPLGetLastErrorType() >= CE_Failure) cannot_write(name);

    // The layer's own fields first, renamed where an added column takes their name.
    std::set<std::string> taken = {"fid", "geom", "zone"};
    for (const Column& c : kFigures) taken.insert(c.name);
    const int own_fields = from->GetFieldCount();
    std::set<std::string> used;
    for (int k = 0; k < own_fields; ++k) {
        OGRFieldDefn field(from->GetFieldDefn(k));
        std::string n = field.GetNameRef();
        // With fields "zone" and "zone_source", the first becomes "zone_source"; the second then
        // finds its name used and becomes "zone_source_source". A number from 2 is added only if
        // that is taken too.
        if (taken.count(lower(n)) != 0 || used.count(lower(n)) != 0) {
            const std::string base = n + "_source";
            n = base;
            for (int more = 2; taken.count(lower(n)) != 0 || used.count(lower(n)) != 0; ++more) {
                n = base + std::to_string(more);
            }
            field.SetName(n.c_str());
        }
        used.insert(lower(n));
        // Field k of the source must become field k here: same_place and the offsets of the added
        // columns rest on it, so a field that cannot be made ends the run.
        if (out->CreateField(&field, TRUE) != OGRERR_NONE || CPLGetLastErrorType() >= CE_Failure) cannot_write(name);
    }
    OGRFieldDefn zone_field("zone", polygons.text_zones() ? OFTString : OFTInteger64);
    if (out->CreateField(&zone_field) != OGRERR_NONE || CPLGetLastErrorType() >= CE_Failure) cannot_write(name);
    for (const Column& c : kFigures) {
        OGRFieldDefn f(c.name, c.type);
        if (out->CreateField(&f) != OGRERR_NONE || CPLGetLastErrorType() >= CE_Failure) cannot_write(name);
    }
    std::vector<int> same_place(static_cast<std::size_t>(own_fields));
    // The map goes by position, since a renamed field would not be found by its name.
    for (int k = 0; k < own_fields; ++k) same_place[static_cast<std::size_t>(k)] = k;

    int64_t without_cells = 0;
    int64_t written = 0;
    if (ds->StartTransaction() != OGRERR_NONE) cannot_write(name);
    src->ResetReading();
    for (Feature f(src->GetNextFeature()); f != nullptr; f.reset(src->GetNextFeature())) {
        const ZoneId zone = polygons.zone_of_feature(f->GetFID());
        if (zone == kNoZone) {
            platform::fail("The zone layer " + polygons.layer_name() + " changed while it was read: feature " +
                           std::to_string(f->GetFID()) + " is new");
        }
        Feature g(OGRFeature::CreateFeature(out->GetLayerDefn()));
        if (g->SetFrom(f.get(), same_place.data(), TRUE) != OGRERR_NONE) cannot_write(name);
        // SetFrom clears the feature id, so it has to be set after the copy.
        g->SetFID(f->GetFID());
        const int at = own_fields;
        if (polygons.text_zones()) {
            g->SetField(at, polygons.name(zone).c_str());
        } else {
            g->SetField(at, static_cast<GIntBig>(zone));
        }
        // No sums for the zone means that it holds no cell. The count is of features, not zones: a
        // polygon too narrow for a cell is not counted when another polygon of its zone has cells.
        if (sums.units(zone, kLength2d) == nullptr) {
            ++without_cells;
            for (int k = 1; k <= 8; ++k) g->SetFieldNull(at + k);
        } else {
            const ZoneRow r = sums.row(zone);
            const ZoneFigures z = zone_figures(r, pixel_size);
            const double reals[] = {z.area_km2, r.length_2d, r.length_3d, r.length_exag, z.excess_3d_percent,
                                    z.drainage_density_km_per_km2};
            // Offsets from the zone's field, in step with reals: reals[1], the 2D length, goes to
            // at + 4. With 3 own fields the zone is field 3 and length_2d_m field 7.
            const int real_at[] = {1, 4, 5, 6, 7, 8};
            for (int k = 0; k < 6; ++k) {
                if (std::isfinite(reals[k])) {
                    g->SetField(at + real_at[k], reals[k]);
                } else {
                    g->SetFieldNull(at + real_at[k]);
                }
            }
            g->SetField(at + 2, static_cast<GIntBig>(r.basin_pixels));
            g->SetField(at + 3, static_cast<GIntBig>(r.network_pixels));
        }
        CPLErrorReset();
        if (out->CreateFeature(g.get()) != OGRERR_NONE || CPLGetLastErrorType() >= CE_Failure) cannot_write(name);
        // A new transaction opens as soon as one is committed, so the commit after the loop has
        // one to close even when the count is an exact multiple of 65536.
        if (++written % kFeaturesPerCommit == 0 &&
            (ds->CommitTransaction() != OGRERR_NONE || ds->StartTransaction() != OGRERR_NONE)) {
            cannot_write(name);
        }
    }
    CPLErrorReset();
    if (ds->CommitTransaction() != OGRERR_NONE || CPLGetLastErrorType() >= CE_Failure) cannot_write(name);
    // The file is closed before it is moved, so that what is renamed into place is complete.
    ds.reset();
    if (CPLGetLastErrorType() >= CE_Failure) cannot_write(name);
    folder.move_out(leaf, name);
    return without_cells;
}
