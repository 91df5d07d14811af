// The catalogue of broken inputs: each is driven through a whole run, which must end with
// status 1 and a message that names the file and the problem, and must leave every input
// file exactly as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "LIB/IMAGE.h"
#include "text.h"

#include "support/answers.h"
#include "support/basins.h"
#include "support/runs.h"
#include "support/shell.h"
#include "support/temp_root.h"

using testing_support::Answers;
using testing_support::line_network;
using testing_support::Output;
using testing_support::raw_basin_answers;
using testing_support::TempRoot;
using testing_support::Unit;

namespace {

// A sloping DEM, 16-bit and 32-bit.
std::string dem16(int side) { return testing_support::little_endian(testing_support::line_basin(side).elevations, 2); }

std::string grid(const std::string& header, int cells, const std::string& bad_cell = "") {
    std::string g = header;
    for (int k = 0; k < cells; ++k) g += (k == 3 && !bad_cell.empty() ? bad_cell : std::to_string(k % 2 ? 255 : 0)) + " ";
    return g;
}

const std::string kGrid7 = "ncols 7\nnrows 7\nxllcorner 0\nyllcorner 0\ncellsize 10\nnodata_value -9999\n";

// An uncompressed BMP: header fields as given, then `palette` entries and `data` bytes.
std::string bmp(int32_t cols, int32_t rows, int bits, int palette, std::size_t data) {
    BMP_Header h{};
    h.BfType = 0x4D42;
    h.BfOffBits = static_cast<uint32_t>(54 + 4 * palette);
    h.BiSize = 40;
    h.BiWidth = static_cast<uint32_t>(cols);
    h.BiHeight = static_cast<uint32_t>(rows);
    h.BiPlanes = 1;
    h.BiBitCount = static_cast<uint16_t>(bits);
    h.BfSize = static_cast<uint32_t>(h.BfOffBits + data);
    unsigned char head[kBmpHeaderSize];
    PackHeader(h, head);
    std::string b(reinterpret_cast<const char*>(head), kBmpHeaderSize);
    for (int i = 0; i < palette; ++i) b += std::string{static_cast<char>(i), static_cast<char>(i), static_cast<char>(i), '\0'};
    return b + std::string(data, '\x01');
}

struct BadInput {
    const char* name;
    // Below the root; "<dir>" makes a folder, "<zero>" a link to /dev/zero, "<fifo>" a pipe,
    // "<loop>" a link to itself, "<link>x" a link to the file x, "<hard>x" a second name of
    // x, and "<absent>" no file at all.
    std::map<std::string, std::string> files;
    std::string answers;
    std::vector<std::string> expected;  // texts the console must show
    std::vector<std::string> errors = {};  // texts standard error must show
};

std::string dem32(int side) { return testing_support::little_endian(testing_support::line_basin(side).elevations, 4); }

// Dissection density by quadrants into `out` after the answers `a` up to the generic name:
// no normalised images, range 1, exaggeration 1.
Answers quadrants_after(Answers a, Output out = Output::raw) {
    a.output(out).grey(255).quadrants();
    if (out != Output::ascii) a.normalised(false);
    return a.range(1).confirm().exaggeration(1);
}

// A whole run on the raw network "net" and the raw 16-bit DEM "dem" in folder b.
const std::string kRawRaw = quadrants_after(raw_basin_answers().generic("r1")).text();
const std::map<std::string, std::string> kGoodRaw =
    testing_support::raw_basin_files("b", testing_support::line_basin(7));

std::map<std::string, std::string> with(std::map<std::string, std::string> files, const std::string& rel,
                                        const std::string& bytes) {
    files[rel] = bytes;
    return files;
}

// The answers up to the DEM grid "dem" after the raw network "net", and up to the network
// bitmap or grid "net", in folder b.
const Answers kDemGridAnswers = Answers().folder("b").network_raw("net").dem_ascii("dem");
const std::string kDemGrid = kDemGridAnswers.text();
const std::string kNetBmp = Answers().folder("b").network_bmp("net").text();
const std::string kNetGrid = Answers().folder("b").network_ascii("net").text();

std::vector<BadInput> catalogue() {
    const std::string bmp_refusal = "uncompressed 8-bit BMP with a 40-byte information header and a 256-entry palette";
    return {
        {"truncated raw network", with(kGoodRaw, "b/net.raw", line_network(7, 7).substr(0, 20)), kRawRaw,
         {"c:\\images\\b\\net.raw", "too short: 20 bytes instead of 49"}},
        {"truncated DEM", with(kGoodRaw, "b/dem_m2.raw", dem16(7).substr(0, 97)), kRawRaw,
         {"c:\\images\\b\\dem_m2.raw", "too short: 97 bytes instead of 98"}},
        {"descriptor with letters", with(kGoodRaw, "b/net.txt", "seven\n7\n1\n0\n255\n10\n"), kRawRaw,
         {"c:\\images\\b\\net.txt", "must be the numbers of lines and columns"}},
        {"zero lines", with(kGoodRaw, "b/net.txt", "0\n7\n1\n0\n255\n10\n"), kRawRaw,
         {"c:\\images\\b\\net.txt", "0 lines and 7 columns; both must be above 0"}},
        {"negative columns", with(kGoodRaw, "b/dem_m2.txt", "7\n-7\n2\n0\n0\n10\n"), kRawRaw,
         {"c:\\images\\b\\dem_m2.txt", "7 lines and -7 columns; both must be above 0"}},
        {"lines beyond 32 bits", with(kGoodRaw, "b/net.txt", "4294967303\n7\n1\n0\n255\n10\n"), kRawRaw,
         {"c:\\images\\b\\net.txt", "must be the numbers of lines and columns"}},
        {"descriptor claiming 2000000000 x 2000000000", with(kGoodRaw, "b/net.txt", "2000000000 2000000000 1 0 255 10"),
         kRawRaw, {"c:\\images\\b\\net.raw", "too short: 49 bytes instead of 4000000000000000000"}},
        {"DEM descriptor claiming 2000000000 x 2000000000", with(kGoodRaw, "b/dem_m2.txt", "2000000000 2000000000 2 0 0 10"),
         kRawRaw, {"c:\\images\\b\\dem_m2.raw", "too short: 98 bytes instead of 8000000000000000000"}},
        {"grid with too few cells", with(kGoodRaw, "b/net.asc", grid(kGrid7, 40)),
         Answers().folder("b").network_ascii("net").dem_raw16("dem", Unit::metres).text(),
         {"c:\\images\\b\\net.asc", "it holds 40 cells, 49 expected"}},
        {"grid header claiming 2000000000 x 2000000000",
         with(kGoodRaw, "b/dem.asc", grid("ncols 2000000000\nnrows 2000000000\nxllcorner 0\nyllcorner 0\ncellsize 10\n", 49)),
         kDemGrid, {"c:\\images\\b\\dem.asc", "more than its", "bytes can hold"}},
        {"non-numeric cell", with(kGoodRaw, "b/dem.asc", grid(kGrid7, 49, "12,5")), kDemGrid,
         {"c:\\images\\b\\dem.asc", "cell 4 (line 1, column 4) is '12,5', not a number"}},
        {"network cell that is not an integer", with(kGoodRaw, "b/net.asc", grid(kGrid7, 49, "1.5")), kNetGrid,
         {"c:\\images\\b\\net.asc", "cell 4 (line 1, column 4) is '1.5', not an integer"}},
        {"header in the wrong order",
         with(kGoodRaw, "b/net.asc", grid("nrows 7\nncols 7\nxllcorner 0\nyllcorner 0\ncellsize 10\n", 49)), kNetGrid,
         {"c:\\images\\b\\net.asc", "header line 1 is 'nrows', expected ncols"}},
        {"BMP with a 16-entry palette", with(kGoodRaw, "b/net.bmp", bmp(8, 7, 8, 16, 56)), kNetBmp,
         {bmp_refusal, "File c:\\images\\b\\net.bmp unknown"}},
        {"24-bit network BMP", with(kGoodRaw, "b/net.bmp", bmp(7, 7, 24, 0, 24 * 7)), kNetBmp,
         {bmp_refusal, "File c:\\images\\b\\net.bmp unknown"}},
        {"BMP claiming 2^31 columns", with(kGoodRaw, "b/net.bmp", bmp(INT32_MIN, 7, 8, 256, 56)), kNetBmp,
         {bmp_refusal, "File c:\\images\\b\\net.bmp unknown"}},
        {"BMP claiming 2^31 - 1 columns and lines", with(kGoodRaw, "b/net.bmp", bmp(INT32_MAX, INT32_MAX, 8, 256, 56)),
         kNetBmp, {bmp_refusal, "File c:\\images\\b\\net.bmp unknown"}},
        {"24-bit BMP claiming 2^31 - 1 columns and lines", with(kGoodRaw, "b/net.bmp", bmp(INT32_MAX, INT32_MAX, 24, 0, 56)),
         kNetBmp, {bmp_refusal, "File c:\\images\\b\\net.bmp unknown"}},
        {"network and DEM of different sizes",
         with(with(kGoodRaw, "b/dem_m2.raw", dem16(5)), "b/dem_m2.txt", "5 5 2 0 0 10"), kRawRaw,
         {"The drainage network c:\\images\\b\\net.raw (7 x 7) and the DEM c:\\images\\b\\dem_m2.raw (5 x 5) differ in size"}},
        {"empty descriptor", with(kGoodRaw, "b/net.txt", ""), kRawRaw,
         {"c:\\images\\b\\net.txt", "must be the numbers of lines and columns"}},
        {"empty grid", with(kGoodRaw, "b/dem.asc", ""), kDemGrid,
         {"c:\\images\\b\\dem.asc", "header line 1 is the end of the file, expected ncols"}},
        {"empty BMP", with(kGoodRaw, "b/net.bmp", ""), kNetBmp, {bmp_refusal, "File c:\\images\\b\\net.bmp unknown"}},
        {"folder in place of the network", with(kGoodRaw, "b/net.raw", "<dir>"), kRawRaw,
         {"c:\\images\\b\\net.raw is a folder, not a file"}},
        {"endless device in place of the descriptor", with(kGoodRaw, "b/net.txt", "<zero>"), kRawRaw,
         {"c:\\images\\b\\net.txt is not a plain file"}},
        {"pipe in place of the DEM grid", with(kGoodRaw, "b/dem.asc", "<fifo>"), kDemGrid,
         {"c:\\images\\b\\dem.asc is not a plain file"}},
        {"folder in place of the DEM descriptor", with(kGoodRaw, "b/dem_m2.txt", "<dir>"), kRawRaw,
         {"c:\\images\\b\\dem_m2.txt is a folder, not a file"}},

        // A descriptor that exists but cannot be opened was taken as missing and recreated.
        {"descriptor that cannot be opened (a link to itself)", with(kGoodRaw, "b/net.txt", "<loop>"), kRawRaw,
         {"Cannot read the descriptor file c:\\images\\b\\net.txt: Too many levels of symbolic links"}},
        {"DEM descriptor that cannot be opened (a link to itself)", with(kGoodRaw, "b/dem_m2.txt", "<loop>"), kRawRaw,
         {"Cannot read the descriptor file c:\\images\\b\\dem_m2.txt: Too many levels of symbolic links"}},
        {"network image that cannot be opened (a link to itself)", with(kGoodRaw, "b/net.raw", "<loop>"), kRawRaw,
         {"\n\tFile c:\\images\\b\\net.raw unknown\n"},
         {"c:\\images\\b\\net.raw: Too many levels of symbolic links"}},
        {"DEM grid that cannot be opened (a link to itself)", with(kGoodRaw, "b/dem.asc", "<loop>"), kDemGrid,
         {"\n\tFile c:\\images\\b\\dem.asc unknown\n"},
         {"c:\\images\\b\\dem.asc: Too many levels of symbolic links"}},
        // A created descriptor was written before its questions: answers that ended there
        // left an empty or partial file, and the next run was refused.
        {"answers that end among the network descriptor questions", with(kGoodRaw, "b/net.txt", "<absent>"),
         // Answers that end inside the descriptor's questions, on purpose.
         "b net 0 7 7\n", {"No File c:\\images\\b\\net.txt", "The answers ended"},
         {"the answers ended after 1 line, while this question was waiting for one: Pixel size (real) ?"}},
        {"answers that end at the unit question of a new DEM descriptor", with(kGoodRaw, "b/dem_m2.txt", "<absent>"),
         // Answers that end before the unit question, on purpose.
         "b net 0 dem 0 0 7 7 10\n", {"No File c:\\images\\b\\dem_m2.txt", "Hypsometric", "The answers ended"},
         {"the answers ended after 1 line, while this question was waiting for one: Are these values 0 ====> in meters"}},
        // "94.5" where an integer belongs stopped the reading: the DEM's 30 m pixel size
        // silently became the network's 10 m.
        {"descriptor with a real where an integer belongs", with(kGoodRaw, "b/dem_m2.txt", "7 7 2 94.5 115 30"), kRawRaw,
         {"Descriptor file c:\\images\\b\\dem_m2.txt: value 4 (the minimum) is '94.5', not a whole number"}},
        {"descriptor whose pixel size is run into other text", with(kGoodRaw, "b/net.txt", "7 7 1 0 255 30,5"), kRawRaw,
         {"Descriptor file c:\\images\\b\\net.txt: value 6 (the pixel size) is '30,5', not a number"}},
        // lines x columns x width overflowed: undefined, and "Not enough memory" in Release.
        {"32-bit DEM descriptor claiming 2147483647 x 2147483647",
         with(with(kGoodRaw, "b/dem_m4.raw", dem32(7)), "b/dem_m4.txt", "2147483647 2147483647 4 0 0 10"),
         quadrants_after(Answers().folder("b").network_raw("net").dem_raw32("dem", Unit::metres).generic("r1")).text(),
         {"c:\\images\\b\\dem_m4.raw", "too short: 196 bytes instead of 18446744056529682436"}},
        // Outputs that are inputs were overwritten, status 0.
        {"network descriptor named as the info file",
         {{"b/run_info.raw", line_network(7, 7)}, {"b/run_info.txt", "7 7 1 0 255 10"}, {"b/dem_m2.raw", dem16(7)},
          {"b/dem_m2.txt", "7 7 2 100 148 10"}},
         quadrants_after(Answers().folder("b").network_raw("run_info").dem_raw16("dem", Unit::metres).generic("run"))
             .text(),
         {"The output c:\\images\\b\\run_info.txt would overwrite the input c:\\images\\b\\run_info.txt"}},
        {"raw network named as a raw series",
         {{"b/run_talvex1.raw", line_network(7, 7)},
          {"b/run_talvex1.txt", "7 7 1 0 255 10"},
          {"b/dem_m2.raw", dem16(7)},
          {"b/dem_m2.txt", "7 7 2 100 148 10"}},
         quadrants_after(Answers().folder("b").network_raw("run_talvex1").dem_raw16("dem", Unit::metres).generic("run"))
             .text(),
         {"The output c:\\images\\b\\run_talvex1.raw would overwrite the input c:\\images\\b\\run_talvex1.raw"}},
        {"DEM grid named as an ASCII series",
         with(kGoodRaw, "b/run_talvex2.asc",
              grid("ncols 7\nnrows 7\nxllcorner 0\nyllcorner 0\ncellsize 10\nnodata_value -9999\n", 49)),
         // With the answers of a map corner the run does not ask (the DEM is a grid).
         quadrants_after(Answers().folder("b").network_raw("net").dem_ascii("run_talvex2").generic("run"),
                         Output::ascii)
             .left_over("0 0")
             .text(),
         {"The output c:\\images\\b\\run_talvex2.asc would overwrite the input c:\\images\\b\\run_talvex2.asc"}},
        {"histogram name linked to the DEM", with(kGoodRaw, "b/r1_talvex3.xls", "<link>b/dem_m2.raw"), kRawRaw,
         {"The output c:\\images\\b\\r1_talvex3.xls would overwrite the input c:\\images\\b\\dem_m2.raw"}},
        {"joint image as a second name of the network descriptor",
         with(kGoodRaw, "b/r1_talvex_image.raw", "<hard>b/net.txt"), kRawRaw,
         {"The output c:\\images\\b\\r1_talvex_image.raw would overwrite the input c:\\images\\b\\net.txt"}},
        {"river-length histogram linked to the DEM descriptor",
         with(kGoodRaw, "b/r1_river_length2_histo.xls", "<link>b/dem_m2.txt"), kRawRaw,
         {"The output c:\\images\\b\\r1_river_length2_histo.xls would overwrite the input "
          "c:\\images\\b\\dem_m2.txt"}},
        {"pipe in place of the info file", with(kGoodRaw, "b/r1_info.txt", "<fifo>"), kRawRaw,
         {"Cannot create the file c:\\images\\b\\r1_info.txt: it is a pipe or a socket, not a file"}},
    };
}

// Puts the fixture files of a case below the root.
void place(const TempRoot& root, const std::map<std::string, std::string>& files) {
    for (const auto& [rel, bytes] : files) {
        const std::string parent = root.file(rel.substr(0, rel.rfind('/')));
        auto marker = [&](const char* m) { return bytes.rfind(m, 0) == 0; };
        if (bytes == "<dir>") {
            root.write(rel + "/x", "");
        } else if (bytes == "<absent>") {
        } else if (bytes == "<zero>" || bytes == "<fifo>" || bytes == "<loop>" || marker("<link>") || marker("<hard>")) {
            ::mkdir(parent.c_str(), 0755);
            const std::string at = root.file(rel);
            if (bytes == "<zero>") {
                ASSERT_EQ(::symlink("/dev/zero", at.c_str()), 0);
            } else if (bytes == "<fifo>") {
                ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
            } else if (bytes == "<loop>") {
                ASSERT_EQ(::symlink(at.c_str(), at.c_str()), 0);
            } else if (marker("<link>")) {
                ASSERT_EQ(::symlink(root.file(bytes.substr(6)).c_str(), at.c_str()), 0);
            } else {
                ASSERT_EQ(::link(root.file(bytes.substr(6)).c_str(), at.c_str()), 0);
            }
        } else {
            root.write(rel, bytes);
        }
    }
}

std::map<std::string, std::string> snapshot(const TempRoot& root) { return root.contents(); }

// Places the files below the root and runs the answers in-process; the run must end with
// status 1 and show the expected texts. *before receives the files as they were.
testing_support::RunResult run_refused(const TempRoot& root, const std::map<std::string, std::string>& files,
                                       const std::string& answers, const std::vector<std::string>& expected,
                                       std::map<std::string, std::string>* before) {
    place(root, files);
    *before = snapshot(root);
    const auto r = testing_support::run_scripted(answers);
    EXPECT_EQ(r.status, 1) << r.out;
    for (const std::string& text : expected) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    return r;
}

}  // namespace

