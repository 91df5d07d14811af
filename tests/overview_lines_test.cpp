// The overviews made as a map's lines are written (overview_lines.h) against a plain mean
// over each block of the whole map, and the QGIS style written beside a map
// (qgis_style.h): its name, its range and its legend.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "overview_lines.h"
#include "qgis_style.h"

namespace {

constexpr float kNo = -9999.0f;

// A map of lines × cols whose values are multiples of 1/1024 (their sums are exact in any
// order), `holes` of each 8 pixels without a value (8: none has one).
std::vector<float> random_map(int lines, int cols, unsigned holes, std::mt19937& rng) {
    std::vector<float> m(static_cast<std::size_t>(lines) * cols);
    for (float& v : m) v = rng() % 8 < holes ? kNo : static_cast<float>(rng() % 102400) / 1024.0f;
    return m;
}

// Level `factor` of the map by the plain loops: each block's mean of its values.
std::vector<float> plain_level(const std::vector<float>& m, int lines, int cols, int factor) {
    const int ol = (lines + factor - 1) / factor;
    const int oc = (cols + factor - 1) / factor;
    std::vector<float> out;
    for (int i = 0; i < ol; ++i) {
        for (int j = 0; j < oc; ++j) {
            double sum = 0.0;
            int n = 0;
            for (int y = i * factor; y < std::min(lines, (i + 1) * factor); ++y) {
                for (int x = j * factor; x < std::min(cols, (j + 1) * factor); ++x) {
                    const float v = m[static_cast<std::size_t>(y) * cols + x];
                    if (v == kNo) continue;
                    sum += v;
                    ++n;
                }
            }
            out.push_back(n > 0 ? static_cast<float>(sum / n) : kNo);
        }
    }
    return out;
}

TEST(OverviewLines, LevelsHalveUntilTheLastFitsTheSmallestSize) {
    struct Case {
        int lines, cols, smallest;
        std::vector<std::vector<int>> levels;  // factor, lines, cols
    };
    const Case cases[] = {
        {256, 256, 256, {}},
        {1, 1, 256, {}},
        {257, 10, 256, {{2, 129, 5}}},
        {8000, 8000, 256, {{2, 4000, 4000}, {4, 2000, 2000}, {8, 1000, 1000}, {16, 500, 500}, {32, 250, 250}}},
        {3, 2000000, 256,
         {{2, 2, 1000000}, {4, 1, 500000}, {8, 1, 250000}, {16, 1, 125000}, {32, 1, 62500}, {64, 1, 31250},
          {128, 1, 15625}, {256, 1, 7813}, {512, 1, 3907}, {1024, 1, 1954}, {2048, 1, 977}, {4096, 1, 489},
          {8192, 1, 245}}},
        {7, 5, 1, {{2, 4, 3}, {4, 2, 2}, {8, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " x " + std::to_string(c.cols));
        const std::vector<OverviewLevel> got = overview_levels(c.lines, c.cols, c.smallest);
        ASSERT_EQ(got.size(), c.levels.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ((std::vector<int>{got[k].factor, got[k].lines, got[k].cols}), c.levels[k]) << "level " << k;
        }
    }
}

// Every level's pixel is the mean of the map's values over its block, a pixel without a
// value entering none; a block without any value has none; each level's lines come in order.
TEST(OverviewLines, EachPixelIsTheMeanOfTheValuesOfItsBlock) {
    std::mt19937 rng(22);
    struct Case {
        int lines, cols, smallest;
        unsigned holes;
    };
    const Case cases[] = {
        {7, 5, 1, 0}, {7, 5, 1, 3}, {16, 16, 1, 2}, {33, 17, 2, 1}, {5, 40, 3, 5}, {40, 1, 1, 2}, {9, 9, 1, 8},
        {300, 260, 256, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " x " + std::to_string(c.cols) + ", holes " + std::to_string(c.holes));
        const std::vector<float> map = random_map(c.lines, c.cols, c.holes, rng);
        std::vector<std::vector<float>> got;
        OverviewLines o(c.lines, c.cols, kNo,
                        [&](std::size_t level, const float* line) {
                            if (got.size() <= level) got.resize(level + 1);
                            const int cols = overview_levels(c.lines, c.cols, c.smallest)[level].cols;
                            got[level].insert(got[level].end(), line, line + cols);
                        },
                        c.smallest);
        for (int y = 0; y < c.lines; ++y) o.add(map.data() + static_cast<std::size_t>(y) * c.cols);
        ASSERT_EQ(got.size(), o.levels().size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE("factor " + std::to_string(o.levels()[k].factor));
            EXPECT_EQ(got[k], plain_level(map, c.lines, c.cols, o.levels()[k].factor));
        }
    }
}

TEST(QgisStyle, NamedAfterTheMapBesideIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"out/basin_talvex2.tif", "out/basin_talvex2.qml"},
        {"basin_river_length1.tif", "basin_river_length1.qml"},
        {"a.b/basin", "a.b/basin.qml"},
    };
    for (const auto& [map, style] : cases) EXPECT_EQ(style_name(map), style) << map;
}

// The ramp runs from the smallest to the largest value; the legend's labels and suffix
// carry the unit.
TEST(QgisStyle, RampOverTheMapsOwnRangeWithTheUnitInTheLegend) {
    struct Case {
        bool has_values;
        double low, high;
        std::string unit;
        std::string min_text, max_text, suffix, first_label;
    };
    const Case cases[] = {
        {true, 0.5, 59.807678222656250, "km/km2", "0.5", "59.80767822265625", " km/km\u00b2", "0.5 km/km\u00b2"},
        {true, 1.0, 12.25, "percent + 1", "1", "12.25", " percent + 1", "1 percent + 1"},
        {true, 3.0, 3.0, "percent", "3", "4", " percent", "3 percent"},  // one value: a ramp of width 1
        {false, 0.0, 0.0, "percent", "0", "1", " percent", "0 percent"},  // no value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit + " " + c.min_text);
        const std::string q = qgis_style(c.has_values, c.low, c.high, c.unit);
        EXPECT_NE(q.find("type=\"singlebandpseudocolor\""), std::string::npos) << q;
        EXPECT_NE(q.find("classificationMin=\"" + c.min_text + "\" classificationMax=\"" + c.max_text + "\""),
                  std::string::npos) << q;
        EXPECT_NE(q.find("suffix=\"" + c.suffix + "\""), std::string::npos) << q;
        EXPECT_NE(q.find("value=\"" + c.min_text + "\" label=\"" + c.first_label + "\""), std::string::npos) << q;
        EXPECT_NE(q.find("color=\"#fde725\" value=\"" + c.max_text + "\""), std::string::npos) << q;
        EXPECT_NE(q.find("nodataColor=\"\""), std::string::npos) << q;
    }
}

}  // namespace
