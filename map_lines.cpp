// Result lines put on a map; see map_lines.h.
#include "map_lines.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "exact.h"
#include "platform.h"

namespace {

// Turns result lines that arrive in order into map lines of full image size, with NaN where a
// pixel gets no value. MapPlacement::reals() places each line and, where windows matter, asks
// WindowMask which centres have no-data around them; emit() then feeds the optional tallies and
// the writer, and close() fills up the missing lines. WindowMask reads its source forwards, so
// centres must be asked for in rising order. JointTally pairs the lines of two images, while the
// last two functions count pixels apart from this flow. A window is 2 · hws + 1 cells wide and
// must fit both ways.
bool windows_fit(int L, int C, int hws) {
    return hws >= 1 && static_cast<int64_t>(2) * hws + 1 <= L && static_cast<int64_t>(2) * hws + 1 <= C;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

void MapTally::add(const double* line, int n) {
    for (int x = 0; x < n; ++x) {
        if (std::isnan(line[x])) {
            ++no_value;
            continue;
        }
        const double v = map_value(line[x]);
        // The first value sets the maximum whatever its sign: map values -3 and then -5 give -3,
        // not a leftover start value.
        if (values++ == 0 || v > max) max = v;
        tenths.add(::tenths(v));
    }
}

void JointTally::add(int64_t a, int64_t b) {
    // Small non-negative pairs go to a table that grows on demand. A negative number, or one from
    // kDense up, goes to the map instead, so it neither indexes outside the table nor makes it
    // huge.
    if (a >= 0 && a < kDense && b >= 0 && b < kDense) {
        const auto i = static_cast<std::size_t>(a);
        const auto j = static_cast<std::size_t>(b);
        if (i >= dense_.size()) dense_.resize(i + 1);
        if (j >= dense_[i].size()) dense_[i].resize(j + 1, 0);
        ++dense_[i][j];
    } else {
        ++sparse_[{a, b}];
    }
}

// Line k of one side meets line k of the other. The one that comes first is copied and waits; only
// one queue can hold lines at a time, so either side may run ahead. A pixel counts only if both
// images have a value there.
void JointTally::line(int side, const double* values, int n) {
    std::deque<std::vector<double>>& other = waiting_[1 - side];
    if (other.empty()) {
        waiting_[side].emplace_back(values, values + n);
        return;
    }
    const double* first = side == 0 ? values : other.front().data();
    const double* second = side == 0 ? other.front().data() : values;
    for (int x = 0; x < n; ++x) {
        if (!std::isnan(first[x]) && !std::isnan(second[x])) add(tenths(map_value(first[x])), tenths(map_value(second[x])));
    }
    // Removed last, because first or second points into this line during the loop.
    other.pop_front();
}

WindowMask::WindowMask(LineSource<unsigned char>* nodata, int nb_lig, int nb_col, int hws)
    : nodata_(nodata), L_(nb_lig), C_(nb_col), hws_(hws) {
    // Without room for a window flags_ stays empty, so callers must know that windows fit before
    // they use a centre line.
    if (!windows_fit(L_, C_, hws_)) return;
    flags_.assign(static_cast<std::size_t>(C_), 1);
    if (nodata_ == nullptr) {
        // Only the hws columns at each edge stay barred: with 10 columns and hws 2 these are 0, 1,
        // 8 and 9.
        std::fill(flags_.begin() + hws_, flags_.begin() + (C_ - hws_), 0);
        return;
    }
    nodata_->restart();
    ring_.reset(C_, 2 * hws_ + 1);
    column_.assign(static_cast<std::size_t>(C_), 0);
}

// Returns one flag per column, 1 where a window centred there holds no-data or would leave the
// image. Column counts over the ring's lines slide down with r, so no window is summed afresh. A
// repeated centre, as for the lines of one quadrant, gets the flags already made; r must never go
// back.
const unsigned char* WindowMask::centre_line(int r) {
    if (nodata_ == nullptr || r == centre_) return flags_.data();
    centre_ = r;
    // The ring ends with the window's last line: it then holds lines r − hws .. r + hws.
    while (ring_.hi() < r + hws_ + 1) {
        if (ring_.hi() - ring_.lo() == ring_.capacity()) {
            const unsigned char* old = ring_.line(ring_.lo());
            for (int x = 0; x < C_; ++x) column_[static_cast<std::size_t>(x)] -= old[x];
        }
        unsigned char* line = ring_.append();
        nodata_->read(1, line);
        for (int x = 0; x < C_; ++x) column_[static_cast<std::size_t>(x)] += line[x] != 0 ? 1 : 0;
    }
    int64_t sum = 0;
    for (int x = 0; x <= 2 * hws_; ++x) sum += column_[static_cast<std::size_t>(x)];
    // The test for the end comes before the slide so that no column past the edge is read: with 7
    // columns and hws 2, x runs from 2 to 4 and the last column added is 6.
    for (int x = hws_;; ++x) {
        flags_[static_cast<std::size_t>(x)] = sum > 0 ? 1 : 0;
        if (x + 1 > C_ - hws_ - 1) break;
        sum += column_[static_cast<std::size_t>(x + 1 + hws_)] - column_[static_cast<std::size_t>(x - hws_)];
    }
    return flags_.data();
}

// mask_ borrows the pointer that nodata_ owns, and members are initialised in declaration order,
// so nodata_ must stay declared before mask_.
MapPlacement::MapPlacement(const ImageShape& shape, std::unique_ptr<LineSource<unsigned char>> nodata,
                           std::unique_ptr<ImageWriter> out)
    : shape_(shape),
      nodata_(std::move(nodata)),
      mask_(nodata_.get(), shape.nb_lig, shape.nb_col, shape.hws),
      out_(std::move(out)),
      windows_(windows_fit(shape.nb_lig, shape.nb_col, shape.hws)),
      line_(static_cast<std::size_t>(shape.nb_col)) {}

void MapPlacement::bytes(const unsigned char*, int) {
    platform::fail("A map image holds reals, not bytes");
}

// Every map line passes here, empty ones too (null stands for a line of NaN), so tallies and file
// see the same lines in the same order.
void MapPlacement::emit(const double* line) {
    if (line == nullptr) {
        std::fill(line_.begin(), line_.end(), kNaN);
        line = line_.data();
    }
    if (shape_.tally != nullptr) shape_.tally->add(line, shape_.nb_col);
    if (shape_.joint != nullptr) shape_.joint->line(shape_.joint_side, line, shape_.nb_col);
    out_->reals(line, 1);
    ++emitted_;
}

// received_ runs on across calls, so the caller may cut the image into bands of any size without
// changing the result.
void MapPlacement::reals(const double* lines, int n) {
    const int L = shape_.nb_lig;
    const int C = shape_.nb_col;
    const int h = shape_.hws;
    for (int k = 0; k < n; ++k) {
        const double* in = lines + static_cast<std::size_t>(k) * static_cast<std::size_t>(C);
        const int y = received_++;
        switch (shape_.placement) {
            case Placement::pixel:
                emit(in);
                break;
            case Placement::moving_window: {
                // Line y holds the windows centred on line y + hws (columns likewise) up to the
                // last centre line; the lines after it repeat that line's windows.
                if (!windows_ || y > L - 2 * h - 1) break;
                while (emitted_ < h) emit(nullptr);
                const int r = y + h;
                const unsigned char* no = mask_.centre_line(r);
                for (int x = 0; x < C; ++x) {
                    // The edge tests come first, as they keep x - h inside the input line.
                    line_[static_cast<std::size_t>(x)] = x < h || x > C - h - 1 || no[x] ? kNaN : in[x - h];
                }
                emit(line_.data());
                break;
            }
            case Placement::quadrants: {
                const int side = 2 * h;
                const int rows = windows_ ? (L - 1) / side : 0;
                const int cols = windows_ ? (C - 1) / side : 0;
                if (y >= rows * side) {
                    emit(nullptr);
                    break;
                }
                const unsigned char* no = mask_.centre_line(h + side * (y / side));
                for (int x = 0; x < C; ++x) {
                    line_[static_cast<std::size_t>(x)] =
                        x >= cols * side || no[h + side * (x / side)] ? kNaN : in[x];
                }
                emit(line_.data());
                break;
            }
            case Placement::river_ratio: {
                // Input is already in place here, so y is its own centre and only lines with a
                // whole window are kept.
                if (!windows_ || y < h || y > L - h - 1) {
                    emit(nullptr);
                    break;
                }
                const unsigned char* no = mask_.centre_line(y);
                for (int x = 0; x < C; ++x) {
                    // Written as a negation so that NaN is dropped along with zero and negative
                    // ratios; the mask bars the edge columns.
                    line_[static_cast<std::size_t>(x)] = no[x] || !(in[x] > 0.0) ? kNaN : in[x];
                }
                emit(line_.data());
                break;
            }
        }
    }
}

// Missing lines go through emit() as well, which keeps the tallies complete and a joint tally's
// two sides paired.
void MapPlacement::close() {
    while (emitted_ < shape_.nb_lig) emit(nullptr);
    out_->close();
}

// Worked out from sizes alone, without looking at no-data: a 10 x 10 image with hws 2 gives 100 -
// 81 = 19 for the moving window and 100 - 64 = 36 for quadrants.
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
    // Batches hold up to about a million cells but at least one line: 4096 columns give 256 lines
    // at a time, fewer if the image is shorter.
    const int B = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(L, (int64_t{1} << 20) / C)));
    std::vector<unsigned char> net(static_cast<std::size_t>(B) * C);
    std::vector<unsigned char> no(static_cast<std::size_t>(B) * C);
    for (int first = 0; first < L; first += B) {
        const int n = std::min(B, L - first);
        network.read(n, net.data());
        nodata.read(n, no.data());
        const std::size_t cells = static_cast<std::size_t>(n) * C;
        for (std::size_t k = 0; k < cells; ++k) {
            if (no[k] == 0) {
                ++r.cells_with_data;
            } else if (net[k] == grey) {
                // Only the first hit in reading order sets line and col; k counts within the
                // batch, so first is added to the line.
                if (r.count++ == 0) {
                    r.line = first + static_cast<int>(k / C);
                    r.col = static_cast<int>(k % C);
                }
            }
        }
    }
    return r;
}
