// Dissection-density products: file names and streams, histograms, maxima, normalised
// images, reports and the joint image of two series.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dendis.h"
#include "exact.h"
#include "grid.h"
#include "histogram.h"
#include "raw_raster.h"
#include "river_length.h"
#include "window_kernels.h"

using platform::print;

namespace {

// Here normalization == 0 means yes. Reals (generic_type 2) are excluded, because the scaling
// works on bytes with 255 kept for no value.
bool normalised_images(const State& s) { return s.normalization == 0 && s.generic_type < 2; }

// Indexed by series number; the loops run from 1 to 4. The name list and the opening of the
// products share this table, so both build the same names.
const char* const kSuffix[5] = {"", "_talvex1", "_talvex2", "_talvex3", "_talvex4"};

// Bands of threads fill the lines, so that the first touch of fresh pages is shared too.
void fill(ByteRaster& r, int nb_lig, int nb_col, unsigned char v) {
    kernels::parallel_bands(0, nb_lig, 16, [&](int b, int e) {
        for (int i = b; i < e; ++i) std::memset(r[i], v, static_cast<std::size_t>(nb_col));
    });
}

// Counts of the bytes of a raster, gathered per band of lines and added up (exact).
std::array<int64_t, 256> byte_counts(const ByteRaster& r, int nb_lig, int nb_col) {
    // One zeroed slot per band. band_count must get the same line count and grain as the pass
    // below, or the band number t could run past the end.
    std::vector<std::array<int64_t, 256>> part(static_cast<std::size_t>(kernels::band_count(nb_lig, 16)));
    kernels::parallel_bands_numbered(0, nb_lig, 16, [&](int t, int b, int e) {
        // Four tables, so that runs of equal bytes do not wait on one counter.
        std::vector<int64_t> c4(4 * 256, 0);
        for (int i = b; i < e; ++i) {
            const unsigned char* row = r[i];
            int j = 0;
            for (; j + 4 <= nb_col; j += 4) {
                ++c4[row[j]];
                ++c4[256 + row[j + 1]];
                ++c4[512 + row[j + 2]];
                ++c4[768 + row[j + 3]];
            }
            // The last nb_col % 4 pixels go to the first table: with 10 columns the loop above
            // stops at j = 8, and columns 8 and 9 are counted here. Which table takes a pixel does
            // not matter, since the four are added up.
            for (; j < nb_col; ++j) ++c4[row[j]];
        }
        std::array<int64_t, 256>& c = part[static_cast<std::size_t>(t)];
        for (int k = 0; k < 256; ++k) {
            const std::size_t u = static_cast<std::size_t>(k);
            c[u] = c4[u] + c4[256 + u] + c4[512 + u] + c4[768 + u];
        }
    });
    std::array<int64_t, 256> all{};
    for (const auto& c : part) {
        for (int k = 0; k < 256; ++k) all[static_cast<std::size_t>(k)] += c[static_cast<std::size_t>(k)];
    }
    return all;
}

}  // namespace

// Lists the names for all formats and with normalisation, whatever the run has chosen: the joint
// image plus eight endings for each of four series, 33 names. An ending added in
// dendis_open_products has to be added here too, or the list no longer covers what the run writes.
std::vector<std::string> dendis_output_names(const std::string& prefix) {
    std::vector<std::string> names = {prefix + "_talvex_image.raw"};
    for (int n = 1; n <= 4; ++n) {
        for (const char* end : {".raw", ".txt", ".bmp", ".asc", ".xls", "_norm.raw", "_norm.txt", "_norm.bmp"}) {
            names.push_back(prefix + kSuffix[n] + end);
        }
    }
    return names;
}

unsigned char normalise_byte(unsigned char v, int max) {
    // Tested before max, so a pixel without value stays 255 even when the whole series is zero.
    if (v == 255) return 255;
    if (max <= 0) return 0;
    // Every byte other than 255 lies in 0..max, where the integer quotient is exact.
    const int n = (v * 254) / max;
    // With max = 120, byte 60 gives 15240 / 120 = 127 and byte 120 gives 254. The cap matters only
    // for a v above max, and keeps such a result off 255, the mark for no value.
    return static_cast<unsigned char>(n > 254 ? 254 : n);
}

