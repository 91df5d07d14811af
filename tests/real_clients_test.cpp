// Real clients judge our files, and we read theirs: GDAL (command line and Python
// bindings), Pillow and ImageMagick, all Debian's. Without these tools the tests are
// skipped with a message, except in CI (CI=true), where a missing tool is a failure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "LIB/IMAGE.h"
#include "LIB/NRUTIL.h"
#include "grid.h"
#include "grid_steps.h"
#include "raster_lines.h"

#include "support/answers.h"
#include "support/clients.h"
#include "support/numbers.h"
#include "support/runs.h"
#include "support/shell.h"
#include "support/temp_root.h"

using namespace talvex::treatments;
using namespace talvex::dialogue;

using testing_support::Answers;
using testing_support::numbers;
using testing_support::printf_lf;
using testing_support::run_scripted;
using testing_support::run_step;
using testing_support::shell;
using testing_support::shell_quoted;
using testing_support::TempRoot;

namespace {

// Full paths, so PATH has no say in which program runs. The same strings go to the presence check
// in missing() and, for gdal_translate, convert and identify, into the commands the tests build.
const char* const kPython = "/usr/bin/python3";
const char* const kGdalTranslate = "/usr/bin/gdal_translate";
const char* const kConvert = "/usr/bin/convert";
const char* const kIdentify = "/usr/bin/identify";

// The static local is filled on the first call only, so the tools are looked for once per process
// and every test shares the answer. The reference stays valid until the program ends.
const std::string& missing() {
    static const std::string m = testing_support::missing_clients({kPython, kGdalTranslate, kConvert, kIdentify},
                                                                  "osgeo.gdal, PIL", "python3-gdal/python3-pil");
    return m;
}

// A macro rather than a function, so what it expands to stands in the test body itself, where a
// GoogleTest skip or fatal failure can return from the test. Each test here has it first, before
// any tool is started.
#define REQUIRE_CLIENTS() REQUIRE_CLIENTS_OF(missing())

// The standard output of a shell command.
std::string output_of(const std::string& cmd) {
    // The exit status is dropped: a command that fails shows up as text or bytes the caller's
    // expectations do not find. Standard error is not added either, so a caller that wants it in
    // the text appends 2>&1 itself.
    std::string out;
    shell(cmd, &out);
    return out;
}

// A fatal assertion needs a function that returns void, and it leaves only this function: the test
// is marked failed, but its next statement still runs.
void run_ok(const std::string& cmd) {
    std::string out;
    ASSERT_EQ(shell(cmd + " 2>&1", &out), 0) << cmd << "\n" << out;
}

// probe.py output: one "key value value..." per line.
testing_support::ProbeLines probe(const std::string& args) { return testing_support::probe(args)[""]; }

// A grid written by our writers: byte (save_ascii) or real (ascii_saving).
struct Written {
    std::vector<double> cells;  // the values as the file states them
};

// The two sizes differ, so a reader or writer that swapped lines and columns would be caught. The
// real grid's list of 12 values and the literal sizes and corner in the expectations depend on
// them.
const int kCols = 4;
const int kLines = 3;

// The size, corner and cell size of every grid these tests write.
void place_grid(Inputs& in) {
    in.nb_col = kCols;
    in.nb_lig = kLines;
    in.X_min = 500000;
    in.Y_min = 4000000;
    in.dpix_size = 25;
}

// Sends a small byte grid through the grid writer and returns the cells a reader should find. The
// file is named under c:\images, and the tests then pick it up in the temporary root, so a
// TempRoot must be alive during the call.
Written write_byte_grid(TempRoot& root) {
    Inputs s;
    place_grid(s);
    std::vector<unsigned char> tab1;
    Written w;
    for (int k = 0; k < kCols * kLines; ++k) {
        // Gives 3, 40, 77 and so on up to 225, then wraps: k = 7 makes 262, stored as 6. No two of
        // the 12 cells are equal, so a cell out of place is noticed.
        const int v = (k * 37 + 3) % 256;
        tab1.push_back(static_cast<unsigned char>(v));
        w.cells.push_back(v);
    }
    const std::string name = "c:\\images\\byte.asc";
    // Declared outside the step, so the stream outlives the writer that is built on it inside.
    platform::Stream f;
    const auto r = run_step("", [&](platform::Console&, const platform::FileNames& names) {
        f.create(names, name, "w");
        std::unique_ptr<ImageWriter> g = grid_image_writer(f, ImageShape{kLines, kCols, s.X_min, s.Y_min, s.dpix_size});
        g->bytes(tab1.data(), kLines);
        g->close();
    });
    EXPECT_EQ(r.status, 0) << r.out;
    (void)root;
    return w;
}

// Same path as write_byte_grid, but through reals(), and with expected cells that allow for the
// file being text.
Written write_real_grid(TempRoot& root) {
    Inputs s;
    place_grid(s);
    // Zero, negatives, fractions, and very small and large sizes. The largest, 2e6, is also the
    // maximum that GdalReadsOurGrids looks for in gdalinfo's statistics, so the two change
    // together.
    const double v[kCols * kLines] = {0.0, 1.5, -2.25, 12345.678901234, 1.0 / 3.0, 0.0000004, 2e6, -0.1,
                                      7.0, 99.999999, 254.5, 1e-3};
    Written w;
    for (int k = 0; k < kCols * kLines; ++k) {
        // The expected cell is the value printed and parsed again, not v[k] itself: digits lost in
        // the printing are then missing on both sides, and the comparison can be exact.
        w.cells.push_back(std::strtod(printf_lf(v[k]).c_str(), nullptr));
    }
    const std::string name = "c:\\images\\real.asc";
    platform::Stream f;
    const auto r = run_step("", [&](platform::Console&, const platform::FileNames& names) {
        f.create(names, name, "w");
        std::unique_ptr<ImageWriter> g = grid_image_writer(f, ImageShape{kLines, kCols, s.X_min, s.Y_min, s.dpix_size});
        g->reals(v, kLines);
        g->close();
    });
    EXPECT_EQ(r.status, 0) << r.out;
    (void)root;
    return w;
}

void expect_gdal_grid(const std::map<std::string, std::vector<std::string>>& g, const Written& w) {
    // Stops here when the probe gave no grid, since the at() calls below would throw on a missing
    // key.
    ASSERT_EQ(g.count("size"), 1u);
    EXPECT_EQ(g.at("driver")[0], "AAIGrid");
    EXPECT_EQ(g.at("size"), (std::vector<std::string>{std::to_string(kCols), std::to_string(kLines)}));
    // Upper-left corner and cell size: 500000, 4000000 + 3 x 25.
    EXPECT_EQ(numbers(g.at("gt")), (std::vector<double>{500000, 25, 0, 4000075, 0, -25}));
    // GDAL keeps a byte grid's no-data value as a float (-10000); a Float64 read keeps it.
    ASSERT_EQ(g.at("nodata").size(), 1u);
    // -10000 lies 0.0001 from -9999.9999, inside the 0.001 allowed, so both the float form and the
    // exact one pass.
    EXPECT_NEAR(numbers(g.at("nodata"))[0], -9999.9999, 1e-3);
    const std::vector<double> cells = numbers(g.at("band1"));
    // The loop indexes both lists by the same k, so unequal lengths must end the check first.
    ASSERT_EQ(cells.size(), w.cells.size());
    // The extremes start from a real cell, not from 0: the byte grid's minimum is 3, and a start
    // at 0 would hide it.
    double lo = w.cells[0];
    double hi = w.cells[0];
    double sum = 0;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        EXPECT_EQ(cells[k], w.cells[k]) << "cell " << k;
        lo = std::min(lo, w.cells[k]);
        hi = std::max(hi, w.cells[k]);
        sum += w.cells[k];
    }
    const std::vector<double> st = numbers(g.at("stats"));
    EXPECT_EQ(st[0], lo);
    EXPECT_EQ(st[1], hi);
    // Minimum and maximum are cells of the grid and must match exactly, but a mean depends on how
    // the sum is rounded. The tolerance grows with the maximum: about 0.002 for the real grid,
    // where it is 2e6.
    EXPECT_NEAR(st[2], sum / cells.size(), 1e-9 * (1 + std::abs(hi)));
}