TEST(BadInput, EveryBrokenInputEndsWithItsFileNamedAndChangesNothing) {
    for (const BadInput& c : catalogue()) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        std::map<std::string, std::string> before;
        const auto r = run_refused(root, c.files, c.answers, c.expected, &before);
        for (const std::string& text : c.errors) EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
        // The system's reasons go to standard error, never into the console's texts.
        if (c.errors.empty()) {
            EXPECT_EQ(r.err, "");
        }
        // Nothing was created either: the refusals all come before the info file.
        EXPECT_EQ(snapshot(root), before);
    }
}

// The real executable, for one refusal of each reader: the status reaches the shell.
TEST(BadInput, TheProgramExitsWithStatusOne) {
    const std::vector<BadInput> all = catalogue();
    for (const char* name : {"truncated DEM", "header in the wrong order", "24-bit network BMP",
                             "32-bit DEM descriptor claiming 2147483647 x 2147483647",
                             "network descriptor named as the info file"}) {
        SCOPED_TRACE(name);
        const BadInput* c = nullptr;
        for (const BadInput& b : all) {
            if (std::string(b.name) == name) c = &b;
        }
        ASSERT_NE(c, nullptr);
        TempRoot root;
        place(root, c->files);
        const auto before = snapshot(root);
        const auto r = testing_support::run_binary(c->answers, root.path());
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c->expected.front()), std::string::npos) << r.out;
        EXPECT_EQ(snapshot(root), before);
    }
}