void joint_table(const ByteRaster& a, const ByteRaster& b, int nb_lig, int nb_col, IntRaster& itab) {
    for (int i = 0; i < 256; ++i) {
        for (int j = 0; j < 256; ++j) itab[i][j] = 0;
    }
    // Each band counts into its own table; the tables are added up (exact).
    std::vector<std::vector<int>> part(static_cast<std::size_t>(kernels::band_count(nb_lig, 64)));
    // Bytes of 255 are counted like the others, so pixels without value in both rasters land in
    // itab[255][255].
    kernels::parallel_bands_numbered(0, nb_lig, 64, [&](int t, int bb, int e) {
        std::vector<int>& c = part[static_cast<std::size_t>(t)];
        // Each band sizes its own table here, while the summing loop below reads 65536 entries
        // from every slot. The grain of 64 must therefore stay the same in band_count and in this
        // call, so that no slot is left empty.
        c.assign(256 * 256, 0);
        for (int i = bb; i < e; ++i) {
            const unsigned char* ra = a[i];
            const unsigned char* rb = b[i];
            // Row is the byte of a, column the byte of b: the pair (3, 7) is counted at 3 × 256 +
            // 7 = 775.
            for (int j = 0; j < nb_col; ++j) ++c[static_cast<std::size_t>(ra[j]) * 256 + rb[j]];
        }
    });
    for (const std::vector<int>& c : part) {
        for (int i = 0; i < 256; ++i) {
            for (int j = 0; j < 256; ++j) itab[i][j] += c[static_cast<std::size_t>(i) * 256 + static_cast<std::size_t>(j)];
        }
    }
}

// Names grow in steps on the state's own strings: first the series suffix, then the derived names
// (histogram, normalised image, descriptors), and the image's extension last. Taking a derived
// name after the extension would give something like "x_talvex1.raw_norm.raw". For the same reason
// this must run once per run, as a second call would append everything again.
void dendis_open_products(State& s, Variant v) {
    const int L = s.nb_lig;
    const int C = s.nb_col;
    const bool norm = normalised_images(s);
    if (s.generic_type == 2) {
        for (int n = 1; n <= 4; ++n) allocate(series(s, n).ftab, C, L, "real result series");
    }
    for (int n = 1; n <= 4; ++n) series(s, n).nomim += kSuffix[n];
    s.nomim7 += "_talvex_image.raw";
    s.f7.create(s.nomim7, "wb");
    for (int n = 1; n <= 4; ++n) {
        SeriesRefs r = series(s, n);
        r.nomhist = r.nomim + ".xls";
        r.fxls.create(r.nomhist, "w");
    }
    if (s.generic_type < 2) {
        // Starting from 255 leaves each pixel that no window writes marked as without value.
        for (int n = 1; n <= 4; ++n) fill(series(s, n).tab, L, C, 255);
    }
    if (s.generic_type == 0) {
        if (norm) {
            for (int n = 1; n <= 4; ++n) {
                SeriesRefs r = series(s, n);
                r.nomimb = r.nomim + "_norm.raw";
                r.nomdescrb = r.nomim + "_norm.txt";
                r.fb.create(r.nomimb, "wb");
                r.fb_d.create(r.nomdescrb, "w");
            }
        }
        for (int n = 1; n <= 4; ++n) {
            SeriesRefs r = series(s, n);
            r.nomdescr = r.nomim + ".txt";
            r.nomim += ".raw";
        }
        for (int n = 1; n <= 4; ++n) {
            SeriesRefs r = series(s, n);
            r.f.create(r.nomim, "wb");
            r.fd.create(r.nomdescr, "w");
            // The descriptor depends only on the sizes and the pixel size, so it is complete now;
            // the image stream r.f stays open until dendis_finish_series writes the pixels.
            write_result_descriptor(r.fd, L, C, s.pix_size);
            r.fd.close();
        }
    }
    if (s.generic_type == 1) {
        for (int n = 1; n <= 4; ++n) {
            SeriesRefs r = series(s, n);
            // Only names are prepared for BMP; the files are written by save_bmp in
            // dendis_finish_series.
            if (norm) r.nomimb = r.nomim + "_norm.bmp";
            r.nomim += ".bmp";
        }
    }
    if (s.generic_type == 2) {
        if (v == Variant::quadrants) {
            print("\n\tASCII format does not require normalization\n");
        } else {
            print("\n\tASCII format does not allow the use of normalization\n");
            s.finfo.printf("\n\n\tASCII format does not allow the use of normalization\n");
        }
        for (int n = 1; n <= 4; ++n) {
            SeriesRefs r = series(s, n);
            r.nomim += ".asc";
            r.f.create(r.nomim, "w");
        }
        ask_corner_coordinates(s);
        // The real rasters are zero from their allocation.
    }
    // Written after the format branches, so that the info file shows the image names with their
    // extensions.
    s.finfo.printf("\n\n\tFour images created:\n\t\t- %s\n\t\t- %s", s.nomim3.c_str(), s.nomim4.c_str());
    s.finfo.printf("\n\t\t- %s\n\t\t- %s", s.nomim5.c_str(), s.nomim6.c_str());
    s.finfo.printf("\n\tFour histograms:\n\t\t- %s\n\t\t- %s", s.nomhist3.c_str(), s.nomhist4.c_str());
    s.finfo.printf("\n\t\t- %s\n\t\t- %s", s.nomhist5.c_str(), s.nomhist6.c_str());
    if (norm) {
        s.finfo.printf(v == Variant::quadrants ? "\n\n\tNormalisation between 0 and 255"
                                               : "\n\n\tNormalization between 0 and 255");
        s.finfo.printf("\n\tFour images created:\n\t\t- %s\n\t\t- %s", s.nomim3b.c_str(), s.nomim4b.c_str());
        s.finfo.printf("\n\t\t- %s\n\t\t- %s", s.nomim5b.c_str(), s.nomim6b.c_str());
    }
}

