// The raw DEM reader: sample encodings, the range report, the unit menu, the conversion to
// metres, the range a created descriptor records and short files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dem.h"
#include "raw_raster.h"
#include "dialogue.h"
#include "raster_lines.h"

#include "support/basins.h"
#include "support/dialogue_texts.h"
#include "support/runs.h"
#include "support/temp_root.h"

using namespace talvex::treatments;
using namespace talvex::dialogue;

using testing_support::little_endian;
using testing_support::RunResult;
using testing_support::run_step;
using testing_support::TempRoot;

namespace {

using dialogue_texts::kUnitMenu;

// Runs dem_lecture over `bytes` as a nb_lig x nb_col DEM of the given type, as the input
// dialogue leaves things: f2 open, rasters allocated. The range it gives goes to *range.
// What the DEM reader fills.
struct DemRead {
    // Caller-owned, because the tests look at the open file, the coefficient and the elevations
    // after the run has ended.
    Inputs in;
    DialogueInputs d;
};

// The bytes are written as d.raw under the root and opened as c:\images\d.raw, so the root stands
// in for that directory. `itype` 1 means four bytes a sample and 0 means two. `*range` is assigned
// only once dem_lecture has returned, so a refused file leaves it as it was.
RunResult read_dem(const TempRoot& root, DemRead& s, const std::string& bytes, int nb_lig, int nb_col, int itype,
                   const std::string& answers, DemRange* range = nullptr) {
    root.write("d.raw", bytes);
    s.in.nb_lig = nb_lig;
    s.in.nb_col = nb_col;
    s.d.itype = itype;
    s.in.dpix_size = 10.0;
    return run_step(answers, [&](platform::Console& c, const platform::FileNames& names) {
        // Stops here when the file does not open, so that dem_lecture is never given a closed f2.
        if (!s.in.f2.open_read(names, "c:\\images\\d.raw", "rb")) throw std::runtime_error("cannot open");
        const DemRange r = dem_lecture(s.in, s.d, c);
        if (range != nullptr) *range = r;
    });
}

// The elevations the DEM's lines give, from line 0.
RealRaster z(DemRead& s) { return whole(*s.in.dem); }

// The trailing space is part of the expected text: the unit menu follows it directly, and it ends
// the maximum, so that a search for 10 does not match 100.
std::string report(int min, int max) {
    return "\n\tHypsometric dynamic scale:\n\t\tMin = " + std::to_string(min) + "\n\t\tMax = " + std::to_string(max) + " ";
}

}  // namespace

// Samples are little-endian two's complement in both widths: 10 27 is 0x2710 = 10000, and C8 FF is
// 0xFFC8 = 65480 − 65536 = −56. The rows include both ends of each width's range, where a lost
// sign or a swapped byte shows.
TEST(DemSample, EncodingsTable) {
    struct Case {
        std::vector<unsigned char> bytes;
        int width, value;
    };
    const Case cases[] = {
        {{0x01, 0x00, 0x00, 0x00}, 4, 1},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 4, -1},
        {{0x10, 0x27, 0x00, 0x00}, 4, 10000},
        {{0x00, 0x00, 0x00, 0x80}, 4, INT32_MIN},
        {{0xFF, 0xFF, 0xFF, 0x7F}, 4, INT32_MAX},
        {{0x10, 0x27}, 2, 10000},
        {{0xFF, 0xFF}, 2, -1},
        {{0x00, 0x80}, 2, -32768},
        {{0xFF, 0x7F}, 2, 32767},
        {{0xC8, 0xFF}, 2, -56},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(dem_sample(c.bytes.data(), c.width), c.value);
    }
}

TEST(DemLecture, ThirtyTwoBitExample) {
    TempRoot root;
    DemRead s;
    // The length is given because the bytes contain zeros; without it the string would end after
    // the first byte. 1 x 3 samples of 4 bytes make 12.
    const std::string bytes("\x01\x00\x00\x00\xFF\xFF\xFF\xFF\x10\x27\x00\x00", 12);
    const auto r = read_dem(root, s, bytes, 1, 3, 1, "0\n");
    ASSERT_EQ(r.status, 0) << r.out;
    // Compares the whole output, so the menu must come once with nothing after it. The range is
    // printed before the unit is asked, hence in the file's own units.
    EXPECT_EQ(r.out, report(-1, 10000) + kUnitMenu);
    EXPECT_EQ(z(s)[0][0], 1.0);
    EXPECT_EQ(z(s)[0][1], -1.0);
    EXPECT_EQ(z(s)[0][2], 10000.0);
    EXPECT_EQ(s.d.coef, 1.0);
    EXPECT_EQ(s.d.dyn_scale, 0);
    EXPECT_FALSE(s.d.f2d.is_open());
    EXPECT_FALSE(root.exists("d.txt"));  // the reader writes no descriptor
}

