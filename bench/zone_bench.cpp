// zone_bench: the zone pass (zone_sums.h) on a synthetic basin made line by line as it is
// read, so that nothing but the pass's own memory grows with the basin, against one plain
// distance pass with its totals (pass 1 of a run) timed in the same run.
//
//   zone_bench LINES COLUMNS ZONES [REPEAT]
//
// The network: meandering channels one pixel wide and a tributary every 53 columns; the
// relief: a smooth slope with ripples (metres, 1 m pixels). The zones: square blocks, about
// ZONES of them tiling the grid, numbered out of order. Prints the processors, the best time
// of REPEAT runs (default 3) of each pass, their ratio, the zones found and the peak memory
// of the process (getrusage), as "key=value" pairs.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "distance.h"
#include "parallel.h"
#include "zone_sums.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

template <typename T>
class Synthetic : public LineSource<T> {
public:
    Synthetic(int L, int C, std::function<T(int, int)> cell) : L_(L), C_(C), cell_(std::move(cell)) {}
    int lines() const override { return L_; }
    int cols() const override { return C_; }
    void restart() override { next_ = 0; }
    void read(int n, T* out) override {
        for (int i = 0; i < n; ++i, ++next_) {
            for (int j = 0; j < C_; ++j) out[static_cast<std::size_t>(i) * C_ + j] = cell_(next_, j);
        }
    }

private:
    int L_, C_;
    std::function<T(int, int)> cell_;
    int next_ = 0;
};

unsigned char network_cell(int i, int j) {
    const int meander = static_cast<int>(std::lround(6.0 * std::sin(j / 9.0)));
    const bool channel = (i + meander) % 97 == 0;
    const bool tributary = j % 53 == 0 && i % 97 > 10;
    return channel || tributary ? 255 : 0;
}

double elevation_cell(int i, int j) { return 2000.0 - 0.05 * i - 0.02 * j + 3.0 * std::sin(i / 17.0) * std::cos(j / 23.0); }

// Square blocks of `side` cells, numbered out of order.
ZoneId zone_cell(int i, int j, int C, int64_t side) {
    const int64_t across = (C + side - 1) / side;
    return ((i / side) * across + j / side) * 2654435761LL % 1000000007LL;
}

}  // namespace

int main(int argc, char** argv) {
    // TALVEX_THREADS sets the count, as for the program.
    const parallel::Threads run_threads(parallel::threads_wanted(std::getenv("TALVEX_THREADS")));
    if (argc < 4) {
        std::fprintf(stderr, "usage: zone_bench LINES COLUMNS ZONES [REPEAT]\n");
        return 2;
    }
    const int L = std::atoi(argv[1]);
    const int C = std::atoi(argv[2]);
    const double zones = std::atof(argv[3]);
    const int repeat = argc > 4 ? std::atoi(argv[4]) : 3;
    const int64_t side = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(std::sqrt(static_cast<double>(L) * C / zones))));
    Synthetic<unsigned char> net(L, C, network_cell);
    Synthetic<double> dem(L, C, elevation_cell);
    Synthetic<ZoneId> zl(L, C, [C, side](int i, int j) { return zone_cell(i, j, C, side); });
    const DistanceParams p{L, 255, 1.0, 1.5};

    double t1 = 1e30;
    DistanceSummary d;
    for (int r = 0; r < repeat; ++r) {
        const double t = now();
        DistanceTotals totals;
        distance_pass(net, dem, p, [&](const DistanceBand& b) { totals.add(b); });
        t1 = std::min(t1, now() - t);
        d = totals.summary();
    }
    const wide::Scale sc = zone_length_scale(d);
    double t2 = 1e30;
    std::size_t found = 0;
    ZoneRow whole;
    for (int r = 0; r < repeat; ++r) {
        const double t = now();
        const ZoneSums s = zone_pass(net, dem, zl, nullptr, p, sc, d.network);
        t2 = std::min(t2, now() - t);
        found = s.zone_count();
        whole = s.whole();
    }
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    std::printf("threads=%d lines=%d columns=%d block=%lld zones=%zu limbs=%d network=%lld pass1_s=%.3f zone_pass_s=%.3f "
                "ratio=%.2f length_2d=%.17g dist_zen=%.17g peak_mb=%.1f\n",
                parallel::thread_count(), L, C, static_cast<long long>(side), found, sc.limbs,
                static_cast<long long>(d.network), t1, t2, t2 / t1, whole.length_2d, d.dist_zen, ru.ru_maxrss / 1024.0);
    return 0;
}
