// The input dialogue (`opening`) and the treatment parameters (`parameters`) as
// transcripts: every row gives the input files and the answers, and expects the whole
// console text, the info file and the files created, built here from the program's own
// texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dialogue.h"
#include "raster_lines.h"

#include "support/answers.h"
#include "support/basins.h"
#include "support/dialogue_texts.h"
#include "support/runs.h"
#include "support/temp_root.h"

using namespace talvex::treatments;
using namespace talvex::dialogue;

using testing_support::Answers;
using testing_support::little_endian;
using testing_support::Output;
using testing_support::raw_basin_answers;
using testing_support::RunResult;
using testing_support::run_step;
using testing_support::TempRoot;
using testing_support::Unit;

namespace {

using namespace dialogue_texts;

// Starts with a newline and a tab, unlike the two texts below, so after "Type of treatment : " in
// info_params the river-length text stands on a line of its own.
const std::string kInfoStat = "\n\tstatistical study of the river network length";
const std::string kInfoQuadr = "Dissection Density using quadrants";
const std::string kInfoMoving = "Dissection Density using moving window";

// Spells out a question that is asked several times running: one refused answer gives times(q, 2),
// the question and its repeat.
std::string times(const std::string& s, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += s;
    return out;
}

// Begins with one newline where dem_size begins with two. The transcripts are compared byte for
// byte, so the two cannot share one text.
std::string net_size(int l, int c) {
    return "\n\tSIZE OF THE IMAGE RIVER: \n\t            " + std::to_string(l) + " LINES\n\t        AND " +
           std::to_string(c) + " COLUMNS";
}

std::string dem_size(int l, int c) {
    return "\n\n\tTHE DIGITAL ELEVATION MODEL HAS : \n\t            " + std::to_string(l) + " LINES\n\t        AND " +
           std::to_string(c) + " COLUMNS";
}

std::string hypso(int min, int max) {
    return "\n\tHypsometric dynamic scale:\n\t\tMin = " + std::to_string(min) + "\n\t\tMax = " + std::to_string(max) + " ";
}

// Expected when a descriptor is missing: the dialogue goes on and asks for the values. The text of
// unknown below is for a missing image or grid, which ends the run with status 1.
std::string no_file(const std::string& name) { return "\n\tNo File " + name + " \n\n"; }
std::string unknown(const std::string& name) { return "\n\tFile " + name + " unknown\n"; }

// The part of the info file that opening writes by itself. ExampleRunOpensAndCreatesTheNamedFiles
// finds just this text after a run without parameters; a full run has info_params after it.
std::string info_head(const std::string& net, const std::string& dem) {
    return "\n\t\tNEW TALVEX\n\n\tDrainage Network : " + net + " \n\tDigital Elevation Model : " + dem + " ";
}

// The side and the kilometres are passed in rather than worked out here, so a row must keep them
// consistent: side = 2 * hws + 1 and km = side * DEM pixel size / 1000, with six decimals. Range 5
// and 30 m pixels give 11 and "0.330000".
std::string info_params(int grey, const std::string& treatment, int hws, int side, const std::string& km) {
    return "\n\n\tDrainage network gray tone : " + std::to_string(grey) + " \n\n\tType of treatment : " + treatment +
           "\n\n\tWindow or quadrant range = " + std::to_string(hws) + " \n\twindow side (" + std::to_string(side) +
           " pixels) = " + km + " kilometers ";
}

// The "c:\\images\\b\\" name of a fixture.
std::string in_b(const std::string& name) { return "c:\\images\\b\\" + name; }

// --- tiny fixtures: 3 lines x 4 columns -----------------------------------------------------
const std::string kNet(  // a short river of grey 255
    "\xff\x00\x00\x00"
    "\x00\xff\x00\x00"
    "\x00\x00\xff\xff",
    12);

// The lowest and highest values, 100 and 111, are those of kDem16Txt and of the hypso lines
// expected for this DEM; change them together.
std::string dem16() { return little_endian({100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111}, 2); }

// The extremes -5 and 2311 both lie in the first line, so reading element [0][0] and element
// [0][3] checks a negative value and one that needs more than one byte.
std::string dem32() { return little_endian({-5, 0, 7, 2311, 10, 20, 30, 40, 50, 60, 70, 80}, 4); }

// An 8-bit bottom-up BMP with the grey ramp.
std::string net_bmp() {
    // The file header, then the 40-byte information header.
    std::string b = "BM" + little_endian({54 + 1024 + 12, 0, 1078, 40, 4, 3}, 4) + little_endian({1, 8}, 2) +
                    little_endian({0, 12, 0, 0, 256, 0}, 4);
    // The palette follows the 54 header bytes: 256 entries of blue, green, red and a zero byte,
    // 1024 bytes in all, which puts the pixels at the offset 1078 given in the header. Entry i has
    // all three colours equal to i, so a pixel's index is also its grey tone.
    for (int i = 0; i < 256; ++i) b += std::string(3, static_cast<char>(i)) + std::string(1, '\0');
    for (int i = 2; i >= 0; --i) b += kNet.substr(static_cast<std::size_t>(i) * 4, 4);
    return b;
}

// A grid carries its own size, corner and pixel size, so the ASCII rows need no descriptor and
// expect no question about them. The corner 500, 600 comes back as X_min and Y_min.
const std::string kGridHead = "ncols 4\nnrows 3\nxllcorner 500\nyllcorner 600\ncellsize 30\nNODATA_value -9999\n";
// The same pixels as kNet, and kDemAsc below holds the same heights as dem16, so the expected
// values agree between the raw and the ASCII rows.
const std::string kNetAsc = kGridHead + "255 0 0 0\n0 255 0 0\n0 0 255 255\n";
const std::string kDemAsc = kGridHead + "100 101 102 103\n104 105 106 107\n108 109 110 111\n";

// One value a line: lines, columns, bytes per value, minimum, maximum, pixel size. The network
// says 10 m and the DEM descriptors below say 30 m; the difference shows which of the two ends up
// in the state.
const std::string kNetTxt = "3\n4\n1\n0\n255\n10.000000\n";
const std::string kDem16Txt = "3\n4\n2\n100\n111\n30\n";
const std::string kDem32Txt = "3\n4\n4\n-5\n2311\n30\n";

using Files = std::map<std::string, std::string>;

// One row of the table. The answers are read as words, but a refused answer drops the rest of its
// line, so in the rows below a refused answer ends its line and the next good one starts a new
// line. An answer added after a refused one on the same line would be lost.
struct DialogueCase {
    const char* name;
    Files files;
    std::string answers;
    std::string console;  // after the banner
    std::string info;     // empty: no info file may exist
    // 0 for a dialogue that reaches its end, 1 for one that stops at a missing input or at sizes
    // that differ. The rows with 1 leave info empty, since the run must stop before the info file
    // is made.
    int status;
    // How often the run waits for a key: once after the explanation of the method and once after a
    // missing input file, but not when the sizes differ.
    int key_waits;
    Files created;  // besides the info file, with their contents
    std::function<void(const State&, const DialogueInputs&, const std::string& console_tail)> check;
};

// Gives the exact list of files expected below the root. Both maps are sorted by themselves, but
// their concatenation is not, hence the sort before the comparison with root.files(). A name in
// both maps would be listed twice and fail the comparison, so `created` must hold new files only.
// The info file's name is fixed, so rows that expect one must use folder b and generic name r1.
std::vector<std::string> names_of(const Files& a, const Files& b, bool with_info) {
    std::vector<std::string> out;
    for (const auto& [k, v] : a) out.push_back(k);
    for (const auto& [k, v] : b) out.push_back(k);
    if (with_info) out.push_back("b/r1_info.txt");
    std::sort(out.begin(), out.end());
    return out;
}

// River-length statistics of range 5 into raw images after the answers `a` up to the DEM.
std::string river_after(Answers a) {
    // Rows that stop at a missing file use these answers too; the ones after the stop are simply
    // never asked for.
    return a.generic("r1").output(Output::raw).grey(255).river_length().range(5).confirm().text();
}

// Builds each expected console from the question texts in the order they are asked, so a row reads
// as the path through the dialogue. A question left out of a row is a claim as well: the
// river-length rows, for instance, have no method or normalisation menu.
std::vector<DialogueCase> cases() {
    const Files raw16 = {{"b/net.raw", kNet}, {"b/net.txt", kNetTxt}, {"b/dem_m2.raw", dem16()}, {"b/dem_m2.txt", kDem16Txt}};
    // Ends with the choice of the network's image type, since what follows depends on the files:
    // the size, a missing descriptor or an unknown file.
    const std::string opening_net0 = kFolderQ + kNetQ + kImageTitle + kImageChoices;
    const std::string out_menu = kGenericQ + kImageTitle + kImageChoices;
    return {
        {"raw network with descriptor, 16-bit DEM with descriptor, raw output, treatment 0",
         raw16,
         river_after(raw_basin_answers()),
         opening_net0 + net_size(3, 4) + kDemQ + kFormat + kDemType + hypso(100, 111) + kUnitMenu + dem_size(3, 4) +
             out_menu + kGreyQ + kTreatTitle + kTreatChoices + kRangeQ + confirm(11, "0.330000"),
         info_head(in_b("net.raw"), in_b("dem_m2.raw")) + info_params(255, kInfoStat, 5, 11, "0.330000"),
         0, 0, {},
         [](const State& s, const DialogueInputs& d, const std::string&) {
             EXPECT_EQ(s.in.nb_lig, 3);
             EXPECT_EQ(s.in.nb_col, 4);
             // The DEM's 30 m, not the 10 m of the network's descriptor: the DEM is opened later
             // and its pixel size is the one that stays.
             EXPECT_EQ(s.in.pix_size, 30);
             EXPECT_EQ(s.in.dpix_size, 30.0);
             EXPECT_EQ(s.p.generic_type, 0);
             EXPECT_EQ(s.p.treat_type, Treatment::river_length);
             EXPECT_EQ(s.p.window_type, Method::quadrants);
             EXPECT_FALSE(s.p.normalise);
             EXPECT_EQ(s.p.hws, 5);
             // 2 * 5 + 1 = 11 pixels of 30 m make 330 m, or 0.33 km. The comparison allows for
             // rounding in the product.
             EXPECT_DOUBLE_EQ(s.p.kilom, 0.33);
             EXPECT_EQ(s.p.val_red, 255);
             EXPECT_TRUE(d.descr_OK);
             EXPECT_FALSE(s.in.open_ascii_OK);
             // Byte 1 * 4 + 1 = 5 of kNet, which is 0xff. Together with the last height of the DEM
             // on the next line, this shows that lines and columns are not swapped.
             EXPECT_EQ(whole(*s.in.network)[1][1], 255);
             EXPECT_EQ(whole(*s.in.dem)[2][3], 111.0);
             EXPECT_EQ(s.prefix, in_b("r1"));
             EXPECT_EQ(s.info.nominfo, in_b("r1_info.txt"));
         }},
        {"raw network without descriptor (sizes below 1 asked again), 32-bit DEM, BMP output, quadrants",
         {{"b/net.raw", kNet}, {"b/dem_m4.raw", dem32()}, {"b/dem_m4.txt", kDem32Txt}},
         // Typed sizes below 1, on purpose.
         "b net 0\n0\n-2\n3\n-1\n4\n12.5\ndem 0 1 1 r1 1 200 1 1 0 0 5 1\n",
         opening_net0 + no_file(in_b("net.txt")) + times(kLinesQ, 3) + times(kColsQ, 2) + kNetPixQ + net_size(3, 4) +
             kDemQ + kFormat + kDemType + hypso(-5, 2311) + kUnitMenu + dem_size(3, 4) + out_menu + kGreyQ +
             kTreatTitle + kTreatChoices + kDissection + kInfoMenu + kMethodMenu + kNormMenu + kRangeQ +
             confirm(11, "0.330000"),
         info_head(in_b("net.raw"), in_b("dem_m4.raw")) + info_params(200, kInfoQuadr, 5, 11, "0.330000"),
         0, 0, {{"b/net.txt", "3\n4\n1\n0\n255\n12.500000\n"}},
         [](const State& s, const DialogueInputs& d, const std::string&) {
             EXPECT_EQ(s.p.generic_type, 1);
             EXPECT_EQ(s.p.treat_type, Treatment::dissection_density);
             EXPECT_EQ(s.p.window_type, Method::quadrants);
             // Answer 0 to the normalisation menu means yes, answer 1 means no. Where the menu is
             // not shown, as in the river-length rows, the flag is expected to be false.
             EXPECT_TRUE(s.p.normalise);
             EXPECT_EQ(d.itype, 1);
             // Unit answer 1 makes heights ten times too large for metres, so they are divided by
             // 10 on reading: -5 becomes -0.5 and 2311 becomes 231.1. The console still shows the
             // undivided -5 and 2311.
             EXPECT_EQ(d.coef, 10.0);
             EXPECT_EQ(whole(*s.in.dem)[0][0], -0.5);
             EXPECT_EQ(whole(*s.in.dem)[0][3], 231.1);
             // The 12.5 typed for the network goes into its new descriptor, but the state ends
             // with the 30 of the DEM.
             EXPECT_EQ(s.in.dpix_size, 30.0);
         }},
        {"bitmap network, 32-bit DEM without descriptor, ASCII output, explanation, moving window",
         {{"b/net.bmp", net_bmp()}, {"b/dem_m4.raw", dem32()}},
         // Laid out as typed at a terminal: the descriptor's values each on a line of its own.
         "b net 1 dem 0 1\n3\n4\n30.9\n0 r1 2 255 1 0 1 1 1\n",
         kFolderQ + kNetQ + kImageTitle + kImageChoices + net_size(3, 4) + kDemQ + kFormat + kDemType +
             no_file(in_b("dem_m4.txt")) + kLinesQ + kColsQ + kDemPixQ + hypso(-5, 2311) + kUnitMenu + dem_size(3, 4) +
             out_menu + kGreyQ + kTreatTitle + kTreatChoices + kDissection + kInfoMenu + kExplanation + kMethodMenu +
             kRangeQ + confirm(3, "0.092700"),
         info_head(in_b("net.bmp"), in_b("dem_m4.raw")) + info_params(255, kInfoMoving, 1, 3, "0.092700"),
         0, 1, {{"b/dem_m4.txt", "3\n4\n4\n-5\n2311\n30.900000\n"}},
         [](const State& s, const DialogueInputs& d, const std::string&) {
             // The whole-number size is cut, not rounded (30.9 gives 30), while dpix_size keeps
             // the fraction. The window side is worked out from the latter: 3 * 30.9 / 1000 =
             // 0.0927 km, where the cut value would give 0.09.
             EXPECT_EQ(s.in.pix_size, 30);
             EXPECT_EQ(s.in.dpix_size, 30.9);
             // False because the DEM had no descriptor. Lines, columns and pixel size were typed,
             // but the -5 and 2311 of the new descriptor were not: the program finds them in the
             // DEM itself.
             EXPECT_FALSE(d.descr_OK);
             EXPECT_EQ(s.p.generic_type, 2);
             EXPECT_EQ(s.p.window_type, Method::moving_window);
             // With ASCII output the normalisation menu is not shown, though the treatment is
             // dissection density.
             EXPECT_FALSE(s.p.normalise);
             // Tells whether the bottom-up bitmap was turned the right way: the last line of kNet
             // ends in 255. Read upside down, this pixel would come from the first line and be 0.
             EXPECT_EQ(whole(*s.in.network)[2][3], 255);
             EXPECT_EQ(whole(*s.in.network)[0][1], 0);
         }},
        {"ASCII network and DEM, raw output, moving window, confirmation loop and range below 1",
         {{"b/net.asc", kNetAsc}, {"b/dem.asc", kDemAsc}},
         // Confirmations other than 0 and 1 and ranges below 1, on purpose.
         "b net 2 dem 1 r1 0 255 1 1 1 1\n2\n2\n0\n0\n-3\n5\n1\n",
         kFolderQ + kNetQ + kImageTitle + kImageChoices + "\n\n" + net_size(3, 4) + kDemQ + kFormat + "\n" +
             dem_size(3, 4) + out_menu + kGreyQ + kTreatTitle + kTreatChoices + kDissection + kInfoMenu +
             kMethodMenu + kNormMenu + kRangeQ + times(confirm(5, "0.150000"), 2) + times(kRangeQ, 3) +
             confirm(11, "0.330000"),
         info_head(in_b("net.asc"), in_b("dem.asc")) + info_params(255, kInfoMoving, 5, 11, "0.330000"),
         0, 0, {},
         [](const State& s, const DialogueInputs&, const std::string&) {
             // ASCII inputs skip the questions about the DEM type and the unit, and the console
             // shows no hypsometric scale.
             EXPECT_TRUE(s.in.open_ascii_OK);
             EXPECT_EQ(s.in.X_min, 500.0);
             EXPECT_EQ(s.in.Y_min, 600.0);
             EXPECT_EQ(s.in.pix_size, 30);
             EXPECT_FALSE(s.p.normalise);
             EXPECT_EQ(s.p.window_type, Method::moving_window);
             // The first range, 2, was given up: its window side was answered with 2 (refused,
             // asked again), then with 0, which leads back to the range question. There 0 and -3
             // are refused and 5 is taken, hence two confirmations of side 5 and three more range
             // questions.
             EXPECT_EQ(s.p.hws, 5);
             EXPECT_EQ(whole(*s.in.network)[0][0], 255);
             EXPECT_EQ(whole(*s.in.dem)[1][2], 106.0);
         }},
        {"16-bit DEM descriptor with pixel size 0, ASCII output, treatment 0",
         {{"b/net.raw", kNet}, {"b/net.txt", kNetTxt}, {"b/dem_m2.raw", dem16()},
          {"b/dem_m2.txt", "3\n4\n2\n100\n111\n0\n"}},
         // A pixel size of 0 typed, on purpose.
         "b net 0 dem 0 0\n0\n30\n0 r1 2 255 0 5 1\n",
         opening_net0 + net_size(3, 4) + kDemQ + kFormat + kDemType + times(kPixMetersQ, 2) + hypso(100, 111) +
             kUnitMenu + dem_size(3, 4) + out_menu + kGreyQ + kTreatTitle + kTreatChoices + kRangeQ +
             confirm(11, "0.330000"),
         info_head(in_b("net.raw"), in_b("dem_m2.raw")) + info_params(255, kInfoStat, 5, 11, "0.330000"),
         0, 0, {},
         [](const State& s, const DialogueInputs&, const std::string&) {
             // The descriptor's 0 counts as no pixel size, so the program asks for one before it
             // shows the scale. The typed 0 is refused the same way and 30 is taken.
             EXPECT_EQ(s.in.dpix_size, 30.0);
             EXPECT_EQ(s.in.pix_size, 30);
             EXPECT_EQ(s.p.generic_type, 2);
             EXPECT_FALSE(s.p.normalise);
         }},
        {"16-bit DEM without descriptor, typed sizes and pixel size refused below 1",
         {{"b/net.raw", kNet}, {"b/net.txt", kNetTxt}, {"b/dem_m2.raw", dem16()}},
         // Typed sizes below 1, on purpose.
         "b net 0 dem 0 0\n0\n3\n4\n-1\n30\n0 r1 0 255 0 1 1\n",
         opening_net0 + net_size(3, 4) + kDemQ + kFormat + kDemType + no_file(in_b("dem_m2.txt")) +
             times(kLinesQ, 2) + kColsQ + kDemPixQ + kPixMetersQ + hypso(100, 111) + kUnitMenu + dem_size(3, 4) +
             out_menu + kGreyQ + kTreatTitle + kTreatChoices + kRangeQ + confirm(3, "0.090000"),
         info_head(in_b("net.raw"), in_b("dem_m2.raw")) + info_params(255, kInfoStat, 1, 3, "0.090000"),
         0, 0, {{"b/dem_m2.txt", "3\n4\n2\n100\n111\n30\n"}},
         [](const State& s, const DialogueInputs& d, const std::string&) {
             // When -1 is refused, the repeat has another wording, kPixMetersQ instead of
             // kDemPixQ, so times() cannot express it. The new 16-bit descriptor holds the pixel
             // size as "30", without the six decimals of the 32-bit one.
             EXPECT_FALSE(d.descr_OK);
             EXPECT_EQ(d.itype, 0);
             EXPECT_EQ(s.p.hws, 1);
         }},
        {"menus ask again above and below their choices, unconvertible answers asked again",
         raw16,
         // Answers outside the menus and unconvertible ones, on purpose.
         "b net 5\n-1\n0 dem 2\n-3\n0 7\n0 9\n-1\n0 r1 x\n3\n1 abc\n255 -1\n1 2\n0 -1\n0 5\n1 5 1\n",
         kFolderQ + kNetQ + kImageTitle + times(kImageChoices, 3) + net_size(3, 4) + kDemQ + times(kFormat, 3) +
             times(kDemType, 2) + hypso(100, 111) + times(kUnitMenu, 3) + dem_size(3, 4) + kGenericQ + kImageTitle +
             times(kImageChoices, 3) + times(kGreyQ, 2) + kTreatTitle + times(kTreatChoices, 2) + kDissection +
             times(kInfoMenu, 2) + kExplanation + times(kMethodMenu, 2) + times(kNormMenu, 2) + kRangeQ +
             confirm(11, "0.330000"),
         info_head(in_b("net.raw"), in_b("dem_m2.raw")) + info_params(255, kInfoQuadr, 5, 11, "0.330000"),
         0, 1, {},
         [](const State& s, const DialogueInputs& d, const std::string&) {
             // None of the refused answers may leave a trace: the DEM type was answered with 7 and
             // then 0, the unit with 9, -1 and then 0, and the state must hold the last one each
             // time.
             EXPECT_EQ(d.itype, 0);
             EXPECT_EQ(d.dyn_scale, 0);
             EXPECT_EQ(s.p.generic_type, 1);
             EXPECT_EQ(s.p.treat_type, Treatment::dissection_density);
             EXPECT_EQ(s.p.window_type, Method::quadrants);
             EXPECT_FALSE(s.p.normalise);
         }},
        {"missing raw network",
         {{"b/dem_m2.raw", dem16()}, {"b/dem_m2.txt", kDem16Txt}},
         river_after(raw_basin_answers()),
         opening_net0 + unknown(in_b("net.raw")),
         "", 1, 1, {}, nullptr},
        {"missing network bitmap",
         {{"b/dem_m2.raw", dem16()}, {"b/dem_m2.txt", kDem16Txt}},
         river_after(Answers().folder("b").network_bmp("net").dem_raw16("dem", Unit::metres)),
         opening_net0 + unknown(in_b("net.bmp")),
         "", 1, 1, {}, nullptr},
        {"missing network grid",
         {{"b/net.raw", kNet}, {"b/net.txt", kNetTxt}},
         river_after(Answers().folder("b").network_ascii("net").dem_raw16("dem", Unit::metres)),
         opening_net0 + unknown(in_b("net.asc")),
         "", 1, 1, {}, nullptr},
        {"missing 32-bit raw DEM",
         raw16,
         river_after(Answers().folder("b").network_raw("net").dem_raw32("dem", Unit::metres)),
         opening_net0 + net_size(3, 4) + kDemQ + kFormat + kDemType + unknown(in_b("dem_m4.raw")),
         "", 1, 1, {}, nullptr},
        {"missing DEM grid",
         raw16,
         river_after(Answers().folder("b").network_raw("net").dem_ascii("dem")),
         opening_net0 + net_size(3, 4) + kDemQ + kFormat + unknown(in_b("dem.asc")),
         "", 1, 1, {}, nullptr},
        {"network and DEM of different sizes",
         {{"b/net.raw", kNet.substr(0, 10)}, {"b/net.txt", "2\n5\n1\n0\n255\n30.000000\n"},
          {"b/dem_m2.raw", dem16()}, {"b/dem_m2.txt", kDem16Txt}},
         river_after(raw_basin_answers()),
         opening_net0 + net_size(2, 5) + kDemQ + kFormat + kDemType + hypso(100, 111) + kUnitMenu + dem_size(3, 4),
         "", 1, 0, {},
         [](const State&, const DialogueInputs&, const std::string& tail) {
             // A message naming both sizes, and no further question.
             ASSERT_FALSE(tail.empty());
             // Sizes are compared before the generic name is asked for, so a mismatch costs the
             // user no further answers and creates no info file.
             EXPECT_EQ(tail.find(kGenericQ), std::string::npos);
             EXPECT_EQ(tail.back(), '\n');
             std::vector<std::string> numbers;
             std::string cur;
             // The space added at the end closes a number that stands at the very end of the text;
             // without it that number would stay in `cur` and be lost.
             for (char ch : tail + " ") {
                 if (ch >= '0' && ch <= '9') {
                     cur.push_back(ch);
                 } else if (!cur.empty()) {
                     numbers.push_back(cur);
                     cur.clear();
                 }
             }
             // The network's size, then the DEM's (other numbers may stand between).
             const std::vector<std::string> sizes = {"2", "5", "3", "4"};
             // Looks for 2, 5, 3, 4 in this order, with other numbers allowed between them. Were
             // the DEM named first (3, 4, 2, 5), k would stop at 2 and the check would fail. Whole
             // runs of digits are compared, so a 25 counts neither as 2 nor as 5.
             std::size_t k = 0;
             for (const std::string& n : numbers) {
                 if (k < sizes.size() && n == sizes[k]) ++k;
             }
             EXPECT_EQ(k, sizes.size()) << tail;
         }},
    };
}

}  // namespace

