// Result lines put on a map; see map_lines.h.
#include "map_lines.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "exact.h"
#include "failure.h"
#include "parallel.h"

namespace {

bool windows_fit(int L, int C, int hws) {
    return hws >= 1 && static_cast<int64_t>(2) * hws + 1 <= L && static_cast<int64_t>(2) * hws + 1 <= C;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The map lines counted and handed on together: about this many values (a line at least).
// Each piece's counting wakes the run's threads twice, which at 2^18 cost a GeoTIFF run a
// sixth of its time; 2^20 makes a band of the passes one piece, for 8 MB of tenths a map.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// The moving window's and the quadrants' results over valid windows come placed by their
// passes (Placement::pixel).
[[noreturn]] void no_valid_edges() {
    throw std::logic_error("map placement: the moving window and quadrants under valid edges are placed by their passes");
}

}  // namespace

void MapTally::add(const double* line, int n, int64_t* tenths_out) {
    // Counted in bands of values on the run's threads and added up in order (exact). Bands
    // of 8K values: a piece of a map (kPiece) keeps every thread busy.
    constexpr int kBand = 1 << 13;
    std::vector<MapTally> part(static_cast<std::size_t>(parallel::band_count(n, kBand)));
    parallel::for_bands(0, n, kBand, [&](int t, int b, int e) {
        MapTally& q = part[static_cast<std::size_t>(t)];
        int64_t none = 0;
        double lo = std::numeric_limits<double>::infinity();
        double hi = -std::numeric_limits<double>::infinity();
        for (int x = b; x < e; ++x) {
            if (std::isnan(line[x])) {
                ++none;
                if (tenths_out != nullptr) tenths_out[x] = JointTally::kNone;
                continue;
            }
            const double v = map_value(line[x]);
            // The first value sets both (infinities included), as an empty tally has neither.
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
            const int64_t t10 = map_tenths(v);
            q.tenths.add(t10);
            if (tenths_out != nullptr) tenths_out[x] = t10;
        }
        q.no_value = none;
        q.values = (e - b) - none;
        if (q.values > 0) {
            q.min = lo;
            q.max = hi;
        }
    });
    for (const MapTally& q : part) {
        no_value += q.no_value;
        if (q.values > 0 && (values == 0 || q.min < min)) min = q.min;
        if (q.values > 0 && (values == 0 || q.max > max)) max = q.max;
        values += q.values;
        tenths.merge(q.tenths);
    }
}

bool JointTally::Cells::add(int64_t a, int64_t b, int64_t n, int64_t most) {
    if (a >= 0 && a < kDense && b >= 0 && b < kDense) {
        const auto i = static_cast<std::size_t>(a);
        if (i >= dense.size()) dense.resize(i + 1);
        Row& r = dense[i];
        const auto held = static_cast<int64_t>(r.counts.size());
        if (held == 0) {
            if (size + 1 > most) return false;
            r.low = b;
            r.counts.assign(1, 0);
            size += 1;
        } else if (b < r.low) {
            // Grown downwards by at least the row's size: a row that creeps down one cell at a
            // time is moved a few times, not once a cell.
            const int64_t low = std::max<int64_t>(0, std::min(b, r.low - held));
            if (size + (r.low - low) > most) return false;
            r.counts.insert(r.counts.begin(), static_cast<std::size_t>(r.low - low), 0);
            size += r.low - low;
            r.low = low;
        } else if (b - r.low >= held) {
            if (size + (b - r.low + 1 - held) > most) return false;
            r.counts.resize(static_cast<std::size_t>(b - r.low) + 1, 0);
            size += b - r.low + 1 - held;
        }
        r.counts[static_cast<std::size_t>(b - r.low)] += n;
        return true;
    }
    const auto it = sparse.find({a, b});
    if (it != sparse.end()) {
        it->second += n;
        return true;
    }
    if (size + 1 > most) return false;
    sparse.emplace(std::make_pair(a, b), n);
    size += 1;
    return true;
}

void JointTally::count(const int64_t* first, const int64_t* second, int lines, int cols) {
    const std::size_t C = static_cast<std::size_t>(cols);
    if (threads_.size() < static_cast<std::size_t>(parallel::thread_count())) {
        threads_.resize(static_cast<std::size_t>(parallel::thread_count()));
    }
    const int per_band = std::max(1, (1 << 13) / std::max(1, cols));
    // What a thread's own cells cannot take, by band, counted into the table's after.
    std::vector<std::vector<std::pair<int64_t, int64_t>>> beyond(
        static_cast<std::size_t>(parallel::band_count(lines, per_band)));
    parallel::for_bands(0, lines, per_band, [&](int band, int lb, int le) {
        const auto slot = static_cast<std::size_t>(parallel::thread_slot());
        Cells* own = slot < threads_.size() ? &threads_[slot] : nullptr;
        std::vector<std::pair<int64_t, int64_t>>& rest = beyond[static_cast<std::size_t>(band)];
        for (std::size_t p = static_cast<std::size_t>(lb) * C; p < static_cast<std::size_t>(le) * C; ++p) {
            if (first[p] == kNone || second[p] == kNone) continue;
            if (own == nullptr || !own->add(first[p], second[p], 1, kThreadCells)) rest.emplace_back(first[p], second[p]);
        }
    });
    for (const auto& rest : beyond) {
        for (const auto& [a, b] : rest) all_.add(a, b, 1, INT64_MAX);
    }
}

void JointTally::gather() const {
    for (Cells& t : threads_) {
        t.for_each([&](int64_t a, int64_t b, int64_t n) { all_.add(a, b, n, INT64_MAX); });
        t = Cells();
    }
}

void JointTally::lines(int side, const double* values, int n, int cols) {
    // The tenths of every value, on the run's threads.
    const std::size_t C = static_cast<std::size_t>(cols);
    std::vector<int64_t> t(static_cast<std::size_t>(n) * C);
    parallel::for_bands(0, n, std::max(1, (1 << 16) / std::max(1, cols)), [&](int, int b, int e) {
        for (std::size_t p = static_cast<std::size_t>(b) * C; p < static_cast<std::size_t>(e) * C; ++p) {
            t[p] = std::isnan(values[p]) ? kNone : map_tenths(values[p]);
        }
    });
    tenth_lines(side, t.data(), n, cols);
}

void JointTally::tenth_lines(int side, const int64_t* t, int n, int cols) {
    const std::size_t C = static_cast<std::size_t>(cols);
    Waiting& other = waiting_[1 - side];
    // Lines of the other map waiting: paired with these, in order (both run on in memory).
    const int paired = C == 0 ? n
                              : static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n),
                                                                       (other.tenths.size() - other.head) / C));
    if (paired > 0 && C > 0) {
        const int64_t* theirs = other.tenths.data() + other.head;
        count(side == 0 ? t : theirs, side == 0 ? theirs : t, paired, cols);
        other.head += static_cast<std::size_t>(paired) * C;
    }
    if (other.head == other.tenths.size()) {
        other.tenths.clear();
        other.head = 0;
    }
    if (paired == n) return;
    // The rest waits for the other map's lines (which wait for none now), in one buffer.
    Waiting& own = waiting_[side];
    if (own.head > 0 && own.head >= own.tenths.size() / 2) {
        own.tenths.erase(own.tenths.begin(), own.tenths.begin() + static_cast<std::ptrdiff_t>(own.head));
        own.head = 0;
    }
    own.tenths.insert(own.tenths.end(), t + static_cast<std::size_t>(paired) * C, t + static_cast<std::size_t>(n) * C);
}

