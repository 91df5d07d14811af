// ESRI ASCII grids: what both readers accept and refuse, the writers byte for byte, and the
// progress lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grid.h"
#include "grid_saving.h"
#include "grid_steps.h"
#include "grid.h"
#include "raster_lines.h"

#include "support/answers.h"
#include "support/basins.h"
#include "support/runs.h"
#include "support/temp_root.h"

using namespace talvex::treatments;
using namespace talvex::dialogue;

using testing_support::RunResult;
using testing_support::run_step;
using testing_support::TempRoot;

namespace {

// Serves two ways: as input for many reader cases, where exactly six cells must follow, and as the
// expected start of a written file in RealGridExampleByteForByte. Its six-decimal numbers and its
// nodata text are therefore part of the writer's expected bytes.
const char* const kHeader3x2 =
    "ncols 3\nnrows 2\nxllcorner 500000.000000\nyllcorner 4000000.000000\ncellsize 25.000000\n"
    "nodata_value -9999.9999\n";

// What a grid reader fills.
struct GridRead {
    // Holds the streams f1 and f2, the raster sizes and the rasters, while the nodata value lands
    // in d, so a test has to look at both after a read.
    Inputs in;
    DialogueInputs d;
};

// Reads `text` as c:\images\g.asc with the network reader (dem false) or ascii_lecture.
RunResult read_grid(const TempRoot& root, const std::string& text, GridRead& s, bool dem) {
    // The scratch root stands for c:\images, so this is the same file that is opened below.
    // Anything already stored as g.asc is replaced.
    root.write("g.asc", text);
    return run_step("", [&](platform::Console& console, const platform::FileNames& names) {
        // The DEM reader takes its grid from f2 and the network reader from f1; opening the other
        // one would leave the reader without its file.
        platform::Stream& f = dem ? s.in.f2 : s.in.f1;
        // Throwing here keeps a reader from running on a stream that did not open.
        if (!f.open_read(names, "c:\\images\\g.asc", "r")) throw std::runtime_error("cannot open");
        if (dem) {
            ascii_lecture(s.in, s.d, console);
        } else {
            read_network_grid(s.in, s.d, console);
        }
    });
}

}  // namespace

TEST(NetworkGrid, CellsKeepTheirLowEightBits) {
    TempRoot root;
    GridRead s;
    const auto r = read_grid(root,
                             "ncols 4\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 30.9\nnodata_value -9999\n"
                             "255 256 -1 -9999\n255.0 -0.0 1e2 65791\n",
                             s, false);
    // A fatal check, because the raster is dereferenced just below and a refused grid may not have
    // one.
    ASSERT_EQ(r.status, 0) << r.out;
    // Values are taken modulo 256: 256 gives 0, -1 gives 255, -9999 gives 241 (10240 - 9999) and
    // 65791 gives 255 (65536 + 255). Whole numbers written as 255.0 or 1e2 count as integers. The
    // -9999 cell equals the nodata value and still gets no special treatment.
    const int want[2][4] = {{255, 0, 255, 241}, {255, 0, 100, 255}};
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 4; ++j) EXPECT_EQ(whole(*s.in.network)[i][j], want[i][j]) << i << "," << j;
    }
    // The integer size is cut, not rounded: 30.9 gives 30, while dpix_size keeps the decimals.
    EXPECT_EQ(s.in.pix_size, 30);
    EXPECT_EQ(s.in.dpix_size, 30.9);
    EXPECT_EQ(s.d.nodata, -9999.0);
    EXPECT_TRUE(s.in.open_ascii_OK);
    EXPECT_TRUE(s.in.f1.is_open());  // each pass of the run reads the grid again
    // One line break from the start of the read and one from its end; with two rows there is no
    // progress line between them.
    EXPECT_EQ(r.out, "\n\n");
}

