// gen_basin: synthetic drainage basin (DEM + D8 channel network) for
// benchmarks and tests.
//
//   gen_basin --rows R --cols C --out DIR [--seed S] [--pixel P]
//             [--threshold T] [--dem16] [--repeat K]
//
// --repeat K writes the basin K x K times side by side (R·K lines of C·K columns): basins
// past what one generation can hold in memory (2^31 pixels), for memory and speed figures.
//
// Files written into DIR (created if missing), all rows top first:
//   dem_m4.raw / dem_m4.txt  DEM, 32-bit little-endian, decimetres (default)
//   dem_m2.raw / dem_m2.txt  DEM, 16-bit little-endian, metres (--dem16)
//   net.raw    / net.txt     network, 1 byte per pixel: 255 channel, 0 not
// Descriptors: lines, columns, sample bytes, min, max, pixel size; the DEM
// gives the pixel size as an integer, the network as "%lf".
//
// Relief (metres): a regional plane falling towards the last row, a V-shaped
// valley towards the middle column, and fractal value noise (octaves of
// wavelength 2^k pixels down to 2, amplitude ratio 2^-0.8 per octave), so
// nearly all water leaves through the lower edge. With L the longer side in
// pixels and S = 0.02 * L * pixel size (at most 3000 m), the plane falls
// S/L per row, the valley sides rise S/L per column away from the middle,
// and the largest octave has amplitude 0.3 S. The DEM is quantised to the
// output unit and shifted so that its lowest sample is 100 m; the network
// is derived from exactly the written samples.
//
// Network (the same algorithm as tools/volcano_example.py):
//   1. Priority flood from the grid edge on the original elevations (bucket
//      queue); each cell records the neighbour that reached it. Each cell is
//      then lowered to the minimum of the cells whose chain of such links
//      passes through it, which breaches every depression: a one-cell
//      trench runs from each pit bottom to lower ground, and tributaries
//      keep their natural course into the pit rather than crossing a
//      filled lake.
//   2. Flats (cells without a strictly lower neighbour, e.g. from
//      quantisation) get an integer gradient mask: twice the BFS distance
//      to the flat's outlets plus the reversed BFS distance from the higher
//      ground around it (Garbrecht & Martz, as arranged by Barnes et al.
//      2014), so water crosses a flat towards its outlets and away from
//      its rim.
//   3. D8 steepest descent (diagonal drops divided by sqrt 2) on the surface
//      breached*2^32 + mask: the mask is an epsilon far below one elevation
//      unit, so every interior cell has a strictly lower neighbour and the
//      directions form a forest draining to the edge.
//   4. Flow accumulation in cells (itself included), by walking each chain
//      of cells whose donors are all done: linear, no recursion, no queue.
//   5. Channel = accumulation >= T. Without --threshold, T is the smallest
//      value giving at most 5 % channel pixels.
// Peak memory is about 9 bytes per pixel (20000 x 20000: ~3.6 GB).
//
// Determinism: the PRNG is splitmix64 on integer keys, turned into doubles
// by exact bit arithmetic; the relief uses only IEEE-rounded +, -, *, / and
// floor, in a fixed order (build with -ffp-contract=off so no FMA changes
// the roundings); no libm function whose result may vary. All hydrology is
// integer except one IEEE multiply per slope comparison. The same arguments
// give byte-identical files on any machine.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& msg) {
    std::fprintf(stderr, "gen_basin: %s\n", msg.c_str());
    std::exit(1);
}

[[noreturn]] void usage(const std::string& msg) {
    std::fprintf(stderr,
                 "gen_basin: %s\n"
                 "usage: gen_basin --rows R --cols C --out DIR [--seed S] [--pixel P]\n"
                 "                 [--threshold T] [--dem16] [--repeat K]\n",
                 msg.c_str());
    std::exit(2);
}

uint64_t splitmix64(uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Uniform in [0, 1) with 53 random bits; exact on every IEEE machine.
double unit_double(uint64_t h) { return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0); }