TEST(Dialogue, BannerHasThirteenLinesOfSixtyTwoCharacters) {
    const std::string b = banner();
    ASSERT_EQ(b.substr(0, 1), "\n");
    std::vector<std::string> lines;
    // p stands on the newline that opens a banner line. For the first, p = 1, the text starts at 3
    // and the next newline is at 65, which gives 65 - 1 - 2 = 62 characters. The last line has no
    // newline after it and runs to the end of the text.
    for (std::size_t p = 1; p < b.size();) {
        ASSERT_EQ(b.substr(p, 2), "\n\t") << p;
        const std::size_t next = b.find('\n', p + 1);
        lines.push_back(b.substr(p + 2, (next == std::string::npos ? b.size() : next) - p - 2));
        p = next == std::string::npos ? b.size() : next;
    }
    ASSERT_EQ(lines.size(), 13u);
    const std::string stars(62, '*');
    const std::string blank = "*" + std::string(60, ' ') + "*";
    EXPECT_EQ(lines[0], stars);
    EXPECT_EQ(lines[12], stars);
    // 1 + 23 + 10 + 27 + 1 = 62: the title stands slightly left of the middle, so centring it
    // would break this check.
    EXPECT_EQ(lines[2], "*" + std::string(23, ' ') + "NEW_TALVEX" + std::string(27, ' ') + "*");
    for (int k : {1, 3, 4, 5, 6, 9, 11}) EXPECT_EQ(lines[static_cast<std::size_t>(k)], blank) << "line " << k + 1;
    // Indexes count from 0; the three left out here, 7, 8 and 10, are checked below by their
    // layout and not by their wording.
    for (int k : {7, 8, 10}) {
        SCOPED_TRACE(testing::Message() << "credit line " << k + 1);
        const std::string& l = lines[static_cast<std::size_t>(k)];
        ASSERT_EQ(l.size(), 62u);
        EXPECT_EQ(l.front(), '*');
        EXPECT_EQ(l.back(), '*');
        // The search goes backwards from column 60 and so skips the border at 61. Text that ends
        // in column 54 leaves 60 - 54 = 6 blanks. On an empty line the search runs on to the left
        // border, and the 60 blanks found fail the check.
        const std::size_t last = l.find_last_not_of(' ', 60);
        const std::size_t trailing = 60 - last;
        EXPECT_TRUE(trailing == 6 || trailing == 7) << trailing;
        const std::size_t first = l.find_first_not_of(' ', 1);
        EXPECT_GT(first, 1u);  // placed toward the right, not against the left border
        EXPECT_GT(last - first, 5u);
    }
}

