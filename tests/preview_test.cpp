// Previews of the bundled examples, as a user meets them: each examples/*.answers run
// writes its results into a scratch copy of examples/, tools/preview draws them, and a
// judge written apart from the tool reads each PNG back with Pillow. The texts the PNG
// carries (title, axes, legend) must name what the picture shows, read from the run's info
// file; its pixels must show the values of the result file (every cell of a map, every
// filled cell of a joint histogram at its place, every histogram bar at its height).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/preview_judge.h"
#include "support/repo_files.h"
#include "support/runs.h"
#include "support/shell.h"
#include "support/temp_root.h"

using testing_support::parse_verdict;
using testing_support::shell_quoted;
using testing_support::Verdict;
using testing_support::read_file;
using testing_support::shell;
using testing_support::TempRoot;
using testing_support::top_dir;

namespace {

// Prints the PNG's text chunks as "key: value" (line ends as " | "), then one "fail: ..."
// line per pixel that does not show what the result file holds. The colours are those of
// tools/preview: its ramp from (68, 1, 84) to (253, 231, 37), magenta for no value (white
// off the network of the local-ratio image), light grey for empty cells and ratio-less
// pixels, its bar colour (kJudgeHead names them and prints the chunks).
const char* const kJudgeRest = R"PY(
def read_map(path):
    if path.endswith(".raw"):
        lines, cols = [int(w) for w in open(path[:-4] + ".txt").read().split()[:2]]
        return lines, cols, list(open(path, "rb").read()[:lines * cols]), 255
    if path.endswith(".bmp"):
        b = Image.open(path)
        return b.height, b.width, list(b.tobytes()), 255
    w = open(path).read().split()
    cols, lines = int(w[1]), int(w[3])
    return lines, cols, [float(v) for v in w[12:12 + lines * cols]], None

if kind in ("map", "ratio_map", "local_ratio_map"):
    lines, cols, values, marker = read_map(data)
    special = {marker} | ({0} if kind != "map" else set())
    if kind == "local_ratio_map":
        NODATA = (255, 255, 255)  # only the network is drawn, on the page's white
    valid = [v for v in values if v not in special]
    lo, hi = min(valid), max(valid)
    x0, y0, scale = ints("Layout")
    for i in range(lines):
        for j in range(cols):
            v, c = values[i * cols + j], at(x0 + j * scale + scale // 2, y0 + i * scale + scale // 2)
            want = (NODATA if v == marker else EMPTY if v in special else TOP if v == hi else
                    BOTTOM if v == lo else None)
            if (want is not None and c != want) or (want is None and c in (NODATA, EMPTY, TOP, BOTTOM)):
                print("fail: cell %d,%d value %s shows %s" % (i, j, v, c))
elif kind == "joint":
    raw = open(data, "rb").read()
    if len(raw) == 65536:
        table = list(raw)
    else:
        table = list(struct.unpack("<65536i", raw[256 * 286:]))
    cells = {(a, b): table[a * 256 + b] for a in range(255) for b in range(255) if table[a * 256 + b] > 0}
    x0, y0, scale, hi, dot = ints("Layout")
    def centre(a, b):
        return x0 + b * scale + scale // 2, y0 + (hi - a) * scale + scale // 2
    top, least = max(cells.values()), min(cells.values())
    for (a, b), n in cells.items():
        c = at(*centre(a, b))
        if c in (EMPTY, GRID, NODATA):
            print("fail: filled cell %d,%d (%d) shows %s" % (a, b, n, c))
        if n == top and len(cells) < 400 and c != TOP:
            print("fail: fullest cell %d,%d shows %s" % (a, b, c))
    # An empty cell well away from every filled one shows the empty colour (or a grid line).
    far = [(a, b) for a in range(hi + 1) for b in range(hi + 1)
           if all(abs(a - p) * scale > dot and abs(b - q) * scale > dot for p, q in cells)]
    if far and at(*centre(*far[len(far) // 2])) not in (EMPTY, GRID):
        print("fail: empty cell %s shows %s" % (far[len(far) // 2], at(*centre(*far[len(far) // 2]))))
    if not any(at(*centre(a, b)) == TOP for (a, b) in cells):
        print("fail: no cell shows the top of the colour scale")
elif kind == "histogram":
    freq = {}
    for line in open(data).read().splitlines()[1:]:
        f = line.split("\t")
        freq[int(round(float(f[1]) * 10))] = int(f[2])
    x0, y0, w, h = ints("Plot")
    first, group, bar_w, ytop = ints("Bars")
    for k in range(w // bar_w):
        n = sum(freq.get(first + k * group + g, 0) for g in range(group))
        x = x0 + k * bar_w + bar_w // 2
        if (at(x, y0 + h - 1) == BAR) != (n > 0):
            print("fail: bar %d (%d pixels) shows %s at its foot" % (k, n, at(x, y0 + h - 1)))
        if n > 0:
            bh = max(1, int(round(n / ytop * h)))
            if at(x, y0 + h - bh) != BAR or (bh + 2 <= h and at(x, y0 + h - bh - 2) == BAR):
                print("fail: bar %d (%d pixels) is not %d pixels high" % (k, n, bh))
)PY";

struct PreviewCase {
    const char* example;  // the answers file that makes the result
    const char* file;     // the result, in the example's folder
    const char* kind;     // what the judge checks: map, ratio_map, local_ratio_map, joint, histogram
    // text chunk, and a text it must hold (a leading '=' asks for the whole chunk)
    std::vector<std::pair<const char*, const char*>> texts;
};

const std::vector<PreviewCase> kCases = {
    {"quadrants", "quadrants_talvex2.raw", "map",
     {{"Title", "Dissection density: 2D river length per area (km/km\u00b2)"},
      {"Title", "dissection density by quadrants of range 8: tiles of 16 \u00d7 16 pixels, windows of 17 \u00d7 17 "
                "pixels (0.17 km)"},
      {"Unit", "=km/km\u00b2"},
      {"Range", "=8"},
      {"ValueRange", "=0 to 25.4"}}},
    {"quadrants", "quadrants_talvex4_norm.raw", "map",
     {{"Title", "exaggerated 3D river length per area (factor 2), normalised (km/km\u00b2)"},
      {"Title", "byte b stands for b / 254 \u00d7 the maximum 25.4 km/km\u00b2"},
      {"ValueRange", "=0 to 25.4"}}},
    {"quadrants", "quadrants_talvex_image.raw", "joint",
     {{"YAxis", "=series 2: 2D river length per area (km/km\u00b2)"},
      {"XAxis", "=series 4: exaggerated 3D river length per area (factor 2) (km/km\u00b2)"},
      {"Scale", "=logarithmic"},
      {"Legend", "=pixels (log)"},
      {"Title", "Joint histogram: 2D river length per area against exaggerated 3D river length"},
      {"Title", "quadrants of range 8"}}},
    {"quadrants", "quadrants_talvex1.xls", "histogram",
     {{"Title", "Histogram of the dissection density, share of network pixels (%)"},
      {"Title", "quadrants of range 8"},
      {"XAxis", "=share of network pixels (%)"},
      {"YAxis", "=pixels"}}},
    {"quadrants", "quadrants_talvex3.xls", "histogram",
     {{"XAxis", "=3D river length per area (km/km\u00b2)"},
      {"Title", "bytes stop at 25.4"}}},
    {"moving_window", "moving_window_talvex3.bmp", "map",
     {{"Title", "Dissection density: 3D river length per area (km/km\u00b2)"},
      {"Title", "dissection density by moving window of range 12: windows of 25 \u00d7 25 pixels (0.25 km)"},
      {"Treatment", "=dissection density by moving window"}}},
    {"moving_window", "moving_window_talvex_image.raw", "joint",
     {{"YAxis", "=series 2: 2D river length per area (km/km\u00b2)"},
      {"XAxis", "=series 3: 3D river length per area (km/km\u00b2)"},
      {"Scale", "=logarithmic"},
      {"Legend", "=scaled count (fullest cell 255) (log)"}}},
    {"moving_window", "moving_window_talvex2.xls", "histogram",
     {{"XAxis", "=2D river length per area (km/km\u00b2)"}, {"Title", "moving window of range 12"}}},
    {"ascii", "ascii_talvex2.asc", "map",
     {{"Title", "Dissection density: 2D river length per area (km/km\u00b2)"},
      {"Title", "quadrants of range 5"},
      {"ValueRange", "=0 to 89.2"}}},
    {"ascii", "ascii_talvex_image.raw", "joint",
     {{"Title", "ASCII output fills no byte series: every pixel counts in cell (0, 0)"}}},
    {"ascii", "ascii_talvex4.xls", "histogram",
     {{"XAxis", "=exaggerated 3D river length per area (factor 2) (km/km\u00b2)"},
      {"Title", "from 0 to 94.7 km/km\u00b2"}}},
    // River-length images are drawn in ratio units: byte 254 is the maximum of the info file.
    {"river_length", "river_length_river_length1.raw", "local_ratio_map",
     {{"Title", "Local ratio of 3D to 2D river length (% + 1)"},
      {"Title", "river-length statistics of range 3: windows of 7 \u00d7 7 pixels (0.07 km)"},
      {"Title", "the maximum 8.23184 (SD max)"},
      {"Unit", "=% + 1"},
      {"ValueRange", "=1.00 to 8.23"}}},
    {"river_length", "river_length_river_length2.raw", "ratio_map",
     {{"Title", "Global ratio of 3D to 2D river length (% + 1)"},
      {"Title", "the maximum 8.23184 (SD_max)"},
      {"ValueRange", "=1.00 to 8.23"}}},
    {"river_length", "river_length_river_length2_histo.xls", "histogram",
     {{"XAxis", "=global ratio of 3D to 2D river length (% + 1)"},
      {"YAxis", "=pixels"},
      {"Title", "river-length statistics of range 3"}}},
};

const std::string kJudge = std::string(testing_support::kJudgeHead) + kJudgeRest;

TEST(PreviewOfExamples, TitlesAxesAndPixelsSayWhatTheResultsHold) {
    std::map<std::string, std::unique_ptr<TempRoot>> runs;
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.example) + ": " + c.file);
        auto& root = runs[c.example];
        if (!root) {
            root = std::make_unique<TempRoot>();
            ASSERT_EQ(shell("cp -R " + shell_quoted(top_dir() + "/examples/.") + " " + shell_quoted(root->path())), 0);
            const auto r = testing_support::run_binary(
                read_file(top_dir() + "/examples/" + c.example + ".answers"), root->path());
            ASSERT_EQ(r.status, 0) << r.out;
            root->write("judge.py", kJudge);
        }
        const std::string input = root->file(std::string("volcano/") + c.file);
        const std::string png = root->file(std::string(c.file) + ".png");
        std::string out;
        ASSERT_EQ(shell(shell_quoted(top_dir() + "/tools/preview") + " " + shell_quoted(input) + " " + shell_quoted(png) + " 2>&1", &out),
                  0)
            << out;
        ASSERT_EQ(shell("/usr/bin/python3 " + shell_quoted(root->file("judge.py")) + " " + shell_quoted(png) + " " + c.kind + " " +
                            shell_quoted(input) + " 2>&1",
                        &out),
                  0)
            << out;
        SCOPED_TRACE(out);
        testing_support::expect_texts(parse_verdict(out), c.texts);
    }
}

// Without an info file beside it the preview says that it cannot tell the treatment, and
// a series still gets its quantity and unit from its name.
TEST(PreviewOfExamples, WithoutTheInfoFileTheTitleSaysWhatIsUnknown) {
    TempRoot root;
    root.write("b/r_talvex3.raw", std::string(6, '\x10'));
    root.write("b/r_talvex3.txt", "2\n3\n1\n0\n255\n10\n");
    root.write("judge.py", kJudge);
    const std::string png = root.file("out.png");
    std::string out;
    ASSERT_EQ(shell(shell_quoted(top_dir() + "/tools/preview") + " " + shell_quoted(root.file("b/r_talvex3.raw")) + " " +
                        shell_quoted(png) + " 2>&1",
                    &out),
              0)
        << out;
    ASSERT_EQ(shell("/usr/bin/python3 " + shell_quoted(root.file("judge.py")) + " " + shell_quoted(png) + " none none", &out), 0);
    Verdict v = parse_verdict(out);
    EXPECT_NE(v.texts["Title"].find("Dissection density: 3D river length per area (km/km\u00b2)"), std::string::npos)
        << out;
    EXPECT_NE(v.texts["Title"].find("no info file beside it: treatment and range unknown"), std::string::npos) << out;
    EXPECT_EQ(v.texts["Range"], "unknown");
    EXPECT_EQ(v.texts["ValueRange"], "1.60 to 1.60");
}

}  // namespace