TEST(GridHeader, AcceptedForms) {
    struct Case {
        const char* what;
        std::string text;
        double nodata;  // value nodata must hold afterwards (it starts at 7)
        // The usual corner, for cases that leave out the last two members. Only headers giving a
        // centre need to state their own.
        double x_min = 500000.0;
        double y_min = 4000000.0;
    };
    // Cell k, counted from 0 in reading order, holds k + 1, which is what the loop at the end of
    // the test relies on.
    const std::string cells = "1 2 3\n4 5 6\n";
    // The order of the six header keys is fixed, but case, kind of white space and line breaks are
    // free. Without a nodata line the earlier value, 7, must survive. In the last case the reader
    // has its six cells before it meets the word "junk", so that word is never judged as a cell.
    const Case cases[] = {
        {"as written", std::string(kHeader3x2) + cells, -9999.9999},
        {"capitals",
         "NCOLS 3\nNROWS 2\nXLLCORNER 500000\nYLLCORNER 4000000\nCELLSIZE 25\nNODATA_VALUE -9999\n" + cells, -9999},
        {"mixed case as GDAL writes it",
         "ncols        3\nnrows        2\nxllcorner    500000\nyllcorner    4000000\ncellsize     25\nNODATA_value  -1\n" +
             cells,
         -1},
        // Centres of the lower-left cell: the corner is half a cell (12.5) before each.
        {"cell-centre corner key words",
         "ncols 3\nnrows 2\nXLLCENTER 500000\nyllcenter 4000000\ncellsize 25\nnodata_value 0\n" + cells, 0,
         499987.5, 3999987.5},
        {"centre on one axis only",
         "ncols 3\nnrows 2\nxllcorner 500000\nyllcenter 4000000\ncellsize 25\nnodata_value 0\n" + cells, 0,
         500000.0, 3999987.5},
        {"centre on the other axis only",
         "ncols 3\nnrows 2\nxllcenter 500000\nyllcorner 4000000\ncellsize 25\nnodata_value 0\n" + cells, 0,
         499987.5, 4000000.0},
        {"no nodata line", "ncols 3\nnrows 2\nxllcorner 500000\nyllcorner 4000000\ncellsize 25\n" + cells, 7},
        {"tabs and carriage returns",
         "ncols\t3\r\nnrows\t2\r\nxllcorner\t500000\r\nyllcorner\t4000000\r\ncellsize\t25\r\nnodata_value\t-9\r\n1\t2\t3\r\n4\t5\t6\r\n",
         -9},
        {"all on one line", "ncols 3 nrows 2 xllcorner 5e5 yllcorner 4e6 cellsize 25 nodata_value nan 1 2 3 4 5 6", -1},
        {"cells beyond the raster ignored", std::string(kHeader3x2) + cells + "7 8 9 junk", -9999.9999},
    };
    for (const Case& c : cases) {
        for (bool dem : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (dem ? " (DEM reader)" : " (network reader)"));
            TempRoot root;
            // A fresh state for each read, so values left by the previous case or the other reader
            // cannot pass for a result.
            GridRead s;
            s.d.nodata = 7;
            const auto r = read_grid(root, c.text, s, dem);
            // Being fatal, this ends the whole test at the first form that is refused; the
            // remaining cases are then not run.
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(s.in.nb_col, 3);
            EXPECT_EQ(s.in.nb_lig, 2);
            // Exact comparison is sound here: 500000 - 12.5 = 499987.5 has an exact binary form.
            EXPECT_EQ(s.in.X_min, c.x_min);
            EXPECT_EQ(s.in.Y_min, c.y_min);
            EXPECT_EQ(s.in.dpix_size, 25.0);
            EXPECT_EQ(s.in.pix_size, 25);
            // NaN is unequal even to itself, so EXPECT_EQ could not pass and the -1 in the table
            // is never compared. The case is picked out by its text: rename it in the table and it
            // must be renamed here too.
            if (std::string(c.what) == "all on one line") {
                EXPECT_TRUE(s.d.nodata != s.d.nodata);  // nan kept: nothing computes with it
            } else {
                EXPECT_EQ(s.d.nodata, c.nodata);
            }
            // Row k / 3, column k % 3: k = 4 is row 1, column 1 and holds 5.
            for (int k = 0; k < 6; ++k) {
                if (dem) {
                    EXPECT_EQ(whole(*s.in.dem)[k / 3][k % 3], k + 1.0);
                } else {
                    EXPECT_EQ(whole(*s.in.network)[k / 3][k % 3], k + 1);
                }
            }
        }
    }
}

