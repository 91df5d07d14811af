// The bundled examples and the preview tool, as a user meets them: every
// examples/*.answers file drives the real executable to its end over a scratch copy of
// examples/, and tools/preview turns result rasters of each format into a PNG that
// Pillow then checks (size, raster, legend ramp, no-value colour).
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LIB/IMAGE.h"

#include "support/repo_files.h"
#include "support/runs.h"
#include "support/shell.h"
#include "support/temp_root.h"

using testing_support::read_file;
using testing_support::shell;
using testing_support::TempRoot;
using testing_support::top_dir;

namespace {

std::vector<std::string> answer_files() {
    std::vector<std::string> out;
    const std::string dir = top_dir() + "/examples";
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 8 && n.compare(n.size() - 8, 8, ".answers") == 0) out.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// What each bundled run must leave in the volcano folder besides its inputs.
struct ExpectedRun {
    const char* generic;
    int new_files;     // info file included
    const char* last;  // the treatment's last info-file entry
};
const std::map<std::string, ExpectedRun> kExpected = {
    // four series, descriptors, normalised series and descriptors, histograms, joint image
    {"quadrants.answers", {"quadrants", 22, "vertical exaggeration factor"}},
    // four BMP series, four normalised BMPs, four histograms, joint image
    {"moving_window.answers", {"moving_window", 14, "vertical exaggeration factor"}},
    // four grids, four histograms, joint image
    {"ascii.answers", {"ascii", 10, "vertical exaggeration factor"}},
    // two images with descriptors, one histogram
    {"river_length.answers", {"river_length", 6, "SD_max"}},
};

// One bundled run over a fresh copy of examples/.
void check_example(const std::string& name) {
    SCOPED_TRACE("examples/" + name);
    TempRoot root;
    ASSERT_EQ(shell("cp -R '" + top_dir() + "/examples/.' '" + root.path() + "'"), 0);
    const std::vector<std::string> before = root.files();
    const auto r = testing_support::run_binary(read_file(top_dir() + "/examples/" + name), root.path());
    ASSERT_EQ(r.status, 0) << r.out;

    std::vector<std::string> made;
    for (const auto& f : root.files()) {
        if (std::find(before.begin(), before.end(), f) == before.end()) made.push_back(f);
    }
    const auto it = kExpected.find(name);
    if (it == kExpected.end()) {
        EXPECT_FALSE(made.empty()) << name << " wrote nothing";
        return;
    }
    const std::string prefix = std::string("volcano/") + it->second.generic;
    std::string listing;
    for (const auto& f : made) {
        listing += f + "\n";
        EXPECT_EQ(f.compare(0, prefix.size(), prefix), 0) << f << " is not of the series " << prefix;
    }
    EXPECT_EQ(static_cast<int>(made.size()), it->second.new_files) << listing;
    ASSERT_TRUE(root.exists(prefix + "_info.txt")) << listing;
    // The info file reaches the treatment's last entry.
    const std::string info = root.read(prefix + "_info.txt");
    EXPECT_NE(info.find(it->second.last), std::string::npos) << info;
}

// Every answers file, the ones added later included, is run (files are found at run time).
TEST(Examples, EveryAnswersFileRunsToItsEndWithStatusZero) {
    const auto files = answer_files();
    ASSERT_FALSE(files.empty()) << "no answers files in " << top_dir() << "/examples";
    for (const auto& f : files) check_example(f);
}

TEST(Examples, EveryTypicalRunHasAnAnswersFile) {
    const auto files = answer_files();
    for (const auto& e : kExpected) {
        EXPECT_TRUE(std::find(files.begin(), files.end(), e.first) != files.end()) << "no examples/" << e.first;
    }
}

// A newcomer's first two commands, and the picture the README shows.
TEST(Readme, StartsWithTheDemoThenTheTestsAndShowsAPreview) {
    const std::string readme = read_file(top_dir() + "/README.md");
    const auto open = readme.find("```");
    ASSERT_NE(open, std::string::npos);
    const auto close = readme.find("```", open + 3);
    ASSERT_NE(close, std::string::npos);
    EXPECT_EQ(readme.substr(open, close + 3 - open), "```\ntools/demo\ntools/test-all\n```");
    const auto img = readme.find("](docs/");
    ASSERT_NE(img, std::string::npos);
    const std::string png = readme.substr(img + 2, readme.find(')', img) - img - 2);
    EXPECT_EQ(read_file(top_dir() + "/" + png).compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << png;
}

// ---------------------------------------------------------------- preview

// Judges a preview with Pillow: the raster is drawn at (x0, y0) enlarged `scale` times;
// the cells named on the command line must show the lowest and highest ramp colour and
// the no-value colour, and the legend right of the raster must hold the ramp (at least
// 50 colours, both ends among them) and the no-value swatch.
const char* const kJudge = R"PY(
import sys
from PIL import Image
png, x0, y0, scale, lines, cols = sys.argv[1], *map(int, sys.argv[2:7])
cells = sys.argv[7:]
im = Image.open(png).convert("RGB")
w, h = im.size
if w <= cols * scale or h <= lines * scale:
    sys.exit("picture %dx%d is no larger than the raster" % (w, h))
def cell(i, j):
    return im.getpixel((x0 + j * scale + scale // 2, y0 + i * scale + scale // 2))
seen = {}
for c in cells:
    kind, i, j = c.split(":")
    seen[kind] = cell(int(i), int(j))
legend = set()
for x in range(x0 + cols * scale + 1, w):
    for y in range(h):
        legend.add(im.getpixel((x, y)))
ramp = legend - {(255, 255, 255), (0, 0, 0), (255, 0, 255)}
if len(ramp) < 50:
    sys.exit("legend holds only %d colours" % len(ramp))
if "nodata" in seen and seen["nodata"] != (255, 0, 255):
    sys.exit("no-value cell shows %s" % (seen["nodata"],))
if (255, 0, 255) not in legend:
    sys.exit("no no-value swatch in the legend")
for kind in ("min", "max"):
    if kind in seen and seen[kind] not in ramp:
        sys.exit("%s cell colour %s is not in the legend" % (kind, seen[kind]))
if seen.get("min") == seen.get("max"):
    sys.exit("lowest and highest cells look alike")
print("ok")
)PY";

struct PreviewCase {
    const char* name;  // file written under the scratch folder
    const char* range; // expected "range ..." text of the summary line
};

class Preview : public ::testing::Test {
protected:
    // 6 lines x 9 columns: tenths 0..107 left to right, top to bottom, with one no-value.
    static constexpr int kLines = 6;
    static constexpr int kCols = 9;
    static unsigned char value(int i, int j) { return i == 2 && j == 4 ? 255 : static_cast<unsigned char>(2 * (i * kCols + j)); }

    // Runs the preview and the judge; the cells are those of the fixture above.
    void judge(const std::string& input, const std::string& range) {
        const std::string png = root_.file("out.png");
        std::string summary;
        ASSERT_EQ(shell("'" + top_dir() + "/tools/preview' '" + input + "' '" + png + "'", &summary), 0) << summary;
        EXPECT_NE(summary.find("range " + range), std::string::npos) << summary;
        int x0 = 0, y0 = 0, scale = 0;
        const auto at = summary.find(" at ");
        ASSERT_NE(at, std::string::npos) << summary;
        ASSERT_EQ(std::sscanf(summary.c_str() + at, " at %d,%d scale %d", &x0, &y0, &scale), 3) << summary;
        const std::string judge_py = root_.file("judge.py");
        root_.write("judge.py", kJudge);
        std::string verdict;
        const std::string cmd = "/usr/bin/python3 '" + judge_py + "' '" + png + "' " + std::to_string(x0) + " " +
                                std::to_string(y0) + " " + std::to_string(scale) + " " + std::to_string(kLines) + " " +
                                std::to_string(kCols) + " min:0:0 max:5:8" + (nodata_ ? " nodata:2:4" : "") + " 2>&1";
        EXPECT_EQ(shell(cmd, &verdict), 0) << verdict;
        EXPECT_EQ(verdict, "ok\n");
    }

    TempRoot root_;
    bool nodata_ = true;
};

TEST_F(Preview, RawSeriesShowsTenthsInItsUnit) {
    std::string bytes;
    for (int i = 0; i < kLines; ++i) {
        for (int j = 0; j < kCols; ++j) bytes += static_cast<char>(value(i, j));
    }
    root_.write("b/r_talvex2.raw", bytes);
    root_.write("b/r_talvex2.txt", "6\n9\n1\n0\n255\n10\n");
    judge(root_.file("b/r_talvex2.raw"), "0 to 10.6 km/km2");
}

TEST_F(Preview, BmpFromTheProgramsWriterShowsPercent) {
    std::vector<std::vector<unsigned char>> rows(kLines, std::vector<unsigned char>(kCols));
    std::vector<unsigned char*> ptr;
    for (int i = 0; i < kLines; ++i) {
        for (int j = 0; j < kCols; ++j) rows[i][j] = value(i, j);
        ptr.push_back(rows[i].data());
    }
    root_.write("b/keep", "");
    ASSERT_EQ(SauveBMP(root_.file("b/r_talvex1.bmp").c_str(), ptr.data(), kCols, kLines, 0, nullptr), 0);
    judge(root_.file("b/r_talvex1.bmp"), "0 to 10.6 %");
}

TEST_F(Preview, AsciiSeriesShowsItsValuesWithoutNoValue) {
    std::string grid = "ncols 9\nnrows 6\nxllcorner 0.000000\nyllcorner 0.000000\ncellsize 10.000000\n"
                       "nodata_value -9999.9999\n";
    for (int i = 0; i < kLines; ++i) {
        for (int j = 0; j < kCols; ++j) grid += std::to_string((i * kCols + j) * 0.2) + "\t";
    }
    root_.write("b/r_talvex3.asc", grid);
    nodata_ = false;
    judge(root_.file("b/r_talvex3.asc"), "0 to 10.6 km/km2");
}

TEST_F(Preview, RefusesARawFileShorterThanItsDescriptor) {
    root_.write("b/r_talvex2.raw", std::string(10, '\0'));
    root_.write("b/r_talvex2.txt", "6\n9\n1\n0\n255\n10\n");
    std::string out;
    EXPECT_EQ(shell("'" + top_dir() + "/tools/preview' '" + root_.file("b/r_talvex2.raw") + "' '" +
                        root_.file("out.png") + "' 2>&1",
                    &out),
              1)
        << out;
    EXPECT_NE(out.find("r_talvex2.raw"), std::string::npos) << out;
    EXPECT_FALSE(root_.exists("out.png"));
}

}  // namespace
