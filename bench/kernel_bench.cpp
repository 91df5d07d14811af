// kernel_bench: times the window kernels against the literal loops on a gen_basin basin.
//
//   kernel_bench DIR PASS HWS [LITERAL_ROWS] [dense|normal] [nowhole]
//   kernel_bench DIR dump OUT_DIR
//
// PASS is mw (moving window, byte output), mw-ascii (real output), quad or river. The fast
// kernel runs on the whole basin; the literal loop runs on a strip of LITERAL_ROWS centre
// lines (default 32; 0 skips it) and its time is scaled to the whole basin (the literal
// cost is the same for every centre line). The strip's results are compared with the fast
// kernel's on the same strip. Prints one line "key=value ..." for the bench script.
//
// PASS stream-mw, stream-mw-ascii or stream-quad times the streaming pass of dendis_kernels.h
// as well: the distance bands of the whole basin are made first, as the pipeline delivers
// them, and the pass is timed on them alone (its result bands go to a sink that keeps
// nothing). A second, untimed run checks every streamed line against the whole-raster
// kernel's: bytes equal, reals equal or of the same six-decimal text and tenths. It prints
// the CPUs busy over the timed pass (process CPU seconds / wall seconds) and the pass against
// a memory-bandwidth floor (floor_s: the same threads reading the bands' 25 bytes a pixel
// and writing the four series' bytes, nothing computed).
//
// PASS river-stream times the streaming river-length passes (river_kernels.h) against the
// whole-raster kernels of the same figures and the literal strip, all in this run:
//   whole_s    local_ratio, its maximum and image 1, global_ratio_products (distances given)
//   passes_s   pass 2 (maxima, histogram) and pass 3 (images) on the same distances in bands
//   run_s      passes 1, 2 and 3 each with its own distance pass, as a run makes them
//   dist_s     one distance pass with its totals
//   mw_s       the moving-window pass (byte output) at the same range, for reference
// The passes' maxima, histogram and images are checked against the whole-raster kernels'.
// `dense` makes every pixel a channel (what a grey tone 0 on a 0 background gives); `nowhole`
// skips the whole-raster kernels (minutes for dense networks at large ranges), the passes are
// then checked against each other only.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "parallel.h"
#include "dendis.h"
#include "dendis_kernels.h"
#include "distance.h"
#include "literal.h"
#include "exact.h"
#include "raster_lines.h"
#include "river_kernels.h"
#include "river_length.h"
#include "text_reader.h"
#include "previous_kernels.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Basin {
    int L = 0;
    int C = 0;
    double pix = 1.0;
    ByteRaster tab;
    RealRaster z, d2, d3, dx;
};

bool dense_network = false;

bool load(const std::string& dir, int first, int rows, Basin& b) {
    std::ifstream d(dir + "/net.txt");
    int L = 0, C = 0, w = 0, mn = 0, mx = 0;
    if (!(d >> L >> C >> w >> mn >> mx >> b.pix)) return false;
    if (rows <= 0 || first + rows > L) rows = L - first;
    b.L = rows;
    b.C = C;
    b.tab.make(C, rows);
    b.z.make(C, rows);
    std::FILE* fn = std::fopen((dir + "/net.raw").c_str(), "rb");
    std::FILE* fz = std::fopen((dir + "/dem_m4.raw").c_str(), "rb");
    if (!fn || !fz) return false;
    std::fseek(fn, static_cast<long>(first) * C, SEEK_SET);
    std::fseek(fz, static_cast<long>(first) * C * 4, SEEK_SET);
    std::vector<int32_t> zr(static_cast<std::size_t>(C));
    for (int i = 0; i < rows; ++i) {
        if (std::fread(b.tab[i], 1, static_cast<std::size_t>(C), fn) != static_cast<std::size_t>(C)) return false;
        if (std::fread(zr.data(), 4, zr.size(), fz) != zr.size()) return false;
        for (int j = 0; j < C; ++j) b.z[i][j] = zr[static_cast<std::size_t>(j)] / 10.0;
    }
    std::fclose(fn);
    std::fclose(fz);
    if (dense_network) {
        for (int i = 0; i < rows; ++i) std::memset(b.tab[i], 255, static_cast<std::size_t>(C));
    }
    b.d2.make(C, rows);
    b.d3.make(C, rows);
    b.dx.make(C, rows);
    network_distances(b.tab, 255, b.z, b.L, b.C, b.pix, 0.0001, b.d2, b.d3, b.dx);
    return true;
}

