// Test basins written as the dialogue and the command line read them: a raw network and a
// raw 16-bit DEM with their descriptors, and a small basin as ESRI ASCII grids.
#ifndef TALVEX_TESTS_SUPPORT_BASINS_H
#define TALVEX_TESTS_SUPPORT_BASINS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/answers.h"
#include "support/temp_root.h"

namespace testing_support {

// The values, each as `width` bytes, least significant first (negative ones in two's
// complement): the samples of a raw DEM, the fields of a header.
std::string little_endian(const std::vector<std::int64_t>& values, int width);

// A lines x cols drainage network image (raw bytes, line 0 first): one river of grey `tone`
// along line lines / 2, from the second column to the last but one.
std::string line_network(int lines, int cols, char tone = '\xff');

// A raw network and a raw 16-bit DEM, and what their descriptors state.
struct RawBasin {
    int lines = 0;
    int cols = 0;
    std::string network;                  // lines x cols bytes, line 0 first
    std::vector<std::int64_t> elevations;  // lines x cols samples, line 0 first
    std::string net_pixel = "10";          // the pixel size as the network descriptor gives it
    std::int64_t dem_min = 0;              // the range the DEM descriptor states
    std::int64_t dem_max = 999;
    std::string dem_pixel = "10";
};

// The side x side basin of the whole-run tests: line_network(side, side) over samples 100, 101,
// ... line by line, the descriptors stating 10 m pixels and the true range.
RawBasin line_basin(int side);

// The basin's files in `folder`: net.raw, net.txt, dem_m2.raw and dem_m2.txt, by name below
// the root.
std::map<std::string, std::string> raw_basin_files(const std::string& folder, const RawBasin& b);
void write_raw_basin(const TempRoot& root, const std::string& folder, const RawBasin& b);

// The answers that open a run on a raw basin in b/: folder b, the raw network net, the raw
// 16-bit DEM dem in metres.
Answers raw_basin_answers();
// And on to the treatment: the generic name r1, output type `out`, grey tone 255.
Answers raw_basin_run(Output out);

// 7 x 7 pixels of 10 m as ESRI ASCII grids (net.asc, dem.asc in `folder`) that GDAL reads
// as metres: a river along line 3 (columns 1-5) with a tributary from the north (column 3,
// lines 1-2); no data in the two north-western corner cells. `relief` scales the slopes, so
// that basins made with different reliefs have different 3D lengths; an `empty` network has
// no pixel of grey tone 255.
void write_small_basin(const TempRoot& root, const std::string& folder, double relief = 1.0, bool empty = false);

}  // namespace testing_support

#endif