// Pixel (i, j) of the BMP test image, and its 24-bit bytes B, G, R.
int grey(int i, int j) { return (i * 50 + j * 7 + 1) % 256; }
// The step of 89 keeps the three bytes of a pixel apart, so exchanged channels show: pixel (0, 0)
// is B 0, G 89, R 178.
int bgr(int i, int j, int c) { return (i * 31 + j * 11 + c * 89) % 256; }

}  // namespace

TEST(RealClients, GdalReadsOurGrids) {
    REQUIRE_CLIENTS();
    TempRoot root;
    const Written b = write_byte_grid(root);
    expect_gdal_grid(probe("gdal " + shell_quoted(root.file("byte.asc"))), b);
    const Written r = write_real_grid(root);
    // GDAL takes a text grid with decimals as Float32 unless told otherwise, and a cell such as
    // 12345.678901234 would then not compare equal.
    expect_gdal_grid(probe("gdal " + shell_quoted(root.file("real.asc")) + " float64"), r);
    // gdalinfo -stats agrees with the bindings.
    const std::string info = output_of("/usr/bin/gdalinfo -stats " + shell_quoted(root.file("real.asc")) + " 2>&1");
    EXPECT_NE(info.find("Size is 4, 3"), std::string::npos) << info;
    EXPECT_NE(info.find("STATISTICS_MAXIMUM=2000000"), std::string::npos) << info;
}

