// kernel_bench: times the window kernels against the literal loops on a gen_basin basin.
//
//   kernel_bench DIR PASS HWS [LITERAL_ROWS]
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
// kernel's: bytes equal, reals equal or of the same six-decimal text and tenths.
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
#include "exact.h"
#include "raster_lines.h"
#include "river_length.h"
#include "text_reader.h"
#include "window_kernels.h"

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
        (literal ? literal_moving_window_pass : moving_window_pass)(in, g, out.series(real));
    } else if (pass == "quad") {
        (literal ? literal_quadrant_pass : quadrant_pass)(in, g, out.series(false));
    } else {
        (literal ? literal_local_ratio : local_ratio)(b.tab, 255, b.d2, b.d3, b.L, b.C, hws, r5);
        if (literal) {
            literal_global_ratio(b.tab, 255, r5, b.L, b.C, hws, r6);
            const double dmax = raster_max(r6, b.L, b.C);
            for (int i = hws; i < b.L - hws; ++i) {
                for (int j = hws; j < b.C - hws; ++j) out.tab[1][i][j] = scale_254(r6[i][j], dmax);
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
    int64_t plain = 0;  // windows summed the plain way
    bool same = true;
};

// The streaming pass over the distance bands of basin b: timed with a sink that keeps
// nothing, then run again against the whole-raster kernel's results in `want`.
Streamed stream(const std::string& pass, const Basin& b, int hws, Out& want) {
    const bool real = pass == "mw-ascii";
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
            QuadrantPass p(b.L, b.C, g, totals.summary(), real, sink);
            for (const DistanceBand& band : bands) p.push(band);
            p.finish();
        } else {
            MovingWindowPass p(b.L, b.C, g, totals.summary(), real, sink);
            for (const DistanceBand& band : bands) p.push(band);
            p.finish();
            res.plain = p.plain_windows();
        }
    };
    volatile unsigned sink_seen = 0;
    const double t0 = now();
    run_pass([&](const SeriesBand& band) { sink_seen = sink_seen + static_cast<unsigned>(band.n); });
    res.seconds = now() - t0;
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: kernel_bench DIR mw|mw-ascii|quad|river HWS [LITERAL_ROWS]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string stream_prefix = "stream-";
    const bool streaming = std::string(argv[2]).rfind(stream_prefix, 0) == 0;
    const std::string pass = streaming ? std::string(argv[2]).substr(stream_prefix.size()) : argv[2];
    const int hws = pass == "dump" ? 0 : std::atoi(argv[3]);
    const int strip = argc > 4 ? std::atoi(argv[4]) : 32;
    const bool real = pass == "mw-ascii";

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
        std::printf("pass=stream-%s hws=%d rows=%d cols=%d threads=%d stream_s=%.3f whole_kernel_s=%.3f "
                    "literal_s=%.3f whole/stream=%.2f literal/stream=%.1f plain_windows=%lld match=%s strip_match=%s\n",
                    pass.c_str(), hws, b.L, b.C, parallel::thread_count(), st.seconds, t_fast, t_lit,
                    t_fast / st.seconds, t_lit > 0 ? t_lit / st.seconds : 0.0, static_cast<long long>(st.plain),
                    st.same ? "yes" : "NO", same ? "yes" : "NO");
        return same && st.same ? 0 : 1;
    }
    std::printf("pass=%s hws=%d rows=%d cols=%d threads=%d fast_s=%.3f literal_s=%.3f ratio=%.1f strip_match=%s\n",
                pass.c_str(), hws, b.L, b.C, parallel::thread_count(), t_fast, t_lit,
                t_lit > 0 ? t_lit / t_fast : 0.0, same ? "yes" : "NO");
    return same ? 0 : 1;
}
