// Test helpers for the tools around the command line (tools/talvex-batch, tools/preview):
// a basin small enough to check by hand, written as ESRI ASCII grids that GDAL reads as
// metres, and a shell command's status, standard output and standard error apart.
#ifndef TALVEX_TESTS_TOOL_BASINS_H
#define TALVEX_TESTS_TOOL_BASINS_H

#include <unistd.h>

#include <cstdio>
#include <string>

#include "run_helpers.h"
#include "tool_helpers.h"

namespace testing_support {

// 7 x 7 pixels of 10 m: a river along line 3 (columns 1-5) with a tributary from the north
// (column 3, lines 1-2); no data in the two north-western corner cells. `relief` scales the
// slopes, so that basins made with different reliefs have different 3D lengths; an
// `empty` network has no pixel of grey tone 255.
inline void write_small_basin(const TempRoot& root, const std::string& folder, double relief = 1.0,
                              bool empty = false) {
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

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A shell command line (its words quoted by the caller), standard error kept apart.
inline ToolRun run_tool(const std::string& command) {
    char tmpl[] = "/tmp/talvex-tool-err-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    ToolRun r;
    r.status = shell(command + " 2>'" + tmpl + "' </dev/null", &r.out);
    r.err = read_file(tmpl);
    ::unlink(tmpl);
    return r;
}

}  // namespace testing_support

#endif