// Names that try to leave the root folder are refused before anything is opened.
TEST(BadInput, NamesWithDotDotNeverLeaveTheRootFolder) {
    struct Case {
        std::string answers;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {Answers().folder("..\\x").network_raw("net").text(), "c:\\images\\..\\x\\net.raw"},
        {Answers().folder("..").network_raw("net").text(), "c:\\images\\..\\net.raw"},
        {Answers().folder("a/../../b").network_raw("net").text(), "c:\\images\\a/../../b\\net.raw"},
        {Answers().folder("b").network_raw("..\\..\\etc\\passwd").text(), "c:\\images\\b\\..\\..\\etc\\passwd.raw"},
        {raw_basin_answers().generic("..\\r1").text(), "c:\\images\\b\\..\\r1_info.txt"},
        {raw_basin_answers().generic("x/../../r1").text(), "c:\\images\\b\\x/../../r1_info.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers);
        TempRoot outer;  // the sandbox's parent, to see that nothing lands outside the root
        const std::string inner_rel = "root";
        for (const auto& [rel, bytes] : kGoodRaw) outer.write(inner_rel + "/" + rel, bytes);
        outer.write("net.raw", line_network(7, 7));  // bait one level up
        ::setenv("TALVEX_ROOT", outer.file(inner_rel).c_str(), 1);
        const auto before = snapshot(outer);
        const auto r = testing_support::run_scripted(c.answers);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("The name " + c.shown + " leads outside the folder c:\\images"), std::string::npos) << r.out;
        EXPECT_EQ(snapshot(outer), before);
    }
}