uint64_t lattice_hash(uint64_t seed, uint64_t octave, int64_t ix, int64_t iy) {
    uint64_t h = splitmix64(seed ^ (octave * 0xD1B54A32D192ED03ULL));
    h = splitmix64(h ^ static_cast<uint64_t>(ix));
    return splitmix64(h ^ (static_cast<uint64_t>(iy) * 0x9E3779B97F4A7C15ULL));
}

// Neighbour order N, NE, E, SE, S, SW, W, NW; odd codes are diagonal.
// Direction codes stored per cell are 1 + this index, 0 = leaves the grid.
const int kDr[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
const int kDc[8] = {0, 1, 1, 1, 0, -1, -1, -1};
const double kInvSqrt2 = 0.70710678118654752440;

enum : uint8_t { NOFLOW = 2, INFLAT = 4, LOWMARK = 8, AWAY = 16, TOWARD = 32 };

struct Args {
    long rows = 0, cols = 0;
    uint64_t seed = 1;
    long pixel = 10;
    long threshold = 0;  // 0 = automatic
    bool dem16 = false;
    long repeat = 1;  // the basin written repeat x repeat times side by side (tiles)
    std::string out;
};

long parse_long(const char* s, const char* what, long lo, long hi) {
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (errno || end == s || *end || v < lo || v > hi)
        usage(std::string("bad value for ") + what + ": " + s);
    return v;
}

Args parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        auto val = [&]() -> const char* {
            if (i + 1 >= argc) usage("missing value after " + k);
            return argv[++i];
        };
        if (k == "--rows") a.rows = parse_long(val(), "--rows", 3, 1000000);
        else if (k == "--cols") a.cols = parse_long(val(), "--cols", 3, 1000000);
        else if (k == "--pixel") a.pixel = parse_long(val(), "--pixel", 1, 100000);
        else if (k == "--threshold") a.threshold = parse_long(val(), "--threshold", 1, 2000000000L);
        else if (k == "--seed") {
            const char* s = val();
            errno = 0;
            char* end = nullptr;
            unsigned long long v = std::strtoull(s, &end, 10);
            if (errno || end == s || *end || *s == '-') usage(std::string("bad value for --seed: ") + s);
            a.seed = v;
        } else if (k == "--out") a.out = val();
        else if (k == "--dem16") a.dem16 = true;
        else if (k == "--repeat") a.repeat = parse_long(val(), "--repeat", 1, 64);
        else usage("unknown argument " + k);
    }
    if (!a.rows || !a.cols) usage("--rows and --cols are required");
    if (a.out.empty()) usage("--out is required");
    if (static_cast<uint64_t>(a.rows) * static_cast<uint64_t>(a.cols) >= 0x80000000ULL)
        usage("grid too large (rows * cols must be below 2^31)");
    return a;
}

class Out {
public:
    explicit Out(std::string path) : path_(std::move(path)) {
        f_ = std::fopen(path_.c_str(), "wb");
        if (!f_) fail("cannot create " + path_ + ": " + std::strerror(errno));
    }
    ~Out() {
        if (f_) std::fclose(f_);
    }
    void write(const void* p, size_t n) {
        if (n && std::fwrite(p, 1, n, f_) != n) fail("write failed on " + path_ + ": " + std::strerror(errno));
    }
    void close() {
        FILE* f = f_;
        f_ = nullptr;
        if (std::fclose(f) != 0) fail("close failed on " + path_ + ": " + std::strerror(errno));
    }

private:
    std::string path_;
    FILE* f_ = nullptr;
};

void write_text(const std::string& path, const std::string& text) {
    Out o(path);
    o.write(text.data(), text.size());
    o.close();
}

