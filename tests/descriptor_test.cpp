// Descriptor files and raw rasters: the three written kinds byte for byte, reading with
// "%d%d%d%d%d%lf" semantics, the refusals, and short raw files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "raw_raster.h"
#include "raster_lines.h"

#include "support/answers.h"
#include "support/basins.h"
#include "support/runs.h"
#include "support/temp_root.h"

using testing_support::Answers;
using testing_support::Output;
using testing_support::raw_basin_answers;
using testing_support::run_scripted;
using testing_support::run_step;
using testing_support::TempRoot;
using testing_support::Unit;

namespace {

struct Read {
    int nb_lig = -1, nb_col = -1, width = -1, mind = -1, maxd = -1;
    double dpix_size = -1.0;
};

// Reads `text` as the descriptor c:\images\d.txt, starting from the values in r.
testing_support::RunResult read_text(const TempRoot& root, const std::string& text, Read& r) {
    root.write("d.txt", text);
    return run_step("", [&] {
        platform::Stream f;
        if (!f.open_read(testing_support::images(), "c:\\images\\d.txt", "r")) throw std::runtime_error("cannot open");
        read_descriptor(f, r.nb_lig, r.nb_col, r.width, r.mind, r.maxd, r.dpix_size);
        f.close();
    });
}

template <typename F>
std::string written(const TempRoot& root, F write) {
    const auto r = run_step("", [&] {
        platform::Stream f;
        f.create(testing_support::images(), "c:\\images\\w.txt", "w");
        write(f);
        f.close();
    });
    EXPECT_EQ(r.status, 0) << r.out;
    return root.read("w.txt");
}

}  // namespace

TEST(DescriptorWriters, ExactBytesOfTheThreeKinds) {
    TempRoot root;
    EXPECT_EQ(written(root, [](platform::Stream& f) { write_network_descriptor(f, 480, 640, 12.5); }),
              "480\n640\n1\n0\n255\n12.500000\n");
    EXPECT_EQ(written(root, [](platform::Stream& f) { write_result_descriptor(f, 480, 640, 12); }),
              "480\n640\n1\n0\n255\n12\n");
    // The DEM descriptor: a whole pixel size as an integer, any other with its decimals.
    EXPECT_EQ(written(root, [](platform::Stream& f) { write_dem_descriptor(f, 200, 300, 4, 102, 2311, 30.0); }),
              "200\n300\n4\n102\n2311\n30\n");
    EXPECT_EQ(written(root, [](platform::Stream& f) { write_dem_descriptor(f, 200, 300, 4, 102, 2311, 30.9); }),
              "200\n300\n4\n102\n2311\n30.900000\n");
    EXPECT_EQ(written(root, [](platform::Stream& f) { write_dem_descriptor(f, 7, 9, 2, -40, 1500000, 12.75); }),
              "7\n9\n2\n-40\n1500000\n12.750000\n");
    EXPECT_EQ(written(root, [](platform::Stream& f) { write_dem_descriptor(f, 7, 9, 2, 0, 0, 0.5); }),
              "7\n9\n2\n0\n0\n0.500000\n");

    // What the network writer wrote reads back as the same values.
    Read r;
    EXPECT_EQ(read_text(root, "480\n640\n1\n0\n255\n12.500000\n", r).status, 0);
    EXPECT_EQ(r.nb_lig, 480);
    EXPECT_EQ(r.nb_col, 640);
    EXPECT_EQ(r.width, 1);
    EXPECT_EQ(r.mind, 0);
    EXPECT_EQ(r.maxd, 255);
    EXPECT_EQ(r.dpix_size, 12.5);
}

TEST(DescriptorReader, LineStructureIsIgnored) {
    const char* const forms[] = {
        "480\n640\n1\n0\n255\n12.5\n",
        "480 640 1 0 255 12.5",
        "480\t640\t1\t0\t255\t12.5\n",
        "480\r\n640\r\n1\r\n0\r\n255\r\n12.5\r\n",
        "  480   640\n\n1 0\t255\r\n  12.5e0 trailing words are ignored 7 8",
        "+480 640 1 0 255 1.25e1",
    };
    for (const char* text : forms) {
        SCOPED_TRACE(text);
        TempRoot root;
        Read r;
        EXPECT_EQ(read_text(root, text, r).status, 0);
        EXPECT_EQ(r.nb_lig, 480);
        EXPECT_EQ(r.nb_col, 640);
        EXPECT_EQ(r.width, 1);
        EXPECT_EQ(r.mind, 0);
        EXPECT_EQ(r.maxd, 255);
        EXPECT_EQ(r.dpix_size, 12.5);
    }
}