// Writes one 8-bit and one 24-bit bitmap with SauveBMP, then has three independent readers state
// size, kind and pixels. The expected lists are filled in the same loop as the images, top line
// first.
TEST(RealClients, GdalPillowAndImageMagickReadOurBitmaps) {
    REQUIRE_CLIENTS();
    TempRoot root;
    // Five columns make lines of 5 and 15 bytes, neither a multiple of 4, so both files need the
    // padding BMP asks for (to 8 and 16 bytes). A width of 4 would not exercise it.
    const int cols = 5;
    const int lines = 3;
    // The width comes first and the line count second, while pixels are addressed [line][column].
    // Release takes the line count.
    unsigned char** g8 = ucmatrice(cols, lines);
    unsigned char** c24 = ucmatrice(3 * cols, lines);
    std::vector<int> grey_cells, red, green, blue, rgb_cells;
    for (int i = 0; i < lines; ++i) {
        for (int j = 0; j < cols; ++j) {
            g8[i][j] = static_cast<unsigned char>(grey(i, j));
            grey_cells.push_back(grey(i, j));
            for (int c = 0; c < 3; ++c) c24[i][3 * j + c] = static_cast<unsigned char>(bgr(i, j, c));
            blue.push_back(bgr(i, j, 0));
            green.push_back(bgr(i, j, 1));
            red.push_back(bgr(i, j, 2));
            // Counts down because the image holds B, G, R while Pillow and ImageMagick hand back
            // R, G, B: pixel (0, 0) is listed as 178, 89, 0.
            for (int c = 2; c >= 0; --c) rgb_cells.push_back(bgr(i, j, c));
        }
    }
    const std::string p8 = root.file("g8.bmp");
    const std::string p24 = root.file("c24.bmp");
    // Kind 0 is the 8-bit image and kind 2 the 24-bit one. No palette is passed, and the checks
    // below expect the file to carry the 256-entry grey ramp all the same.
    ASSERT_EQ(SauveBMP(p8.c_str(), g8, cols, lines, 0, nullptr), 0);
    ASSERT_EQ(SauveBMP(p24.c_str(), c24, cols, lines, 2, nullptr), 0);
    frucmatrice(g8, lines);
    frucmatrice(c24, lines);

    // Band cells are compared as the probe's words, which carry a decimal: 1 is expected as "1.0".
    auto as_words = [](const std::vector<int>& v) {
        std::vector<std::string> w;
        for (int x : v) w.push_back(std::to_string(x) + ".0");
        return w;
    };
    auto g = probe("gdal " + shell_quoted(p8));
    // Reading a key the probe did not print gives an empty list, so the expectation fails instead
    // of throwing.
    EXPECT_EQ(g["driver"], std::vector<std::string>{"BMP"});
    EXPECT_EQ(g["size"], (std::vector<std::string>{"5", "3"}));
    EXPECT_EQ(g["bands"], std::vector<std::string>{"1"});
    EXPECT_EQ(g["palette"], (std::vector<std::string>{"grey", "256"}));
    EXPECT_EQ(g["band1"], as_words(grey_cells));
    g = probe("gdal " + shell_quoted(p24));
    EXPECT_EQ(g["size"], (std::vector<std::string>{"5", "3"}));
    EXPECT_EQ(g["bands"], std::vector<std::string>{"3"});
    // GDAL numbers the bands red, green, blue, the reverse of the byte order in the file.
    EXPECT_EQ(g["band1"], as_words(red));
    EXPECT_EQ(g["band2"], as_words(green));
    EXPECT_EQ(g["band3"], as_words(blue));

    auto pil = probe("pil " + shell_quoted(p8));
    EXPECT_EQ(pil["size"], (std::vector<std::string>{"5", "3"}));
    EXPECT_EQ(pil["mode"], std::vector<std::string>{"L"});  // Pillow calls a grey-ramp palette "L"
    std::vector<int> pil_cells;
    for (double v : numbers(pil["cells"])) pil_cells.push_back(static_cast<int>(v));
    EXPECT_EQ(pil_cells, grey_cells);
    pil = probe("pil " + shell_quoted(p24));
    EXPECT_EQ(pil["mode"], std::vector<std::string>{"RGB"});
    pil_cells.clear();
    for (double v : numbers(pil["cells"])) pil_cells.push_back(static_cast<int>(v));
    EXPECT_EQ(pil_cells, rgb_cells);

    // ImageMagick: size, depth and class, then the pixels as raw bytes. The 8-bit file's
    // pixels come out with red = green = blue = the pixel value: the palette is the ramp.
    EXPECT_EQ(output_of(std::string(kIdentify) + " -format '%w %h %z %r' " + shell_quoted(p8)).substr(0, 22),
              "5 3 8 PseudoClass Gray");
    // Only the first 19 characters are compared, which takes in just the first letter of the
    // colour space's name and leaves the rest of it open.
    EXPECT_EQ(output_of(std::string(kIdentify) + " -format '%w %h %z %r' " + shell_quoted(p24)).substr(0, 19),
              "5 3 8 DirectClass s");
    // The pixels arrive as bare bytes on standard output, so standard error must stay out of them:
    // one warning mixed in would shift every pixel after it.
    const std::string rgb8 = output_of(std::string(kConvert) + " " + shell_quoted(p8) + " -depth 8 rgb:-");
    ASSERT_EQ(rgb8.size(), 3u * cols * lines);
    for (int k = 0; k < cols * lines; ++k) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(static_cast<unsigned char>(rgb8[3 * k + c]), grey_cells[k]) << k;
    }
    const std::string rgb24 = output_of(std::string(kConvert) + " " + shell_quoted(p24) + " -depth 8 rgb:-");
    ASSERT_EQ(rgb24.size(), 3u * cols * lines);
    for (int k = 0; k < 3 * cols * lines; ++k) EXPECT_EQ(static_cast<unsigned char>(rgb24[k]), rgb_cells[k]) << k;
}