std::string fmt(const char* f, long long v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// Fills z (row-major) with quantised elevations: decimetres, or metres with
// dem16; the caller shifts them to a 100 m minimum.
void make_relief(const Args& a, std::vector<int32_t>& z) {
    const long R = a.rows, C = a.cols;
    const long L = R > C ? R : C;
    int top_shift = 1;  // largest wavelength 2^top_shift <= L
    while ((2L << top_shift) <= L) ++top_shift;
    const int octaves = top_shift;  // wavelengths 2^top_shift .. 2

    double relief = 0.02 * static_cast<double>(L) * static_cast<double>(a.pixel);
    if (relief > 3000.0) relief = 3000.0;
    const double amp0 = 0.3 * relief;
    const double fall_row = 1.0 * relief / static_cast<double>(L);  // metres per row
    const double fall_col = 1.0 * relief / static_cast<double>(L);  // metres per column from centre
    const double scale = a.dem16 ? 1.0 : 10.0;

    struct Oct {
        int shift;
        double amp;
        int64_t offx, offy;
        std::vector<int32_t> ix;  // lattice column per pixel column
        std::vector<double> wx;   // smoothstep weight per pixel column
        std::vector<double> row;  // lattice values interpolated to the current row
        std::vector<double> v0, v1;  // lattice rows iy and iy + 1
        int64_t iy = -2;
    };
    std::vector<Oct> oct(octaves);
    double amp = amp0;
    for (int o = 0; o < octaves; ++o) {
        Oct& t = oct[o];
        t.shift = top_shift - o;
        t.amp = amp;
        amp *= 0.57434917749851755;  // 2^-0.8
        const int64_t lam = int64_t(1) << t.shift;
        uint64_t h = splitmix64(a.seed ^ splitmix64(0xA5A5A5A5ULL + static_cast<uint64_t>(o)));
        t.offx = static_cast<int64_t>(h % static_cast<uint64_t>(lam));
        t.offy = static_cast<int64_t>((h >> 32) % static_cast<uint64_t>(lam));
        t.ix.resize(C);
        t.wx.resize(C);
        const double inv = 1.0 / static_cast<double>(lam);  // power of two: exact
        for (long c = 0; c < C; ++c) {
            int64_t p = c + t.offx;
            t.ix[c] = static_cast<int32_t>(p >> t.shift);
            double f = static_cast<double>(p & (lam - 1)) * inv;
            t.wx[c] = f * f * (3.0 - 2.0 * f);
        }
        t.row.resize(static_cast<size_t>(t.ix[C - 1]) + 2);
        t.v0.resize(t.row.size());
        t.v1.resize(t.row.size());
    }

    const double centre = 0.5 * static_cast<double>(C - 1);
    std::vector<double> acc(C);
    for (long r = 0; r < R; ++r) {
        const double plane = fall_row * static_cast<double>(R - 1 - r);
        for (long c = 0; c < C; ++c) {
            double d = static_cast<double>(c) - centre;
            if (d < 0) d = -d;
            acc[c] = plane + fall_col * d;
        }
        for (int o = 0; o < octaves; ++o) {
            Oct& t = oct[o];
            const int64_t lam = int64_t(1) << t.shift;
            const int64_t p = r + t.offy;
            const int64_t iy = p >> t.shift;
            const double f = static_cast<double>(p & (lam - 1)) * (1.0 / static_cast<double>(lam));
            const double wy = f * f * (3.0 - 2.0 * f);
            const uint64_t ok = static_cast<uint64_t>(o);
            if (iy != t.iy) {  // lattice rows change only every 2^shift pixel rows
                const bool next = iy == t.iy + 1;
                if (next) t.v0.swap(t.v1);
                for (size_t k = 0; k < t.row.size(); ++k) {
                    if (!next) t.v0[k] = unit_double(lattice_hash(a.seed, ok, static_cast<int64_t>(k), iy));
                    t.v1[k] = unit_double(lattice_hash(a.seed, ok, static_cast<int64_t>(k), iy + 1));
                }
                t.iy = iy;
            }
            for (size_t k = 0; k < t.row.size(); ++k) t.row[k] = t.v0[k] + wy * (t.v1[k] - t.v0[k]);
            const double two_amp = 2.0 * t.amp;
            for (long c = 0; c < C; ++c) {
                const double u0 = t.row[t.ix[c]], u1 = t.row[t.ix[c] + 1];
                const double v = u0 + t.wx[c] * (u1 - u0);
                acc[c] += two_amp * v - t.amp;
            }
        }
        int32_t* zr = z.data() + static_cast<size_t>(r) * static_cast<size_t>(C);
        for (long c = 0; c < C; ++c) zr[c] = static_cast<int32_t>(std::floor(acc[c] * scale + 0.5));
    }
}

void write_dem(const Args& a, const std::vector<int32_t>& z, int32_t lo, int32_t hi) {
    const size_t R = a.rows, C = a.cols;
    const int width = a.dem16 ? 2 : 4;
    const std::string stem = a.out + (a.dem16 ? "/dem_m2" : "/dem_m4");
    const size_t K = static_cast<size_t>(a.repeat);
    Out o(stem + ".raw");
    std::vector<unsigned char> buf(C * width * K);
    for (size_t t = 0; t < K; ++t) {
        for (size_t r = 0; r < R; ++r) {
            const int32_t* zr = z.data() + r * C;
            unsigned char* b = buf.data();
            for (size_t c = 0; c < C; ++c) {
                const uint32_t v = static_cast<uint32_t>(zr[c]);
                *b++ = static_cast<unsigned char>(v);
                *b++ = static_cast<unsigned char>(v >> 8);
                if (width == 4) {
                    *b++ = static_cast<unsigned char>(v >> 16);
                    *b++ = static_cast<unsigned char>(v >> 24);
                }
            }
            for (size_t k = 1; k < K; ++k) std::memcpy(buf.data() + k * C * width, buf.data(), C * width);
            o.write(buf.data(), buf.size());
        }
    }
    o.close();
    write_text(stem + ".txt", fmt("%lld\n", a.rows * a.repeat) + fmt("%lld\n", a.cols * a.repeat) + fmt("%lld\n", width) +
                                  fmt("%lld\n", lo) + fmt("%lld\n", hi) + fmt("%lld\n", a.pixel));
}

struct Grid {
    size_t R, C;
    int64_t off[8];  // flat-index offset of each neighbour
    Grid(size_t r, size_t c) : R(r), C(c) {
        for (int k = 0; k < 8; ++k) off[k] = static_cast<int64_t>(kDr[k]) * static_cast<int64_t>(C) + kDc[k];
    }
    bool edge(size_t r, size_t c) const { return r == 0 || c == 0 || r + 1 == R || c + 1 == C; }
    // Calls f(k, j) for the 8 neighbours j of an interior cell i.
    template <class F>
    void each_inner(size_t i, F f) const {
        for (int k = 0; k < 8; ++k) f(k, static_cast<size_t>(static_cast<int64_t>(i) + off[k]));
    }
    // Calls f(k, j) for every neighbour j of cell i that lies on the grid.
    template <class F>
    void each(size_t i, F f) const {
        const size_t r = i / C, c = i - r * C;
        if (!edge(r, c)) {
            for (int k = 0; k < 8; ++k) f(k, static_cast<size_t>(static_cast<int64_t>(i) + off[k]));
            return;
        }
        for (int k = 0; k < 8; ++k) {
            const int64_t rr = static_cast<int64_t>(r) + kDr[k], cc = static_cast<int64_t>(c) + kDc[k];
            if (rr >= 0 && cc >= 0 && rr < static_cast<int64_t>(R) && cc < static_cast<int64_t>(C))
                f(k, static_cast<size_t>(static_cast<int64_t>(i) + off[k]));
        }
    }
};

// Visits every link of the forest coded in the low nibble of fl (direction d + 1 to the
// next cell, 0 at a root) once, each cell after all the cells that flow into it:
// combine(from, to) for each link. The high nibble counts the links not yet done and is
// left at 15 (done) for every cell.
template <typename Combine>
void walk_downstream(const Grid& g, std::vector<uint8_t>& fl, Combine combine) {
    const size_t N = fl.size();
    for (size_t i = 0; i < N; ++i) {
        const int d = fl[i] & 15;
        if (d) fl[static_cast<size_t>(static_cast<int64_t>(i) + g.off[d - 1])] += 16;
    }
    for (size_t i = 0; i < N; ++i) {
        size_t j = i;
        while ((fl[j] >> 4) == 0) {
            const int d = fl[j] & 15;
            fl[j] |= 0xF0;
            if (!d) break;
            const size_t t = static_cast<size_t>(static_cast<int64_t>(j) + g.off[d - 1]);
            combine(j, t);
            fl[t] = static_cast<uint8_t>(fl[t] - 16);
            j = t;
        }
    }
}


// Removes every depression by breaching, in place.
// A priority flood from the grid edge on the original elevations (bucket
// queue; the current bucket moves down when the flood spills into a
// depression) reaches each cell from a neighbour, its parent; the parent
// links form a forest rooted on the edge that descends from each spill
// point straight to the bottom of the depression behind it. Each cell is
// then lowered to the minimum elevation of the cells whose parent chain
// passes through it. Outside depressions nothing changes; from each pit
// bottom a one-cell trench runs along the chain until the terrain is lower
// than the pit. Tributaries keep their natural course into the pit instead
// of crossing a filled lake.
// The flood is bound by cache misses, so it touches only z: a reached cell
// holds -(elevation * 16 + parent code) (elevations are positive and below
// 2^27). Only the seeds lie on the grid edge (bit 31 of their queue entry);
// every other cell is interior and needs no bounds checks. fl is left
// zeroed.
void breach_depressions(const Grid& g, std::vector<int32_t>& z, std::vector<uint8_t>& fl, int32_t lo,
                        int32_t hi) {
    const uint32_t kSeed = 0x80000000u;
    std::vector<std::vector<uint32_t>> bucket(static_cast<size_t>(hi - lo) + 1);
    for (size_t r = 0; r < g.R; ++r) {
        for (size_t c = 0; c < g.C; ++c) {
            if (!g.edge(r, c)) continue;
            const size_t i = r * g.C + c;
            bucket[z[i] - lo].push_back(static_cast<uint32_t>(i) | kSeed);
            z[i] = -z[i] * 16;
        }
    }
    size_t cur = 0;
    auto reach = [&](int k, size_t j) {
        const int32_t v = z[j];
        if (v < 0) return;
        z[j] = -(v * 16 + ((k + 4) & 7) + 1);  // parent code: back to the cell that reached it
        const size_t b = static_cast<size_t>(v - lo);
        bucket[b].push_back(static_cast<uint32_t>(j));
        if (b < cur) cur = b;
    };
    for (;;) {
        while (cur < bucket.size() && bucket[cur].empty()) ++cur;
        if (cur == bucket.size()) break;
        const uint32_t q = bucket[cur].back();
        bucket[cur].pop_back();
        const size_t i = q & ~kSeed;
        if (q & kSeed) g.each(i, reach);
        else g.each_inner(i, reach);
    }
    std::vector<std::vector<uint32_t>>().swap(bucket);
    const size_t N = z.size();
    for (size_t i = 0; i < N; ++i) {
        const int32_t p = -z[i];
        z[i] = p >> 4;
        fl[i] = static_cast<uint8_t>(p & 15);
    }

    // Minimum over each cell's upstream part of the forest, children first
    // (high nibble of fl counts children not yet done).
    walk_downstream(g, fl, [&](size_t from, size_t to) {
        if (z[from] < z[to]) z[to] = z[from];
    });
    std::fill(fl.begin(), fl.end(), uint8_t(0));
}

// Gradient mask for one flat (see header). Cells outside flats keep mask 0.
// A flat cell has no lower neighbour, so cells of two different flats are
// never neighbours and the INFLAT flag alone keeps each BFS in this flat.
void resolve_flat(const Grid& g, const std::vector<int32_t>& z, std::vector<uint8_t>& fl,
                  std::vector<uint32_t>& mask, uint32_t start, std::vector<uint32_t>& flat,
                  std::vector<uint32_t>& low, std::vector<uint32_t>& cur, std::vector<uint32_t>& nxt) {
    const int32_t e = z[start];
    flat.clear();
    low.clear();
    flat.push_back(start);
    fl[start] |= INFLAT;
    for (size_t h = 0; h < flat.size(); ++h) {
        g.each_inner(flat[h], [&](int, size_t j) {
            if ((fl[j] & (NOFLOW | INFLAT)) == NOFLOW && z[j] == e) {
                fl[j] |= INFLAT;
                flat.push_back(static_cast<uint32_t>(j));
            }
        });
    }
    // High edges seed the away pass; low edges are the flat's outlets.
    cur.clear();
    for (uint32_t i : flat) {
        bool high = false;
        g.each_inner(i, [&](int, size_t j) {
            if (z[j] > e) {
                high = true;
            } else if (z[j] == e && !(fl[j] & (NOFLOW | LOWMARK))) {
                fl[j] |= LOWMARK;
                low.push_back(static_cast<uint32_t>(j));
            }
        });
        if (high) {
            fl[i] |= AWAY;
            mask[i] = 1;
            cur.push_back(i);
        }
    }
    if (low.empty()) fail("internal error: flat without outlet");
    uint32_t top = 0;
    for (uint32_t layer = 1; !cur.empty(); ++layer) {
        top = layer;
        nxt.clear();
        for (uint32_t i : cur) {
            g.each_inner(i, [&](int, size_t j) {
                if ((fl[j] & (INFLAT | AWAY)) == INFLAT) {
                    fl[j] |= AWAY;
                    mask[j] = layer + 1;
                    nxt.push_back(static_cast<uint32_t>(j));
                }
            });
        }
        cur.swap(nxt);
    }
    cur.assign(low.begin(), low.end());
    for (uint32_t layer = 1; !cur.empty(); ++layer) {
        nxt.clear();
        auto step = [&](int, size_t j) {
            if ((fl[j] & (INFLAT | TOWARD)) == INFLAT) {
                fl[j] |= TOWARD;
                const uint32_t away = (fl[j] & AWAY) ? top - mask[j] : 0;
                mask[j] = 2 * layer + away;
                nxt.push_back(static_cast<uint32_t>(j));
            }
        };
        // Only the outlets (first layer) may lie on the grid edge.
        for (uint32_t i : cur) {
            if (layer == 1) g.each(i, step);
            else g.each_inner(i, step);
        }
        cur.swap(nxt);
    }
    for (uint32_t j : low) fl[j] &= static_cast<uint8_t>(~LOWMARK);
}

}  // namespace

