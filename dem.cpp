// The raw DEM reader; see dem.h.
#include "dem.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

#include "raw_raster.h"
#include "parallel.h"

int dem_sample(const unsigned char* b, int width) {
    if (width == 2) return static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
    const uint32_t u = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                       (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return static_cast<int32_t>(u);
}

DemRange dem_lecture(State& s) {
    const int width = s.itype == 0 ? 2 : 4;
    check_raw_length(s.f2, s.nb_lig, s.nb_col, width);
    // The samples go straight into the elevation raster as doubles (every int is exact
    // there) and become metres in place once the unit is known; the sample raster is never
    // touched. Rows are read in blocks of a few megabytes and decoded by bands of threads.
    const std::size_t row_bytes = static_cast<std::size_t>(s.nb_col) * width;
    const int block = static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(s.nb_lig, (8u << 20) / row_bytes)));
    std::vector<unsigned char> buf(static_cast<std::size_t>(block) * row_bytes);
    std::vector<std::pair<int, int>> ranges(static_cast<std::size_t>(parallel::band_count(block, 16)));
    int min = 0;
    int max = 0;
    for (int i0 = 0; i0 < s.nb_lig; i0 += block) {
        const int n = std::min(block, s.nb_lig - i0);
        const std::size_t want = static_cast<std::size_t>(n) * row_bytes;
        if (s.f2.read(buf.data(), want) != want) platform::fail("Cannot read the file " + s.f2.name());
        // The range starts from the first sample on; every band starts from it too.
        const int first = dem_sample(buf.data(), width);
        if (i0 == 0) min = max = first;
        ranges.assign(ranges.size(), {first, first});
        parallel::for_bands(0, n, 16, [&](int t, int b, int e) {
            int lo = first;
            int hi = first;
            for (int k = b; k < e; ++k) {
                const unsigned char* row = &buf[static_cast<std::size_t>(k) * row_bytes];
                double* out = s.dtab_in[i0 + k];
                auto decode = [&](auto w) {
                    for (int j = 0; j < s.nb_col; ++j) {
                        const int v = dem_sample(row + static_cast<std::size_t>(j) * w, w);
                        lo = v < lo ? v : lo;
                        hi = v > hi ? v : hi;
                        out[j] = v;
                    }
                };
                // One loop per sample width, so that the width is a constant in each.
                if (width == 2) {
                    decode(std::integral_constant<int, 2>{});
                } else {
                    decode(std::integral_constant<int, 4>{});
                }
            }
            ranges[static_cast<std::size_t>(t)] = {lo, hi};
        });
        for (const auto& r : ranges) {
            if (r.first < min) min = r.first;
            if (r.second > max) max = r.second;
        }
    }

    platform::print("\n\tHypsometric dynamic scale:\n\t\tMin = %d\n\t\tMax = %d ", min, max);

    const std::string menu =
        "\n\n\tAre these values\n\t\t0 ====> in meters"
        "\n\t\t1 ====> in decimeters\n\t\t2 ====> in centimeters"
        "\n\t\t3 ====> in millimeters\n\t\t";
    do {
        platform::print_text(menu);
        s.dyn_scale = platform::read_int(menu);
    } while (s.dyn_scale > 3 || s.dyn_scale < 0);
    static const double kCoef[4] = {1.0, 10.0, 100.0, 1000.0};
    s.coef = kCoef[s.dyn_scale];

    const double coef = s.coef;
    parallel::for_bands(0, s.nb_lig, 16, [&](int, int b, int e) {
        for (int i = b; i < e; ++i) {
            double* row = s.dtab_in[i];
            for (int j = 0; j < s.nb_col; ++j) row[j] = row[j] / coef;
        }
    });
    return DemRange{min, max};
}
