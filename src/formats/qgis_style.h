// The QGIS style (.qml) written beside each map: QGIS applies a .qml of the map's own name
// when it loads the map. A sequential colour ramp (viridis: dark for the smallest value,
// yellow for the largest, ordered in lightness and readable by colour-blind users) from the
// map's smallest to its largest value, five labelled stops with the unit in the legend, and
// pixels without a value transparent (the map declares its nodata value, which QGIS hides).
#ifndef TALVEX_QGIS_STYLE_H
#define TALVEX_QGIS_STYLE_H

#include <memory>
#include <string>

#include "files.h"
#include "image_writer.h"

struct MapTally;

// The style's name beside a map file: the map's name with ".qml" for its extension
// (out/basin_talvex2.tif gives out/basin_talvex2.qml).
std::string style_name(const std::string& map_name);

// The style of a map whose values go from `smallest` to `largest` (a map without any value,
// or of one value, gets a ramp of width 1 from its value or 0), in `unit` ("km/km2", shown
// as "km/km²").
std::string qgis_style(bool has_values, double smallest, double largest, const std::string& unit);

// A map writer that, once the map is complete, writes its style beside it, whole (under a
// temporary name, renamed into place), from what `tally` counted of the map's values (the
// map's writer counts them into it before each line reaches this one).
class StyledMap : public ImageWriter {
public:
    StyledMap(std::unique_ptr<ImageWriter> map, const platform::FileNames& names, std::string style, const MapTally& tally,
              std::string unit);
    void bytes(const unsigned char* lines, int n) override { map_->bytes(lines, n); }
    void reals(const double* lines, int n) override { map_->reals(lines, n); }
    void close() override;

private:
    std::unique_ptr<ImageWriter> map_;
    const platform::FileNames& names_;
    std::string style_;
    const MapTally& tally_;
    std::string unit_;
    bool closed_ = false;
};

#endif
