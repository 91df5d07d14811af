// Dissection-density products: files per output type, normalisation, histograms and
// their files, the reported maxima, and both joint images.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dendis.h"
#include "parallel.h"

#include "support/answers.h"
#include "support/basins.h"
#include "support/runs.h"
#include "support/temp_root.h"

using namespace talvex::treatments;

using testing_support::Answers;
using testing_support::Output;
using testing_support::TempRoot;

namespace {

// A state as the dialogue leaves it, for the product steps alone (prefix c:\images\p);
// `norm` is the dialogue's answer (0 yes, 1 no).
struct Products {
    // `names` stands before `files` because members are initialised in declaration order and
    // `files` is built from it. The tests declare their TempRoot ahead of this object, since the
    // constructor already creates p_info.txt, which they read back from that root.
    const platform::ImagesRoot names = testing_support::images();
    const OutputFiles files{names, nullptr};
    State s;
    Products(int L, int C, int out, int norm) {
        s.in.nb_lig = L;
        s.in.nb_col = C;
        s.p.generic_type = out;
        s.p.normalise = norm == 0;
        // These figures come back in the expected texts: 10 as the cellsize and 100 and 200 as the
        // corner of the .asc header, and 2.5 as the exaggeration factor in the report of series 4.
        // Changing one means changing those strings too.
        s.in.pix_size = 10;
        s.in.dpix_size = 10;
        s.p.exag = 2.5;
        s.in.open_ascii_OK = true;
        s.in.X_min = 100;
        s.in.Y_min = 200;
        s.prefix = "c:\\images\\p";
        // The info file has to be open before a series is finished, because its report goes there
        // as well as to the console.
        s.info.finfo.create(names, "c:\\images\\p_info.txt", "w");
    }
    // The products' steps of the method m on the state.
    void open(Method m, platform::Console& c) {
        // A test calls open first, then pass or pass_reals to write the images and gather the
        // counts, then finish_series or joint_image on the returned results. Tests that read
        // product files back end with close_all_streams, so that the files are complete by then.
        s.p.window_type = m;
        dendis_open_products(s.p, s.prefix, s.in, s.info, s.series, s.joint, c, files);
    }
    void finish_series(const SeriesResults& r, int n, platform::Console& c) {
        // `n` is the series number as users see it, 1 to 4, while the array starts at 0; an `n` of
        // 0 would wrap to a huge index.
        dendis_finish_series(s.p, s.in, r, n, s.series[static_cast<std::size_t>(n - 1)], s.info, c, files);
    }
    void joint_image(const SeriesResults& r, platform::Console& c) { dendis_joint_image(s.p, r, s.joint, c); }
    // The whole image of the four series as one band through the products' writers and
    // counts (series not given hold no value).
    SeriesResults pass(Method m, std::vector<std::vector<int>> bytes) {
        // The method is set here as well as in open because the joint table depends on it: series
        // 2 is paired with series 4 for quadrants and with series 3 for the moving window. Both
        // calls must be given the same method.
        s.p.window_type = m;
        bytes.resize(4);
        SeriesBand b;
        b.n = s.in.nb_lig;
        b.cols = s.in.nb_col;
        for (int k = 0; k < 4; ++k) {
            // Byte 255 marks a pixel without a value, so a series left out or passed as {} becomes
            // a full image of no-value pixels. A series that is given must hold lines x columns
            // bytes, as its length is not checked here.
            if (bytes[static_cast<std::size_t>(k)].empty()) bytes[static_cast<std::size_t>(k)].assign(static_cast<std::size_t>(b.n * b.cols), 255);
            b.bytes[k].assign(bytes[static_cast<std::size_t>(k)].begin(), bytes[static_cast<std::size_t>(k)].end());
        }
        SeriesOutput out(s.p, s.in, s.series, files);
        out.add(b);
        // The output is closed before its results are taken, so the counts returned cover the
        // whole band.
        out.close();
        return out.results();
    }
    SeriesResults pass_reals(Method m, std::vector<double> series1) {
        s.p.window_type = m;
        SeriesBand b;
        b.n = s.in.nb_lig;
        b.cols = s.in.nb_col;
        // Marks the band as holding reals, the form used for ASCII output. Only series 1 is chosen
        // by the caller, with one value per pixel; the other three are 0.0 everywhere, which is a
        // value and not a gap.
        b.real = true;
        for (int k = 0; k < 4; ++k) b.reals[k].assign(static_cast<std::size_t>(b.n * b.cols), 0.0);
        b.reals[0] = std::move(series1);
        SeriesOutput out(s.p, s.in, s.series, files);
        out.add(b);
        out.close();
        return out.results();
    }
};

// An L x C basin with a diagonal and a straight network line over a 16-bit ramp.
testing_support::RawBasin crossed_basin(int L, int C) {
    testing_support::RawBasin b;
    b.lines = L;
    b.cols = C;
    b.network.assign(static_cast<std::size_t>(L) * C, '\0');
    for (int i = 0; i < L; ++i) {
        for (int j = 0; j < C; ++j) {
            if (i == j || i == L / 2) b.network[static_cast<std::size_t>(i) * C + j] = static_cast<char>(255);
            b.elevations.push_back(100 + 3 * i + j);
        }
    }
    return b;
}

// Dissection density by `method` (0 quadrants, 1 moving window) into output type `out`,
// normalised images when `norm` is 0, exaggeration 1.5.
std::string answers(int out, int method, int norm, int hws) {
    // The calls follow the order of the dialogue's questions, which differ by output type: ASCII
    // has no question on normalisation, so `norm` has no effect there, but it asks for the corner
    // after the exaggeration. An answer too many or too few would shift those after it.
    const Output o = static_cast<Output>(out);
    Answers a = testing_support::raw_basin_answers().generic("r1").output(o).grey(255);
    method == 0 ? a.quadrants() : a.moving_window();
    if (o != Output::ascii) a.normalised(norm == 0);
    a.range(hws).confirm().exaggeration(1.5);
    if (o == Output::ascii) a.corner(1000, 2000);
    return a.text();
}

// Lists the products of a run by their prefix. The info file is left out, so the counts below
// cover images, their companions and histograms only.
std::vector<std::string> outputs(const TempRoot& root) {
    std::vector<std::string> out;
    for (const std::string& f : root.files()) {
        if (f.rfind("b/r1_", 0) == 0 && f != "b/r1_info.txt") out.push_back(f);
    }
    return out;
}

}  // namespace