WindowMask::WindowMask(LineSource<unsigned char>* nodata, int nb_lig, int nb_col, int hws, const WindowEdges& edges)
    : nodata_(nodata), L_(nb_lig), C_(nb_col), hws_(hws), valid_(edges.edges == Edges::valid) {
    if (L_ <= 0 || C_ <= 0 || hws_ < 0) return;
    if (valid_) {
        min_cells_ = min_valid_cells(edges.min_valid, hws_);
    } else if (!windows_fit(L_, C_, hws_)) {
        return;
    }
    flags_.assign(static_cast<std::size_t>(C_), 1);
    if (nodata_ == nullptr) {
        if (!valid_) std::fill(flags_.begin() + hws_, flags_.begin() + (C_ - hws_), 0);
        return;
    }
    nodata_->restart();
    const int64_t w = 2 * int64_t{hws_} + 1;
    ring_.reset(static_cast<int>(std::min<int64_t>(w, L_)), std::vector<unsigned char>(static_cast<std::size_t>(C_)));
    column_.assign(static_cast<std::size_t>(C_), 0);
}

const unsigned char* WindowMask::centre_line(int r) {
    if (flags_.empty() || r == centre_) return flags_.data();
    centre_ = r;
    const Span lines = clipped_span(r, hws_, L_);
    if (nodata_ == nullptr) {
        // Every cell has data: under valid edges, the clipped window's cells alone decide.
        if (valid_) {
            for (int x = 0; x < C_; ++x) {
                flags_[static_cast<std::size_t>(x)] = lines.size() * clipped_span(x, hws_, C_).size() < min_cells_ ? 1 : 0;
            }
        }
        return flags_.data();
    }
    // The counted lines become the window's: those below it leave, then the lines up to its
    // last are read (those above its first, after a jump, read and not counted).
    while (low_ < next_ && low_ < lines.first) {
        const unsigned char* old = ring_.line(low_).data();
        for (int x = 0; x < C_; ++x) column_[static_cast<std::size_t>(x)] -= old[x];
        ++low_;
    }
    while (next_ <= lines.last) {
        unsigned char* line = ring_.append().data();
        nodata_->read(1, line);
        for (int x = 0; x < C_; ++x) line[x] = line[x] != 0 ? 1 : 0;
        if (next_ < lines.first) {
            low_ = ++next_;
            continue;
        }
        for (int x = 0; x < C_; ++x) column_[static_cast<std::size_t>(x)] += line[x];
        ++next_;
    }
    // Along the line: every column under valid edges, those with a window inside the image
    // under nodata edges.
    const int x0 = valid_ ? 0 : hws_;
    const int x1 = valid_ ? C_ : C_ - hws_;
    int64_t without = 0;
    clipped_slide(
        0, C_, hws_, x0, x1, [&](int c) { without += column_[static_cast<std::size_t>(c)]; },
        [&](int c) { without -= column_[static_cast<std::size_t>(c)]; },
        [&](int x) {
            bool none = without > 0;
            if (valid_) none = lines.size() * clipped_span(x, hws_, C_).size() - without < min_cells_;
            flags_[static_cast<std::size_t>(x)] = none ? 1 : 0;
        });
    if (valid_) {
        // A pixel without data is outside the basin: no value there.
        const unsigned char* own = ring_.line(r).data();
        for (int x = 0; x < C_; ++x) flags_[static_cast<std::size_t>(x)] |= own[x];
    }
    return flags_.data();
}