// Each case goes from a list of values to a TIFF, from there to a text grid by gdal_translate, and
// then into our reader. The cells read are compared with the TIFF's own, so what is judged is the
// grid's text and our reading of it.
TEST(RealClients, WeReadGdalGrids) {
    REQUIRE_CLIENTS();
    struct Case {
        const char* type;
        const char* nodata;
        bool dem;
        const char* keys;  // "as is", "upper", "lower"
        std::vector<std::string> values;
    };
    const std::vector<std::string> net = {"0", "255", "17", "1", "2", "3", "255", "0", "128", "254", "9", "10"};
    const std::vector<std::string> dem = {"123.456789", "-5.5", "0.001", "1000000", "2.25", "-9999",
                                          "3141.59265358979", "0", "-0.5", "1e-7", "4000.125", "12"};
    // The Float32 values all fit a float exactly (65536.5, 4000.125), so that type rounds none of
    // them. The Int16 case goes outside 0 to 255 on purpose, to show what a network keeps of such
    // cells.
    const Case cases[] = {
        {"Byte", "0", false, "as is", net},
        {"Byte", "none", false, "upper", net},
        {"Int16", "-9999", false, "lower", {"-9999", "255", "256", "-1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {"Float64", "-9999", true, "as is", dem},
        {"Float32", "-9999", true, "upper", {"123.25", "-5.5", "0.125", "1e6", "2.25", "-9999", "7", "0", "-0.5",
                                             "65536.5", "4000.125", "12"}},
        {"Float64", "none", true, "lower", dem},
    };
    // All sources in one Python start, all translations in one shell.
    TempRoot root;
    std::string make;
    // A command that does nothing but succeed, so each translation can be appended with && in the
    // same way. The first one to fail ends the chain with a non-zero status.
    std::string translate = "true";
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        const std::string tif = root.file("src" + std::to_string(n) + ".tif");
        make +=
            std::string(make.empty() ? "" : " :: ") + "tif " + shell_quoted(tif) + " " + c.type + " 4 3 " + c.nodata;
        for (const std::string& v : c.values) make += " " + v;
        translate += std::string(" && ") + kGdalTranslate + " -q -of AAIGrid " + shell_quoted(tif) + " " +
                     shell_quoted(root.file("g" + std::to_string(n) + ".asc"));
    }
    // Must come before the translations, which read the TIFF files made here.
    const auto made = probe(make);
    run_ok(translate);
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(std::string(c.type) + " nodata " + c.nodata + " keys " + c.keys);
        // The source's values as GDAL itself reads them back.
        const auto it = made.find("tif:" + root.file("src" + std::to_string(n) + ".tif"));
        ASSERT_NE(it, made.end());
        const std::vector<double> source = numbers(it->second);
        ASSERT_EQ(source.size(), 12u);
        std::string text = root.read("g" + std::to_string(n) + ".asc");
        // Looked up before the case is changed below, as the search is for GDAL's own spelling.
        EXPECT_EQ(text.find("NODATA_value") != std::string::npos, std::string(c.nodata) != "none") << text;
        if (std::string(c.keys) != "as is") {
            for (char& ch : text) {
                // The whole text is converted, not just the keys, so an exponent's e becomes E as
                // well. The casts keep the argument in the range toupper and tolower accept.
                ch = static_cast<char>(std::string(c.keys) == "upper" ? std::toupper(static_cast<unsigned char>(ch))
                                                                      : std::tolower(static_cast<unsigned char>(ch)));
            }
        }
        root.write("g.asc", text);
        Inputs s;
        DialogueInputs d;
        // A marker found in none of the files: a grid without a no-data line must leave it at 42,
        // and one with the line must replace it.
        d.nodata = 42;
        const auto r = run_step("", [&](platform::Console& console, const platform::FileNames& names) {
            platform::Stream& f = c.dem ? s.f2 : s.f1;
            ASSERT_TRUE(f.open_read(names, "c:\\images\\g.asc", "r"));
            if (c.dem) {
                ascii_lecture(s, d, console);
            } else {
                read_network_grid(s, d, console);
            }
        });
        ASSERT_EQ(r.status, 0) << r.out << "\n" << text;
        EXPECT_EQ(s.nb_col, 4);
        EXPECT_EQ(s.nb_lig, 3);
        EXPECT_EQ(s.X_min, 500000.0);
        EXPECT_EQ(s.Y_min, 4000000.0);
        EXPECT_EQ(s.dpix_size, 25.0);
        EXPECT_EQ(d.nodata, std::string(c.nodata) == "none" ? 42.0 : std::strtod(c.nodata, nullptr));
        for (int k = 0; k < 12; ++k) {
            if (c.dem) {
                // whole() restarts the source before reading, so calling it anew for each cell
                // gives the same raster every time.
                EXPECT_EQ(whole(*s.dem)[k / 4][k % 4], source[k]) << "cell " << k;
            } else {
                // A network cell keeps only its low byte: 256 is expected as 0, -1 as 255 and
                // -9999 as 241 (10240 - 9999).
                EXPECT_EQ(whole(*s.network)[k / 4][k % 4], static_cast<int>(source[k]) & 0xFF) << "cell " << k;
            }
        }
    }
}