struct Out {
    ByteRaster tab[4];
    RealRaster ftab[4];
    Out(int L, int C, bool real) {
        for (int s = 0; s < 4; ++s) {
            if (real) {
                ftab[s].make(C, L);
            } else {
                tab[s].make(C, L);
            }
        }
    }
    SeriesOut series(bool real) {
        return SeriesOut{{&tab[0], &tab[1], &tab[2], &tab[3]}, {&ftab[0], &ftab[1], &ftab[2], &ftab[3]}, real};
    }
};

// Seconds of one run of the pass (fast or literal) over basin b.
double run(const std::string& pass, const Basin& b, int hws, bool literal, Out& out, RealRaster& r5,
           RealRaster& r6) {
    const DendisInput in{b.tab, 255, b.d2, b.d3, b.dx, b.L, b.C};
    const WindowGeometry g = window_geometry(hws, (2 * hws + 1) * b.pix * 0.001);
    const double t0 = now();
    if (pass == "mw" || pass == "mw-ascii") {
        const bool real = pass == "mw-ascii";
        (literal ? literal_moving_window_pass : kernels::moving_window_pass)(in, g, out.series(real));
    } else if (pass == "quad") {
        (literal ? literal_quadrant_pass : kernels::quadrant_pass)(in, g, out.series(false));
    } else {
        (literal ? literal_local_ratio : kernels::local_ratio)(b.tab, 255, b.d2, b.d3, b.L, b.C, hws, r5);
        if (literal) {
            literal_global_ratio(b.tab, 255, r5, b.L, b.C, hws, r6);
            const double dmax = raster_max(r6, b.L, b.C);
            for (int i = hws; i < b.L - hws; ++i) {
                for (int j = hws; j < b.C - hws; ++j) out.tab[1][i][j] = river_byte(r6[i][j], dmax);
            }
            const Histogram h = global_histogram(r6, b.L, b.C, hws);
            (void)h;
        } else {
            kernels::global_ratio_products(b.tab, 255, r5, b.L, b.C, hws, out.tab[1]);
        }
    }
    return now() - t0;
}

std::string fixed6(double v) {
    std::string s;
    append_fixed6(s, v);
    return s;
}

struct Streamed {
    double seconds = 0.0;
    double cpu_seconds = 0.0;  // of every thread of the process, over the timed pass
    double floor_seconds = 0.0;
    int64_t plain = 0;  // windows summed the plain way
    bool same = true;
};

// User and system seconds of the whole process so far.
double process_cpu() {
    struct rusage r {};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

// The memory-bandwidth floor of a pass over `bands`: the same threads read every byte the
// bands hold for it (network bytes and the three lengths: 25 bytes a pixel) once and write
// one byte a pixel for each of the four series, with nothing computed; the best of three.
double bandwidth_floor(const std::vector<DistanceBand>& bands) {
    std::vector<uint64_t> seen(bands.size() * 8);
    std::vector<std::vector<unsigned char>> out(bands.size());
    for (std::size_t k = 0; k < bands.size(); ++k) {
        out[k].resize(static_cast<std::size_t>(bands[k].n) * static_cast<std::size_t>(bands[k].cols) * 4);
    }
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        const double t0 = now();
        parallel::for_each(static_cast<int>(bands.size()) * 4, [&](int k) {
            // A quarter of a band's lines a task, so that every thread has work.
            const DistanceBand& b = bands[static_cast<std::size_t>(k / 4)];
            const std::size_t cells = static_cast<std::size_t>(b.n) * static_cast<std::size_t>(b.cols);
            const std::size_t p0 = cells * static_cast<std::size_t>(k % 4) / 4;
            const std::size_t p1 = cells * static_cast<std::size_t>(k % 4 + 1) / 4;
            uint64_t any = 0;
            for (std::size_t p = p0; p < p1; ++p) {
                uint64_t u2, u3, ux;
                std::memcpy(&u2, &b.d2[p], 8);
                std::memcpy(&u3, &b.d3[p], 8);
                std::memcpy(&ux, &b.dexag[p], 8);
                any |= u2 | u3 | ux | b.on[p];
            }
            std::vector<unsigned char>& o = out[static_cast<std::size_t>(k / 4)];
            if (k % 4 == 0) seen[static_cast<std::size_t>(k / 4) * 8] = any;
            std::memset(o.data() + p0 * 4, static_cast<int>(any & 1), (p1 - p0) * 4);
        });
        best = std::min(best, now() - t0);
    }
    return best;
}