// Runs each row in a fresh root through opening and then parameters. State and inputs live outside
// the step, so they can still be looked at after a run that stopped early.
TEST(Dialogue, TranscriptsOfOpeningAndParameters) {
    for (const DialogueCase& c : cases()) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        for (const auto& [rel, bytes] : c.files) root.write(rel, bytes);
        State s;
        DialogueInputs d;
        const RunResult r = run_step(c.answers, [&](platform::Console& console, const platform::FileNames& names) {
            opening(s.p, s.in, d, s.prefix, s.info, console, names);
            // Must come after opening, which fills in the pixel size the window side is worked out
            // from and opens the info file that the parameters are added to.
            parameters(s.in, s.p, s.info, console);
        });
        const std::string expected = banner() + c.console;
        // The state's inputs are read through their open streams: checked before they close.
        if (c.check) c.check(s, d, r.out.size() > expected.size() ? r.out.substr(expected.size()) : std::string());
        const RunResult closing = run_step("", [&]() { close_all_streams(s); });
        ASSERT_EQ(closing.status, 0) << closing.out;

        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.key_waits, c.key_waits);
        // A failing row with a check has an ending whose wording is left open: the console must
        // start with the expected text, and the check judges the rest. In all other rows the
        // console must match to the last byte.
        if (c.status == 0 || c.check == nullptr) {
            EXPECT_EQ(r.out, expected);
        } else {
            ASSERT_EQ(r.out.substr(0, expected.size()), expected);
        }
        const bool with_info = !c.info.empty();
        // The whole list is compared, so a file too many fails as well, such as an info file left
        // by a run that stopped early.
        EXPECT_EQ(root.files(), names_of(c.files, c.created, with_info));
        // A missing info file has already failed the list above; the test for it here avoids
        // reading a file that is not there. The loop over the created files does the same.
        if (with_info && root.exists("b/r1_info.txt")) {
            EXPECT_EQ(root.read("b/r1_info.txt"), c.info);
        }
        for (const auto& [rel, bytes] : c.created) {
            if (root.exists(rel)) {
                EXPECT_EQ(root.read(rel), bytes) << rel;
            }
        }
    }
}

