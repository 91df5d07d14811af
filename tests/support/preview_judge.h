// What the tests of tools/preview share: the start of a judge, a Python script written apart
// from the tool that reads a preview PNG with Pillow, and the reading of its verdict. The
// judge is called as `judge.py PNG KIND DATA`; its start prints the PNG's text chunks as
// "key: value" (line ends as " | ") and names the tool's colours: its ramp from BOTTOM to
// TOP, magenta for no value, light grey for empty cells, its bar and grid colours. What
// follows prints one "fail: ..." line for each thing the picture gets wrong.
#ifndef TALVEX_TESTS_SUPPORT_PREVIEW_JUDGE_H
#define TALVEX_TESTS_SUPPORT_PREVIEW_JUDGE_H

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace testing_support {

const char* const kJudgeHead = R"PY(
import math, struct, sys
from PIL import Image
png, kind, data = sys.argv[1:4]
im = Image.open(png)
for k, v in sorted(im.text.items()):
    print("%s: %s" % (k, v.replace("\n", " | ")))
rgb = im.convert("RGB")
TOP, BOTTOM, NODATA, EMPTY = (253, 231, 37), (68, 1, 84), (255, 0, 255), (225, 225, 225)
BAR, GRID = (59, 82, 139), (200, 200, 200)
def at(x, y):
    return rgb.getpixel((x, y))
def ints(key):
    return [int(v) for v in im.text[key].split(",")]
)PY";

// The text chunks the judge printed, and its failure lines.
struct Verdict {
    std::map<std::string, std::string> texts;
    std::string failures;
};

inline Verdict parse_verdict(const std::string& out) {
    Verdict v;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(": ");
        if (line.compare(0, 6, "fail: ") == 0 || colon == std::string::npos) {
            v.failures += line + "\n";
        } else {
            v.texts[line.substr(0, colon)] = line.substr(colon + 2);
        }
    }
    return v;
}

// No failure, and each (chunk, text) pair found: the chunk holds the text, or is the text
// after a leading '='.
template <typename Texts>
void expect_texts(const Verdict& v, const Texts& texts) {
    EXPECT_EQ(v.failures, "");
    for (const auto& t : texts) {
        const std::string key = t.first;
        const std::string want = t.second;
        const auto it = v.texts.find(key);
        if (it == v.texts.end()) {
            ADD_FAILURE() << "no text chunk " << key;
            continue;
        }
        if (want[0] == '=') {
            EXPECT_EQ(it->second, want.substr(1)) << key;
        } else {
            EXPECT_NE(it->second.find(want), std::string::npos) << key << " lacks '" << want << "': " << it->second;
        }
    }
}

}  // namespace testing_support

#endif
