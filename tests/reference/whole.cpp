// The streaming passes over whole rasters; see whole.h.
#include "whole.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "distance.h"

// Copies the rasters cell by cell into consecutive bands, so the result no longer depends on them.
// band_lines must be at least 1, because the loop advances by it; with nb_lig 0 the vector comes
// back empty.
std::vector<DistanceBand> distance_bands(const ByteRaster& tab, int grey, const RealRaster& d2, const RealRaster& d3,
                                         const RealRaster& dexag, int nb_lig, int nb_col, int band_lines) {
    std::vector<DistanceBand> bands;
    for (int first = 0; first < nb_lig; first += band_lines) {
        DistanceBand b;
        // The last band takes only the lines left: 150 lines in bands of 64 give 64, 64 and 22.
        b.reshape(first, std::min(band_lines, nb_lig - first), nb_col);
        for (int i = first; i < b.end(); ++i) {
            const std::size_t o = b.at(i);
            for (int j = 0; j < nb_col; ++j) {
                b.on[o + j] = tab[i][j] == grey ? 1 : 0;
                b.tone[o + j] = tab[i][j];
                b.d2[o + j] = d2[i][j];
                b.d3[o + j] = d3[i][j];
                b.dexag[o + j] = dexag[i][j];
            }
        }
        bands.push_back(std::move(b));
    }
    return bands;
}

namespace {

// Goes over the same bands twice, first for the totals and then for the pass itself, which is why
// they are all kept in a vector.
template <typename Pass>
void run(const DendisInput& in, const WindowGeometry& g, const SeriesOut& out, int band_lines) {
    const std::vector<DistanceBand> bands =
        distance_bands(in.tab, in.val_red, in.d2, in.d3, in.dexag, in.nb_lig, in.nb_col, band_lines);
    DistanceTotals totals;
    // The pass takes the summary in its constructor, so every band must be counted before it is
    // built.
    for (const DistanceBand& b : bands) totals.add(b);
    Pass pass(in.nb_lig, in.nb_col, g, totals.summary(), out.real ? SeriesValues::text : SeriesValues::bytes, [&](const SeriesBand& r) {
        for (int i = r.first; i < r.end(); ++i) {
            for (int s = 0; s < 4; ++s) {
                // The same flag picked text or bytes for the pass above, so the lines read here
                // match what it was asked for.
                if (out.real) {
                    std::memcpy((*out.ftab[s])[i], r.real_line(s, i), sizeof(double) * static_cast<std::size_t>(in.nb_col));
                } else {
                    std::memcpy((*out.tab[s])[i], r.byte_line(s, i), static_cast<std::size_t>(in.nb_col));
                }
            }
        }
    });
    for (const DistanceBand& b : bands) pass.push(b);
    pass.finish();
}

}  // namespace

void quadrant_pass(const DendisInput& in, const WindowGeometry& g, const SeriesOut& out, int band_lines) {
    run<QuadrantPass>(in, g, out, band_lines);
}

void moving_window_pass(const DendisInput& in, const WindowGeometry& g, const SeriesOut& out, int band_lines) {
    run<MovingWindowPass>(in, g, out, band_lines);
}
