// The QGIS style written beside each map; see qgis_style.h.
#include "qgis_style.h"

#include <cmath>
#include <utility>

#include "map_lines.h"
#include "number_text.h"
#include "text.h"

namespace {

// Viridis at five even stops, as "#rrggbb" and as QGIS's "r,g,b,a".
struct Stop {
    const char* hex;
    const char* rgba;
};
// Both spellings of a stop must name the same colour: the items use hex, the gradient uses rgba.
// The count of five is also built into the 0.25, 0.5 and 0.75 positions of the gradient and into
// the item loop with its division by 4, so these change together.
constexpr Stop kRamp[5] = {{"#440154", "68,1,84,255"},
                           {"#3b528b", "59,82,139,255"},
                           {"#21918c", "33,145,140,255"},
                           {"#5ec962", "94,201,98,255"},
                           {"#fde725", "253,231,37,255"}};

// Each character is escaped once, into a new string, so the & of an added entity is not escaped
// again. Single quotes pass unchanged: the result is meant for attributes in double quotes.
std::string xml_text(const std::string& s) {
    std::string x;
    for (const char c : s) {
        switch (c) {
            case '&': x += "&amp;"; break;
            case '<': x += "&lt;"; break;
            case '>': x += "&gt;"; break;
            case '"': x += "&quot;"; break;
            default: x += c;
        }
    }
    return x;
}

// The unit as a legend shows it: km2 as km².
std::string shown_unit(std::string unit) {
    // Only the first "km2" is replaced; a unit without one comes back as it was.
    const std::size_t p = unit.find("km2");
    if (p != std::string::npos) unit.replace(p, 3, "km\u00b2");
    return unit;
}

}  // namespace

std::string style_name(const std::string& map_name) {
    const std::size_t slash = map_name.find_last_of('/');
    const std::size_t dot = map_name.find_last_of('.');
    // A dot counts only after the last slash: "out.d/basin" has none there and gives
    // "out.d/basin.qml", not "out.qml".
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_extension ? map_name.substr(0, dot) : map_name) + ".qml";
}

std::string qgis_style(bool has_values, double smallest, double largest, const std::string& unit) {
    double low = has_values && std::isfinite(smallest) ? smallest : 0.0;
    double high = has_values && std::isfinite(largest) && largest >= low ? largest : low;
    // Equal ends would put all five stops on one value; a map holding only 3 gets the ramp 3 to 4.
    if (!(high > low)) high = low + 1.0;
    // The leading space belongs to the suffix, so an empty unit leaves no trailing blank in the
    // labels.
    const std::string suffix = xml_text(unit.empty() ? std::string() : " " + shown_unit(unit));
    const std::string lo = shortest_text(low);
    const std::string hi = shortest_text(high);
    std::string q;
    q += "<!DOCTYPE qgis PUBLIC 'http://mrcc.com/qgis.dtd' 'SYSTEM'>\n";
    q += "<qgis version=\"3.22\" styleCategories=\"AllStyleCategories\">\n";
    q += "  <pipe>\n";
    q += "    <rasterrenderer type=\"singlebandpseudocolor\" band=\"1\" opacity=\"1\" alphaBand=\"-1\" nodataColor=\"\""
         " classificationMin=\"" + lo + "\" classificationMax=\"" + hi + "\">\n";
    q += "      <minMaxOrigin>\n        <limits>None</limits>\n        <extent>WholeRaster</extent>\n"
         "        <statAccuracy>Exact</statAccuracy>\n      </minMaxOrigin>\n";
    q += "      <rastershader>\n";
    q += "        <colorrampshader colorRampType=\"INTERPOLATED\" classificationMode=\"2\" clip=\"0\" minimumValue=\"" + lo +
         "\" maximumValue=\"" + hi + "\" labelPrecision=\"4\">\n";
    q += "          <colorramp type=\"gradient\" name=\"[source]\">\n";
    q += "            <prop k=\"color1\" v=\"" + std::string(kRamp[0].rgba) + "\"/>\n";
    q += "            <prop k=\"color2\" v=\"" + std::string(kRamp[4].rgba) + "\"/>\n";
    q += "            <prop k=\"discrete\" v=\"0\"/>\n";
    q += "            <prop k=\"rampType\" v=\"gradient\"/>\n";
    // Only the inner stops are listed, a colon between stops and a semicolon between position and
    // colour; the two ends are color1 and color2 above.
    q += "            <prop k=\"stops\" v=\"0.25;" + std::string(kRamp[1].rgba) + ":0.5;" + kRamp[2].rgba + ":0.75;" +
         kRamp[3].rgba + "\"/>\n";
    q += "          </colorramp>\n";
    // From 0 to 8 the stops fall at 0, 2, 4, 6 and 8.
    for (int k = 0; k < 5; ++k) {
        // The last stop is the largest value itself, not a sum that rounds near it.
        const double v = k == 4 ? high : low + (high - low) * k / 4.0;
        // The value places the colour and keeps its full text; only the label is rounded to four
        // significant digits, so 1234.56 is labelled 1235.
        q += "          <item alpha=\"255\" color=\"" + std::string(kRamp[k].hex) + "\" value=\"" + shortest_text(v) +
             "\" label=\"" + platform::format("%.4g", v) + suffix + "\"/>\n";
    }
    q += "          <rampLegendSettings useContinuousLegend=\"1\" orientation=\"2\" direction=\"0\" prefix=\"\" suffix=\"" +
         suffix + "\" minimumLabel=\"\" maximumLabel=\"\">\n";
    q += "            <numericFormat id=\"basic\">\n              <Option type=\"Map\">\n"
         "                <Option type=\"int\" name=\"decimals\" value=\"4\"/>\n"
         "                <Option type=\"int\" name=\"rounding_type\" value=\"1\"/>\n"
         "                <Option type=\"bool\" name=\"show_trailing_zeros\" value=\"false\"/>\n"
         "              </Option>\n            </numericFormat>\n";
    q += "          </rampLegendSettings>\n";
    q += "        </colorrampshader>\n";
    q += "      </rastershader>\n";
    q += "    </rasterrenderer>\n";
    q += "  </pipe>\n";
    q += "</qgis>\n";
    return q;
}

// names and tally are kept as references and must outlive this writer. The tally may still be
// empty here, since it is read only in close().
StyledMap::StyledMap(std::unique_ptr<ImageWriter> map, const platform::FileNames& names, std::string style,
                     const MapTally& tally, std::string unit)
    : map_(std::move(map)), names_(names), style_(std::move(style)), tally_(tally), unit_(std::move(unit)) {}

void StyledMap::close() {
    // A second call does nothing. The flag is set between the two steps: if closing the map
    // throws, no style is written and close() can be tried again; if writing the style throws, the
    // map is not closed twice.
    if (closed_) return;
    map_->close();
    closed_ = true;
    // By now every line has been counted, so the smallest and largest values are final. With no
    // values, min and max are ignored and the ramp runs from 0 to 1.
    platform::write_whole_file(names_, style_, qgis_style(tally_.values > 0, tally_.min, tally_.max, unit_));
}