namespace {

// All 256 grey levels, shuffled, then a few more: ImageMagick's 8-bit palette is then
// the grey ramp itself (with fewer levels it writes only those it uses, in grey order,
// so pixel indices would no longer be grey values). "+dither" must come before "-type
// Palette", or ImageMagick dithers the 256 levels it already has.
std::vector<int> all_levels(int cols, int lines) {
    std::vector<int> v;
    // 97 is odd, so the first 256 values of k give each level exactly once. The image must have at
    // least 256 pixels for that: 20 x 13 makes 260, and the last four repeat 13, 110, 207 and 48.
    for (int k = 0; k < cols * lines; ++k) v.push_back((k * 97 + 13) % 256);
    return v;
}

// Binary PGM: a text header, then one byte a pixel, top line first. The maximum of 255 is what
// makes samples single bytes, so values must lie in 0 to 255.
std::string pgm(int cols, int lines, const std::vector<int>& v) {
    std::string s = "P5\n" + std::to_string(cols) + " " + std::to_string(lines) + "\n255\n";
    for (int x : v) s.push_back(static_cast<char>(x));
    return s;
}

}  // namespace

TEST(RealClients, WeReadGreyBitmapsOfPillowGdalAndImageMagick) {
    REQUIRE_CLIENTS();
    const int cols = 20;
    const int lines = 13;
    const std::vector<int> v = all_levels(cols, lines);
    std::string vals;
    // Each value brings its own leading space, so the list can be appended straight after the last
    // argument of a command.
    for (int x : v) vals += " " + std::to_string(x);
    struct Maker {
        const char* what;
        std::string command;  // makes net.bmp in the folder b from src.pgm / src.tif
    };
    TempRoot root;
    root.write("src.pgm", pgm(cols, lines, v));
    ASSERT_EQ(probe("tif " + shell_quoted(root.file("src.tif")) + " Byte 20 13 none" + vals).size(), 1u);
    const std::string out = shell_quoted(root.file("b/net.bmp"));
    const std::vector<Maker> makers = {
        {"Pillow", std::string(kPython) + " " + shell_quoted(testing_support::probe_script()) + " pilbmp " + out +
                       " 20 13" + vals},
        {"GDAL", std::string(kGdalTranslate) + " -q -of BMP " + shell_quoted(root.file("src.tif")) + " " + out},
        {"ImageMagick", std::string(kConvert) + " " + shell_quoted(root.file("src.pgm")) +
                            " +dither -type Palette -compress None BMP3:" + out},
    };
    for (const Maker& m : makers) {
        SCOPED_TRACE(m.what);
        // Empties what the previous maker left, so one that wrote nothing could not pass on
        // another's bitmap.
        root.write("b/net.bmp", "");
        run_ok(m.command);
        int cols_read = 0;
        int lines_read = 0;
        // Starts at a value that is not a valid answer here, so the 0 expected below must have
        // been set by ChargeBMP.
        int kind = -1;
        Color32* palette = nullptr;
        unsigned char** img = ChargeBMP(root.file("b/net.bmp").c_str(), cols_read, lines_read, kind, palette);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(cols_read, cols);
        EXPECT_EQ(lines_read, lines);
        EXPECT_EQ(kind, 0);
        for (int k = 0; k < cols * lines; ++k) {
            ASSERT_EQ(img[k / cols][k % cols], v[k]) << "pixel " << k;
        }
        frucmatrice(img, lines_read);
        // And through the dialogue: the image is taken, the run goes on to the DEM.
        const auto r = run_scripted(Answers().folder("b").network_bmp("net").text());
        EXPECT_NE(r.out.find("\n\t            13 LINES\n\t        AND 20 COLUMNS"), std::string::npos) << r.out;
        // The refusal of a bitmap ends in this word, as the next test shows.
        EXPECT_EQ(r.out.find("unknown"), std::string::npos) << r.out;
    }
}

