// The terrain distance model; see distance.h.
#include "distance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "parallel.h"

void DistanceBand::reshape(int first_line, int lines, int columns) {
    // The model clears only the pixels that were network pixels (every other one holds
    // zeros): lines of another width start from zeros.
    if (columns != cols) {
        on.clear();
        d2.clear();
        d3.clear();
        dexag.clear();
    }
    first = first_line;
    n = lines;
    cols = columns;
    const std::size_t size = static_cast<std::size_t>(lines) * static_cast<std::size_t>(columns);
    on.resize(size);
    tone.resize(size);
    d2.resize(size);
    d3.resize(size);
    dexag.resize(size);
}

namespace {

// Pixels j .. j + 7 of a line of network flags all lie off the network: sparse lines are
// skipped eight at a time.
bool eight_off(const unsigned char* on, int j, int cols) {
    if (j + 8 > cols) return false;
    uint64_t eight;
    std::memcpy(&eight, on + j, sizeof eight);
    return eight == 0;
}

// The lengths of the network pixels of line i, away from the first and last line: rows and
// z are lines i − 1, i and i + 1. The rule is a template argument so that the classic
// model's loop stays as it was, with no test of the rule per link. `first_nan` keeps the
// first cell (line order) whose elevation is not a number and entered a length.
template <CornerLinks Rule>
void line_lengths(int i, const unsigned char* const rows[3], const double* const z[3], int C, int grey,
                  double half_side, double half_diag, double exag, double* d2, double* d3, double* dx,
                  std::pair<int, int>& first_nan) {
    const unsigned char* row = rows[1];
    // Whether the network neighbour nb of (i, j) is linked to it: with corners dropped, a
    // diagonal is no link when a side neighbour common to both ends, (i + di, j) or
    // (i, j + dj), is a network pixel.
    auto linked = [&](const Neighbour& nb, int j) {
        return Rule == CornerLinks::keep || !nb.diagonal || (rows[1 + nb.di][j] != grey && row[j + nb.dj] != grey);
    };
    for (int j = 1; j < C - 1; ++j) {
        if (row[j] != grey) continue;
        const double z0 = z[1][j];
        double dist_hori = 0.0;
        double dist_vert = 0.0;
        double dist_vert3 = 0.0;
        for (const Neighbour& nb : kNeighbours) {
            const int l = j + nb.dj;
            if (rows[1 + nb.di][l] != grey || !linked(nb, j)) continue;
            const double dist1 = nb.diagonal ? half_diag : half_side;
            const double alt2 = std::fabs(z[1 + nb.di][l] - z0);
            double dist2 = dist1;
            double dist3 = dist1;
            if (alt2 != 0.0) {
                const double dif_alt2 = alt2 * 0.5;
                const double dif_alt3 = dif_alt2 * exag + dif_alt2;
                dist2 = std::sqrt(dif_alt2 * dif_alt2 + dist1 * dist1);
                dist3 = std::sqrt(dif_alt3 * dif_alt3 + dist1 * dist1);
            }
            dist_hori += dist1;
            dist_vert += dist2;
            dist_vert3 += dist3;
        }
        d2[j] = dist_hori;
        d3[j] = dist_vert;
        dx[j] = dist_vert3;
        if (std::isnan(dist_vert)) {
            // An elevation that is not a number (a DEM without its nodata value declared):
            // the cell itself is named, not the pixel whose length it spoilt. (Infinite
            // elevations make NaN too, and are named as too large.)
            auto consider = [&](int line, int col) {
                if (first_nan.first < 0 || std::make_pair(line, col) < first_nan) first_nan = {line, col};
            };
            if (std::isnan(z0)) consider(i, j);
            for (const Neighbour& nb : kNeighbours) {
                const int l = j + nb.dj;
                if (rows[1 + nb.di][l] == grey && linked(nb, j) && std::isnan(z[1 + nb.di][l])) consider(i + nb.di, l);
            }
        }
    }
}

}  // namespace

void list_network(const unsigned char* on, int cols, const double* d2, const double* d3, std::vector<int32_t>& col,
                  std::vector<double>& l2, std::vector<double>& l3) {
    for (int j = 0; j < cols; ++j) {
        if (eight_off(on, j, cols)) {
            j += 7;
            continue;
        }
        if (on[j] == 0) continue;
        col.push_back(j);
        l2.push_back(d2[j]);
        l3.push_back(d3[j]);
    }
}