// The streaming pass over the distance bands of basin b: timed with a sink that keeps
// nothing, then run again against the whole-raster kernel's results in `want`.
Streamed stream(const std::string& pass, const Basin& b, int hws, Out& want) {
    const bool real = pass == "mw-ascii";
    const SeriesValues values = real ? SeriesValues::text : SeriesValues::bytes;
    const WindowGeometry g = window_geometry(hws, (2 * hws + 1) * b.pix * 0.001);
    std::vector<DistanceBand> bands;
    DistanceTotals totals;
    RasterLines<unsigned char> net(b.tab, b.L, b.C);
    RasterLines<double> z(b.z, b.L, b.C);
    distance_pass(net, z, DistanceParams{b.L, 255, b.pix, 0.0001}, [&](const DistanceBand& band) {
        totals.add(band);
        bands.push_back(band);
    });
    Streamed res;
    auto run_pass = [&](const SeriesSink& sink) {
        if (pass == "quad") {
            QuadrantPass p(b.L, b.C, g, totals.summary(), values, sink);
            for (const DistanceBand& band : bands) p.push(band);
            p.finish();
        } else {
            MovingWindowPass p(b.L, b.C, g, totals.summary(), values, sink);
            for (const DistanceBand& band : bands) p.push(band);
            p.finish();
            res.plain = p.plain_windows();
        }
    };
    volatile unsigned sink_seen = 0;
    const double c0 = process_cpu();
    const double t0 = now();
    run_pass([&](const SeriesBand& band) { sink_seen = sink_seen + static_cast<unsigned>(band.n); });
    res.seconds = now() - t0;
    res.cpu_seconds = process_cpu() - c0;
    res.floor_seconds = bandwidth_floor(bands);
    run_pass([&](const SeriesBand& band) {
        for (int i = band.first; i < band.end(); ++i) {
            for (int s = 0; s < 4; ++s) {
                if (!real) {
                    if (std::memcmp(band.byte_line(s, i), want.tab[s][i], static_cast<std::size_t>(b.C)) != 0) res.same = false;
                    continue;
                }
                const double* got = band.real_line(s, i);
                for (int j = 0; j < b.C; ++j) {
                    const double w = want.ftab[s][i][j];
                    if (std::memcmp(&got[j], &w, sizeof w) == 0) continue;
                    if (fixed6(got[j]) != fixed6(w) || tenths(got[j]) != tenths(w)) res.same = false;
                }
            }
        }
    });
    return res;
}

// The whole-raster river-length kernels as the treatment runs them: seconds, and what they
// give.
struct WholeRiver {
    double dmax1 = 0.0;
    double dmax2 = 0.0;
    Histogram histogram;
    ByteRaster tab1, tab2;
};
double whole_river(const Basin& b, int hws, WholeRiver& w) {
    RealRaster dtab5;
    dtab5.make(b.C, b.L);
    w.tab1.make(b.C, b.L);
    w.tab2.make(b.C, b.L);
    for (int i = 0; i < b.L; ++i) {
        std::memset(w.tab1[i], 255, static_cast<std::size_t>(b.C));
        std::memset(w.tab2[i], 255, static_cast<std::size_t>(b.C));
    }
    const double t0 = now();
    kernels::local_ratio(b.tab, 255, b.d2, b.d3, b.L, b.C, hws, dtab5);
    w.dmax1 = raster_max(dtab5, b.L, b.C);
    parallel::for_bands(0, b.L, 16, [&](int, int lb, int le) {
        for (int i = lb; i < le; ++i) {
            for (int j = 0; j < b.C; ++j) {
                if (b.tab[i][j] == 255) w.tab1[i][j] = river_byte(dtab5[i][j], w.dmax1);
            }
        }
    });
    const kernels::GlobalRatioProducts g = kernels::global_ratio_products(b.tab, 255, dtab5, b.L, b.C, hws, w.tab2);
    w.dmax2 = g.dmax;
    w.histogram = g.histogram;
    return now() - t0;
}