TEST(DescriptorReader, MissingLaterValuesKeepWhatTheyHeld) {
    struct Case {
        const char* text;
        int width, mind, maxd;
        double pixel;
    };
    const Case cases[] = {
        {"30 40 2", 2, -1, -1, -1.0},
        {"30 40", -1, -1, -1, -1.0},
        {"30 40 4 5", 4, 5, -1, -1.0},
        {"30 40 4 5 6", 4, 5, 6, -1.0},
        {"30 40 4 5 6\n", 4, 5, 6, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TempRoot root;
        Read r;
        const auto res = read_text(root, c.text, r);
        EXPECT_EQ(res.status, 0) << res.out;
        EXPECT_EQ(r.nb_lig, 30);
        EXPECT_EQ(r.nb_col, 40);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.mind, c.mind);
        EXPECT_EQ(r.maxd, c.maxd);
        EXPECT_EQ(r.dpix_size, c.pixel);
    }
}

TEST(DescriptorReader, RefusedDescriptors) {
    const char* const texts[] = {
        "",
        "   \n",
        "abc",
        "480",
        "480 x 1 0 255 1",
        "0 640 1 0 255 12.5",
        "480 0 1 0 255 12.5",
        "-480 640 1 0 255 12.5",
        "480 -1 1 0 255 12.5",
        "99999999999 640 1 0 255 12.5",
        "480 640 1 0 255 nan",
        "480 640 1 0 255 inf",
        "480 640 1 0 255 -infinity",
        "480 640 1 0 255 1e999",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TempRoot root;
        Read r;
        const auto res = read_text(root, text, r);
        EXPECT_EQ(res.status, 1);
        EXPECT_NE(res.out.find("c:\\images\\d.txt"), std::string::npos) << res.out;
    }
}