TEST(Dialogue, ExampleRunOpensAndCreatesTheNamedFiles) {
    TempRoot root;
    root.write("rivers/net.raw", kNet);
    root.write("rivers/net.txt", kNetTxt);
    root.write("rivers/dem_m4.raw", dem32());
    root.write("rivers/dem_m4.txt", kDem32Txt);
    State s;
    DialogueInputs d;
    const RunResult r = run_step(Answers()
                                     .folder("rivers")
                                     .network_raw("net")
                                     .dem_raw32("dem", Unit::metres)
                                     .generic("run1")
                                     .output(Output::raw)
                                     .lines(),
                                 [&](platform::Console& console, const platform::FileNames& names) {
                                     opening(s.p, s.in, d, s.prefix, s.info, console, names);
                                 });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(s.in.f1.name(), "c:\\images\\rivers\\net.raw");
    EXPECT_EQ(d.f1d.name(), "c:\\images\\rivers\\net.txt");
    EXPECT_EQ(s.in.f2.name(), "c:\\images\\rivers\\dem_m4.raw");
    EXPECT_EQ(d.f2d.name(), "c:\\images\\rivers\\dem_m4.txt");
    EXPECT_TRUE(s.in.f1.is_open());  // both inputs stay open: every pass reads them again
    // The descriptors are needed just while opening reads their values, unlike the images, so they
    // must be closed again by now.
    EXPECT_FALSE(d.f1d.is_open());
    EXPECT_FALSE(d.f2d.is_open());
    EXPECT_TRUE(s.in.f2.is_open());  // the DEM stays open until the end of the run
    EXPECT_TRUE(s.info.finfo.is_open());
    EXPECT_EQ(s.prefix, "c:\\images\\rivers\\run1");
    EXPECT_EQ(s.info.nominfo, "c:\\images\\rivers\\run1_info.txt");
    EXPECT_EQ(s.info.finfo.name(), "c:\\images\\rivers\\run1_info.txt");
    // Both inputs can be read line by line.
    ASSERT_TRUE(s.in.network && s.in.dem);
    // The readers and the counts in the state must agree, since loops over nb_lig and nb_col read
    // through them.
    EXPECT_EQ(s.in.network->lines(), s.in.nb_lig);
    EXPECT_EQ(s.in.dem->cols(), s.in.nb_col);
    const RunResult closing = run_step("", [&]() { close_all_streams(s); });
    ASSERT_EQ(closing.status, 0);
    EXPECT_EQ(root.files(), (std::vector<std::string>{"rivers/dem_m4.raw", "rivers/dem_m4.txt", "rivers/net.raw",
                                                       "rivers/net.txt", "rivers/run1_info.txt"}));
    EXPECT_EQ(root.read("rivers/run1_info.txt"),
              "\n\t\tNEW TALVEX\n\n\tDrainage Network : c:\\images\\rivers\\net.raw "
              "\n\tDigital Elevation Model : c:\\images\\rivers\\dem_m4.raw ");
}

