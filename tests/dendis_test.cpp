// Dissection density: window values, the quadrant tiles, the moving window's final
// assignment and the progress lines; both passes against literal loops on random images.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dendis.h"
#include "literal.h"
#include "whole.h"
#include "exact.h"

#include "support/numbers.h"
#include "support/runs.h"

using namespace talvex::treatments;

namespace {

// An image with its distance rasters and the four byte and real result series.
struct Image {
    // The constructor takes lines then columns, but make() wants columns first, so the order is
    // swapped in each call. Mixing them up would go unnoticed on square images and only show on
    // oblong ones.
    int L, C;
    ByteRaster tab;
    RealRaster d2, d3, dx;
    ByteRaster out[4];
    RealRaster fout[4];

    Image(int lines, int cols) : L(lines), C(cols) {
        tab.make(C, L);
        d2.make(C, L);
        d3.make(C, L);
        dx.make(C, L);
        for (int s = 0; s < 4; ++s) {
            out[s].make(C, L);
            fout[s].make(C, L);
            for (int i = 0; i < L; ++i) {
                // 255 marks a byte pixel that no pass has written. It cannot be mistaken for a
                // result, because tenths_byte is expected to stop at 254. The real series have no
                // such marker: an unwritten real pixel just stays at 0.0.
                for (int j = 0; j < C; ++j) out[s][i][j] = 255;
            }
        }
    }
    // 255 is the grey value that counts as network, which is why the tests draw network pixels
    // with 255 in tab.
    DendisInput input() const { return DendisInput{tab, 255, d2, d3, dx, L, C}; }
    // Only the four byte series are connected here and reals() connects only the four real ones,
    // so a test picks its output kind by the call. The pointers lead into this Image, which must
    // outlive the returned SeriesOut.
    SeriesOut bytes() { return SeriesOut{{&out[0], &out[1], &out[2], &out[3]}, {nullptr, nullptr, nullptr, nullptr}, false}; }
    SeriesOut reals() { return SeriesOut{{nullptr, nullptr, nullptr, nullptr}, {&fout[0], &fout[1], &fout[2], &fout[3]}, true}; }
};

WindowGeometry geometry(int hws, double pixel_size) {
    // The window side is passed in kilometres: with hws 2 and 30 m pixels, 5 * 30 * 0.001 = 0.15.
    return window_geometry(hws, static_cast<double>(2 * hws + 1) * pixel_size * 0.001);
}

}  // namespace

TEST(DendisWindow, GeometryOfTheWindow) {
    const WindowGeometry g2 = geometry(2, 30);
    EXPECT_EQ(g2.wind_size, 5);
    EXPECT_EQ(g2.surf_pix, 25.0);
    EXPECT_EQ(g2.kil, 150.0);
    // The side is 150 m, and 150 * 150 / 1000 = 22.5. Dividing a length in metres by this figure
    // gives the density directly in km per square km.
    EXPECT_EQ(g2.A, 22.5);
    const WindowGeometry g1 = geometry(1, 30);
    EXPECT_EQ(g1.kil, 90.0);
    EXPECT_DOUBLE_EQ(g1.A, 8.1);
}