// Found by a hostile round: "94.5" where the minimum belongs stopped the reading there, so
// the DEM's pixel size silently became the network's. A value that is present but is not
// wholly a number of its kind now makes the descriptor malformed, its position named, and
// nothing is taken from the file.
TEST(DescriptorReader, APresentButMalformedValueIsRefusedWithItsPosition) {
    struct Case {
        const char* text;
        const char* said;
    };
    const Case cases[] = {
        {"60 50 2 94.5 115 30", "value 4 (the minimum) is '94.5', not a whole number"},
        {"7 7 1 0 255 30,5", "value 6 (the pixel size) is '30,5', not a number"},
        {"30 40 4 x 6 7.5", "value 4 (the minimum) is 'x', not a whole number"},
        {"30 40 4 5 6 abc", "value 6 (the pixel size) is 'abc', not a number"},
        {"30 40 4 5 6.5 7", "value 5 (the maximum) is '6.5', not a whole number"},
        {"30 40 2.0 0 255 10", "value 3 (the sample width) is '2.0', not a whole number"},
        {"30 40 1 0 2147483648 10", "value 5 (the maximum) is '2147483648', not a whole number"},
        {"30 40 1 0 255 12.5m", "value 6 (the pixel size) is '12.5m', not a number"},
        {"30 40 1 0 255 nan", "value 6 (the pixel size) is 'nan', not a number"},
        {"30.5 40 1 0 255 10", "value 1 (the number of lines) is '30.5', not a whole number"},
        {"30 4O 1 0 255 10", "value 2 (the number of columns) is '4O', not a whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TempRoot root;
        Read r;
        const auto res = read_text(root, c.text, r);
        EXPECT_EQ(res.status, 1);
        EXPECT_NE(res.out.find("Descriptor file c:\\images\\d.txt: " + std::string(c.said)), std::string::npos) << res.out;
        EXPECT_EQ(r.nb_lig, -1);
        EXPECT_EQ(r.nb_col, -1);
        EXPECT_EQ(r.width, -1);
        EXPECT_EQ(r.mind, -1);
        EXPECT_EQ(r.maxd, -1);
        EXPECT_EQ(r.dpix_size, -1.0);
    }
}

namespace {

// After the answers `a` up to the DEM: dissection density by quadrants into raw images, no
// normalised images, range 1, exaggeration 1.
std::string quadrant_run(Answers a) {
    return a.generic("r1")
        .output(Output::raw)
        .grey(255)
        .quadrants()
        .normalised(false)
        .range(1)
        .confirm()
        .exaggeration(1)
        .text();
}

}  // namespace

// Whole runs: the result descriptor holds the truncated pixel size whatever the inputs,
// and a DEM descriptor without a pixel size makes the run ask for it.
TEST(DescriptorRun, ResultDescriptorAndMissingDemPixelSize) {
    TempRoot root;
    root.write("b/net.raw", testing_support::line_network(7, 7));
    root.write("b/net.txt", "7 7 1 0 255");  // no pixel size either
    root.write("b/dem_m2.raw", std::string(7 * 7 * 2, '\0'));
    root.write("b/dem_m2.txt", "7\n7\n2\n");
    const auto r = run_scripted(quadrant_run(raw_basin_answers().dem_pixel_size(12.5)));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n\tPixel Size (in meters) ? "), std::string::npos);
    EXPECT_EQ(root.read("b/r1_talvex1.txt"), "7\n7\n1\n0\n255\n12\n");
    EXPECT_EQ(root.read("b/dem_m2.txt"), "7\n7\n2\n");  // an input descriptor is never rewritten
}

// A run that creates the DEM descriptor of a 32-bit DEM: the run's input ends right after
// the unit question, so only the reading is done.
TEST(DescriptorRun, CreatedDemDescriptorHoldsTheTrueRange) {
    TempRoot root;
    const int lines = 200;
    const int cols = 300;
    root.write("b/net.raw", std::string(static_cast<std::size_t>(lines) * cols, '\0'));
    root.write("b/net.txt", "200 300 1 0 255 30.9");
    std::vector<std::int64_t> dem;
    for (int k = 0; k < lines * cols; ++k) dem.push_back(k == 1234 ? 102 : k == 40000 ? 2311 : 500 + k % 1000);
    root.write("b/dem_m4.raw", testing_support::little_endian(dem, 4));
    const auto r = run_scripted(
        Answers().folder("b").network_raw("net").dem_raw32("dem", Unit::metres).dem_size(200, 300, 30.9).text());
    EXPECT_EQ(r.status, 1);  // end of input at the generic-name question
    EXPECT_NE(r.out.find("Min = 102\n\t\tMax = 2311 "), std::string::npos) << r.out;
    EXPECT_EQ(root.read("b/dem_m4.txt"), "200\n300\n4\n102\n2311\n30.900000\n");
}

// A typed DEM pixel size was written truncated: 12.5 m came back as 12 (another window side
// in the next run) and 0.5 m as 0, which the next run asked again, shifting every answer
// after it. It now keeps its decimals, and the next run reads the size that was typed.
TEST(DescriptorRun, ATypedDemPixelSizeIsTheNextRunsPixelSize) {
    struct Case {
        const char* typed;
        const char* written;
        const char* side_km;
    };
    const Case cases[] = {
        {"12.5", "12.500000", "0.037500"},
        {"0.5", "0.500000", "0.001500"},
        {"30", "30", "0.090000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        TempRoot root;
        root.write("b/net.raw", testing_support::line_network(7, 7));
        root.write("b/net.txt", "7 7 1 0 255 10");
        root.write("b/dem_m2.raw", std::string(7 * 7 * 2, '\1'));
        const auto first = run_scripted(quadrant_run(raw_basin_answers().dem_size(7, 7, c.typed)));
        ASSERT_EQ(first.status, 0) << first.out;
        EXPECT_EQ(root.read("b/dem_m2.txt"), "7\n7\n2\n257\n257\n" + std::string(c.written) + "\n");
        const auto second = run_scripted(quadrant_run(raw_basin_answers()));
        ASSERT_EQ(second.status, 0) << second.out;
        EXPECT_EQ(second.out.find("Pixel Size (in meters)"), std::string::npos) << second.out;
        const std::string side = "equal to " + std::string(c.side_km) + " kilometers";
        EXPECT_NE(first.out.find(side), std::string::npos) << first.out;
        EXPECT_NE(second.out.find(side), std::string::npos) << second.out;
    }
}

TEST(RawRaster, RowsComeInFileOrder) {
    TempRoot root;
    std::string bytes;
    for (int k = 0; k < 12; ++k) bytes.push_back(static_cast<char>(k));
    bytes += "extra bytes are ignored";
    root.write("n.raw", bytes);
    ByteRaster tab;
    const auto r = run_step("", [&] {
        platform::Stream f;
        ASSERT_TRUE(f.open_read(testing_support::images(), "c:\\images\\n.raw", "rb"));
        RawByteLines lines(f, 3, 4);
        tab = whole(lines);
        // A later pass reads the same lines again.
        unsigned char again[8];
        lines.restart();
        lines.read(2, again);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(again[k], k);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) EXPECT_EQ(tab[i][j], 4 * i + j);
    }
}

TEST(RawRaster, ShortFileNamesBothSizes) {
    TempRoot root;
    root.write("b/net.raw", std::string(11, '\0'));
    root.write("b/net.txt", "3 4 1 0 255 10");
    const auto r = run_scripted(Answers().folder("b").network_raw("net").text());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("c:\\images\\b\\net.raw"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("11 bytes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("12"), std::string::npos) << r.out;
}

TEST(RawRaster, WriterPutsRowsInOrder) {
    TempRoot root;
    const unsigned char lines[6] = {0, 1, 2, 10, 11, 12};
    const auto res = run_step("", [&] {
        platform::Stream f;
        f.create(testing_support::images(), "c:\\images\\o.raw", "wb");
        std::unique_ptr<ImageWriter> w = raw_image_writer(f, ImageShape{2, 3});
        w->bytes(lines, 1);
        w->bytes(lines + 3, 1);
        w->close();
    });
    ASSERT_EQ(res.status, 0);
    EXPECT_EQ(root.read("o.raw"), std::string("\0\1\2\x0a\x0b\x0c", 6));
}
