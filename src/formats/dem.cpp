// The raw DEM reader; see dem.h.
#include "dem.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "failure.h"
#include "parallel.h"
#include "raw_raster.h"

int dem_sample(const unsigned char* b, int width) {
    if (width == 2) return static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
    const uint32_t u = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                       (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return static_cast<int32_t>(u);
}

namespace {

// Calls f(k, j, sample) for the samples of rows [b, e) held in `bytes` (row b first), one
// loop per sample width, so that the width is a constant in each.
template <typename F>
void decode_rows(const unsigned char* bytes, int b, int e, int nb_col, int width, F f) {
    const std::size_t row_bytes = static_cast<std::size_t>(nb_col) * static_cast<std::size_t>(width);
    auto decode = [&](auto w) {
        for (int k = b; k < e; ++k) {
            const unsigned char* row = bytes + static_cast<std::size_t>(k - b) * row_bytes;
            for (int j = 0; j < nb_col; ++j) f(k, j, dem_sample(row + static_cast<std::size_t>(j) * w, w));
        }
    };
    if (width == 2) {
        decode(std::integral_constant<int, 2>{});
    } else {
        decode(std::integral_constant<int, 4>{});
    }
}

// The fewest rows a band of read_rows holds: at least 16 rows and 256 KB, large reads and a
// good run of work between joins.
int rows_a_band(int nb_col, int width) {
    const std::size_t row_bytes = static_cast<std::size_t>(nb_col) * static_cast<std::size_t>(width);
    return static_cast<int>(std::max<std::size_t>(16, (std::size_t{256} << 10) / std::max<std::size_t>(1, row_bytes)));
}

}  // namespace

DemRange dem_range(platform::Stream& f, int nb_lig, int nb_col, int width) {
    const std::size_t row_bytes = static_cast<std::size_t>(nb_col) * static_cast<std::size_t>(width);
    // Blocks of a megabyte a thread (64 at most: a huge thread count does not make a huge
    // buffer), each read by the bands of all threads.
    const std::size_t block_bytes = (std::size_t{1} << 20) * static_cast<std::size_t>(std::min(64, parallel::thread_count()));
    const int block = static_cast<int>(
        std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(nb_lig), block_bytes / row_bytes)));
    std::vector<unsigned char> buf(static_cast<std::size_t>(block) * row_bytes);
    DemRange range;
    bool started = false;
    for (int i0 = 0; i0 < nb_lig; i0 += block) {
        const int n = std::min(block, nb_lig - i0);
        // Each band's range, from its own first sample on.
        const int rows_min = rows_a_band(nb_col, width);
        std::vector<DemRange> part(static_cast<std::size_t>(parallel::band_count(n, rows_min)));
        read_rows(f, i0, n, row_bytes, rows_min, buf.data(), [&](int t, int b, int e, const unsigned char* rows) {
            DemRange r{dem_sample(rows, width), dem_sample(rows, width)};
            decode_rows(rows, b, e, nb_col, width, [&](int, int, int v) {
                r.min = v < r.min ? v : r.min;
                r.max = v > r.max ? v : r.max;
            });
            part[static_cast<std::size_t>(t)] = r;
        });
        for (const DemRange& r : part) {
            range = started ? DemRange{std::min(range.min, r.min), std::max(range.max, r.max)} : r;
            started = true;
        }
    }
    return range;
}

void RawDemLines::read(int n, double* out) {
    const std::size_t row_bytes = static_cast<std::size_t>(cols_) * static_cast<std::size_t>(width_);
    bytes_.resize(static_cast<std::size_t>(n) * row_bytes);
    // An int is exact as a double: the division is the only rounding.
    const double coef = coef_;
    const std::size_t cols = static_cast<std::size_t>(cols_);
    const int first = next_;
    const int rows_min = rows_a_band(cols_, width_);
    read_rows(f_, first, n, row_bytes, rows_min, bytes_.data(), [&](int, int b, int e, const unsigned char* rows) {
        decode_rows(rows, b, e, cols_, width_, [&](int k, int j, int v) {
            out[static_cast<std::size_t>(k - first) * cols + static_cast<std::size_t>(j)] = v / coef;
        });
    });
    next_ += n;
}