// Real series have no upper bound like the 254 of bytes, and the histogram file gets a line for
// each tenth up to the maximum. This check needs the finished window results and has to come
// before dendis_finish_series, which fills and writes that histogram.
void dendis_refuse_runaway_histograms(State& s) {
    if (s.generic_type != 2) return;  // byte series: bins 0 to 254 only
    static const char* const kWhat[5] = {"", "share of network pixels", "2D river length per area",
                                         "3D river length per area", "exaggerated 3D river length per area"};
    for (int n = 1; n <= 4; ++n) {
        SeriesRefs r = series(s, n);
        // The highest bin is that of the largest value: truncating tenths never reverses an order.
        const double max = raster_max(r.ftab, s.nb_lig, s.nb_col);
        // Bins count from 0, hence the + 1: a maximum of 12.34 lies in bin 123 and needs 124 bins.
        if (tenths(max) + 1 <= kMaxHistogramBins) continue;
        platform::fail(platform::format(
            "The histogram %s of series %d (%s) would need %lld bins: its maximum is %g %s. Is the pixel size "
            "(%g) in degrees instead of metres, or the vertical exaggeration factor (%g) huge?",
            r.nomhist.c_str(), n, kWhat[n], static_cast<long long>(tenths(max)) + 1, max,
            n == 1 ? "percent" : "km/km2", s.dpix_size, s.exag));
    }
}

// Besides the message, this allocates the tab_n rasters that dendis_finish_series fills under the
// same condition, so it must be called before the first series is finished.
void dendis_normalisation_announcement(State& s, Variant v) {
    if (!normalised_images(s)) return;
    print(v == Variant::quadrants ? "\tand Normalization\n" : "\n\n\tand Normalization\n");
    for (int n = 1; n <= 4; ++n) allocate(series(s, n).tab_n, s.nb_col, s.nb_lig, "normalised series");
}