TEST(DendisWindow, ValuesAndTenths) {
    struct Case {
        const char* name;
        int hws;
        int network_pixels;
        double length;  // 2D metres in the window (3D and exaggerated: 2x and 3x)
        // Expected results in tenths, truncated and not rounded. In the first case 5 of 25 pixels
        // is 20 %, so 200, and 150 / 22.5 = 6.667 gives 66; the doubled length gives 13.33, so
        // 133.
        int t1, t2, t3, t4;
    };
    const std::vector<Case> cases = {
        {"hws 2, 30 m, 5 pixels, 150 m", 2, 5, 150.0, 200, 66, 133, 200},
        {"hws 1, 30 m, 90 m", 1, 3, 90.0, 333, 111, 222, 333},
        {"empty window", 1, 0, 0.0, 0, 0, 0, 0},
        {"full 3 x 3 window", 1, 9, 8.1 * 30, 1000, 300, 600, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The image is one pixel larger than the window on every side, and r is its centre. For
        // hws 2 that is a 7 x 7 image with centre 3 and a window over lines and columns 1 to 5.
        Image im(2 * c.hws + 3, 2 * c.hws + 3);
        const int r = c.hws + 1;
        int placed = 0;
        for (int i = r - c.hws; i <= r + c.hws && placed < c.network_pixels; ++i) {
            for (int j = r - c.hws; j <= r + c.hws && placed < c.network_pixels; ++j) {
                im.tab[i][j] = 255;
                // The length is shared equally among the placed pixels, so the window's sum comes
                // back to c.length. The empty case never gets here, so there is no division by
                // zero.
                im.d2[i][j] = c.length / c.network_pixels;
                im.d3[i][j] = 2 * c.length / c.network_pixels;
                im.dx[i][j] = 3 * c.length / c.network_pixels;
                ++placed;
            }
        }
        const WindowValues v = dendis_window(im.input(), geometry(c.hws, 30), r, r);
        EXPECT_EQ(tenths(v.ratio_pix), c.t1);
        EXPECT_EQ(tenths(v.ratio_zen), c.t2);
        EXPECT_EQ(tenths(v.ratio_3d), c.t3);
        EXPECT_EQ(tenths(v.ratio_3d_exa), c.t4);
        // Bytes are capped at 254 to keep 255 free: the full window's 1000 tenths become 254, and
        // so do the 333 of the second case.
        EXPECT_EQ(tenths_byte(v.ratio_pix), c.t1 > 254 ? 254 : c.t1);
    }
    // The first case's values themselves.
    Image im(7, 7);
    // Five pixels of 30 m across the middle line make 150 m, hence 5 / 25 * 100 = 20 and 150 /
    // 22.5 = 6.667.
    for (int j = 1; j <= 5; ++j) {
        im.tab[3][j] = 255;
        im.d2[3][j] = 30;
    }
    const WindowValues v = dendis_window(im.input(), geometry(2, 30), 3, 3);
    EXPECT_EQ(v.ratio_pix, 20.0);
    EXPECT_NEAR(v.ratio_zen, 6.667, 0.0005);
}

TEST(QuadrantPass, TileRowsByImageHeight) {
    struct Case {
        int lines;
        int last_written_line;  // -1: none
    };
    const std::vector<Case> cases = {{100, 89}, {101, 99}, {11, 9}, {10, -1}, {21, 19}, {20, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE("lines " + std::to_string(c.lines));
        Image im(c.lines, 11);
        quadrant_pass(im.input(), geometry(5, 10), im.bytes());
        for (int i = 0; i < c.lines; ++i) {
            for (int j = 0; j < 11; ++j) {
                // Eleven columns hold a single centre, column 5, whose tile covers columns 0 to 9,
                // so column 10 keeps its marker. The image has no network, so a written pixel
                // holds 0 and differs from 255.
                const bool written = i <= c.last_written_line && j <= 9;
                EXPECT_EQ(im.out[0][i][j] != 255, written) << "line " << i << " column " << j;
            }
        }
    }
}

TEST(QuadrantPass, NetworkPixelOnASharedLineCountsInBothQuadrants) {
    Image im(21, 11);
    im.tab[10][3] = 255;  // last line of the first window, first line of the second tile
    quadrant_pass(im.input(), geometry(5, 10), im.reals());
    const double share = 1 / 121.0 * 100;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(im.fout[0][i][0], share) << "line " << i;
        EXPECT_EQ(im.fout[0][i][9], share) << "line " << i;
    }
    EXPECT_EQ(im.fout[0][20][0], 0.0);
    EXPECT_EQ(im.fout[0][0][10], 0.0);
}

TEST(MovingWindowPass, SevenBySevenAssignment) {
    Image im(7, 7);
    std::mt19937 rng(7);
    for (int i = 0; i < 7; ++i) {
        for (int j = 0; j < 7; ++j) {
            im.tab[i][j] = rng() % 2 ? 255 : 0;
            // The three distances are drawn independently, so the series differ and a value stored
            // in the wrong series would be noticed.
            im.d2[i][j] = static_cast<double>(rng() % 1000);
            im.d3[i][j] = static_cast<double>(rng() % 1000);
            im.dx[i][j] = static_cast<double>(rng() % 1000);
        }
    }
    const WindowGeometry g = geometry(1, 10);
    moving_window_pass(im.input(), g, im.reals());
    moving_window_pass(im.input(), g, im.bytes());
    struct Case {
        int y, x, r, c;
    };
    // A centre (r, c) writes lines r - 1 to r and columns c - 1 to c, and later centres overwrite
    // earlier ones. A pixel thus keeps the last centre that reaches it, min(y + 1, 5) and min(x +
    // 1, 5): (3, 2) takes (4, 3), while (5, 5) stays with (5, 5) because 5 is the last centre that
    // fits.
    for (const Case& k : std::vector<Case>{{0, 0, 1, 1}, {3, 2, 4, 3}, {4, 4, 5, 5}, {5, 5, 5, 5}, {5, 0, 5, 1}, {0, 5, 1, 5}}) {
        SCOPED_TRACE("pixel (" + std::to_string(k.y) + ", " + std::to_string(k.x) + ")");
        const WindowValues v = dendis_window(im.input(), g, k.r, k.c);
        EXPECT_EQ(im.fout[0][k.y][k.x], v.ratio_pix);
        EXPECT_EQ(im.fout[1][k.y][k.x], v.ratio_zen);
        EXPECT_EQ(im.fout[2][k.y][k.x], v.ratio_3d);
        EXPECT_EQ(im.fout[3][k.y][k.x], v.ratio_3d_exa);
        EXPECT_EQ(im.out[1][k.y][k.x], tenths_byte(v.ratio_zen));
    }
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(im.out[0][6][k], 255);
        EXPECT_EQ(im.out[0][k][6], 255);
        EXPECT_EQ(im.fout[0][6][k], 0.0);
        EXPECT_EQ(im.fout[0][k][6], 0.0);
    }
}