TEST(RealClients, ImageMagickCompressedAndNewHeaderBitmapsAreRefused) {
    REQUIRE_CLIENTS();
    const int cols = 20;
    const int lines = 13;
    TempRoot root;
    root.write("src.pgm", pgm(cols, lines, all_levels(cols, lines)));
    const std::string out = shell_quoted(root.file("b/net.bmp"));
    const std::string src = shell_quoted(root.file("src.pgm"));
    struct Maker {
        const char* what;
        std::string command;
        std::size_t info_header;  // bytes 14..17 of the file, to show what was made
    };
    // Each maker breaks a different condition of the message: compression, header size, bit depth.
    // The first and third have the accepted 40-byte header, so their refusal must come from
    // something else.
    const std::vector<Maker> makers = {
        {"RLE (BMP3 default)", std::string(kConvert) + " " + src + " +dither -type Palette BMP3:" + out, 40},
        {"124-byte header (BMP default)", std::string(kConvert) + " " + src + " +dither -type Palette -compress None " + out,
         124},
        {"24-bit (grey without a palette)", std::string(kConvert) + " " + src + " -compress None BMP3:" + out, 40},
    };
    for (const Maker& m : makers) {
        SCOPED_TRACE(m.what);
        root.write("b/net.bmp", "");
        run_ok(m.command);
        const std::string b = root.read("b/net.bmp");
        // 54 bytes are the 14-byte file header and a 40-byte information header, so byte 14 can be
        // read.
        ASSERT_GE(b.size(), 54u);
        // The header size is a little-endian field of four bytes. Its lowest byte is enough here,
        // as 40 and 124 both fit in one.
        EXPECT_EQ(static_cast<unsigned char>(b[14]), m.info_header);
        const auto r = run_scripted(Answers().folder("b").network_bmp("net").text());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("\n\tA network bitmap must be an uncompressed 8-bit BMP with a 40-byte information "
                             "header and a 256-entry palette\n\tFile c:\\images\\b\\net.bmp unknown\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.key_waits, 1);
    }
}