void network_distances(const Band<unsigned char>& net, const Band<double>& elevation, int first, int n,
                       const DistanceParams& p, DistanceBand& out, DistanceTotals* totals) {
    const int C = net.cols;
    out.reshape(first, n, C);
    const double diag = std::sqrt(2.0) * 0.5;
    const double half_diag = p.pixel_size * diag;
    const double half_side = p.pixel_size * 0.5;
    const int grey = p.grey;
    const int min_band = std::max(1, (1 << 15) / std::max(1, C));
    // Each band's first elevation that is not a number, merged in band order below.
    const int parts = std::max(1, parallel::band_count(n, min_band));
    std::vector<std::pair<int, int>> nan_at(static_cast<std::size_t>(parts), {-1, -1});
    if (totals != nullptr) totals->start(parts);
    out.listed_lines.resize(p.list_network ? static_cast<std::size_t>(n) : 0);
    if (p.list_network && out.lists.size() < static_cast<std::size_t>(parts)) out.lists.resize(static_cast<std::size_t>(parts));
    // Each line's values depend only on the inputs: bands of lines go to threads.
    parallel::for_bands(first, first + n, min_band, [&](int t, int b, int e) {
        std::pair<int, int>& first_nan = nan_at[static_cast<std::size_t>(t)];
        DistanceBand::NetworkList* list = p.list_network ? &out.lists[static_cast<std::size_t>(t)] : nullptr;
        if (list != nullptr) {
            list->col.clear();
            list->d2.clear();
            list->d3.clear();
        }
        for (int i = b; i < e; ++i) {
            const std::size_t o = out.at(i);
            const unsigned char* row = net.line(i);
            unsigned char* on = out.on.data() + o;
            double* d2 = out.d2.data() + o;
            double* d3 = out.d3.data() + o;
            double* dx = out.dexag.data() + o;
            // Only a network pixel ever carries a length: what the line held before is cleared
            // where it was one, instead of clearing the whole line.
            for (int j = 0; j < C; ++j) {
                if (on[j] != 0) d2[j] = d3[j] = dx[j] = 0.0;
                on[j] = row[j] == grey ? 1 : 0;
            }
            std::memcpy(out.tone.data() + o, row, static_cast<std::size_t>(C));
            if (i != 0 && i != p.nb_lig - 1) {
                const unsigned char* rows[3] = {net.line(i - 1), row, net.line(i + 1)};
                const double* z[3] = {elevation.line(i - 1), elevation.line(i), elevation.line(i + 1)};
                if (p.corners == CornerLinks::drop) {
                    line_lengths<CornerLinks::drop>(i, rows, z, C, grey, half_side, half_diag, p.exag, d2, d3, dx,
                                                    first_nan);
                } else {
                    line_lengths<CornerLinks::keep>(i, rows, z, C, grey, half_side, half_diag, p.exag, d2, d3, dx,
                                                    first_nan);
                }
            }
            // Listed while the line's lengths are still in this thread's caches.
            if (list != nullptr) {
                DistanceBand::ListedLine& l = out.listed_lines[static_cast<std::size_t>(i - first)];
                l.part = t;
                l.begin = list->col.size();
                list_network(on, C, d2, d3, list->col, list->d2, list->d3);
                l.end = list->col.size();
            }
        }
        if (totals != nullptr) {
            // The line above the part is another part's, perhaps still being made: it is
            // taken from the network image, which the band holds with its halo.
            const unsigned char* up = b > 0 ? totals->above(t, net.line(b - 1), C, grey) : nullptr;
            totals->count(out, t, b, e, up);
        }
    });
    out.nan_line = out.nan_col = -1;
    for (const std::pair<int, int>& c : nan_at) {
        if (c.first >= 0 && (out.nan_line < 0 || c < std::make_pair(out.nan_line, out.nan_col))) {
            out.nan_line = c.first;
            out.nan_col = c.second;
        }
    }
    if (totals != nullptr) totals->merge(out);
}

namespace {

// The network and elevation lines one band of the model needs: [first − 1, first + n + 1)
// of the image, clipped to it.
struct InputBands {
    Band<unsigned char> net;
    Band<double> z;
};

// Fills `to` with the lines of the band [first, first + n): the lines it shares with `from`
// (the band before, whose last lines are those read so far) are copied, the others read.
void gather(LineSource<unsigned char>& net, LineSource<double>& elevation, int L, int C, int first, int n,
            const InputBands& from, InputBands& to) {
    const int lo = std::max(0, first - 1);
    const int hi = std::min(L, first + n + 1);
    const int read_to = from.net.end();  // lines read so far
    to.net.first = to.z.first = lo;
    to.net.n = to.z.n = hi - lo;
    for (int i = lo; i < read_to; ++i) {
        std::memcpy(to.net.line(i), from.net.line(i), static_cast<std::size_t>(C));
        std::memcpy(to.z.line(i), from.z.line(i), static_cast<std::size_t>(C) * sizeof(double));
    }
    const int from_line = std::max(lo, read_to);
    if (hi > from_line) {
        net.read(hi - from_line, to.net.line(from_line));
        elevation.read(hi - from_line, to.z.line(from_line));
    }
}

}  // namespace