// A name that only looks like ".." ("..x", "x..") is an ordinary name.
TEST(BadInput, DotsInsideANameAreOrdinary) {
    TempRoot root;
    for (const char* name : {"..x", "x..", "..."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(testing_support::images().host_path(std::string("c:\\images\\b\\") + name), root.path() + "/b/" + name);
    }
}

// Found by fuzzing: a pixel size beyond the int range made the truncation to the integer
// pixel size undefined. It now stays at the end of the range, and the run goes on.
TEST(BadInput, APixelSizeBeyondTheIntRangeIsKeptAtItsEnd) {
    struct Case {
        const char* name;
        std::string dem_descriptor;  // empty: the run asks for it
        std::string answers;
    };
    const std::vector<Case> cases = {
        {"in the DEM descriptor", "7 7 2 100 148 1e30", kRawRaw},
        {"typed for a new DEM descriptor", "",
         quadrants_after(raw_basin_answers().dem_size(7, 7, "9333333333333333333333333333333").generic("r1")).text()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        for (const auto& [rel, bytes] : kGoodRaw) {
            if (rel != "b/dem_m2.txt") root.write(rel, bytes);
        }
        if (!c.dem_descriptor.empty()) root.write("b/dem_m2.txt", c.dem_descriptor);
        const auto r = testing_support::run_scripted(c.answers);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(root.read("b/r1_talvex1.txt"), "7\n7\n1\n0\n255\n2147483647\n");
        if (c.dem_descriptor.empty()) {
            // The created DEM descriptor keeps the typed size, which "%d" cannot hold.
            EXPECT_EQ(root.read("b/dem_m2.txt"),
                      "7\n7\n2\n100\n148\n" + platform::format("%lf", 9333333333333333333333333333333.0) + "\n");
        }
    }
}

// A descriptor without read permission was taken as missing, recreated empty and filled
// with the answers meant for later questions; an unreadable image said only "unknown". The
// real executable, as a user whom the permissions bind (root ignores them).
TEST(BadInput, AnUnreadableInputIsNamedWithItsReasonAndLeftUntouched) {
    struct Case {
        const char* file;
        std::string out;  // on the console
        std::string err;  // on standard error
    };
    const std::vector<Case> cases = {
        {"b/net.txt", "Cannot read the descriptor file c:\\images\\b\\net.txt: Permission denied", ""},
        {"b/dem_m2.txt", "Cannot read the descriptor file c:\\images\\b\\dem_m2.txt: Permission denied", ""},
        {"b/net.raw", "\n\tFile c:\\images\\b\\net.raw unknown\n", "c:\\images\\b\\net.raw: Permission denied"},
        {"b/dem_m2.raw", "\n\tFile c:\\images\\b\\dem_m2.raw unknown\n", "c:\\images\\b\\dem_m2.raw: Permission denied"},
    };
    const std::string launcher = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempRoot root;
        place(root, kGoodRaw);
        ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(root.file(c.file).c_str(), 0222), 0);
        const auto before = snapshot(root);
        const auto r = testing_support::run_binary(kRawRaw, root.path(), launcher);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        if (c.err.empty()) {
            EXPECT_EQ(r.out.find("No File"), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
        struct stat st {};
        ASSERT_EQ(::stat(root.file(c.file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0222u);
        EXPECT_EQ(snapshot(root), before);
    }
}

// An answer file saved with a UTF-8 byte-order mark (Notepad) failed with "File
// c:\images\f\net.raw unknown", the mark being invisible there.
TEST(BadInput, AnAnswerFileWithAByteOrderMarkRunsAsOneWithout) {
    TempRoot plain;
    TempRoot marked;
    place(plain, kGoodRaw);
    place(marked, kGoodRaw);
    const auto a = testing_support::run_binary(kRawRaw, plain.path());
    const auto b = testing_support::run_binary("\xEF\xBB\xBF" + kRawRaw, marked.path());
    EXPECT_EQ(a.status, 0) << a.out;
    EXPECT_EQ(b.status, 0) << b.out;
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(snapshot(marked), snapshot(plain));
    // Only at the very start: a mark anywhere else is part of an answer.
    TempRoot later;
    place(later, kGoodRaw);
    const auto c =
        testing_support::run_binary(Answers().folder("b").network_raw("\xEF\xBB\xBFnet").text(), later.path());
    EXPECT_EQ(c.status, 1);
    EXPECT_NE(c.out.find("File c:\\images\\b\\\xEF\xBB\xBFnet.raw unknown"), std::string::npos) << c.out;
}

// Lengths that overflow and histograms without end: a huge exaggeration made `inf` cells
// and 843 MB of histogram, a grid in degrees a 10.6 GB one. The run now ends with the
// cause named: overflowing lengths before any result is written, a runaway histogram
// before it or any other histogram is (the series grids, written line by line during the
// window pass, are complete by then).
TEST(BadInput, RunawayResultsEndTheRunBeforeAnyResultIsWritten) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        std::string answers;
        std::vector<std::string> expected;
        std::string warning = "";  // on standard error
        bool grids = false;        // the series grids are written before the histograms
    };
    const std::string header = "ncols 7\nnrows 7\nxllcorner 0\nyllcorner 0\n";
    std::string towering = header + "cellsize 10\nnodata_value -9999\n";
    for (int k = 0; k < 49; ++k) towering += k % 2 ? "1e300 " : "0 ";
    const std::vector<Case> cases = {
        {"exaggeration of 1e300", kGoodRaw,
         raw_basin_answers().generic("r1").output(Output::ascii).grey(255).quadrants().range(1).confirm()
             .exaggeration("1e300").corner(0, 0).text(),
         {"The exaggerated 3D river length of the network pixel at line 4, column 2 is not a finite number",
          "vertical exaggeration factor (1e+300)"}},
        {"elevations of 1e300", with(kGoodRaw, "b/dem.asc", towering),
         Answers(kDemGridAnswers).generic("r1").output(Output::raw).grey(255).river_length().range(1).confirm().text(),
         {"The 3D river length of the network pixel at line 4, column 2 is not a finite number"}},
        {"DEM grid in degrees with ASCII output",
         with(kGoodRaw, "b/dem.asc", grid(header + "cellsize 0.000277777778\nnodata_value -9999\n", 49)),
         quadrants_after(Answers(kDemGridAnswers).generic("r1"), Output::ascii).text(),
         {"The histogram c:\\images\\b\\r1_talvex2.xls of series 2 (2D river length per area) would need",
          "Is the pixel size (0.000277778) in degrees instead of metres"},
         "warning: the pixel size 0.000277778 of c:\\images\\b\\dem.asc is below 0.01 m: is it in degrees?\n"
         "warning: the network's pixel size (10 in c:\\images\\b\\net.txt) differs from the DEM's (0.000277777778): "
         "every length is measured with the DEM's",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        std::map<std::string, std::string> before;
        const auto r = run_refused(root, c.files, c.answers, c.expected, &before);
        EXPECT_EQ(r.err, c.warning.empty() ? "" : c.warning + "\n");
        // Only complete files stay (the grids, finished before the histograms); the empty
        // files made when the products were named and the info file of the failed run stayed.
        int grids = 0;
        for (const auto& [rel, bytes] : snapshot(root)) {
            if (before.count(rel) != 0) {
                EXPECT_EQ(bytes, before.at(rel)) << rel;
            } else if (c.grids && rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".asc") == 0) {
                EXPECT_EQ(bytes.compare(0, 6, "ncols "), 0) << rel;
                ++grids;
            } else {
                ADD_FAILURE() << rel << " (" << bytes.size() << " bytes) is left by the failed run";
            }
        }
        EXPECT_EQ(grids, c.grids ? 4 : 0);
    }
}

// The warning of a pixel size below a hundredth goes to standard error alone: a run that
// can go on goes on, its console text the same.
TEST(BadInput, APixelSizeBelowAHundredthWarnsOnStandardErrorOnly) {
    struct Case {
        const char* cellsize;
        std::string warning;
    };
    // The network's descriptor states 10 m: that the sizes differ is said too.
    auto differ = [](const char* size) {
        return "warning: the network's pixel size (10 in c:\\images\\b\\net.txt) differs from the DEM's (" +
               std::string(size) + "): every length is measured with the DEM's\n";
    };
    const Case cases[] = {
        {"0.005", "warning: the pixel size 0.005 of c:\\images\\b\\dem.asc is below 0.01 m: is it in degrees?\n" + differ("0.005")},
        {"0.01", differ("0.01")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cellsize);
        TempRoot root;
        place(root, with(kGoodRaw, "b/dem.asc",
                         grid("ncols 7\nnrows 7\nxllcorner 0\nyllcorner 0\ncellsize " + std::string(c.cellsize) +
                                  "\nnodata_value 0\n",
                              49)));
        const auto r = testing_support::run_scripted(quadrants_after(Answers(kDemGridAnswers).generic("r1")).text());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.err, c.warning);
        EXPECT_EQ(r.out.find("warning"), std::string::npos);
    }
}