TEST(DendisProducts, FilesPerOutputTypeAndTheNormalisationBlock) {
    struct Case {
        int out, norm, files;
    };
    for (int method = 0; method <= 1; ++method) {
        // With type 0 each series has .raw, .txt and .xls, and normalisation adds _norm.raw and
        // _norm.txt: 4 x 5 files plus the joint image make 21, and 4 x 3 + 1 make 13. ASCII gives
        // .asc and .xls per series, so 4 x 2 + 1 = 9.
        for (const Case& c : std::vector<Case>{{0, 0, 21}, {0, 1, 13}, {1, 0, 13}, {1, 1, 9}, {2, 0, 9}}) {
            SCOPED_TRACE("method " + std::to_string(method) + " out " + std::to_string(c.out) + " norm " +
                         std::to_string(c.norm));
            TempRoot root;
            testing_support::write_raw_basin(root, "b", crossed_basin(9, 9));
            const auto r = testing_support::run_scripted(answers(c.out, method, c.norm, 1));
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(outputs(root).size(), static_cast<std::size_t>(c.files));
            EXPECT_TRUE(root.exists("b/r1_talvex_image.raw"));
            const std::string info = root.read("b/r1_info.txt");
            // The two methods spell this heading differently, with an s for quadrants and a z for
            // the moving window. Both spellings are part of the expected output, so they must not
            // be unified here.
            const bool block = info.find(method == 0 ? "\n\n\tNormalisation between 0 and 255"
                                                     : "\n\n\tNormalization between 0 and 255") != std::string::npos;
            // The block appears only when normalisation was asked for and the output is not ASCII;
            // the next check makes sure that the other method's spelling is absent.
            EXPECT_EQ(block, c.norm == 0 && c.out < 2);
            EXPECT_EQ(info.find(method == 1 ? "Normalisation between" : "Normalization between"), std::string::npos);
        }
    }
}