void distance_pass(LineSource<unsigned char>& net, LineSource<double>& elevation, const DistanceParams& p,
                   const std::function<void(const DistanceBand&)>& consume, int band_lines, DistanceTotals* totals) {
    const int L = net.lines();
    const int C = net.cols();
    if (L <= 0 || C <= 0) return;
    // Bands of 2^17 pixels a thread, from 2^18 to 2^20: on few threads a band's lengths stay
    // in the caches between the model and the passes that read them (measured: a quarter
    // less time on one thread at 8000 columns), on many each thread still has work enough
    // between the band's joins.
    const int64_t pixels = std::min<int64_t>(int64_t{1} << 20,
                                             std::max<int64_t>(int64_t{1} << 18, (int64_t{1} << 17) * parallel::thread_count()));
    int B = band_lines > 0 ? band_lines : static_cast<int>(std::max<int64_t>(1, pixels / C));
    B = std::min(B, L);
    net.restart();
    elevation.restart();
    // Band j's input lines are held in inputs[j % 2], its lengths in outs[j % 2]: while band k
    // is handed on, band k + 1's lengths are made and band k + 2's lines read.
    InputBands inputs[2];
    const std::size_t lines = static_cast<std::size_t>(std::min(B + 2, L));
    for (InputBands& in : inputs) {
        in.net.reshape(0, 0, C);
        in.z.reshape(0, 0, C);
    }
    const int threads = parallel::thread_count();
    const bool read_ahead = threads >= 4;
    const bool model_ahead = threads >= 2;
    // Both bands of lengths are made here, at their largest: the model's threads come and go
    // band by band, and what they allocated would be held by the allocator apart from the rest.
    DistanceBand outs[2];
    {
        // Each buffer allocated here, then filled (its pages first touched, most of the cost)
        // on a thread of its own: tens of megabytes at many threads, which one thread would
        // fault in alone before the first band (measured: 30 ms of 0.25 s at 8000 columns,
        // 15 threads). Allocated on this thread, so that no other thread's allocator arena is
        // made for them (each holds address space of its own: runs under a memory limit).
        const std::size_t pixels_out = static_cast<std::size_t>(B) * static_cast<std::size_t>(C);
        const std::size_t pixels_in = lines * static_cast<std::size_t>(C);
        std::vector<std::function<void()>> fill;
        auto sized = [&fill](auto& v, std::size_t n) {
            v.reserve(n);
            fill.emplace_back([&v, n] { v.resize(n); });
        };
        for (InputBands& in : inputs) {
            sized(in.net.data, pixels_in);
            sized(in.z.data, pixels_in);
        }
        for (DistanceBand& out : outs) {
            if (!model_ahead && &out != outs) continue;
            sized(out.d2, pixels_out);
            sized(out.d3, pixels_out);
            sized(out.dexag, pixels_out);
            sized(out.on, pixels_out);
            sized(out.tone, pixels_out);
            // Lines of this width, all zeros: reshape keeps them.
            out.cols = C;
        }
        parallel::for_each(static_cast<int>(fill.size()), [&](int k) { fill[static_cast<std::size_t>(k)](); });
    }
    for (DistanceBand& out : outs) out.reshape(0, model_ahead || &out == outs ? B : 0, C);
    const int count = (L + B - 1) / B;
    auto first_of = [&](int j) { return j * B; };
    auto lines_of = [&](int j) { return std::min(B, L - j * B); };
    auto read = [&](int j) {
        gather(net, elevation, L, C, first_of(j), lines_of(j), inputs[(j + 1) % 2], inputs[j % 2]);
    };
    // In turn, one band of lengths serves: it stays in the caches from band to band.
    auto out_of = [&](int j) -> DistanceBand& { return outs[model_ahead ? j % 2 : 0]; };
    auto model = [&](int j) {
        network_distances(inputs[j % 2].net, inputs[j % 2].z, first_of(j), lines_of(j), p, out_of(j), totals);
    };
    // The reading (from disk, or the parsing of a grid) runs on a thread of its own, the parts
    // a reader splits its lines into (raw files) on the band runner's threads beside the
    // work, so that no one thread reads the whole image. With few processors the extra thread only
    // takes time from the work (measured: 2 cores lose, 15 gain), so the bands are then read
    // in turn. The model of the next band runs on a thread of its own too, its bands on the
    // runner's threads beside those of the band being handed on, so that no thread waits at
    // the end of either; the totals, gathered by the model, stay in band order.
    read(0);
    // Step k hands on band k (from k = 0), makes band k + 1 and reads band k + 2 (on one
    // thread, band k + 1 just before it is made).
    for (int k = -1; k < count; ++k) {
        const bool make = k + 1 < count;
        const bool fetch = model_ahead && k + 2 < count;
        std::exception_ptr model_failed, read_failed;
        std::thread modeller, reader;
        struct Join {
            std::thread& a;
            std::thread& b;
            ~Join() {
                if (a.joinable()) a.join();
                if (b.joinable()) b.join();
            }
        } join{modeller, reader};
        auto start = [](std::thread& t, std::exception_ptr& failed, const std::function<void()>& f) {
            try {
                t = std::thread([&failed, f] {
                    try {
                        f();
                    } catch (...) {
                        failed = std::current_exception();
                    }
                });
                return true;
            } catch (const std::system_error&) {
                return false;  // no thread to spare: done in turn
            }
        };
        const bool made = make && k >= 0 && model_ahead && start(modeller, model_failed, [&, k] { model(k + 1); });
        const bool fetched = fetch && read_ahead && start(reader, read_failed, [&, k] { read(k + 2); });
        if (k >= 0) consume(out_of(k));
        if (modeller.joinable()) modeller.join();
        if (model_failed) std::rethrow_exception(model_failed);
        if (reader.joinable()) reader.join();
        if (read_failed) std::rethrow_exception(read_failed);
        if (fetch && !fetched) read(k + 2);
        if (make && !made) {
            // On one thread a band is read just before it is made, and made just before it is
            // handed on, so that its lines and then its lengths are still in the caches
            // (measured: a quarter less time at 8000 columns).
            if (!model_ahead && k >= 0) read(k + 1);
            model(k + 1);
        }
    }
}

