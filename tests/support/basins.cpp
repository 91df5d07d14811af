// Test basins written as the dialogue and the command line read them.
#include "support/basins.h"

#include <cstdio>

namespace testing_support {

// Makes synthetic basins in memory, as raw bytes with descriptor texts or as ASCII grids, and
// gives the dialogue answers that match the raw ones. A RawBasin goes through raw_basin_files,
// which maps relative paths to contents, and write_raw_basin stores that map under the root.
// raw_basin_answers names the same network and DEM, so file names and answers have to change
// together.
std::string little_endian(const std::vector<std::int64_t>& values, int width) {
    std::string b;
    for (const std::int64_t v : values) {
        for (int k = 0; k < width; ++k) {
            // The unsigned cast makes the shift well defined for negative values: -2 at width 2
            // becomes the bytes FE FF. Higher bytes are dropped, and width may be at most 8.
            b.push_back(static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * k)) & 0xFF));
        }
    }
    return b;
}

std::string line_network(int lines, int cols, char tone) {
    std::string net(static_cast<std::size_t>(lines) * cols, '\0');
    for (int j = 1; j < cols - 1; ++j) net[static_cast<std::size_t>(lines / 2) * cols + j] = tone;
    return net;
}

RawBasin line_basin(int side) {
    RawBasin b;
    b.lines = b.cols = side;
    b.network = line_network(side, side);
    for (int k = 0; k < side * side; ++k) b.elevations.push_back(100 + k);
    b.net_pixel = "10.000000";
    b.dem_min = 100;
    // The last sample: side 7 gives 100 to 148.
    b.dem_max = 100 + side * side - 1;
    return b;
}

std::map<std::string, std::string> raw_basin_files(const std::string& folder, const RawBasin& b) {
    const std::string size = std::to_string(b.lines) + "\n" + std::to_string(b.cols) + "\n";
    return {{folder + "/net.raw", b.network},
            {folder + "/net.txt", size + "1\n0\n255\n" + b.net_pixel + "\n"},
            {folder + "/dem_m2.raw", little_endian(b.elevations, 2)},
            {folder + "/dem_m2.txt",
             size + "2\n" + std::to_string(b.dem_min) + "\n" + std::to_string(b.dem_max) + "\n" + b.dem_pixel + "\n"}};
}

void write_raw_basin(const TempRoot& root, const std::string& folder, const RawBasin& b) {
    for (const auto& [rel, bytes] : raw_basin_files(folder, b)) root.write(rel, bytes);
}

Answers raw_basin_answers() { return Answers().folder("b").network_raw("net").dem_raw16("dem", Unit::metres); }

Answers raw_basin_run(Output out) { return raw_basin_answers().generic("r1").output(out).grey(255); }

void write_small_basin(const TempRoot& root, const std::string& folder, double relief, bool empty) {
    const std::string head = "ncols 7\nnrows 7\nxllcorner 500000\nyllcorner 4000000\ncellsize 10\n";
    std::string net = head;
    std::string dem = head + "NODATA_value -9999\n";
    for (int i = 0; i < 7; ++i) {
        for (int j = 0; j < 7; ++j) {
            const bool channel = !empty && ((i == 3 && j >= 1 && j <= 5) || (j == 3 && i >= 1 && i < 3));
            net += channel ? "255 " : "0 ";
            char z[32];
            if (i == 0 && j < 2) {
                std::snprintf(z, sizeof z, "-9999 ");
            } else {
                // The remainder is taken of the product i * j: at i = 2, j = 4 and relief 1 it is
                // 2, so the cell is 100 + 3 + 2.8 + 0.62 = 106.42.
                std::snprintf(z, sizeof z, "%.4f ", 100 + relief * (i * 1.5 + j * 0.7 + (i * j % 3) * 0.31));
            }
            dem += z;
        }
        net += "\n";
        dem += "\n";
    }
    root.write(folder + "/net.asc", net);
    root.write(folder + "/dem.asc", dem);
}

}  // namespace testing_support