TEST(MovingWindowPass, RangeZeroAndImagesSmallerThanTheWindowGetNothing) {
    struct Case {
        int L, C, hws;
    };
    // A centre needs hws <= r < L - hws, which no r meets once a dimension is 2 * hws or less: 4
    // lines with hws 2 would need 2 <= r < 2. One short dimension is enough, hence both 4 x 9 and
    // 9 x 4.
    for (const Case& c : std::vector<Case>{{5, 5, 0}, {4, 9, 2}, {9, 4, 2}, {1, 1, 1}, {2, 30, 1}}) {
        SCOPED_TRACE(std::to_string(c.L) + "x" + std::to_string(c.C) + " hws " + std::to_string(c.hws));
        Image im(c.L, c.C);
        for (int i = 0; i < c.L; ++i) {
            for (int j = 0; j < c.C; ++j) im.tab[i][j] = 255;
        }
        moving_window_pass(im.input(), geometry(c.hws, 10), im.bytes());
        // (Quadrants need a step: a range of 0 never reaches them.)
        if (c.hws > 0) quadrant_pass(im.input(), geometry(c.hws, 10), im.bytes());
        for (int i = 0; i < c.L; ++i) {
            for (int j = 0; j < c.C; ++j) EXPECT_EQ(im.out[0][i][j], 255);
        }
    }
}

namespace {


// Literal passes: every window's values written over its whole block, in scan order.
void literal_pass(const Image& im, const WindowGeometry& g, int step, std::vector<double> (&want)[4]) {
    const int hws = g.hws;
    for (int s = 0; s < 4; ++s) want[s].assign(static_cast<std::size_t>(im.L) * im.C, 0.0);
    for (int r = hws; r < im.L - hws; r += step) {
        for (int x = hws; x < im.C - hws; x += step) {
            const WindowValues v = dendis_window(im.input(), g, r, x);
            const double vals[4] = {v.ratio_pix, v.ratio_zen, v.ratio_3d, v.ratio_3d_exa};
            // The upper bounds are exclusive: the window is 2 * hws + 1 wide but its block only 2
            // * hws, so successive quadrant tiles touch without overlapping.
            for (int y = r - hws; y < r + hws; ++y) {
                for (int c = x - hws; c < x + hws; ++c) {
                    for (int s = 0; s < 4; ++s) want[s][static_cast<std::size_t>(y) * im.C + c] = vals[s];
                }
            }
        }
    }
}

}  // namespace