// Works in a fixed order: the highest bin comes first, because the normalised image, the reported
// maximum and the length of the histogram all depend on it.
void dendis_finish_series(State& s, int n) {
    static const char* const kConsole[5] = {"", "\n\n\tDissection density calculated from pixels",
                                            "\n\n\tDissection density calculated using river length",
                                            "\n\n\t3D dissection density calculated using river length",
                                            "\n\n\t3D dissection density calculated using river length"};
    static const char* const kInfo[5] = {"", "\n\n\tDissection density calculated from pixels",
                                         "\n\tDissection density using river length",
                                         "\n\t3D dissection density using river length",
                                         "\n\t3D dissection density using river length"};
    const int L = s.nb_lig;
    const int C = s.nb_col;
    SeriesRefs r = series(s, n);

    // Byte series: every bin lies in 0..254 (255 is no value), so a table of counts gathered
    // by bands serves; real series keep the open-ended histogram.
    Histogram h;
    std::array<int64_t, 256> bytes{};
    int64_t max = 0;
    if (s.generic_type == 2) {
        for (int i = 0; i < L; ++i) {
            for (int j = 0; j < C; ++j) h.add(tenths(r.ftab[i][j]));
        }
        max = h.highest(0);
    } else {
        bytes = byte_counts(r.tab, L, C);
        // Starts at 254 to leave out the pixels without value. When only bytes 0 and 255 occur,
        // the loop ends without a hit and max stays 0.
        for (int b = 254; b > 0; --b) {
            if (bytes[static_cast<std::size_t>(b)] > 0) {
                max = b;
                break;
            }
        }
    }
    auto count = [&](int64_t b) { return s.generic_type == 2 ? h.count(b) : bytes[static_cast<std::size_t>(b)]; };

    if (normalised_images(s)) {
        unsigned char table[256];
        // The result depends on the byte alone, so 256 divisions done once replace one per pixel.
        for (int v = 0; v < 256; ++v) table[v] = normalise_byte(static_cast<unsigned char>(v), static_cast<int>(max));
        kernels::parallel_bands(0, L, 16, [&](int b, int e) {
            for (int i = b; i < e; ++i) {
                const unsigned char* in = r.tab[i];
                unsigned char* out = r.tab_n[i];
                for (int j = 0; j < C; ++j) out[j] = table[in[j]];
            }
        });
    }
    if (s.generic_type == 0) {
        write_raw_bytes(r.f, r.tab, L, C);
        r.f.close();
        if (normalised_images(s)) {
            write_raw_bytes(r.fb, r.tab_n, L, C);
            write_result_descriptor(r.fb_d, L, C, s.pix_size);
            r.fb.close();
            r.fb_d.close();
        }
    } else if (s.generic_type == 1) {
        save_bmp(r.nomim, r.tab, C, L);
        if (normalised_images(s)) save_bmp(r.nomimb, r.tab_n, C, L);
    } else if (s.generic_type == 2) {
        ascii_saving(s, n);
    }

    // Bins are tenths: max = 123 is shown as 12.30. For byte series 25.40 can also stand for
    // larger values, which are stored as 254.
    const double shown = static_cast<double>(max) * 0.1;
    print("%s", kConsole[n]);
    if (n == 4) print("\n\tand a vertical exaggeration factor equal to %lf ", s.exag);
    print("\n\n\tMaximum %6.2f \n", shown);
    s.finfo.printf("%s", kInfo[n]);
    if (n == 4) s.finfo.printf("\n\tand a vertical exaggeration factor equal to %lf ", s.exag);
    s.finfo.printf("\n\tMaximum %6.2f \n", shown);

    r.fxls.printf("record\tDiss. Dens.\tFrequency\n");
    std::string lines;
    // Empty bins get a line too, and bin 0 is written even when max is 0, so the table has max + 1
    // lines without gaps.
    for (int64_t b = 0; b <= max; ++b) {
        char line[96];
        // 96 characters hold the longest line: two 64-bit integers and a number with six decimals
        // stay well below that, so k is the true length.
        const int k = std::snprintf(line, sizeof line, "%lld\t%lf\t%lld\n", static_cast<long long>(b),
                                    static_cast<double>(b) * 0.1, static_cast<long long>(count(b)));
        lines.append(line, static_cast<std::size_t>(k));
        // A huge maximum must meet a full disk (a checked write), not exhaust memory first.
        if (lines.size() >= (1u << 16)) {
            r.fxls.write(lines.data(), lines.size());
            lines.clear();
        }
    }
    r.fxls.write(lines.data(), lines.size());
    r.fxls.close();
}