TEST(DendisProducts, NormalisedBytes) {
    struct Case {
        int v, max, want;
    };
    // The result is v / max x 254, cut to a whole number: 1 of 3 gives 84.67 and so 84, 2 of 3
    // gives 169.33 and so 169. Two inputs stand apart: 255 stays 255 whatever the maximum, and a
    // maximum of 0 gives 0 instead of a division by zero.
    for (const Case& c : std::vector<Case>{{100, 200, 127}, {200, 200, 254}, {0, 200, 0}, {255, 200, 255},
                                           {1, 3, 84}, {2, 3, 169}, {3, 3, 254}, {7, 0, 0}, {0, 0, 0}, {255, 0, 255}}) {
        SCOPED_TRACE(std::to_string(c.v) + " of " + std::to_string(c.max));
        EXPECT_EQ(normalise_byte(static_cast<unsigned char>(c.v), c.max), c.want);
    }
    // Against the quotient and product formed in extended precision, for every byte up to the maximum.
    for (int max = 1; max <= 254; ++max) {
        for (int v = 0; v <= max; ++v) {
            const long double p = static_cast<long double>(v) / max * 254.0L;
            // The product is rounded to double before it is cut. Cutting the long double directly
            // could lose one whenever the product lies a hair below a whole number that the double
            // would reach.
            const int want = static_cast<int>(static_cast<double>(p));
            ASSERT_EQ(normalise_byte(static_cast<unsigned char>(v), max), want) << v << " of " << max;
        }
    }
}