// Pass 2 alone, and pass 3 into whole images (standing in for the whole-raster kernels).
RiverMaxima river_maxima(const Basin& b, int hws) {
    RasterLines<unsigned char> nl(b.tab, b.L, b.C);
    RasterLines<double> zl(b.z, b.L, b.C);
    const DistanceParams p{b.L, 255, b.pix, 0.0001};
    DistanceTotals totals;
    distance_pass(nl, zl, p, [&](const DistanceBand& band) { totals.add(band); });
    RiverStatsPass stats(b.L, b.C, hws, totals.summary());
    distance_pass(nl, zl, p, [&](const DistanceBand& band) { stats.push(band); });
    return stats.finish();
}
void river_images(const Basin& b, int hws, const RiverMaxima& m, WholeRiver& w) {
    RasterLines<unsigned char> nl(b.tab, b.L, b.C);
    RasterLines<double> zl(b.z, b.L, b.C);
    const DistanceParams p{b.L, 255, b.pix, 0.0001};
    DistanceTotals totals;
    distance_pass(nl, zl, p, [&](const DistanceBand& band) { totals.add(band); });
    w.tab1.make(b.C, b.L);
    w.tab2.make(b.C, b.L);
    RiverImagesPass images(b.L, b.C, hws, totals.summary(), m.dmax1, m.dmax2, [&](const RiverImageBand& band) {
        for (int i = band.first; i < band.first + band.n; ++i) {
            std::memcpy(w.tab1[i], band.line1(i), static_cast<std::size_t>(b.C));
            std::memcpy(w.tab2[i], band.line2(i), static_cast<std::size_t>(b.C));
        }
    });
    distance_pass(nl, zl, p, [&](const DistanceBand& band) { images.push(band); });
    images.finish();
}

// Passes 2 and 3 over the given bands (or, without bands, each over its own distance pass
// after pass 1); true when they give what the whole-raster kernels gave.
bool stream_river(const Basin& b, int hws, const std::vector<DistanceBand>* bands, const WholeRiver& w,
                  double& seconds) {
    RasterLines<unsigned char> nl(b.tab, b.L, b.C);
    RasterLines<double> zl(b.z, b.L, b.C);
    const DistanceParams p{b.L, 255, b.pix, 0.0001};
    auto feed = [&](const std::function<void(const DistanceBand&)>& f) {
        if (bands) {
            for (const DistanceBand& band : *bands) f(band);
        } else {
            distance_pass(nl, zl, p, f);
        }
    };
    DistanceTotals totals;
    double t0 = now();
    if (bands) {
        for (const DistanceBand& band : *bands) totals.add(band);
        t0 = now();
    } else {
        distance_pass(nl, zl, p, [&](const DistanceBand& band) { totals.add(band); });
    }
    RiverStatsPass stats(b.L, b.C, hws, totals.summary());
    feed([&](const DistanceBand& band) { stats.push(band); });
    const RiverMaxima m = stats.finish();
    bool same = m.dmax1 == w.dmax1 && m.dmax2 == w.dmax2;
    std::vector<std::pair<int64_t, int64_t>> got, want;
    m.histogram.for_each_nonempty([&](int64_t k, int64_t n) { got.emplace_back(k, n); });
    w.histogram.for_each_nonempty([&](int64_t k, int64_t n) { want.emplace_back(k, n); });
    same = same && got == want;
    RiverImagesPass images(b.L, b.C, hws, totals.summary(), m.dmax1, m.dmax2, [&](const RiverImageBand& band) {
        for (int i = band.first; i < band.first + band.n; ++i) {
            if (std::memcmp(band.line1(i), w.tab1[i], static_cast<std::size_t>(b.C)) != 0) same = false;
            if (std::memcmp(band.line2(i), w.tab2[i], static_cast<std::size_t>(b.C)) != 0) same = false;
        }
    });
    feed([&](const DistanceBand& band) { images.push(band); });
    images.finish();
    seconds = now() - t0;
    return same;
}