TEST(Dialogue, CreatedNetworkDescriptorHoldsTheTypedValuesAndReadsBack) {
    TempRoot root;
    // 480 * 640 = 307200 bytes, one for each pixel of the size typed below.
    root.write("rivers/net.raw", std::string(480 * 640, '\0'));
    // The run stops at the missing DEM grid, after the descriptor is written.
    State first;
    DialogueInputs first_asked;
    const RunResult r =
        run_step(Answers().folder("rivers").network_raw("net").network_size(480, 640, 30).dem_ascii("dem").text(),
                 [&](platform::Console& console, const platform::FileNames& names) {
                     opening(first.p, first.in, first_asked, first.prefix, first.info, console, names);
                 });
    EXPECT_EQ(r.status, 1);
    // The 0 and 255 are fixed for a network, not measured: this image holds nothing but zeros.
    EXPECT_EQ(root.read("rivers/net.txt"), "480\n640\n1\n0\n255\n30.000000\n");

    // A new state, so the size and pixel size found in the second run can come from nowhere but
    // the descriptor the first one wrote.
    State second;
    DialogueInputs second_asked;
    const RunResult again =
        run_step(Answers().folder("rivers").network_raw("net").dem_ascii("dem").text(),
                 [&](platform::Console& console, const platform::FileNames& names) {
                     opening(second.p, second.in, second_asked, second.prefix, second.info, console, names);
                 });
    EXPECT_EQ(again.status, 1);
    // Its answers hold no size, so the descriptor must be found: no message about a missing file,
    // and the size shown at once.
    EXPECT_EQ(again.out.find("No File"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find(net_size(480, 640)), std::string::npos) << again.out;
    EXPECT_EQ(second.in.dpix_size, 30.0);
}

TEST(Dialogue, ConfirmationOfAHugeWindowSideIsPrintedWhole) {
    // A pixel size of 1e300 metres gives a window side of some 300 digits in kilometres.
    TempRoot root;
    root.write("b/net.raw", kNet);
    root.write("b/net.txt", kNetTxt);
    root.write("b/dem_m2.raw", dem16());
    root.write("b/dem_m2.txt", "3\n4\n2\n100\n111\n1e300\n");
    State s;
    DialogueInputs d;
    const std::string answers =
        raw_basin_answers().generic("r1").output(Output::raw).grey(255).river_length().range(1).confirm().text();
    const RunResult r = run_step(answers, [&](platform::Console& console, const platform::FileNames& names) {
        opening(s.p, s.in, d, s.prefix, s.info, console, names);
        parameters(s.in, s.p, s.info, console);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    char km[512];
    // 3e297 has 298 digits before the point and 7 characters after them, 305 in all, which fits
    // the buffer. All digits are printed, so another order of the factors could round differently
    // and change the text.
    std::snprintf(km, sizeof km, "%lf", 3 * 1e300 * 0.001);
    ASSERT_GT(std::string(km).size(), 300u);
    const std::string expected = kRangeQ + confirm(3, km);
    // Keeps the subtraction below from wrapping round when the console is shorter than expected.
    // Only the end is compared, since the questions before the range are covered by the
    // transcripts.
    ASSERT_GE(r.out.size(), expected.size());
    EXPECT_EQ(r.out.substr(r.out.size() - expected.size()), expected);
}
