// The per-zone table as CSV text; see zone_table.h.
#include "zone_table.h"

#include <cmath>

#include "number_text.h"
#include "summary_text.h"

namespace {

// An infinite value gives an empty field as well as NaN.
std::string figure(double v) { return std::isfinite(v) ? shortest_text(v) : std::string(); }

}  // namespace

// The names stand in the order in which zone_csv_row joins its values; nothing checks one against
// the other, so both change together.
std::string zone_csv_header() {
    return "zone,area_km2,basin_pixels,network_pixels,length_2d_m,length_3d_m,length_exag_m,excess_3d_percent,"
           "drainage_density_km_per_km2\r\n";
}

std::string zone_csv_row(const std::string& zone, const ZoneRow& r, const ZoneFigures& f) {
    return csv_field(zone) + "," + figure(f.area_km2) + "," + std::to_string(r.basin_pixels) + "," +
           std::to_string(r.network_pixels) + "," + figure(r.length_2d) + "," + figure(r.length_3d) + "," +
           figure(r.length_exag) + "," + figure(f.excess_3d_percent) + "," + figure(f.drainage_density_km_per_km2) +
           "\r\n";
}

std::string csv_field(const std::string& text) {
    // Text without a special character is returned as it is. Otherwise the loop puts a second
    // quote before each one: a"b,c becomes "a""b,c".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string q = "\"";
    for (const char ch : text) {
        if (ch == '"') q += '"';
        q += ch;
    }
    return q + "\"";
}

std::string zone_json_object(const std::string& zone_json, const ZoneRow& r, const ZoneFigures& f) {
    using talvex::cli::json_number;
    std::string j = "{";
    // The summary's total and its row of cells in no zone pass an empty text, and their objects
    // then begin with the area. The separator is added here with the zone, so neither form has a
    // stray comma.
    if (!zone_json.empty()) j += "\"zone\": " + zone_json + ", ";
    j += "\"area_km2\": " + json_number(f.area_km2) + ", \"basin_pixels\": " + json_number(r.basin_pixels) +
         ", \"network_pixels\": " + json_number(r.network_pixels) + ", \"length_2d_m\": " + json_number(r.length_2d) +
         ", \"length_3d_m\": " + json_number(r.length_3d) + ", \"length_exag_m\": " + json_number(r.length_exag) +
         ", \"excess_3d_percent\": " + json_number(f.excess_3d_percent) +
         ", \"drainage_density_km_per_km2\": " + json_number(f.drainage_density_km_per_km2) + "}";
    return j;
}