// Counts how often each pair of bytes occurs together and writes the counts as grey tones to f7,
// which dendis_open_products has opened. Both series must be final before the call. The two
// variants pair tab2 with a different raster and write different layouts.
void dendis_joint_image(State& s, Variant v) {
    const int L = s.nb_lig;
    const int C = s.nb_col;
    const ByteRaster& partner = v == Variant::quadrants ? s.tab4 : s.tab3;
    joint_table(s.tab2, partner, L, C, s.itab);
    int max_points = 0;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            if (s.itab[a][b] > max_points) max_points = s.itab[a][b];
        }
    }
    // Keeps the divisions below defined when the table is empty.
    if (max_points < 1) max_points = 1;

    if (v == Variant::quadrants) {
        ByteRaster tab_end;
        ByteRaster tab_end2;
        allocate(tab_end, 286, 286, "joint image");
        allocate(tab_end2, 286, 286, "joint image");
        fill(tab_end, 286, 286, 255);
        fill(tab_end2, 286, 286, 255);
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                const double q = static_cast<double>(s.itab[a][b]) / max_points;
                // The most frequent pair gives q = 1 and tone 254. The table sits 30 rows down, in
                // rows 30 to 285, and in columns 0 to 255; the rest keeps 255.
                tab_end[a + 30][b] = static_cast<unsigned char>(trunc_product(q, 254));
            }
        }
        for (int y = 0; y < 286; ++y) {
            for (int x = 0; x < 286; ++x) {
                const unsigned char b = tab_end[y][x];
                // Turns the image upside down: a = 0 moves from row 30 to row 255, and a = 255
                // from row 285 to row 0. Tone 0 is not copied, so absent pairs show as 255, and so
                // do rare ones: 3 pixels against a maximum of 1000 give 0.762, cut to 0.
                if (b > 0 && b < 255) tab_end2[285 - y][x] = b;
            }
        }
        // After the flip the whole table lies in rows 0 to 255, and the 30 rows below hold nothing
        // but 255, so they are left out. Lines remain 286 bytes wide, 73216 bytes in all.
        for (int y = 0; y < 256; ++y) s.f7.write(tab_end2[y], 286);
        std::string counts(256 * 4, '\0');
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                const auto u = static_cast<uint32_t>(s.itab[a][b]);
                // The raw counts follow the image, four bytes each with the lowest first, whatever
                // the machine's byte order: 258 becomes 2, 1, 0, 0. A reader must skip the 73216
                // image bytes to reach them.
                for (int k = 0; k < 4; ++k) counts[static_cast<std::size_t>(4 * b + k)] = static_cast<char>((u >> (8 * k)) & 0xFF);
            }
            s.f7.write(counts.data(), counts.size());
        }
        s.f7.close();
        return;
    }

    int i_max = 0;
    int j_max = 0;
    int64_t tot_points = 0;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            if (s.itab[a][b] > 0) {
                if (a > i_max) i_max = a;
                if (b > j_max) j_max = b;
            }
            // Each pixel falls in exactly one cell, so the total should equal nb_lig × nb_col. It
            // is 64-bit because the sum can outgrow a single int cell.
            tot_points += s.itab[a][b];
        }
    }
    print("\n\ti_max %d j_max %d ", i_max, j_max);
    platform::getch();
    print("\n\n\tpara tab2 y tab3 tot_points = %lld max_points = %d ", static_cast<long long>(tot_points), max_points);
    platform::getch();
    ByteRaster tab_end;
    allocate(tab_end, 256, 256, "joint image");
    std::string text;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const double d = static_cast<double>(s.itab[a][b]) / max_points;
            // The scale here runs to 255, so the most frequent pair gets 255 and absent pairs 0,
            // unlike the quadrant image, where 255 is the background.
            const int val1 = static_cast<int>(trunc_product(d, 255));
            if (d != 0.0) {
                char line[96];
                const int k = std::snprintf(line, sizeof line, "\n\ti %d j %d dval %lf val1 %d", a, b, d, val1);
                text.append(line, static_cast<std::size_t>(k));
            }
            tab_end[a][b] = static_cast<unsigned char>(val1);
        }
    }
    platform::print_text(text);
    platform::getch();
    // The table is written as it stands, 256 × 256 bytes with a = 0 in the first line: no flip, no
    // margin and no counts after it.
    for (int a = 0; a < 256; ++a) s.f7.write(tab_end[a], 256);
    s.f7.close();
}