fixed::Stats length_bound(const DistanceParams& p, double relief) {
    fixed::Stats st;
    // Roundings of the model's few operations stay far inside the margin.
    const double margin = 1 + 0x1p-40;
    // Half the relief up, times 1 + exag for the exaggerated kind; four side links of half a
    // side and four diagonal ones of half a diagonal across.
    const double rise = relief * 0.5 * std::max(1.0, std::fabs(p.exag + 1)) * margin;
    const double side = p.pixel_size * 0.5 * margin;
    const double diagonal = p.pixel_size * (std::sqrt(2.0) * 0.5) * margin;
    st.max = 4 * (std::sqrt(rise * rise + side * side) + std::sqrt(rise * rise + diagonal * diagonal)) * margin;
    st.min_lsb = -1074;  // any bit may be set
    st.ok = std::isfinite(st.max) && relief >= 0.0;
    return st;
}

void DistanceTotals::start(int parts) {
    parts_.resize(static_cast<std::size_t>(std::max(1, parts)));
    for (Part& q : parts_) {
        q.v2.clear();
        q.v3.clear();
        q.vx.clear();
        q.stats = fixed::Stats();
        q.network = q.wide_blocks = 0;
        q.tones.fill(0);
        q.bad_line = q.bad_col = q.bad_kind = -1;
        q.max_ratio = 0.0;
    }
}

const unsigned char* DistanceTotals::above(int t, const unsigned char* tones_above, int cols, int grey) {
    std::vector<unsigned char>& up = parts_[static_cast<std::size_t>(t)].above;
    up.resize(static_cast<std::size_t>(cols));
    for (int j = 0; j < cols; ++j) up[static_cast<std::size_t>(j)] = tones_above[j] == grey ? 1 : 0;
    return up.data();
}

void DistanceTotals::add(const DistanceBand& b) {
    start(parallel::band_count(b.n, 8));
    parallel::for_bands(b.first, b.end(), 8, [&](int t, int lb, int le) {
        // The line above: this band's, or for its first line the last of the band before.
        const unsigned char* up = nullptr;
        if (lb > b.first) {
            up = b.on_line(lb - 1);
        } else if (lb > 0 && last_on_.size() == static_cast<std::size_t>(b.cols)) {
            up = last_on_.data();
        }
        count(b, t, lb, le, up);
    });
    merge(b);
}