int run(int argc, char** argv) {
    const Args a = parse(argc, argv);
    std::error_code ec;
    std::filesystem::create_directories(a.out, ec);
    if (ec) fail("cannot create directory " + a.out + ": " + ec.message());

    const size_t R = a.rows, C = a.cols, N = R * C;
    const Grid g(R, C);

    std::vector<int32_t> z(N);
    make_relief(a, z);
    int32_t lo = z[0], hi = z[0];
    for (int32_t v : z) {
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
    // Lowest sample at 100 m; an integer shift, so exact.
    const int32_t shift = (a.dem16 ? 100 : 1000) - lo;
    for (int32_t& v : z) v += shift;
    lo += shift;
    hi += shift;
    if (lo <= 0 || hi >= (1 << 27) || (a.dem16 && hi > 32767)) fail("internal error: elevation out of range");
    write_dem(a, z, lo, hi);

    std::vector<uint8_t> fl(N, 0);
    breach_depressions(g, z, fl, lo, hi);

    // Flats: interior cells without a strictly lower neighbour.
    for (size_t r = 1; r + 1 < R; ++r) {
        for (size_t i = r * C + 1, end = r * C + C - 1; i < end; ++i) {
            const int32_t e = z[i];
            bool lower = false;
            for (int k = 0; k < 8; ++k) lower |= z[static_cast<int64_t>(i) + g.off[k]] < e;
            if (!lower) fl[i] |= NOFLOW;
        }
    }

    std::vector<uint32_t> mask(N, 0);
    {
        std::vector<uint32_t> flat, low, cur, nxt;
        for (size_t i = 0; i < N; ++i)
            if ((fl[i] & (NOFLOW | INFLAT)) == NOFLOW)
                resolve_flat(g, z, fl, mask, static_cast<uint32_t>(i), flat, low, cur, nxt);
    }

    // D8 on breached*2^32 + mask; fl becomes the direction code per cell.
    // Largest cardinal and diagonal drops are found in integers; one IEEE
    // multiply weighs the diagonal. Ties go to the first neighbour in order.
    auto surf = [&](size_t j) { return (static_cast<int64_t>(z[j]) << 32) + mask[j]; };
    for (size_t r = 0; r < R; ++r) {
        const bool edge_row = r == 0 || r + 1 == R;
        for (size_t c = 0; c < C; ++c) {
            const size_t i = r * C + c;
            const int64_t si = surf(i);
            int64_t bc = 0, bd = 0;  // best cardinal / diagonal drop
            int kc = -1, kd = -1;
            auto consider = [&](int k, size_t j) {
                const int64_t drop = si - surf(j);
                if (k & 1) {
                    if (drop > bd) bd = drop, kd = k;
                } else {
                    if (drop > bc) bc = drop, kc = k;
                }
            };
            if (!edge_row && c != 0 && c + 1 != C) {
                for (int k = 0; k < 8; ++k) consider(k, static_cast<size_t>(static_cast<int64_t>(i) + g.off[k]));
            } else {
                g.each(i, consider);
            }
            int code = 0;
            if (kc >= 0 || kd >= 0) {
                const double sc = static_cast<double>(bc);
                const double sd = static_cast<double>(bd) * kInvSqrt2;
                int k;
                if (kd < 0) k = kc;
                else if (kc < 0) k = kd;
                else if (sc != sd) k = sc > sd ? kc : kd;
                else k = kc < kd ? kc : kd;
                code = k + 1;
            } else if (!g.edge(r, c)) {
                fail("internal error: interior cell without outlet");
            }
            fl[i] = static_cast<uint8_t>(code);
        }
    }
    std::vector<int32_t>().swap(z);
    std::vector<uint32_t>().swap(mask);

    // Accumulation: high nibble of fl counts donors not yet done (15 = done).
    std::vector<uint32_t> acc(N, 1);
    walk_downstream(g, fl, [&](size_t from, size_t to) { acc[to] += acc[from]; });
    for (size_t i = 0; i < N; ++i)
        if ((fl[i] >> 4) != 15) fail("internal error: flow directions contain a cycle");
    std::vector<uint8_t>().swap(fl);

    uint64_t thr = static_cast<uint64_t>(a.threshold);
    if (!thr) {
        // Smallest T with count(acc >= T) <= 5 % of the pixels.
        const uint64_t cap = N < (1u << 20) ? N : (1u << 20);
        std::vector<uint64_t> hist(cap + 2, 0);
        for (uint32_t v : acc) ++hist[v <= cap ? v : cap + 1];
        const uint64_t target = N / 20;
        uint64_t above = hist[cap + 1];
        thr = cap + 1;
        for (uint64_t t = cap; t >= 2; --t) {
            above += hist[t];
            if (above > target) break;
            thr = t;
        }
    }

    uint64_t channels = 0;
    {
        Out o(a.out + "/net.raw");
        const size_t K = static_cast<size_t>(a.repeat);
        std::vector<unsigned char> buf(C * K);
        for (size_t t = 0; t < K; ++t) {
            for (size_t r = 0; r < R; ++r) {
                const uint32_t* ar = acc.data() + r * C;
                for (size_t c = 0; c < C; ++c) {
                    const bool ch = ar[c] >= thr;
                    buf[c] = ch ? 255 : 0;
                    if (t == 0) channels += ch;
                }
                for (size_t k = 1; k < K; ++k) std::memcpy(buf.data() + k * C, buf.data(), C);
                o.write(buf.data(), buf.size());
            }
        }
        o.close();
    }
    char px[64];
    std::snprintf(px, sizeof px, "%lf\n", static_cast<double>(a.pixel));
    write_text(a.out + "/net.txt",
               fmt("%lld\n", a.rows * a.repeat) + fmt("%lld\n", a.cols * a.repeat) + "1\n0\n255\n" + px);

    std::printf("gen_basin: %ld x %ld, pixel %ld m, seed %llu, elevation %d..%d %s, threshold %llu cells, "
                "%llu channel pixels (%.2f%%)\n",
                a.rows, a.cols, a.pixel, static_cast<unsigned long long>(a.seed), lo, hi, a.dem16 ? "m" : "dm",
                static_cast<unsigned long long>(thr), static_cast<unsigned long long>(channels),
                100.0 * static_cast<double>(channels) / static_cast<double>(N));
    if (std::fflush(stdout) != 0) fail("cannot write to standard output");
    return 0;
}

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        fail("out of memory");
    } catch (const std::exception& e) {
        fail(e.what());
    }
}