TEST(DendisProducts, HistogramFileAndReportsOfASeries) {
    TempRoot root;
    Products p(4, 5, 0, 0);
    // The 20 pixels are ten 0s, five 2s, two 3s and, at the end, three left at 255. The 255s must
    // stay out of both the histogram and the maximum.
    std::vector<int> bytes(20, 255);
    for (int k = 0; k < 10; ++k) bytes[k] = 0;
    for (int k = 10; k < 15; ++k) bytes[k] = 2;
    bytes[15] = bytes[16] = 3;
    const auto r = testing_support::run_step("", [&](platform::Console& console, const platform::FileNames&) {
        p.open(Method::quadrants, console);
        const SeriesResults res = p.pass(Method::quadrants, {bytes});
        // Called between the pass and the report because the console text is compared as a whole,
        // and "and Normalization" has to come first.
        dendis_normalisation_announcement(p.s.p, console);
        p.finish_series(res, 1, console);
        close_all_streams(p.s);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    // Bytes count tenths, so record 3 stands for 0.3. The table runs from 0 to the highest byte
    // found, keeps the empty record 1, and its frequencies add up to 17, not 20.
    EXPECT_EQ(root.read("p_talvex1.xls"),
              "record\tDiss. Dens.\tFrequency\n0\t0.000000\t10\n1\t0.100000\t0\n2\t0.200000\t5\n3\t0.300000\t2\n");
    EXPECT_EQ(r.out, "\tand Normalization\n\n\n\tDissection density calculated from pixels\n\n\tMaximum   0.30 \n");
    const std::string raw = root.read("p_talvex1.raw");
    EXPECT_EQ(raw, std::string(bytes.begin(), bytes.end()));
    const std::string norm = root.read("p_talvex1_norm.raw");
    ASSERT_EQ(norm.size(), 20u);
    EXPECT_EQ(static_cast<unsigned char>(norm[0]), 0);
    // Normalised against the maximum 3: byte 2 becomes 169, byte 3 becomes 254, and the pixel
    // without a value remains 255.
    EXPECT_EQ(static_cast<unsigned char>(norm[10]), 169);
    EXPECT_EQ(static_cast<unsigned char>(norm[15]), 254);
    EXPECT_EQ(static_cast<unsigned char>(norm[19]), 255);
    EXPECT_EQ(root.read("p_talvex1.txt"), "4\n5\n1\n0\n255\n10\n");
    EXPECT_EQ(root.read("p_talvex1_norm.txt"), "4\n5\n1\n0\n255\n10\n");
    const std::string info = root.read("p_info.txt");
    // The info file has one line break between the heading and the maximum, where the console has
    // two, so the two texts can't share one expected string.
    EXPECT_NE(info.find("\n\n\tDissection density calculated from pixels\n\tMaximum   0.30 \n"), std::string::npos) << info;
}

TEST(DendisProducts, MaximumIsShownInSixCharacters) {
    struct Case {
        int series;
        int byte;  // 255: the series holds no value
        const char* console;
    };
    const std::vector<Case> cases = {
        {2, 123, "\n\n\tDissection density calculated using river length\n\n\tMaximum  12.30 \n"},
        {3, 255, "\n\n\t3D dissection density calculated using river length\n\n\tMaximum   0.00 \n"},
        {4, 254,
         "\n\n\t3D dissection density calculated using river length\n\tand a vertical exaggeration factor equal to "
         "2.500000 \n\n\tMaximum  25.40 \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.series);
        TempRoot root;
        Products p(2, 2, 1, 1);
        const auto r = testing_support::run_step("", [&](platform::Console& console, const platform::FileNames&) {
            p.open(Method::moving_window, console);
            std::vector<std::vector<int>> bytes(4);
            // One pixel holds the byte under test and the other three have no value, so that byte
            // alone sets the maximum: 123 gives 12.30 and 254 gives 25.40. With 255 the series is
            // empty and the report falls back to 0.00.
            bytes[static_cast<std::size_t>(c.series - 1)] = {c.byte, 255, 255, 255};
            const SeriesResults res = p.pass(Method::moving_window, bytes);
            p.finish_series(res, c.series, console);
        });
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.console);
    }
}

TEST(DendisProducts, AsciiHistogramsHaveNoCeiling) {
    TempRoot root;
    Products p(2, 3, 2, 0);
    const auto r = testing_support::run_step("", [&](platform::Console& console, const platform::FileNames&) {
        p.open(Method::quadrants, console);
        // 2.3: the double just below 2.3, bin 22.
        const SeriesResults res = p.pass_reals(Method::quadrants, {30.0, 2.3, 0.0, 0.0, 0.0, 0.0});
        // Values are binned by tenths without the byte limit of 254, so 30.0 lands in record 300.
        p.finish_series(res, 1, console);
        close_all_streams(p.s);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.key_waits, 1);
    EXPECT_NE(r.out.find("\n\n\tMaximum  30.00 \n"), std::string::npos) << r.out;
    const std::string h = root.read("p_talvex1.xls");
    EXPECT_EQ(h.find("record\tDiss. Dens.\tFrequency\n0\t0.000000\t4\n"), 0u) << h;
    EXPECT_NE(h.find("\n22\t2.200000\t1\n23\t2.300000\t0\n"), std::string::npos);
    const std::string last = "\n300\t30.000000\t1\n";
    EXPECT_EQ(h.substr(h.size() - last.size()), last);
    // One heading line and the records 0 to 300 make 302 lines, which shows that the table stops
    // at the maximum.
    EXPECT_EQ(std::count(h.begin(), h.end(), '\n'), 302);
    // The two image lines follow each other with tabs only and no line break, so a reader has to
    // rely on ncols to split them.
    EXPECT_EQ(root.read("p_talvex1.asc"),
              "ncols 3\nnrows 2\nxllcorner 100.000000\nyllcorner 200.000000\ncellsize 10.000000\n"
              "nodata_value -9999.9999\n30.000000\t2.300000\t0.000000\t0.000000\t0.000000\t0.000000\t");
}

TEST(DendisJointImage, QuadrantLayout) {
    TempRoot root;
    Products p(4, 5, 0, 1);
    // 12 pixels without value, 6 at (10, 20), 2 at (200, 5).
    std::vector<int> a(20, 255), b(20, 255);
    // Cells are (series 2, series 4). The 12 untouched pixels stay at 255 in both series and so
    // fall together in cell (255, 255), which becomes the fullest.
    for (int k = 0; k < 6; ++k) {
        a[k] = 10;
        b[k] = 20;
    }
    a[6] = a[7] = 200;
    b[6] = b[7] = 5;
    const auto r = testing_support::run_step("", [&](platform::Console& console, const platform::FileNames&) {
        p.open(Method::quadrants, console);
        // Series 3 is not the partner of the quadrants.
        const SeriesResults res = p.pass(Method::quadrants, {{}, a, std::vector<int>(20, 0), b});
        p.joint_image(res, console);
        close_all_streams(p.s);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    const std::string f = root.read("p_talvex_image.raw");
    // The file is a picture of 256 lines by 286 columns, one byte per pixel, followed by 256 x 256
    // counts of four bytes each, lowest byte first. The lambdas below read these two parts.
    ASSERT_EQ(f.size(), 256u * 286 + 256u * 256 * 4);
    auto pixel = [&](int line, int col) { return static_cast<unsigned char>(f[static_cast<std::size_t>(line) * 286 + col]); };
    auto count = [&](int aa, int bb) {
        const std::size_t k = 256u * 286 + (static_cast<std::size_t>(aa) * 256 + bb) * 4;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(f[k + i])) << (8 * i);
        return v;
    };
    int shown = 0;
    for (int line = 0; line < 256; ++line) {
        for (int col = 0; col < 286; ++col) {
            const int v = pixel(line, col);
            if (line == 0 && col == 255) {
                EXPECT_EQ(v, 254);  // the fullest cell, series-2 value 255 at the top
            } else if (line == 255 - 10 && col == 20) {
                EXPECT_EQ(v, 127);
            } else if (line == 255 - 200 && col == 5) {
                EXPECT_EQ(v, 42);
            } else if (v != 255) {
                ADD_FAILURE() << "line " << line << " column " << col << " holds " << v;
            }
            shown += v != 255;
        }
    }
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(count(255, 255), 12u);
    EXPECT_EQ(count(10, 20), 6u);
    EXPECT_EQ(count(200, 5), 2u);
    EXPECT_EQ(count(0, 0), 0u);
}

TEST(DendisJointImage, MovingWindowDiagnosticsAndImage) {
    TempRoot root;
    Products p(1, 4, 0, 1);
    const auto r = testing_support::run_step("", [&](platform::Console& console, const platform::FileNames&) {
        p.open(Method::moving_window, console);
        // The pairs of series 2 and 3 are (5, 7) three times and (9, 2) once. Series 4 is all 0,
        // so pairing with it by mistake would change the cells.
        const SeriesResults res = p.pass(Method::moving_window, {{}, {5, 5, 9, 5}, {7, 7, 2, 7}, {0, 0, 0, 0}});
        p.joint_image(res, console);
        close_all_streams(p.s);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.key_waits, 3);
    // i_max and j_max are the highest values of each series taken separately, which is why 9 and 7
    // appear together although no pixel holds that pair.
    EXPECT_EQ(r.out,
              "\n\ti_max 9 j_max 7 \n\n\tpara tab2 y tab3 tot_points = 4 max_points = 3 "
              "\n\ti 5 j 7 dval 1.000000 val1 255\n\ti 9 j 2 dval 0.333333 val1 84");
    const std::string f = root.read("p_talvex_image.raw");
    // Unlike the quadrants' file, this one is a bare 256 x 256 table indexed a x 256 + b, with
    // neither margin nor counts; its background is 0 and its fullest cell 255.
    ASSERT_EQ(f.size(), 65536u);
    for (std::size_t k = 0; k < f.size(); ++k) {
        const int want = k == 5 * 256 + 7 ? 255 : k == 9 * 256 + 2 ? 84 : 0;
        ASSERT_EQ(static_cast<unsigned char>(f[k]), want) << "cell " << k / 256 << ", " << k % 256;
    }
}

TEST(DendisJointImage, MovingWindowInAsciiOutput) {
    TempRoot root;
    testing_support::write_raw_basin(root, "b", crossed_basin(9, 8));
    const auto r = testing_support::run_scripted(answers(2, 1, 0, 1));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.key_waits, 4 + 3);  // one per ASCII series, three in the joint image, none after
    // ASCII output fills no byte series, so all 9 x 8 = 72 pixels are counted in cell (0, 0).
    const std::string want =
        "\n\ti_max 0 j_max 0 \n\n\tpara tab2 y tab3 tot_points = 72 max_points = 72 \n\ti 0 j 0 dval 1.000000 val1 255";
    // Only the end of the output is compared, as the whole dialogue precedes it. The length check
    // keeps the subtraction below from wrapping.
    ASSERT_GE(r.out.size(), want.size());
    EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want);
    const std::string f = root.read("b/r1_talvex_image.raw");
    ASSERT_EQ(f.size(), 65536u);
    EXPECT_EQ(static_cast<unsigned char>(f[0]), 255);
    EXPECT_EQ(f.find_first_not_of('\0', 1), std::string::npos);
}

TEST(DendisProducts, ImageSmallerThanTheWindowHoldsNoValue) {
    for (int method = 0; method <= 1; ++method) {
        for (int out : {0, 2}) {
            SCOPED_TRACE("method " + std::to_string(method) + " out " + std::to_string(out));
            TempRoot root;
            testing_support::write_raw_basin(root, "b", crossed_basin(4, 4));
            // Range 2 needs windows of 2 x 2 + 1 = 5 pixels, one more than the basin's side, so
            // none fits.
            const auto r = testing_support::run_scripted(answers(out, method, 0, 2));
            ASSERT_EQ(r.status, 0) << r.out;
            std::size_t at = 0;
            int maxima = 0;
            while ((at = r.out.find("\n\n\tMaximum   0.00 \n", at)) != std::string::npos) {
                ++maxima;
                // Steps past the start of the match just found; without it the search would find
                // the same text forever.
                ++at;
            }
            EXPECT_EQ(maxima, 4);
            for (int s = 1; s <= 4; ++s) {
                const std::string n = "b/r1_talvex" + std::to_string(s);
                // The byte series mark their pixels as 255, which the histogram leaves out, giving
                // 0. In ASCII output the 16 pixels are counted as 0.0, so record 0 holds 16.
                EXPECT_EQ(root.read(n + ".xls"), std::string("record\tDiss. Dens.\tFrequency\n0\t0.000000\t") +
                                                     (out == 2 ? "16" : "0") + "\n");
                if (out == 0) {
                    EXPECT_EQ(root.read(n + ".raw"), std::string(16, '\xff'));
                    EXPECT_EQ(root.read(n + "_norm.raw"), std::string(16, '\xff'));
                }
            }
        }
    }
}

// Past 2^31 pixels a joint cell's count outgrows its signed 4-byte field (a 48000² basin
// at 1 m has 2.24e9 pixels in the cell of the saturated bytes): it is stored as the largest
// value, never wrapped, with a warning; the scaled picture is as before.
TEST(DendisJointImage, CountsBeyondTheirFourBytesSaturate) {
    TempRoot root;
    Products p(1, 1, 0, 1);
    // The table is filled by hand, because passing over two billion pixels through the writers is
    // out of reach for a test. 2240110000 lies above the signed limit 2147483647, and the cell of
    // 7 shows that ordinary counts are unaffected.
    SeriesResults res;
    res.joint[254 * 256 + 254] = 2240110000;
    res.joint[10 * 256 + 20] = 7;
    const auto r = testing_support::run_step("", [&](platform::Console& console, const platform::FileNames&) {
        p.open(Method::quadrants, console);
        p.joint_image(res, console);
        close_all_streams(p.s);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string f = root.read("p_talvex_image.raw");
    ASSERT_EQ(f.size(), 256u * 286 + 256u * 256 * 4);
    auto count = [&](int a, int b) {
        const std::size_t k = 256u * 286 + (static_cast<std::size_t>(a) * 256 + b) * 4;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(f[k + i])) << (8 * i);
        return v;
    };
    EXPECT_EQ(count(254, 254), 2147483647u);
    EXPECT_EQ(count(10, 20), 7u);
    // The picture is scaled from the counts, and its fullest cell still gets 254.
    EXPECT_EQ(static_cast<unsigned char>(f[(255 - 254) * 286 + 254]), 254);
    EXPECT_EQ(r.err, "warning: one cell of the joint image c:\\images\\p_talvex_image.raw holds more than 2147483647 "
                   "pixels, the most its 4-byte counts can hold, and is stored as 2147483647 (the fullest holds "
                   "2240110000)\n");
}

// The byte series' histograms and joint table against a plain count of the same bytes:
// random runs of equal bytes (window results are mostly equal neighbours) down to single
// pixels, band lengths not a multiple of four, on several thread counts.
TEST(DendisProducts, ByteCountsEqualAPlainCountOfTheBands) {
    // Each run draws new data, so the seed goes into the trace: a failure can be repeated by
    // putting the printed number in its place.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    struct Case {
        int lines, cols, longest_run;
    };
    const Case cases[] = {{1, 1, 1}, {1, 3, 2}, {3, 5, 1}, {7, 13, 4}, {40, 61, 40}, {200, 333, 300}, {64, 512, 1}};
    for (const Case& k : cases) {
        for (const int threads : {1, 2, 7, 15}) {
            for (const Method m : {Method::quadrants, Method::moving_window}) {
                SCOPED_TRACE(std::to_string(k.lines) + " x " + std::to_string(k.cols) + ", runs up to " +
                             std::to_string(k.longest_run) + ", " + std::to_string(threads) + " threads, method " +
                             std::to_string(static_cast<int>(m)));
                // Set before the pass and held until the end of the iteration, so that the
                // counting runs under this thread count.
                const parallel::Threads scope(threads);
                const std::size_t n = static_cast<std::size_t>(k.lines) * static_cast<std::size_t>(k.cols);
                std::vector<std::vector<int>> bytes(4);
                for (std::vector<int>& s : bytes) {
                    while (s.size() < n) {
                        // The draw covers 255 too, so pixels without a value are part of the
                        // counts compared below. Runs last 1 to longest_run pixels and are cut at
                        // the image's end; they may continue across line ends.
                        const int v = static_cast<int>(rng() % 256);
                        const std::size_t run = 1 + rng() % static_cast<unsigned>(k.longest_run);
                        for (std::size_t r = 0; r < run && s.size() < n; ++r) s.push_back(v);
                    }
                }
                TempRoot root;
                Products p(k.lines, k.cols, 0, 1);
                // Declared outside the step because the step's own return value carries only the
                // status and texts, while the counts are needed after it.
                SeriesResults res;
                const auto r = testing_support::run_step("", [&](platform::Console& console, const platform::FileNames&) {
                    p.open(m, console);
                    res = p.pass(m, bytes);
                    close_all_streams(p.s);
                });
                ASSERT_EQ(r.status, 0) << r.out;
                // Indices from 0: 3 is series 4, the partner for quadrants, and 2 is series 3, the
                // partner for the moving window. The row of the table is series 2 in both cases.
                const std::size_t partner = m == Method::quadrants ? 3 : 2;
                std::vector<int64_t> joint(256 * 256, 0);
                for (std::size_t q = 0; q < n; ++q) ++joint[static_cast<std::size_t>(bytes[1][q]) * 256 + static_cast<std::size_t>(bytes[partner][q])];
                EXPECT_EQ(res.joint, joint);
                for (std::size_t s = 0; s < 4; ++s) {
                    std::array<int64_t, 256> h{};
                    for (const int v : bytes[s]) ++h[static_cast<std::size_t>(v)];
                    // All 256 entries must agree, including the one for 255, which the results
                    // keep even though the .xls file omits it.
                    EXPECT_EQ(res.bytes[s], h) << "series " << s + 1;
                }
            }
        }
    }
}