void DistanceTotals::count(const DistanceBand& b, int t, int lb, int le, const unsigned char* up) {
    Part& q = parts_[static_cast<std::size_t>(t)];
    for (int i = lb; i < le; ++i) {
        const unsigned char* on = b.on_line(i);
        const unsigned char* tone = b.tone_line(i);
        // Four tables, so that runs of one tone do not wait on one counter.
        uint32_t four[4][256] = {};
        int j4 = 0;
        for (; j4 + 4 <= b.cols; j4 += 4) {
            ++four[0][tone[j4]];
            ++four[1][tone[j4 + 1]];
            ++four[2][tone[j4 + 2]];
            ++four[3][tone[j4 + 3]];
        }
        for (; j4 < b.cols; ++j4) ++four[0][tone[j4]];
        for (int v = 0; v < 256; ++v) q.tones[static_cast<std::size_t>(v)] += four[0][v] + four[1][v] + four[2][v] + four[3][v];
        if (i > lb) up = b.on_line(i - 1);
        if (up != nullptr) {
            int64_t blocks = 0;
            // Eight blocks at a time: the flags are 0 or 1, so the bytes of the four lines'
            // AND are the blocks, summed by one multiplication (at most 8: no byte carries).
            int j = 1;
            for (; j + 8 <= b.cols; j += 8) {
                uint64_t ul, ur, ol, orr;
                std::memcpy(&ul, up + j - 1, sizeof ul);
                std::memcpy(&ur, up + j, sizeof ur);
                std::memcpy(&ol, on + j - 1, sizeof ol);
                std::memcpy(&orr, on + j, sizeof orr);
                blocks += static_cast<int64_t>(((ul & ur & ol & orr) * 0x0101010101010101ULL) >> 56);
            }
            for (; j < b.cols; ++j) blocks += up[j - 1] & up[j] & on[j - 1] & on[j];
            q.wide_blocks += blocks;
        }
        const double* d2 = b.d2_line(i);
        const double* d3 = b.d3_line(i);
        const double* dx = b.dexag_line(i);
        int64_t network = 0;
        // Only network pixels carry lengths: the others are skipped eight at a time.
        for (int j = 0; j < b.cols; ++j) {
            if (eight_off(on, j, b.cols)) {
                j += 7;
                continue;
            }
            if (on[j] == 0) continue;
            ++network;
            if (d2[j] == 0.0 && d3[j] == 0.0 && dx[j] == 0.0) continue;
            if (d2[j] != 0.0) q.v2.push_back(d2[j]);
            if (d3[j] != 0.0) q.v3.push_back(d3[j]);
            if (dx[j] != 0.0) q.vx.push_back(dx[j]);
            q.stats.account(d2[j]);
            q.stats.account(d3[j]);
            q.stats.account(dx[j]);
            if (d2[j] > 0.0) {
                const double r = d3[j] / d2[j];
                if (!(r <= q.max_ratio)) q.max_ratio = std::isnan(r) ? INFINITY : r;
            } else if (d3[j] != 0.0) {
                q.max_ratio = INFINITY;
            }
            if (q.bad_line < 0 && !(std::isfinite(d2[j]) && std::isfinite(d3[j]) && std::isfinite(dx[j]))) {
                q.bad_line = i;
                q.bad_col = j;
                q.bad_kind = !std::isfinite(d2[j]) ? 0 : !std::isfinite(d3[j]) ? 1 : 2;
            }
        }
        q.network += network;
    }
}

void DistanceTotals::merge(const DistanceBand& b) {
    // The sums run over the non-zero values in line order: every other pixel holds +0.0,
    // which adds nothing to a sum that starts at +0.0.
    for (const Part& q : parts_) {
        for (const double x : q.v2) s_.dist_zen += x;
        for (const double x : q.v3) s_.dist_3d += x;
        for (const double x : q.vx) s_.dist_exag += x;
        s_.stats.merge(q.stats);
        s_.network += q.network;
        s_.wide_blocks += q.wide_blocks;
        for (std::size_t v = 0; v < 256; ++v) s_.tones[v] += q.tones[v];
        if (s_.finite && q.bad_line >= 0) {
            s_.finite = false;
            s_.bad_line = q.bad_line;
            s_.bad_col = q.bad_col;
            s_.bad_kind = q.bad_kind;
        }
        if (q.max_ratio > s_.max_ratio) s_.max_ratio = q.max_ratio;
    }
    if (b.nan_line >= 0 &&
        (s_.nan_line < 0 || std::make_pair(b.nan_line, b.nan_col) < std::make_pair(s_.nan_line, s_.nan_col))) {
        s_.nan_line = b.nan_line;
        s_.nan_col = b.nan_col;
    }
    if (b.n > 0) last_on_.assign(b.on_line(b.end() - 1), b.on_line(b.end() - 1) + b.cols);
}