int river_stream(const std::string& dir, int hws, int strip, bool whole) {
    Basin b;
    if (!load(dir, 0, 0, b)) {
        std::fprintf(stderr, "cannot read %s\n", dir.c_str());
        return 1;
    }
    WholeRiver w;
    double t_whole = 0.0;
    if (whole) {
        t_whole = whole_river(b, hws, w);
    } else {
        // The passes' own results stand in for the whole-raster kernels'.
        const RiverMaxima m = river_maxima(b, hws);
        w.dmax1 = m.dmax1;
        w.dmax2 = m.dmax2;
        w.histogram = m.histogram;
        river_images(b, hws, m, w);
    }
    // The distances in bands, for the passes alone (the distance passes timed apart).
    std::vector<DistanceBand> bands;
    RasterLines<unsigned char> nl(b.tab, b.L, b.C);
    RasterLines<double> zl(b.z, b.L, b.C);
    const DistanceParams p{b.L, 255, b.pix, 0.0001};
    DistanceTotals totals;
    double t0 = now();
    distance_pass(nl, zl, p, [&](const DistanceBand& band) { totals.add(band); });
    const double t_dist = now() - t0;
    distance_pass(nl, zl, p, [&](const DistanceBand& band) { bands.push_back(band); });
    double t_passes = 0.0;
    double t_run = 0.0;
    const bool same_passes = stream_river(b, hws, &bands, w, t_passes);
    bands.clear();
    bands.shrink_to_fit();
    const bool same_run = stream_river(b, hws, nullptr, w, t_run);
    double t_mw = 0.0;
    {
        Out out(b.L, b.C, false);
        RealRaster r5, r6;
        t_mw = run("mw", b, hws, false, out, r5, r6);
    }
    double t_lit = 0.0;
    if (strip > 0) {
        Basin s;
        const int rows = strip + 2 * hws;
        if (!load(dir, (b.L - rows) / 2, rows, s)) return 1;
        Out a(s.L, s.C, false);
        a.tab[1].make(s.C, s.L);
        RealRaster a5, a6;
        a5.make(s.C, s.L);
        a6.make(s.C, s.L);
        t_lit = run("river", s, hws, true, a, a5, a6) * (b.L - 2 * hws) / std::max(1, s.L - 2 * hws);
    }
    char whole_text[32] = "skipped";
    char ratio_text[32] = "n/a";
    if (whole) {
        std::snprintf(whole_text, sizeof whole_text, "%.3f", t_whole);
        std::snprintf(ratio_text, sizeof ratio_text, "%.2f", t_whole / t_passes);
    }
    std::printf("pass=river-stream hws=%d rows=%d cols=%d dense=%s threads=%d whole_s=%s passes_s=%.3f run_s=%.3f "
                "dist_s=%.3f mw_s=%.3f literal_s=%.3f whole/passes=%s literal/passes=%.1f run/(dist+mw)=%.2f "
                "match=%s\n",
                hws, b.L, b.C, dense_network ? "yes" : "no", parallel::thread_count(), whole_text, t_passes, t_run,
                t_dist, t_mw, t_lit, ratio_text, t_lit / t_passes, t_run / (t_dist + t_mw),
                same_passes && same_run ? "yes" : "NO");
    return same_passes && same_run ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // TALVEX_THREADS sets the count, as for the program.
    const parallel::Threads run_threads(parallel::threads_wanted(std::getenv("TALVEX_THREADS")));
    if (argc < 4) {
        std::fprintf(stderr, "usage: kernel_bench DIR mw|mw-ascii|quad|river|river-stream HWS [LITERAL_ROWS] [dense|normal] [nowhole]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string stream_prefix = "stream-";
    const bool streaming = std::string(argv[2]).rfind(stream_prefix, 0) == 0;
    const std::string pass = streaming ? std::string(argv[2]).substr(stream_prefix.size()) : argv[2];
    const int hws = pass == "dump" ? 0 : std::atoi(argv[3]);
    const int strip = argc > 4 ? std::atoi(argv[4]) : 32;
    const bool real = pass == "mw-ascii";
    dense_network = argc > 5 && std::string(argv[5]) == "dense";
    if (pass == "river-stream") return river_stream(dir, hws, strip, !(argc > 6 && std::string(argv[6]) == "nowhole"));

    Basin b;
    if (!load(dir, 0, 0, b)) {
        std::fprintf(stderr, "cannot read %s\n", dir.c_str());
        return 1;
    }
    if (pass == "dump") {
        // The four summed rasters (network share as 0/1, the three lengths), float64, for
        // the other tools of the bench script.
        const char* names[4] = {"/net01.f64", "/d2.f64", "/d3.f64", "/dx.f64"};
        std::vector<double> row(static_cast<std::size_t>(b.C));
        for (int s = 0; s < 4; ++s) {
            std::FILE* f = std::fopen((std::string(argv[3]) + names[s]).c_str(), "wb");
            if (!f) return 1;
            for (int i = 0; i < b.L; ++i) {
                for (int j = 0; j < b.C; ++j) {
                    row[static_cast<std::size_t>(j)] = s == 0 ? (b.tab[i][j] == 255 ? 1.0 : 0.0)
                                                      : (s == 1 ? b.d2 : s == 2 ? b.d3 : b.dx)[i][j];
                }
                std::fwrite(row.data(), sizeof(double), row.size(), f);
            }
            std::fclose(f);
        }
        return 0;
    }
    Out fast_out(b.L, b.C, real);
    if (streaming && !real) {
        // No value where no window writes, as the streamed bands hold it.
        for (int s = 0; s < 4; ++s) {
            for (int i = 0; i < b.L; ++i) std::memset(fast_out.tab[s][i], 255, static_cast<std::size_t>(b.C));
        }
    }
    if (pass == "river") fast_out.tab[1].make(b.C, b.L);
    RealRaster r5, r6;
    if (pass == "river") r5.make(b.C, b.L);
    const double t_fast = run(pass, b, hws, false, fast_out, r5, r6);

    double t_lit = 0.0;
    bool same = true;
    if (strip > 0) {
        // A strip of `strip` centre lines (plus the window's reach), from the middle.
        // Quadrants: the literal loop is already linear, so it runs on the whole basin.
        const bool whole = pass == "quad";
        const int rows = whole ? 0 : strip + 2 * hws;
        Basin s;
        if (!load(dir, whole ? 0 : (b.L - rows) / 2, rows, s)) return 1;
        Out a(s.L, s.C, real), c(s.L, s.C, real);
        a.tab[1].make(s.C, s.L);
        c.tab[1].make(s.C, s.L);
        RealRaster a5, a6, c5, c6;
        a5.make(s.C, s.L);
        a6.make(s.C, s.L);
        c5.make(s.C, s.L);
        c6.make(s.C, s.L);
        const double t_strip = run(pass, s, hws, true, a, a5, a6);
        run(pass, s, hws, false, c, c5, c6);
        const int centre_lines = pass == "quad" ? 1 : b.L - 2 * hws;
        const int strip_lines = pass == "quad" ? 1 : s.L - 2 * hws;
        t_lit = t_strip * centre_lines / strip_lines;
        for (int sr = 0; sr < 4; ++sr) {
            for (int i = 0; i < s.L - 1; ++i) {
                for (int j = 0; j < s.C - 1; ++j) {
                    if (!real && !a.tab[sr].empty() && a.tab[sr][i][j] != c.tab[sr][i][j]) same = false;
                }
            }
        }
    }
    if (streaming) {
        const Streamed st = stream(pass, b, hws, fast_out);
        std::printf("pass=stream-%s hws=%d rows=%d cols=%d threads=%d stream_s=%.3f cpus_busy=%.1f floor_s=%.3f "
                    "stream/floor=%.2f whole_kernel_s=%.3f "
                    "literal_s=%.3f whole/stream=%.2f literal/stream=%.1f plain_windows=%lld match=%s strip_match=%s\n",
                    pass.c_str(), hws, b.L, b.C, parallel::thread_count(), st.seconds, st.cpu_seconds / st.seconds,
                    st.floor_seconds, st.seconds / st.floor_seconds, t_fast, t_lit,
                    t_fast / st.seconds, t_lit > 0 ? t_lit / st.seconds : 0.0, static_cast<long long>(st.plain),
                    st.same ? "yes" : "NO", same ? "yes" : "NO");
        return same && st.same ? 0 : 1;
    }
    std::printf("pass=%s hws=%d rows=%d cols=%d threads=%d fast_s=%.3f literal_s=%.3f ratio=%.1f strip_match=%s\n",
                pass.c_str(), hws, b.L, b.C, parallel::thread_count(), t_fast, t_lit,
                t_lit > 0 ? t_lit / t_fast : 0.0, same ? "yes" : "NO");
    return same ? 0 : 1;
}
