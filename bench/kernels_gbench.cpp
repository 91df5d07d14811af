// Google Benchmark micro-benchmarks of the window passes: the fast exact kernels against
// the literal loops, and the streaming moving window on the basin's distance bands, over
// window ranges, on a synthetic random-walk network (5 % of the pixels) with relief.
// Per-window cost of the fast passes should not grow with the range.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dendis.h"
#include "dendis_kernels.h"
#include "distance.h"
#include "literal.h"
#include "parallel.h"
#include "previous_kernels.h"
#include "raster_lines.h"
#include "river_length.h"

namespace {

// TALVEX_THREADS sets the count, as for the program.
const parallel::Threads kThreads(parallel::threads_wanted(std::getenv("TALVEX_THREADS")));

// Inputs and result rasters shared by the benchmarks. The passes overwrite out and fout on each
// iteration, while tab, dem and the distance rasters must stay unchanged between runs for the
// timings to be comparable.
struct Basin {
    int n = 0;
    ByteRaster tab;
    RealRaster dem, d2, d3, dexag;
    ByteRaster out[4];
    RealRaster fout[4];
};

// SplitMix64 step: the caller's state advances by a fixed odd constant and a mixed copy is
// returned. Unsigned wrap-around is intended, and the same seed gives the same sequence.
uint64_t next(uint64_t& s) {
    s += 0x9E3779B97F4A7C15ull;
    uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps one basin and rebuilds it in place when n changes, so a reference obtained for another
// size then sees the new one. The fixed seed makes a given size repeatable.
Basin& basin(int n) {
    static Basin b;
    if (b.n == n) return b;
    b.n = n;
    b.tab.make(n, n);
    b.dem.make(n, n);
    b.d2.make(n, n);
    b.d3.make(n, n);
    b.dexag.make(n, n);
    for (auto& r : b.out) r.make(n, n);
    for (auto& r : b.fout) r.make(n, n);
    uint64_t seed = 12345;
    for (int i = 0; i < n; ++i) {
        // Elevations run from 0.0 to 99.9 in steps of 0.1.
        for (int j = 0; j < n; ++j) b.dem[i][j] = static_cast<double>(next(seed) % 1000) * 0.1;
    }
    // Random walks until about 5 % of the pixels are channel pixels.
    int64_t marked = 0;
    // For n = 1000 the target is 50000 pixels. It is tested only between walks, so the last walk
    // may overshoot by up to 199. Below n = 5 the target is 0 and no channel is drawn.
    while (marked < static_cast<int64_t>(n) * n / 20) {
        int i = static_cast<int>(next(seed) % n);
        int j = static_cast<int>(next(seed) % n);
        for (int step = 0; step < 200; ++step) {
            // A revisited pixel is not counted again, so marked is the number of distinct channel
            // pixels.
            if (b.tab[i][j] != 255) ++marked;
            b.tab[i][j] = 255;
            // The remainder less one is -1, 0 or 1; clamping keeps a walk that reaches the border
            // inside the grid.
            i = std::min(n - 1, std::max(0, i + static_cast<int>(next(seed) % 3) - 1));
            j = std::min(n - 1, std::max(0, j + static_cast<int>(next(seed) % 3) - 1));
        }
    }
    network_distances(b.tab, 255, b.dem, n, n, 10.0, 1.0, b.d2, b.d3, b.dexag);
    return b;
}

// The first argument is the side of the basin, the second the half-width of the window. Everything
// before the loop is untimed setup.
template <bool Fast>
void moving_window(benchmark::State& state) {
    Basin& b = basin(static_cast<int>(state.range(0)));
    const int hws = static_cast<int>(state.range(1));
    const DendisInput in{b.tab, 255, b.d2, b.d3, b.dexag, b.n, b.n};
    const WindowGeometry g = window_geometry(hws, (2 * hws + 1) * 10.0 * 0.001);
    // With the last field false, results go to the byte rasters as tenths rather than to the real
    // ones.
    const SeriesOut out{{&b.out[0], &b.out[1], &b.out[2], &b.out[3]}, {&b.fout[0], &b.fout[1], &b.fout[2], &b.fout[3]}, false};
    for (auto _ : state) {
        if (Fast) {
            kernels::moving_window_pass(in, g, out);
        } else {
            literal_moving_window_pass(in, g, out);
        }
        // Makes the compiler treat the raster writes as observable, so it cannot drop them.
        benchmark::ClobberMemory();
    }
    // Items are pixels, so rates compare directly across ranges.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(b.n) * b.n);
}

// The distance bands of the basin as the pipeline delivers them, and their summary.
struct Bands {
    int n = 0;
    std::vector<DistanceBand> bands;
    DistanceSummary summary;
};

Bands& bands_of(int n) {
    static Bands s;
    if (s.n == n) return s;
    Basin& b = basin(n);
    s.n = n;
    // Without this, bands of the former size would remain ahead of the new ones.
    s.bands.clear();
    DistanceTotals totals;
    RasterLines<unsigned char> net(b.tab, n, n);
    RasterLines<double> z(b.dem, n, n);
    distance_pass(net, z, DistanceParams{n, 255, 10.0, 1.0}, [&](const DistanceBand& band) {
        totals.add(band);
        // Bands are kept because the moving window needs the summary at construction, and that is
        // complete only after the last band.
        s.bands.push_back(band);
    });
    s.summary = totals.summary();
    return s;
}

void moving_window_stream(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Bands& s = bands_of(n);
    const int hws = static_cast<int>(state.range(1));
    const WindowGeometry g = window_geometry(hws, (2 * hws + 1) * 10.0 * 0.001);
    for (auto _ : state) {
        // Construction is inside the loop and therefore timed, unlike the distance pass. The
        // callback consumes each result band without storing it.
        MovingWindowPass pass(n, n, g, s.summary, SeriesValues::bytes, [](const SeriesBand& band) { benchmark::DoNotOptimize(band.n); });
        for (const DistanceBand& band : s.bands) pass.push(band);
        pass.finish();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n) * n);
}

template <bool Fast>
void river_local_ratio(benchmark::State& state) {
    Basin& b = basin(static_cast<int>(state.range(0)));
    const int hws = static_cast<int>(state.range(1));
    for (auto _ : state) {
        if (Fast) {
            kernels::local_ratio(b.tab, 255, b.d2, b.d3, b.n, b.n, hws, b.fout[0]);
        } else {
            literal_local_ratio(b.tab, 255, b.d2, b.d3, b.n, b.n, hws, b.fout[0]);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(b.n) * b.n);
}

}  // namespace

BENCHMARK(moving_window<true>)->ArgsProduct({{1000}, {5, 25, 50}})->Unit(benchmark::kMillisecond);
BENCHMARK(moving_window_stream)->ArgsProduct({{1000}, {5, 25, 50}})->Unit(benchmark::kMillisecond);
// The literal pass reads (2·hws + 1)² cells per window: 121 for range 5, 2601 for range 25. The
// latter, over 950 × 950 centres, makes about 2.3 billion cell visits per iteration.
BENCHMARK(moving_window<false>)->ArgsProduct({{1000}, {5, 25}})->Unit(benchmark::kMillisecond);
BENCHMARK(river_local_ratio<true>)->ArgsProduct({{1000}, {5, 25}})->Unit(benchmark::kMillisecond);
BENCHMARK(river_local_ratio<false>)->ArgsProduct({{1000}, {5, 25}})->Unit(benchmark::kMillisecond);

// The thread count is already set when this main starts, since kThreads is built during static
// initialisation.
BENCHMARK_MAIN();