TEST(DendisPasses, BothPassesMatchLiteralLoopsOnRandomImages) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        // Sizes run from 1 to 24 and hws from 1 to 5, so some images are too small for their
        // window and must stay unwritten.
        const int L = 1 + static_cast<int>(rng() % 24);
        const int C = 1 + static_cast<int>(rng() % 24);
        const int hws = 1 + static_cast<int>(rng() % 5);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + std::to_string(L) + "x" + std::to_string(C) + " hws " +
                     std::to_string(hws));
        Image im(L, C);
        for (int i = 0; i < L; ++i) {
            for (int j = 0; j < C; ++j) {
                if (rng() % 3 == 0) {
                    im.tab[i][j] = 255;
                    im.d2[i][j] = (rng() % 4000) / 100.0;
                    im.d3[i][j] = im.d2[i][j] + (rng() % 500) / 100.0;
                    im.dx[i][j] = im.d3[i][j] * 1.25;
                } else {
                    // The remainder is at most 254, so these pixels carry arbitrary greys but
                    // never the network value.
                    im.tab[i][j] = static_cast<unsigned char>(rng() % 255);
                }
            }
        }
        const WindowGeometry g = geometry(hws, 5 + rng() % 30);
        for (int step_kind = 0; step_kind < 2; ++step_kind) {
            SCOPED_TRACE(step_kind == 0 ? "quadrants" : "moving window");
            std::vector<double> want[4];
            literal_pass(im, g, step_kind == 0 ? 2 * hws : 1, want);
            // Results go to fresh images, so each pass starts from the 255 markers and leaves the
            // source image unchanged for the next one.
            Image got_r(L, C), got_b(L, C);
            const Image& src = im;
            if (step_kind == 0) {
                quadrant_pass(src.input(), g, got_r.reals());
                quadrant_pass(src.input(), g, got_b.bytes());
            } else {
                moving_window_pass(src.input(), g, got_r.reals());
                moving_window_pass(src.input(), g, got_b.bytes());
            }
            // The literal loops leave unwritten pixels at 0.0: mark them by position.
            std::vector<bool> written(static_cast<std::size_t>(L) * C, false);
            // These loops must keep the same bounds and steps as literal_pass. A want of 0.0 can
            // be either a real zero density or an unwritten pixel, and only the position tells
            // whether the byte should be 0 or 255.
            for (int r = hws; r < L - hws; r += step_kind == 0 ? 2 * hws : 1) {
                for (int x = hws; x < C - hws; x += step_kind == 0 ? 2 * hws : 1) {
                    for (int y = r - hws; y < r + hws; ++y) {
                        for (int c = x - hws; c < x + hws; ++c) written[static_cast<std::size_t>(y) * C + c] = true;
                    }
                }
            }
            // Reporting stops after five mismatches for each method and seed, so a systematic
            // error does not flood the output.
            int bad = 0;
            for (int s = 0; s < 4 && bad < 5; ++s) {
                for (int i = 0; i < L && bad < 5; ++i) {
                    for (int j = 0; j < C && bad < 5; ++j) {
                        const std::size_t k = static_cast<std::size_t>(i) * C + j;
                        const unsigned char byte = written[k] ? tenths_byte(want[s][k]) : 255;
                        // Reals are judged by what the products make of them: the text of
                        // the grid cell and the histogram bin.
                        const bool real_ok =
                            testing_support::printf_lf(got_r.fout[s][i][j]) == testing_support::printf_lf(want[s][k]) &&
                            tenths(got_r.fout[s][i][j]) == tenths(want[s][k]);
                        if (!real_ok || got_b.out[s][i][j] != byte) {
                            ADD_FAILURE() << "series " << s + 1 << " pixel (" << i << ", " << j << "): real "
                                          << got_r.fout[s][i][j] << " want " << want[s][k] << ", byte "
                                          << int(got_b.out[s][i][j]) << " want " << int(byte);
                            ++bad;
                        }
                    }
                }
            }
        }
    }
}

TEST(DendisProgress, LinesShownByMethodAndHeight) {
    struct Case {
        bool moving;
        int lines, hws;
        std::vector<int> shown;
    };
    // A line is shown when a window centre is a multiple of 50. Quadrants with hws 10 have centres
    // 10, 30, 50 and so on, which meet 50 and 150 but not 100; with hws 5 the centres all end in 5
    // and nothing is shown. The moving window visits every line below lines - hws, so 510 lines
    // stop before 500 and 512 lines include it.
    const std::vector<Case> cases = {
        {false, 512, 10, {50, 150, 250, 350, 450}},
        {false, 510, 10, {50, 150, 250, 350, 450}},
        {false, 512, 5, {}},
        {true, 510, 10, {50, 100, 150, 200, 250, 300, 350, 400, 450}},
        {true, 512, 10, {50, 100, 150, 200, 250, 300, 350, 400, 450, 500}},
        {true, 40, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.moving ? "moving window" : "quadrants") + ", " + std::to_string(c.lines) +
                     " lines, hws " + std::to_string(c.hws));
        const auto r = testing_support::run_step("", [&](platform::Console& console, const platform::FileNames&) {
            if (c.moving) {
                moving_window_progress(console, c.lines, c.hws);
            } else {
                quadrant_progress(console, c.lines, c.hws);
            }
        });
        std::string want;
        for (int line : c.shown) {
            char buf[64];
            // Each message ends in a carriage return, not a newline, so the next one overwrites it
            // on the console. The two methods differ in leading tabs and in the number of padding
            // spaces, and the comparison is exact.
            std::snprintf(buf, sizeof buf, c.moving ? "\t\tline %d                  \r" : "\tline %d                   \r", line);
            want += buf;
        }
        EXPECT_EQ(r.out, want);
    }
}