TEST(GridHeader, RefusedGridsSayWhereAndWhat) {
    struct Case {
        const char* what;
        std::string text;
        bool dem;
        const char* message;  // part of the refusal
    };
    // A std::string, so that the cases can append their cells with +.
    const std::string h = kHeader3x2;
    const Case cases[] = {
        {"decimals in a network grid", h + "1 1.5 3 4 5 6", false, "cell 2 (line 1, column 2) is '1.5', not an integer"},
        {"word in a network grid", h + "1 2 3\n4 x 6", false, "cell 5 (line 2, column 2) is 'x'"},
        {"too few cells", h + "1 2 3 4 5", false, "5 cells, 6 expected"},
        {"too few cells (DEM)", h + "1 2 3 4", true, "4 cells, 6 expected"},
        {"empty body (DEM)", h, true, "0 cells, 6 expected"},
        {"nan cell", h + "1 2 nan 4 5 6", true, "cell 3 (line 1, column 3) is 'nan'"},
        {"inf cell", h + "1 2 3 4 -inf 6", true, "cell 5 (line 2, column 2) is '-inf'"},
        {"too large for a double", h + "1 2 3 4 5 1e999", true, "cell 6 (line 2, column 3)"},
        {"nan cell in a network grid", h + "nan 2 3 4 5 6", false, "cell 1 (line 1, column 1)"},
        {"wrong first key word", "rows 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 3 4 5 6", false, "ncols"},
        {"lines out of order",
         "ncols 3\nnrows 2\ncellsize 1\nxllcorner 0\nyllcorner 0\n1 2 3 4 5 6", false, "header line 3"},
        {"ncols not an integer", "ncols 3.0\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 3 4 5 6", false, "ncols"},
        {"nrows zero", "ncols 3\nnrows 0\nxllcorner 0\nyllcorner 0\ncellsize 1\n", false, "nrows"},
        {"nan corner", "ncols 3\nnrows 2\nxllcorner nan\nyllcorner 0\ncellsize 1\n1 2 3 4 5 6", true, "xllcorner"},
        {"DEM cell size 0", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 0\n1 2 3 4 5 6", true, "cell size"},
        {"centre whose corner is beyond a double",
         "ncols 3\nnrows 2\nxllcenter -1.7e308\nyllcorner 0\ncellsize 1.7e308\n1 2 3 4 5 6", false,
         "the lower-left corner (a centre less half a cell) is not a finite number"},
        {"word for nodata line", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata 1 2 3 4 5 6", false,
         "header line 6"},
        {"empty file", "", false, "ncols"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        GridRead s;
        const auto r = read_grid(root, c.text, s, c.dem);
        // These checks are not fatal, so one wrong refusal does not hide the cases after it.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("c:\\images\\g.asc"), std::string::npos) << r.out;
        // Status 1 alone would also come from a refusal for another reason; the text ties it to
        // the intended one.
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

TEST(GridHeader, HugeSizesAreRefusedNotCrashing) {
    // 2^31-1 x 2^31-1 cells cannot be allocated: a message and status 1, never a crash.
    TempRoot root;
    // One state serves both reads, so the second also shows that a grid can be opened after a
    // refusal.
    GridRead s;
    // Each size still fits a 32-bit int, but their product is about 4.6e18 cells.
    const auto r = read_grid(root,
                             "ncols 2147483647\nnrows 2147483647\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 3",
                             s, true);
    EXPECT_EQ(r.status, 1);
    // One more than the largest 32-bit int, so here ncols itself is refused, whatever the cell
    // count.
    const auto r2 = read_grid(root, "ncols 2147483648\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n1", s, true);
    EXPECT_EQ(r2.status, 1);
    EXPECT_NE(r2.out.find("ncols"), std::string::npos) << r2.out;
}

// A grid giving the centre of its lower-left cell (xllcenter 500005) made outputs whose
// header said "xllcorner 500005.000000", half a cell off. Each axis is converted on its own.
TEST(GridWriters, AnInputCentreBecomesTheTrueCornerOfEveryOutput) {
    TempRoot root;
    root.write("b/net.raw", testing_support::line_network(5, 5));
    root.write("b/net.txt", "5 5 1 0 255 10");
    // Half a cell is 5, so the x corner is 500005 - 5 = 500000; y is already a corner and must
    // stay 4000000.
    std::string dem = "ncols 5\nnrows 5\nxllcenter 500005\nyllcorner 4000000\ncellsize 10\nnodata_value -9999\n";
    // Values 100 to 124 on a single line; the reader needs no line break between rows.
    for (int k = 0; k < 25; ++k) dem += std::to_string(100 + k) + " ";
    root.write("b/dem.asc", dem);
    // Runs the program's whole dialogue, so the corner is followed from the DEM header to the
    // output headers.
    const auto r = testing_support::run_scripted(testing_support::Answers()
                                                     .folder("b")
                                                     .network_raw("net")
                                                     .dem_ascii("dem")
                                                     .generic("r1")
                                                     .output(testing_support::Output::ascii)
                                                     .grey(255)
                                                     .river_length()
                                                     .range(1)
                                                     .confirm()
                                                     .text());
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* out : {"b/r1_river_length1.asc", "b/r1_river_length2.asc"}) {
        SCOPED_TRACE(out);
        const std::string g = root.read(out);
        // Position 0 means the file begins with this header; the nodata line after it is not
        // compared here.
        EXPECT_EQ(g.find("ncols 5\nnrows 5\nxllcorner 500000.000000\nyllcorner 4000000.000000\ncellsize 10.000000\n"), 0u)
            << g;
    }
}

TEST(GridWriters, RealGridExampleByteForByte) {
    TempRoot root;
    State s;
    s.in.nb_col = 3;
    s.in.nb_lig = 2;
    s.in.X_min = 500000;
    s.in.Y_min = 4000000;
    s.in.dpix_size = 25;
    // Chosen for six-decimal output: a negative, a value with too many decimals, and two tiny ones
    // that both print as 0.000000. The double nearest 0.0000005 lies just below the half, so it is
    // not rounded up.
    const double v[6] = {0.0, 1.5, -2.25, 12345.678901234, 1e-7, 0.0000005};
    s.series[1].image.name = "c:\\images\\out.asc";
    const auto r = run_step("", [&](platform::Console& console, const platform::FileNames& names) {
        s.series[1].image.stream.create(names, s.series[1].image.name, "w");
        // ImageShape takes rows before columns, the reverse of the header's order: {2, 3, ...} is
        // written as ncols 3, nrows 2.
        std::unique_ptr<ImageWriter> w = grid_image_writer(s.series[1].image.stream, ImageShape{2, 3, s.in.X_min, s.in.Y_min, s.in.dpix_size});
        // The second argument counts rows, so the next call starts one row of three values further
        // on.
        w->reals(v, 1);
        w->reals(v + 3, 1);
        w->close();
        ascii_saving(s.series[1], s.in.nb_lig, console);
        EXPECT_FALSE(s.series[1].image.stream.is_open());  // complete on disk before its key wait
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "\n\n\tSaving c:\\images\\out.asc \n\n");
    // ascii_saving waits for one key, whereas save_ascii, tested below, waits for none.
    EXPECT_EQ(r.key_waits, 1);
    // A tab follows every value, the last included, and no line break separates the rows.
    EXPECT_EQ(root.read("out.asc"), std::string(kHeader3x2) +
                                        "0.000000\t1.500000\t-2.250000\t12345.678901\t0.000000\t0.000000\t");
}

TEST(GridWriters, ByteGridsOfSaveAsciiReadBackWithBothReaders) {
    TempRoot root;
    State s;
    s.in.nb_col = 3;
    s.in.nb_lig = 2;
    // The corner values are exact both in binary and in six decimals, so they can be compared with
    // == after the round trip.
    s.in.X_min = -12.5;
    s.in.Y_min = 0.25;
    s.in.dpix_size = 30.9;
    unsigned char tab1[6];
    unsigned char tab2[6];
    for (int k = 0; k < 6; ++k) {
        // Steps of 51 run from 0 to 255, both ends of the byte range; the second image counts down
        // from 255, so swapped files would show.
        tab1[k] = static_cast<unsigned char>(k * 51);
        tab2[k] = static_cast<unsigned char>(255 - k);
    }
    s.river.image[0].name = "c:\\images\\g.asc";
    s.river.image[1].name = "c:\\images\\h.asc";
    const auto r = run_step("", [&](platform::Console& console, const platform::FileNames& names) {
        const ImageShape shape{2, 3, s.in.X_min, s.in.Y_min, s.in.dpix_size};
        s.river.image[0].stream.create(names, s.river.image[0].name, "w");
        s.river.image[1].stream.create(names, s.river.image[1].name, "w");
        std::unique_ptr<ImageWriter> w3 = grid_image_writer(s.river.image[0].stream, shape);
        std::unique_ptr<ImageWriter> w4 = grid_image_writer(s.river.image[1].stream, shape);
        w3->bytes(tab1, 2);
        w4->bytes(tab2, 2);
        // Both writers are closed before save_ascii, which handles the two images in one call and
        // announces each in turn.
        w3->close();
        w4->close();
        save_ascii(s.river, s.in.nb_lig, console);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(s.river.image[0].stream.is_open());
    EXPECT_FALSE(s.river.image[1].stream.is_open());
    EXPECT_EQ(r.key_waits, 0);
    EXPECT_EQ(r.out, "\n\n\tSaving c:\\images\\g.asc \n\n\n\n\tSaving c:\\images\\h.asc \n\n");
    const std::string head =
        "ncols 3\nnrows 2\nxllcorner -12.500000\nyllcorner 0.250000\ncellsize 30.900000\nnodata_value -9999.9999\n";
    EXPECT_EQ(root.read("g.asc"), head + "0\t51\t102\t153\t204\t255\t");
    EXPECT_EQ(root.read("h.asc"), head + "255\t254\t253\t252\t251\t250\t");

    GridRead net;
    // read_grid writes the text back to g.asc, the very file it came from; the content is
    // unchanged, so the DEM read that follows sees the same grid.
    ASSERT_EQ(read_grid(root, root.read("g.asc"), net, false).status, 0);
    GridRead dem;
    ASSERT_EQ(read_grid(root, root.read("g.asc"), dem, true).status, 0);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(whole(*net.in.network)[k / 3][k % 3], k * 51);
        EXPECT_EQ(whole(*dem.in.dem)[k / 3][k % 3], k * 51.0);
    }
    EXPECT_EQ(net.in.X_min, -12.5);
    EXPECT_EQ(dem.in.pix_size, 30);
}

TEST(GridWriters, RealGridReadsBackWithTheDemReader) {
    TempRoot root;
    State s;
    s.in.nb_col = 4;
    s.in.nb_lig = 3;
    s.in.dpix_size = 2;
    double v[12];
    // Multiples of 1.125, from -5.625 to 6.75, are exact in binary and need at most three
    // decimals, so six-decimal text loses nothing and the comparison below can be exact.
    for (int k = 0; k < 12; ++k) v[k] = (k - 5) * 1.125;
    s.river.image[0].name = "c:\\images\\r.asc";
    ASSERT_EQ(run_step("", [&](platform::Console&, const platform::FileNames& names) {
                  s.river.image[0].stream.create(names, s.river.image[0].name, "w");
                  std::unique_ptr<ImageWriter> w = grid_image_writer(s.river.image[0].stream, ImageShape{3, 4, s.in.X_min, s.in.Y_min, s.in.dpix_size});
                  w->reals(v, 3);
                  w->close();
              }).status,
              0);
    GridRead d;
    ASSERT_EQ(read_grid(root, root.read("r.asc"), d, true).status, 0);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(whole(*d.in.dem)[k / 4][k % 4], (k - 5) * 1.125);
    // The test never sets a nodata value; this one comes from the header the writer produced.
    EXPECT_EQ(d.d.nodata, -9999.9999);
}

TEST(GridProgress, LinesAtEveryHundredRowsOnly) {
    TempRoot root;
    State s;
    s.in.nb_col = 1;
    // Not a multiple of 100, which shows that no extra line appears at the last row.
    s.in.nb_lig = 250;
    s.in.dpix_size = 1;
    s.river.image[0].name = "c:\\images\\p.asc";
    // Only a name is set for the second image and no file is created, yet the same progress lines
    // are expected: they follow the row count handed to save_ascii.
    s.river.image[1].name = "c:\\images\\q.asc";
    const auto w = run_step("", [&](platform::Console& console, const platform::FileNames& names) {
        s.river.image[0].stream.create(names, s.river.image[0].name, "w");
        std::unique_ptr<ImageWriter> g = grid_image_writer(s.river.image[0].stream, ImageShape{250, 1, 0, 0, 1});
        const std::vector<unsigned char> zeros(250, 0);
        g->bytes(zeros.data(), 250);
        g->close();
        save_ascii(s.river, s.in.nb_lig, console);
    });
    ASSERT_EQ(w.status, 0);
    // Each line ends in a carriage return, so on a terminal the next one overwrites it. The
    // padding blanks are part of the comparison.
    const std::string one_writer =
        "\t\tline 100              \r\t\tline 200              \r";
    EXPECT_EQ(w.out, "\n\n\tSaving c:\\images\\p.asc \n\n" + one_writer + "\n\n\tSaving c:\\images\\q.asc \n\n" + one_writer);

    for (bool dem : {false, true}) {
        GridRead r;
        const auto res = read_grid(root, root.read("p.asc"), r, dem);
        ASSERT_EQ(res.status, 0);
        // The readers use one tab and more padding than the writers, so the two texts cannot be
        // shared.
        const std::string lines = "\tline 100                   \r\tline 200                   \r";
        // The network reader ends with a line break after the last progress line; the DEM reader
        // does not.
        EXPECT_EQ(res.out, dem ? "\n" + lines : "\n" + lines + "\n");
    }
}
