// distance_bench: times the distance pass with its totals (a run's first pass) on a
// gen_basin basin held in memory, for each corner rule, best of N runs of each, the rules
// taken in turn so that both see the same state of the machine.
//
//   distance_bench DIR [N] [keep|drop|both]
//
// Prints one line "key=value ...": the best seconds of each rule, and drop/keep.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "distance.h"
#include "parallel.h"
#include "raster_lines.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Basin {
    int L = 0;
    int C = 0;
    double pix = 1.0;
    ByteRaster net;
    RealRaster z;
};

bool load(const std::string& dir, Basin& b) {
    std::ifstream d(dir + "/net.txt");
    int w = 0, mn = 0, mx = 0;
    if (!(d >> b.L >> b.C >> w >> mn >> mx >> b.pix)) return false;
    if (!b.net.make(b.C, b.L) || !b.z.make(b.C, b.L)) return false;
    std::FILE* fn = std::fopen((dir + "/net.raw").c_str(), "rb");
    std::FILE* fz = std::fopen((dir + "/dem_m4.raw").c_str(), "rb");
    if (fn == nullptr || fz == nullptr) return false;
    std::vector<int32_t> zr(static_cast<std::size_t>(b.C));
    bool ok = true;
    for (int i = 0; i < b.L && ok; ++i) {
        ok = std::fread(b.net[i], 1, static_cast<std::size_t>(b.C), fn) == static_cast<std::size_t>(b.C) &&
             std::fread(zr.data(), 4, zr.size(), fz) == zr.size();
        for (int j = 0; j < b.C; ++j) b.z[i][j] = zr[static_cast<std::size_t>(j)] / 10.0;
    }
    std::fclose(fn);
    std::fclose(fz);
    return ok;
}

// Seconds of one pass; `total` gets its 2D length.
double pass(const Basin& b, CornerLinks rule, double& total) {
    RasterLines<unsigned char> net(b.net, b.L, b.C);
    RasterLines<double> z(b.z, b.L, b.C);
    DistanceTotals totals;
    const double t0 = now();
    distance_pass(net, z, DistanceParams{b.L, 255, b.pix, 0.0001, rule}, [&](const DistanceBand& band) { totals.add(band); });
    const double t = now() - t0;
    total = totals.summary().dist_zen;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: distance_bench DIR [N] [keep|drop|both]\n");
        return 2;
    }
    Basin b;
    if (!load(argv[1], b)) {
        std::fprintf(stderr, "cannot read the basin in %s\n", argv[1]);
        return 1;
    }
    const int n = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string which = argc > 3 ? argv[3] : "both";
    const bool keep = which != "drop";
    const bool drop = which != "keep";
    double best_keep = 1e300, best_drop = 1e300, len_keep = 0.0, len_drop = 0.0;
    for (int k = 0; k < n; ++k) {
        if (keep) best_keep = std::min(best_keep, pass(b, CornerLinks::keep, len_keep));
        if (drop) best_drop = std::min(best_drop, pass(b, CornerLinks::drop, len_drop));
    }
    std::printf("rows=%d cols=%d threads=%d runs=%d", b.L, b.C, parallel::thread_count(), n);
    if (keep) std::printf(" keep_s=%.4f length_keep_m=%.3f", best_keep, len_keep);
    if (drop) std::printf(" drop_s=%.4f length_drop_m=%.3f", best_drop, len_drop);
    if (keep && drop) std::printf(" drop/keep=%.3f", best_drop / best_keep);
    std::printf("\n");
    return 0;
}