MapPlacement::MapPlacement(const ImageShape& shape, std::unique_ptr<LineSource<unsigned char>> nodata,
                           std::unique_ptr<ImageWriter> out)
    : shape_(shape),
      nodata_(std::move(nodata)),
      mask_(nodata_.get(), shape.nb_lig, shape.nb_col, shape.hws, shape.edges),
      out_(std::move(out)),
      windows_(windows_fit(shape.nb_lig, shape.nb_col, shape.hws)) {}

void MapPlacement::bytes(const unsigned char*, int) {
    platform::fail("A map image holds reals, not bytes");
}

double* MapPlacement::new_line() {
    const std::size_t C = static_cast<std::size_t>(shape_.nb_col);
    batch_.resize(batch_.size() + C);
    return batch_.data() + batch_.size() - C;
}

void MapPlacement::line_done() {
    ++emitted_;
    if (batch_.size() >= kPiece) flush();
}

void MapPlacement::emit(const double* line) {
    double* out = new_line();
    if (line == nullptr) {
        std::fill(out, out + shape_.nb_col, kNaN);
    } else {
        std::copy(line, line + shape_.nb_col, out);
    }
    line_done();
}

void MapPlacement::flush() {
    if (batch_.empty()) return;
    const int n = static_cast<int>(batch_.size() / static_cast<std::size_t>(shape_.nb_col));
    hand_on(batch_.data(), n);
    batch_.clear();
}

void MapPlacement::hand_on(const double* lines, int n) {
    const int C = shape_.nb_col;
    // In pieces of about kPiece values, so that the tenths kept for the joint table stay small.
    const int piece = std::max(1, static_cast<int>(kPiece / static_cast<std::size_t>(C)));
    if (n > piece) {
        for (int k = 0; k < n; k += piece) {
            hand_on(lines + static_cast<std::size_t>(k) * static_cast<std::size_t>(C), std::min(piece, n - k));
        }
        return;
    }
    if (shape_.joint != nullptr) {
        // The tenths counted once, for the tally and the joint table.
        tenths_.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(C));
        if (shape_.tally != nullptr) {
            shape_.tally->add(lines, n * C, tenths_.data());
        } else {
            MapTally ignored;
            ignored.add(lines, n * C, tenths_.data());
        }
        shape_.joint->tenth_lines(shape_.joint_side, tenths_.data(), n, C);
    } else if (shape_.tally != nullptr) {
        shape_.tally->add(lines, n * C);
    }
    out_->reals(lines, n);
}

