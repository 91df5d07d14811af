// The raw DEM reader; see dem.h.
#include "dem.h"

#include <vector>

#include "raw_raster.h"

int dem_sample(const unsigned char* b, int width) {
    if (width == 2) return static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
    const uint32_t u = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                       (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return static_cast<int32_t>(u);
}

void dem_lecture(State& s) {
    const int width = s.itype == 0 ? 2 : 4;
    check_raw_length(s.f2, s.nb_lig, s.nb_col, width);
    std::vector<unsigned char> row(static_cast<std::size_t>(s.nb_col) * width);
    for (int i = 0; i < s.nb_lig; ++i) {
        if (s.f2.read(row.data(), row.size()) != row.size()) {
            platform::fail("Cannot read the file " + s.f2.name());
        }
        for (int j = 0; j < s.nb_col; ++j) s.itab_in[i][j] = dem_sample(&row[static_cast<std::size_t>(j) * width], width);
    }

    // The true range, from the first sample on.
    int min = s.itab_in[0][0];
    int max = s.itab_in[0][0];
    for (int i = 0; i < s.nb_lig; ++i) {
        for (int j = 0; j < s.nb_col; ++j) {
            const int v = s.itab_in[i][j];
            if (v < min) min = v;
            if (v > max) max = v;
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

    for (int i = 0; i < s.nb_lig; ++i) {
        for (int j = 0; j < s.nb_col; ++j) s.dtab_in[i][j] = s.itab_in[i][j] / s.coef;
    }
    // Nothing reads the samples any more.
    s.itab_in.release();

    if (!s.descr_OK) {
        write_dem_descriptor_tail(s.f2d, min, max, s.dpix_size);
        s.f2d.close();
    }
}
