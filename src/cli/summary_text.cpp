// The text of the JSON summaries; see summary_text.h.
#include "summary_text.h"

#include <cctype>
#include <cmath>

#include "distance2.h"
#include "number_text.h"
#include "text.h"
#include "version.h"

namespace talvex::cli {

namespace {

// The length of the well-formed UTF-8 character at s[k], 0 when the byte there begins none.
std::size_t utf8_length(const std::string& s, std::size_t k) {
    // A read past the end gives 0, which lies in no continuation range, so a character cut off by
    // the end of the string fails the range checks below without length tests of its own.
    auto byte = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    auto in = [&](std::size_t i, unsigned lo, unsigned hi) { return byte(i) >= lo && byte(i) <= hi; };
    const unsigned c = byte(k);
    if (c < 0x80) return 1;
    // Bytes 80 to BF only continue a character, and C0 and C1 could only begin overlong forms of
    // ASCII: no branch takes them, so they reach the final 0.
    if (c >= 0xC2 && c <= 0xDF) return in(k + 1, 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        const unsigned hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
        return in(k + 1, lo, hi) && in(k + 2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // After F0 a second byte below 90 would spell a code point below U+10000, which three
        // bytes already hold.
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;  // no code point beyond U+10FFFF
        return in(k + 1, lo, hi) && in(k + 2, 0x80, 0xBF) && in(k + 3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// Walks by whole characters and stops at the first byte that begins none. The empty string counts
// as UTF-8.
bool is_utf8(const std::string& s) {
    for (std::size_t k = 0; k < s.size();) {
        const std::size_t n = utf8_length(s, k);
        if (n == 0) return false;
        k += n;
    }
    return true;
}

}  // namespace

std::string json_string(const std::string& s) {
    std::string q = "\"";
    for (std::size_t k = 0; k < s.size();) {
        const std::size_t n = utf8_length(s, k);
        const auto c = static_cast<unsigned char>(s[k]);
        if (n == 0) {
            q += "\\ufffd";
            // Steps over the one bad byte, so that a well-formed character right after it is kept.
            k += 1;
            continue;
        }
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c < 0x20) {
            q += platform::format("\\u%04x", c);
        } else {
            q.append(s, k, n);
        }
        k += n;
    }
    return q + "\"";
}

// The key goes in as it is, so it must need no escaping. Indentation and the closing comma are
// left to the caller, also when the second member is added.
std::string json_path(const std::string& key, const std::string& path) {
    std::string j = "\"" + key + "\": " + json_string(path);
    if (is_utf8(path)) return j;
    std::string bytes;
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        // The percent sign is not among the bytes kept, so it becomes %25 and the text decodes to
        // one byte sequence only. The cast to unsigned char matters: isalnum is undefined for
        // negative values other than EOF.
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
            bytes += static_cast<char>(c);
        } else {
            bytes += platform::format("%%%02X", c);
        }
    }
    return j + ", \"" + key + "_bytes\": " + json_string(bytes);
}

std::string json_number(double v) { return std::isfinite(v) ? shortest_text(v) : std::string("null"); }
// With one overload for double and one for int64_t, a plain int would be ambiguous, hence the
// int64_t{...} at the calls below.
std::string json_number(int64_t v) { return std::to_string(v); }

// Leaves the outer object open: the caller adds the remaining members and the closing brace.
std::string summary_head(const std::string& command) {
    std::string j = "{\n";
    j += "  \"program\": \"new_talvex\",\n";
    j += "  \"version\": " + json_string(kVersion) + ",\n";
    j += "  \"command\": " + json_string(command) + ",\n";
    return j;
}

std::string summary_inputs(const Options& o, const RunInputs& in, const std::string& more) {
    const GdalInput& net = in.grid();
    const double* gt = net.transform();
    std::string j = "  \"inputs\": {\n";
    j += "    " + json_path("network", o.network) + ",\n";
    if (in.vector()) {
        // The lines, and what their burn found.
        const BurnedNetwork& b = in.burned();
        j += "    \"network_layer\": " + json_string(in.layer()->name()) + ",\n";
        j += "    \"layer_lines\": " + json_number(b.lines) + ",\n";
        j += "    \"layer_lines_outside\": " + json_number(b.outside) + ",\n";
        j += "    \"layer_lines_unprojected\": " + json_number(b.unprojected) + ",\n";
        j += std::string("    \"layer_reprojected\": ") + (in.layer()->reprojected() ? "true" : "false") + ",\n";
        if (!o.write_network.empty()) j += "    " + json_path("written_network", o.write_network) + ",\n";
    }
    j += "    " + json_path("dem", o.dem) + ",\n";
    j += more;
    j += "    \"lines\": " + json_number(int64_t{net.lines()}) + ",\n";
    j += "    \"columns\": " + json_number(int64_t{net.cols()}) + ",\n";
    j += "    \"geotransform\": [";
    for (int k = 0; k < 6; ++k) j += (k > 0 ? ", " : "") + json_number(gt[k]);
    j += "],\n";
    // This line is written in each case and comes last, so it alone has no comma, and the optional
    // lines above can all end in one.
    j += "    \"crs_wkt\": " + json_string(net.crs_wkt()) + "\n";
    j += "  },\n";
    return j;
}

std::string summary_network_rules(const Options& o, int grey) {
    std::string j = "    \"grey\": " + json_number(int64_t{grey}) + ",\n";
    if (o.channels_nonzero) j += "    \"channels\": \"nonzero\",\n";
    if (!o.corner_links.empty()) j += "    \"corner_links\": " + json_string(o.corner_links) + ",\n";
    return j;
}

std::string summary_figures(const DistanceSummary& d, double px, int64_t cells_with_data) {
    // Takes cells as squares of side px metres: 250000 cells of 20 m make 250000 * 20 * 20 / 1e6 =
    // 100 km². With 150000 m of network the density is 150 / 100 = 1.5 km per km².
    const double area_km2 = static_cast<double>(cells_with_data) * px * px / 1e6;
    const double density = area_km2 > 0.0 ? d.dist_zen / 1000.0 / area_km2 : 0.0;
    std::string j;
    j += "  \"pixel_size_m\": " + json_number(px) + ",\n";
    j += "  \"basin_pixels\": " + json_number(cells_with_data) + ",\n";
    j += "  \"network_pixels\": " + json_number(d.network) + ",\n";
    j += "  \"area_km2\": " + json_number(area_km2) + ",\n";
    j += "  \"length_2d_m\": " + json_number(d.dist_zen) + ",\n";
    j += "  \"length_3d_m\": " + json_number(d.dist_3d) + ",\n";
    j += "  \"length_exag_m\": " + json_number(d.dist_exag) + ",\n";
    j += "  \"excess_3d_percent\": " + json_number(treatments::ratio_2d_3d(d)) + ",\n";
    j += "  \"drainage_density_km_per_km2\": " + json_number(density) + ",\n";
    return j;
}

}  // namespace talvex::cli