TEST(DemLecture, SixteenBitSamplesAreSignedLittleEndian) {
    TempRoot root;
    DemRead s;
    // Four 2-byte samples, line by line. 00 80 must give −32768; read as unsigned it would be
    // 32768 and the reported range would change too.
    const auto r = read_dem(root, s, std::string("\x10\x27\xC8\xFF\x00\x80\xFF\x7F", 8), 2, 2, 0, "0\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(z(s)[0][0], 10000.0);
    EXPECT_EQ(z(s)[0][1], -56.0);
    EXPECT_EQ(z(s)[1][0], -32768.0);
    EXPECT_EQ(z(s)[1][1], 32767.0);
    EXPECT_NE(r.out.find(report(-32768, 32767)), std::string::npos) << r.out;
}

// Choice n divides by 10 to the power n, for n from 0 to 3. Any other answer brings the menu back,
// so the number of menus is one more than the number of refused answers: −5, 4, 9, then 3 shows
// four.
TEST(DemLecture, UnitsDivideIntoMetres) {
    struct Case {
        const char* answers;
        double coef;
        int menus;
    };
    const Case cases[] = {
        {"0\n", 1.0, 1}, {"1\n", 10.0, 1}, {"2\n", 100.0, 1}, {"3\n", 1000.0, 1},
        {"7\n1\n", 10.0, 2},          // above the last choice: the menu again
        {"-1\n2\n", 100.0, 2},        // negative: asked again, never a division by 0
        {"-5\n4\n9\n3\n", 1000.0, 4},
        {"x\n2\n", 100.0, 2},         // not a number: dropped, asked again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers);
        TempRoot root;
        DemRead s;
        const auto r = read_dem(root, s, little_endian({1234, -56}, 4), 1, 2, 1, c.answers);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(s.d.coef, c.coef);
        // Exact equality: the elevation must be the double this single division gives, which a
        // product with a rounded inverse such as 0.1 might miss.
        EXPECT_EQ(z(s)[0][0], 1234 / c.coef);
        EXPECT_EQ(z(s)[0][1], -56 / c.coef);
        std::size_t n = 0;
        // Resumes one character past each match, which counts every appearance of the menu.
        for (std::size_t at = r.out.find(kUnitMenu); at != std::string::npos; at = r.out.find(kUnitMenu, at + 1)) ++n;
        EXPECT_EQ(n, static_cast<std::size_t>(c.menus));
    }
    // The centimetre example in numbers.
    TempRoot root;
    DemRead s;
    // The same two samples, now stored in 2 bytes each: 1234 / 100 = 12.34 and −56 / 100 = −0.56.
    ASSERT_EQ(read_dem(root, s, little_endian({1234, -56}, 2), 1, 2, 0, "2\n").status, 0);
    EXPECT_DOUBLE_EQ(z(s)[0][0], 12.34);
    EXPECT_DOUBLE_EQ(z(s)[0][1], -0.56);
}

// The samples lie far from any convenient starting value: a maximum search begun at 0 would report
// 0 for the all-negative row, and a minimum search begun at 1000000 would miss the 1200000 of the
// second row.
TEST(DemLecture, ReportedRangeIsTheTrueRange) {
    struct Case {
        const char* what;
        std::vector<std::int64_t> samples;
        int min, max;
    };
    const Case cases[] = {
        {"all at or above 1000000", {1500000, 1000000, 2000000, 1200000}, 1000000, 2000000},
        {"all above 1000000", {1500001, 3000000, 2000000, 1200000}, 1200000, 3000000},
        {"all negative", {-10, -3, -400, -7}, -400, -3},
        {"single value", {42, 42, 42, 42}, 42, 42},
        {"zeros", {0, 0, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        DemRead s;
        DemRange range;
        // Choice 0 divides by 1, so the elevations below can be compared with the raw samples.
        const auto r = read_dem(root, s, little_endian(c.samples, 4), 2, 2, 1, "0\n", &range);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.substr(0, report(c.min, c.max).size()), report(c.min, c.max));
        EXPECT_EQ(range.min, c.min);
        EXPECT_EQ(range.max, c.max);
        // Sample k lies on line k / 2, column k % 2: the last one, k = 3, is at [1][1].
        for (int k = 0; k < 4; ++k) EXPECT_EQ(z(s)[k / 2][k % 2], c.samples[k]);
    }
}

TEST(DemLecture, ShortFileIsRefusedWithBothSizes) {
    struct Case {
        int itype, nb_lig, nb_col;
        std::size_t have;
        const char* need;
    };
    // The size needed is lines x columns x sample width: 1 x 3 x 4 = 12 and 2 x 3 x 2 = 12. The
    // second file is a single byte short and the third is empty.
    const Case cases[] = {{1, 1, 3, 8, "12"}, {0, 2, 3, 11, "12"}, {0, 2, 3, 0, "12"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.have));
        TempRoot root;
        DemRead s;
        const auto r = read_dem(root, s, std::string(c.have, '\1'), c.nb_lig, c.nb_col, c.itype, "0\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("c:\\images\\d.raw"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::to_string(c.have) + " bytes"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.need), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Hypsometric"), std::string::npos);  // refused before the report
    }
    // Longer files are read as usual.
    TempRoot root;
    DemRead s;
    // Three samples make 6 bytes where 1 x 2 needs 4; the extra one is ignored.
    ASSERT_EQ(read_dem(root, s, little_endian({5, 6, 7}, 2), 1, 2, 0, "0\n").status, 0);
    EXPECT_EQ(z(s)[0][1], 6.0);
}

TEST(DemRun, DescriptorSampleWidthDoesNotChangeTheReading) {
    // A "_m2" descriptor that says 4 still goes with a 16-bit DEM.
    TempRoot root;
    root.write("b/net.raw", std::string(2, '\0'));
    root.write("b/net.txt", "1 2 1 0 255 5");
    // Two 2-byte samples make 4 bytes. Taking the width 4 from the descriptor would require 8, and
    // the file would be refused as too short before any range was reported.
    root.write("b/dem_m2.raw", little_endian({300, -2}, 2));
    root.write("b/dem_m2.txt", "1 2 4 0 0 5");
    const auto r = testing_support::run_scripted(testing_support::raw_basin_answers().text());
    EXPECT_EQ(r.status, 1);  // input ends at the generic-name question
    EXPECT_NE(r.out.find(report(-2, 300)), std::string::npos) << r.out;
}
