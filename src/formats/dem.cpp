// The raw DEM reader; see dem.h.
#include "dem.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "failure.h"
#include "parallel.h"

int dem_sample(const unsigned char* b, int width) {
    if (width == 2) return static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
    const uint32_t u = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                       (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return static_cast<int32_t>(u);
}

namespace {

// Calls f(row, sample) for the samples of n rows held in `bytes`, by bands of threads; one
// loop per sample width, so that the width is a constant in each.
template <typename F>
void decode_rows(const unsigned char* bytes, int n, int nb_col, int width, F f) {
    const std::size_t row_bytes = static_cast<std::size_t>(nb_col) * static_cast<std::size_t>(width);
    parallel::for_bands(0, n, 16, [&](int t, int b, int e) {
        auto decode = [&](auto w) {
            for (int k = b; k < e; ++k) {
                const unsigned char* row = bytes + static_cast<std::size_t>(k) * row_bytes;
                for (int j = 0; j < nb_col; ++j) f(t, k, j, dem_sample(row + static_cast<std::size_t>(j) * w, w));
            }
        };
        if (width == 2) {
            decode(std::integral_constant<int, 2>{});
        } else {
            decode(std::integral_constant<int, 4>{});
        }
    });
}

// Lines read a few megabytes at a time.
int block_lines(int nb_lig, int nb_col, int width) {
    const std::size_t row_bytes = static_cast<std::size_t>(nb_col) * static_cast<std::size_t>(width);
    return static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(nb_lig), (8u << 20) / row_bytes)));
}

}  // namespace

DemRange dem_range(platform::Stream& f, int nb_lig, int nb_col, int width) {
    const std::size_t row_bytes = static_cast<std::size_t>(nb_col) * static_cast<std::size_t>(width);
    const int block = block_lines(nb_lig, nb_col, width);
    std::vector<unsigned char> buf(static_cast<std::size_t>(block) * row_bytes);
    DemRange range;
    for (int i0 = 0; i0 < nb_lig; i0 += block) {
        const int n = std::min(block, nb_lig - i0);
        if (!f.read_at(static_cast<int64_t>(i0) * static_cast<int64_t>(row_bytes), buf.data(),
                       static_cast<std::size_t>(n) * row_bytes)) {
            platform::fail("Cannot read the file " + f.name());
        }
        // The range starts from the first sample on; every band starts from it too.
        const int first = dem_sample(buf.data(), width);
        if (i0 == 0) range = DemRange{first, first};
        std::vector<DemRange> part(static_cast<std::size_t>(parallel::band_count(n, 16)), DemRange{first, first});
        decode_rows(buf.data(), n, nb_col, width, [&](int t, int, int, int v) {
            DemRange& r = part[static_cast<std::size_t>(t)];
            r.min = v < r.min ? v : r.min;
            r.max = v > r.max ? v : r.max;
        });
        for (const DemRange& r : part) {
            range.min = std::min(range.min, r.min);
            range.max = std::max(range.max, r.max);
        }
    }
    return range;
}

void RawDemLines::read(int n, double* out) {
    const std::size_t row_bytes = static_cast<std::size_t>(cols_) * static_cast<std::size_t>(width_);
    bytes_.resize(static_cast<std::size_t>(n) * row_bytes);
    if (!f_.read_at(static_cast<int64_t>(next_) * static_cast<int64_t>(row_bytes), bytes_.data(), bytes_.size())) {
        platform::fail("Cannot read the file " + f_.name());
    }
    // An int is exact as a double: the division is the only rounding.
    const double coef = coef_;
    const std::size_t cols = static_cast<std::size_t>(cols_);
    decode_rows(bytes_.data(), n, cols_, width_, [&](int, int k, int j, int v) {
        out[static_cast<std::size_t>(k) * cols + static_cast<std::size_t>(j)] = v / coef;
    });
    next_ += n;
}