void MapPlacement::reals(const double* lines, int n) {
    const int L = shape_.nb_lig;
    const int C = shape_.nb_col;
    const int h = shape_.hws;
    for (int k = 0; k < n; ++k) {
        const double* in = lines + static_cast<std::size_t>(k) * static_cast<std::size_t>(C);
        const int y = received_++;
        switch (shape_.placement) {
            case Placement::pixel:
                // Values at their pixels: the rest of the lines handed on as they are.
                flush();
                emitted_ += n - k;
                received_ += n - k - 1;
                hand_on(in, n - k);
                return;
            case Placement::moving_window: {
                if (shape_.edges.edges == Edges::valid) no_valid_edges();
                // Line y holds the windows centred on line y + hws (columns likewise) up to the
                // last centre line; the lines after it repeat that line's windows.
                if (!windows_ || y > L - 2 * h - 1) break;
                while (emitted_ < h) emit(nullptr);
                const int r = y + h;
                const unsigned char* no = mask_.centre_line(r);
                double* out = new_line();
                for (int x = 0; x < C; ++x) out[x] = x < h || x > C - h - 1 || no[x] ? kNaN : in[x - h];
                line_done();
                break;
            }
            case Placement::quadrants: {
                if (shape_.edges.edges == Edges::valid) no_valid_edges();
                const int side = 2 * h;
                const int rows = windows_ ? (L - 1) / side : 0;
                const int cols = windows_ ? (C - 1) / side : 0;
                if (y >= rows * side) {
                    emit(nullptr);
                    break;
                }
                const unsigned char* no = mask_.centre_line(h + side * (y / side));
                double* out = new_line();
                for (int x = 0; x < C; ++x) out[x] = x >= cols * side || no[h + side * (x / side)] ? kNaN : in[x];
                line_done();
                break;
            }
            case Placement::river_ratio: {
                if (shape_.edges.edges == Edges::valid) {
                    // Every pixel has its window, clipped to the image.
                    const unsigned char* no = mask_.centre_line(y);
                    double* out = new_line();
                    for (int x = 0; x < C; ++x) out[x] = no[x] || !(in[x] > 0.0) ? kNaN : in[x];
                    line_done();
                    break;
                }
                if (!windows_ || y < h || y > L - h - 1) {
                    emit(nullptr);
                    break;
                }
                const unsigned char* no = mask_.centre_line(y);
                double* out = new_line();
                for (int x = 0; x < C; ++x) out[x] = no[x] || !(in[x] > 0.0) ? kNaN : in[x];
                line_done();
                break;
            }
        }
    }
    flush();
}

void MapPlacement::close() {
    while (emitted_ < shape_.nb_lig) emit(nullptr);
    flush();
    out_->close();
}

int64_t classic_pixels_without_value(Placement p, int nb_lig, int nb_col, int hws) {
    const int64_t all = static_cast<int64_t>(nb_lig) * nb_col;
    if (!windows_fit(nb_lig, nb_col, hws)) return all;
    if (p == Placement::moving_window) return all - static_cast<int64_t>(nb_lig - 1) * (nb_col - 1);
    if (p == Placement::quadrants) {
        const int64_t side = 2 * static_cast<int64_t>(hws);
        return all - ((nb_lig - 1) / side * side) * ((nb_col - 1) / side * side);
    }
    return 0;
}

ChannelsOnNodata channels_on_nodata(LineSource<unsigned char>& network, int grey, LineSource<unsigned char>& nodata) {
    ChannelsOnNodata r;
    const int L = network.lines();
    const int C = network.cols();
    if (L <= 0 || C <= 0) return r;
    network.restart();
    nodata.restart();
    const int B = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(L, (int64_t{1} << 20) / C)));
    const std::size_t cols = static_cast<std::size_t>(C);
    std::vector<unsigned char> net(static_cast<std::size_t>(B) * cols);
    std::vector<unsigned char> no(static_cast<std::size_t>(B) * cols);
    for (int first = 0; first < L; first += B) {
        const int n = std::min(B, L - first);
        network.read(n, net.data());
        nodata.read(n, no.data());
        const std::size_t cells = static_cast<std::size_t>(n) * cols;
        for (std::size_t k = 0; k < cells; ++k) {
            if (no[k] == 0) {
                ++r.cells_with_data;
            } else if (net[k] == grey) {
                if (r.count++ == 0) {
                    r.line = first + static_cast<int>(k / cols);
                    r.col = static_cast<int>(k % cols);
                }
            }
        }
    }
    return r;
}
