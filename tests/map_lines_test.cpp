// Result lines put on a map (map_lines.h) against plain loops over whole images: which
// windows hold a cell without data, where each value lands, which pixels have no value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "exact.h"
#include "map_lines.h"
#include "parallel.h"
#include "raster_lines.h"

namespace {

// The map lines a placement hands on.
class Collect : public ImageWriter {
public:
    // Keeps a reference, because the placement takes ownership of the writer while the test still
    // needs the values. The vector must outlive the writer.
    explicit Collect(std::vector<double>& out) : out_(out) {}
    // A placement is expected to hand on real values, so any byte line fails the test.
    void bytes(const unsigned char*, int) override { ADD_FAILURE() << "bytes"; }
    void reals(const double* lines, int n) override {
        out_.insert(out_.end(), lines, lines + static_cast<std::size_t>(n) * cols);
    }
    void close() override { closed = true; }
    // Must be set before the first reals() call: it gives the length of a line there, and left at
    // 0 nothing would be collected.
    int cols = 0;
    bool closed = false;

private:
    std::vector<double>& out_;
};

// A random case: an L x C mask and the half-width hws of a window, which spans 2 * hws + 1 cells
// each way.
struct Image {
    int L, C, hws;
    std::vector<unsigned char> nodata;  // 1 = no data
    bool at(int i, int j) const { return nodata[static_cast<std::size_t>(i) * C + j] != 0; }
    // The window centred on (r, x) holds a cell without data.
    bool window_nodata(int r, int x) const {
        // No clipping at the image border: the centre must lie at least hws cells from each edge,
        // or at() reads outside the mask.
        for (int k = r - hws; k <= r + hws; ++k) {
            for (int l = x - hws; l <= x + hws; ++l) {
                if (at(k, l)) return true;
            }
        }
        return false;
    }
};

// Sides run from 1 to 24 and hws from 1 to 5, so windows are 3 to 11 cells wide and some images
// are too small for one. The same generator state gives the same image.
Image random_image(std::mt19937& rng) {
    Image im;
    im.L = 1 + static_cast<int>(rng() % 24);
    im.C = 1 + static_cast<int>(rng() % 24);
    im.hws = 1 + static_cast<int>(rng() % 5);
    const unsigned density = rng() % 4;  // none, a few, many, a frame
    im.nodata.assign(static_cast<std::size_t>(im.L) * im.C, 0);
    for (int i = 0; i < im.L; ++i) {
        for (int j = 0; j < im.C; ++j) {
            bool no = false;
            if (density == 1) no = rng() % 40 == 0;
            if (density == 2) no = rng() % 4 == 0;
            // The frame is uneven on purpose of coverage: two lines at the top, one column at the
            // left, one line at the bottom and none at the right, so a swapped axis or side shows
            // up.
            if (density == 3) no = i < 2 || j < 1 || i >= im.L - 1;
            im.nodata[static_cast<std::size_t>(i) * im.C + j] = no ? 1 : 0;
        }
    }
    return im;
}

// At least one whole window fits; hws 3 needs 7 lines and 7 columns.
bool fits(const Image& im) { return 2 * im.hws + 1 <= im.L && 2 * im.hws + 1 <= im.C; }

// A window's value, told apart from every other: from its centre.
double value_of(int r, int x) { return 1 + r * 1000.0 + x; }

// The kernels' result lines: the moving window's assignment, or the tiles of quadrants.
std::vector<double> kernel_lines(const Image& im, Placement p) {
    const int L = im.L, C = im.C, h = im.hws;
    std::vector<double> v(static_cast<std::size_t>(L) * C, 0.0);
    // Without room for a window nothing is written and the zeros stay.
    if (!fits(im)) return v;
    for (int y = 0; y < L; ++y) {
        for (int x = 0; x < C; ++x) {
            double& out = v[static_cast<std::size_t>(y) * C + x];
            if (p == Placement::moving_window) {
                if (y <= L - 2 && x <= C - 2) out = value_of(std::min(y + h, L - h - 1), std::min(x + h, C - h - 1));
            } else if (p == Placement::quadrants) {
                // Tiles are 2 * h wide but their windows are one cell wider, so neighbouring
                // windows share a border line, hence L - 1. For L = 100 and h = 5 that gives 99 /
                // 10 = 9 rows, covering 90 lines.
                const int rows = (L - 1) / (2 * h), cols = (C - 1) / (2 * h);
                if (y < rows * 2 * h && x < cols * 2 * h) out = value_of(h + 2 * h * (y / (2 * h)), h + 2 * h * (x / (2 * h)));
            } else if (p == Placement::river_ratio) {
                // Some pixels of the inner region without a ratio (0).
                if (y >= h && y <= L - h - 1 && x >= h && x <= C - h - 1 && (x + y) % 3 != 0) out = value_of(y, x);
            }
        }
    }
    return v;
}

// What the map must hold at (y, x): NaN for no value.
double expected(const Image& im, Placement p, const std::vector<double>& k, int y, int x) {
    const int L = im.L, C = im.C, h = im.hws;
    const double none = std::nan("");
    if (!fits(im)) return none;
    if (p == Placement::moving_window) {
        // On the map the value belongs at the window's centre, so the result is value_of(y, x) and
        // not k at (y, x), which holds a window shifted by h.
        if (y < h || y > L - h - 1 || x < h || x > C - h - 1 || im.window_nodata(y, x)) return none;
        return value_of(y, x);
    }
    if (p == Placement::quadrants) {
        const int rows = (L - 1) / (2 * h), cols = (C - 1) / (2 * h);
        if (y >= rows * 2 * h || x >= cols * 2 * h) return none;
        // One cell without data voids the whole tile, even when it lies on the shared border line
        // or column just past the tile.
        if (im.window_nodata(h + 2 * h * (y / (2 * h)), h + 2 * h * (x / (2 * h)))) return none;
        return k[static_cast<std::size_t>(y) * C + x];
    }
    if (y < h || y > L - h - 1 || x < h || x > C - h - 1 || im.window_nodata(y, x)) return none;
    const double v = k[static_cast<std::size_t>(y) * C + x];
    // A 0 in the river series means no ratio; value_of is at least 1, so no real value is lost
    // here.
    return v > 0 ? v : none;
}

// The map lines a placement of `shape` makes of the result lines k over the image's nodata
// mask, the lines handed over in bands of varying size, as the passes give them; empty when
// the placement did not close its map.
std::vector<double> placed(const Image& im, const ImageShape& shape, const std::vector<double>& k, std::mt19937& rng) {
    std::vector<double> got;
    auto collect = std::make_unique<Collect>(got);
    collect->cols = im.C;
    Collect* c = collect.get();
    MapPlacement map(shape, std::make_unique<VectorLines<unsigned char>>(im.nodata, im.L, im.C), std::move(collect));
    for (int y = 0; y < im.L;) {
        const int n = std::min(im.L - y, 1 + static_cast<int>(rng() % 4));
        map.reals(k.data() + static_cast<std::size_t>(y) * im.C, n);
        y += n;
    }
    map.close();
    if (!c->closed) got.clear();
    return got;
}

}  // namespace

TEST(MapLines, WindowMaskAgreesWithThePlainLoopOnRandomMasks) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        const Image im = random_image(rng);
        if (!fits(im)) continue;
        SCOPED_TRACE("seed " + std::to_string(seed));
        VectorLines<unsigned char> src(im.nodata, im.L, im.C);
        WindowMask with(&src, im.L, im.C, im.hws);
        WindowMask without(nullptr, im.L, im.C, im.hws);
        // Every centre line, or every other one (quadrants skip lines).
        const int step = 1 + static_cast<int>(seed % 2);
        for (int r = im.hws; r <= im.L - im.hws - 1; r += step) {
            const unsigned char* a = with.centre_line(r);
            const unsigned char* b = without.centre_line(r);
            for (int x = 0; x < im.C; ++x) {
                const bool edge = x < im.hws || x > im.C - im.hws - 1;
                ASSERT_EQ(a[x] != 0, edge || im.window_nodata(r, x)) << "line " << r << " column " << x;
                ASSERT_EQ(b[x] != 0, edge) << "line " << r << " column " << x;
            }
        }
    }
}

TEST(MapLines, EveryValueLandsWhereItsWindowIsAndNowhereWithNodata) {
    const Placement placements[] = {Placement::moving_window, Placement::quadrants, Placement::river_ratio};
    for (unsigned seed = 1; seed <= 300; ++seed) {
        for (const Placement p : placements) {
            std::mt19937 rng(seed);
            const Image im = random_image(rng);
            SCOPED_TRACE("seed " + std::to_string(seed) + " placement " + std::to_string(static_cast<int>(p)));
            const std::vector<double> k = kernel_lines(im, p);
            const std::vector<double> got = placed(im, ImageShape{im.L, im.C, 0.0, 0.0, 10.0, p, im.hws}, k, rng);
            ASSERT_EQ(got.size(), k.size());
            for (int y = 0; y < im.L; ++y) {
                for (int x = 0; x < im.C; ++x) {
                    const double want = expected(im, p, k, y, x);
                    const double have = got[static_cast<std::size_t>(y) * im.C + x];
                    if (std::isnan(want)) {
                        ASSERT_TRUE(std::isnan(have)) << "line " << y << " column " << x << " holds " << have;
                    } else {
                        ASSERT_EQ(have, want) << "line " << y << " column " << x;
                    }
                }
            }
        }
    }
}

TEST(MapLines, ClassicPixelsWithoutValueAreTheLastLineAndColumnOrBeyondTheTiles) {
    struct Case {
        Placement p;
        int L, C, hws;
        int64_t expected;
    };
    // Expected counts are all pixels less the covered ones: 49 - 6 * 6 = 13 for the first, 10000 -
    // 90 * 90 = 1900 for the third, 1111 - 100 * 10 = 111 for the fourth. In the last, 9 / 10
    // gives no tile.
    const Case cases[] = {
        {Placement::moving_window, 7, 7, 1, 13},     // line 6 and column 6
        {Placement::moving_window, 2, 9, 1, 18},     // no window fits: every pixel
        {Placement::quadrants, 100, 100, 5, 1900},   // 90 x 90 covered
        {Placement::quadrants, 101, 11, 5, 111},     // 100 x 10 covered
        {Placement::quadrants, 10, 10, 5, 100},      // no quadrant
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.L) + " x " + std::to_string(c.C) + " range " + std::to_string(c.hws));
        EXPECT_EQ(classic_pixels_without_value(c.p, c.L, c.C, c.hws), c.expected);
    }
}

TEST(MapLines, ChannelsOnNodataAreCountedWithTheFirstInLineOrder) {
    const int L = 4, C = 5;
    std::vector<unsigned char> net(L * C, 0), no(L * C, 0);
    net[1 * C + 3] = 255;  // on data
    net[2 * C + 1] = 255;  // on nodata: the first
    net[3 * C + 0] = 255;  // on nodata
    no[2 * C + 1] = no[3 * C + 0] = no[0] = 1;
    VectorLines<unsigned char> n(net, L, C), d(no, L, C);
    const ChannelsOnNodata r = channels_on_nodata(n, 255, d);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.line, 2);
    EXPECT_EQ(r.col, 1);
    EXPECT_EQ(r.cells_with_data, L * C - 3);
}

// What a map holds, counted as its lines are written: against plain counts of the same
// values as Float32, with values far beyond the dense cells, lines of the two maps in any
// interleaving (each map's in order) and pixels without a value on either side.
TEST(MapLines, TalliesCountTheValuesAsTheMapFilesHoldThem) {
    for (int seed = 0; seed < 100; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(static_cast<unsigned>(seed));
        const int L = 1 + static_cast<int>(rng() % 12);
        const int C = 1 + static_cast<int>(rng() % 9);
        std::vector<double> a(static_cast<std::size_t>(L) * C);
        std::vector<double> b(a.size());
        auto value = [&]() {
            switch (rng() % 6) {
                case 0: return std::nan("");
                case 1: return 2.3;  // below 2.3 as a double and as a Float32: 22 tenths
                case 2: return static_cast<double>(rng() % 100000);  // beyond the dense cells
                default: return static_cast<double>(rng() % 4000) / 7.0;
            }
        };
        for (double& v : a) v = value();
        for (double& v : b) v = value();
        MapTally ta;
        JointTally joint;
        // Each map's lines in order, the two in random turns.
        int next[2] = {0, 0};
        while (next[0] < L || next[1] < L) {
            const int side = next[0] == L ? 1 : next[1] == L ? 0 : static_cast<int>(rng() % 2);
            const std::vector<double>& m = side == 0 ? a : b;
            const double* line = m.data() + static_cast<std::size_t>(next[side]) * C;
            if (side == 0) ta.add(line, C);
            joint.lines(side, line, 1, C);
            ++next[side];
        }
        std::map<int64_t, int64_t> bins;
        std::map<std::pair<int64_t, int64_t>, int64_t> cells;
        int64_t without = 0;
        double largest = -1;
        for (std::size_t p = 0; p < a.size(); ++p) {
            if (std::isnan(a[p])) {
                ++without;
                continue;
            }
            const double fa = static_cast<float>(a[p]);
            ++bins[tenths(fa)];
            largest = std::max(largest, fa);
            if (!std::isnan(b[p])) ++cells[{tenths(fa), tenths(static_cast<float>(b[p]))}];
        }
        EXPECT_EQ(ta.no_value, without);
        EXPECT_EQ(ta.values, static_cast<int64_t>(a.size()) - without);
        if (ta.values > 0) {
            EXPECT_EQ(ta.max, largest);
        }
        std::map<int64_t, int64_t> got_bins;
        ta.tenths.for_each_nonempty([&](int64_t bin, int64_t n) { got_bins[bin] = n; });
        EXPECT_EQ(got_bins, bins);
        std::vector<std::pair<std::pair<int64_t, int64_t>, int64_t>> got;
        joint.for_each_nonempty([&](int64_t x, int64_t y, int64_t n) { got.push_back({{x, y}, n}); });
        const std::vector<std::pair<std::pair<int64_t, int64_t>, int64_t>> want(cells.begin(), cells.end());
        EXPECT_EQ(got, want);  // in ascending order of (a, b)
    }
}

// ---- Valid edges ---------------------------------------------------------------------------

namespace {

const double kFractions[] = {0.01, 0.5, 1.0, 0.3, 0.2};

// Under valid edges: the pixel (r, x) has no data, or the window centred on it clipped to the
// image has too few cells with data, its share of them (one double division) below F.
bool below_min_valid(const Image& im, double F, int r, int x) {
    if (im.at(r, x)) return true;
    int64_t valid = 0;
    for (int k = std::max(0, r - im.hws); k <= std::min(im.L - 1, r + im.hws); ++k) {
        for (int l = std::max(0, x - im.hws); l <= std::min(im.C - 1, x + im.hws); ++l) valid += im.at(k, l) ? 0 : 1;
    }
    const double w = 2.0 * im.hws + 1;
    return static_cast<double>(valid) / (w * w) < F;
}

}  // namespace

TEST(MapLines, WindowMaskUnderValidEdgesCountsTheClippedWindowsCellsWithData) {
    for (unsigned seed = 1; seed <= 400; ++seed) {
        std::mt19937 rng(seed);
        const Image im = random_image(rng);  // windows that fit the image or not
        const double F = kFractions[seed % 5];
        SCOPED_TRACE("seed " + std::to_string(seed) + " min-valid " + std::to_string(F));
        const WindowEdges edges{Edges::valid, F};
        VectorLines<unsigned char> src(im.nodata, im.L, im.C);
        WindowMask with(&src, im.L, im.C, im.hws, edges);
        WindowMask without(nullptr, im.L, im.C, im.hws, edges);
        Image full = im;
        std::fill(full.nodata.begin(), full.nodata.end(), 0);
        // Every line, or lines skipped as quadrants would.
        const int step = 1 + static_cast<int>(seed % 3);
        for (int r = static_cast<int>(seed % 2); r < im.L; r += step) {
            const unsigned char* a = with.centre_line(r);
            const unsigned char* b = without.centre_line(r);
            for (int x = 0; x < im.C; ++x) {
                ASSERT_EQ(a[x] != 0, below_min_valid(im, F, r, x)) << "line " << r << " column " << x;
                ASSERT_EQ(b[x] != 0, below_min_valid(full, F, r, x)) << "line " << r << " column " << x;
            }
        }
    }
}

// River ratios under valid edges: every pixel has its clipped window; no value where the
// rule gives none or the ratio is 0. The other two placements refuse valid edges (their
// passes place their values themselves, as Placement::pixel maps show them).
TEST(MapLines, RiverRatiosUnderValidEdgesHaveValuesUpToTheImagesEdges) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        const Image im = random_image(rng);
        const double F = kFractions[seed % 5];
        SCOPED_TRACE("seed " + std::to_string(seed) + " min-valid " + std::to_string(F));
        std::vector<double> k(static_cast<std::size_t>(im.L) * im.C);
        for (int y = 0; y < im.L; ++y) {
            for (int x = 0; x < im.C; ++x) k[static_cast<std::size_t>(y) * im.C + x] = (x + y) % 3 != 0 ? value_of(y, x) : 0.0;
        }
        ImageShape shape{im.L, im.C, 0.0, 0.0, 10.0, Placement::river_ratio, im.hws};
        shape.edges = WindowEdges{Edges::valid, F};
        const std::vector<double> got = placed(im, shape, k, rng);
        ASSERT_EQ(got.size(), k.size());
        for (int y = 0; y < im.L; ++y) {
            for (int x = 0; x < im.C; ++x) {
                const double v = k[static_cast<std::size_t>(y) * im.C + x];
                const double have = got[static_cast<std::size_t>(y) * im.C + x];
                if (v == 0.0 || below_min_valid(im, F, y, x)) {
                    ASSERT_TRUE(std::isnan(have)) << "line " << y << " column " << x << " holds " << have;
                } else {
                    ASSERT_EQ(have, v) << "line " << y << " column " << x;
                }
            }
        }
    }
    for (const Placement p : {Placement::moving_window, Placement::quadrants}) {
        std::vector<double> got;
        ImageShape shape{5, 5, 0.0, 0.0, 10.0, p, 1};
        shape.edges = WindowEdges{Edges::valid, 0.5};
        MapPlacement map(shape, nullptr, std::make_unique<Collect>(got));
        const std::vector<double> line(25, 1.0);
        EXPECT_THROW(map.reals(line.data(), 5), std::logic_error);
    }
}

// Two maps of values at their pixels (the passes over valid windows), placed with their
// tallies and the joint table as a run places them: band sizes at random, the two maps in
// turns, several thread counts. The lines come out as they went in, and what is counted
// equals a plain count of the values as Float32 files hold them.
TEST(MapLines, MapsAtTheirPixelsAreCountedAsTheyPassWhateverTheBandsAndThreads) {
    for (int seed = 0; seed < 40; ++seed) {
        std::mt19937 rng(static_cast<unsigned>(seed));
        const int threads = 1 + seed % 4;
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(threads) + " threads");
        const parallel::Threads scope(threads);
        // Some images large enough for several bands of values, and some whose bands pass the
        // 2^20 values of a piece and are cut.
        const bool large = seed % 10 == 0;
        const bool cut = seed % 20 == 5;
        const int L = large ? 600 + static_cast<int>(rng() % 600)
                      : cut ? 1200 + static_cast<int>(rng() % 900)
                            : 1 + static_cast<int>(rng() % 20);
        const int C = large ? 400 + static_cast<int>(rng() % 300)
                      : cut ? 800 + static_cast<int>(rng() % 300)
                            : 1 + static_cast<int>(rng() % 20);
        std::vector<double> maps[2];
        for (std::vector<double>& m : maps) {
            m.resize(static_cast<std::size_t>(L) * C);
            for (double& v : m) {
                switch (rng() % 6) {
                    case 0: v = std::nan(""); break;
                    case 1: v = 2.3; break;  // 22 tenths as a Float32
                    case 2: v = static_cast<double>(rng() % 100000); break;  // beyond the dense cells
                    default: v = static_cast<double>(rng() % 4000) / 7.0;
                }
            }
        }
        MapTally tally[2];
        JointTally joint;
        std::vector<double> got[2];
        std::unique_ptr<MapPlacement> placement[2];
        for (int s = 0; s < 2; ++s) {
            ImageShape shape{L, C, 0.0, 0.0, 10.0, Placement::pixel, 1};
            shape.tally = &tally[s];
            shape.joint = &joint;
            shape.joint_side = s;
            auto out = std::make_unique<Collect>(got[s]);
            out->cols = C;
            placement[s] = std::make_unique<MapPlacement>(shape, nullptr, std::move(out));
        }
        int next[2] = {0, 0};
        while (next[0] < L || next[1] < L) {
            const int s = next[0] == L ? 1 : next[1] == L ? 0 : static_cast<int>(rng() % 2);
            // Bands of up to the whole image: some cut in pieces by the placement.
            const int n = std::min(L - next[s], 1 + static_cast<int>(rng() % static_cast<unsigned>(L < 100 ? 70 : L)));
            placement[s]->reals(maps[s].data() + static_cast<std::size_t>(next[s]) * C, n);
            next[s] += n;
        }
        for (auto& p : placement) p->close();

        std::map<int64_t, int64_t> bins[2];
        std::map<std::pair<int64_t, int64_t>, int64_t> cells;
        int64_t without[2] = {0, 0};
        for (std::size_t p = 0; p < maps[0].size(); ++p) {
            int64_t t[2] = {0, 0};
            for (int s = 0; s < 2; ++s) {
                const double v = maps[s][p];
                if (std::isnan(v)) {
                    ++without[s];
                    continue;
                }
                t[s] = tenths(static_cast<double>(static_cast<float>(v)));
                ++bins[s][t[s]];
            }
            if (!std::isnan(maps[0][p]) && !std::isnan(maps[1][p])) ++cells[{t[0], t[1]}];
        }
        for (int s = 0; s < 2; ++s) {
            ASSERT_EQ(got[s].size(), maps[s].size());
            for (std::size_t p = 0; p < got[s].size(); ++p) {
                if (std::isnan(maps[s][p])) {
                    ASSERT_TRUE(std::isnan(got[s][p])) << "map " << s << " pixel " << p;
                } else {
                    ASSERT_EQ(got[s][p], maps[s][p]) << "map " << s << " pixel " << p;
                }
            }
            EXPECT_EQ(tally[s].no_value, without[s]);
            std::map<int64_t, int64_t> got_bins;
            tally[s].tenths.for_each_nonempty([&](int64_t bin, int64_t n) { got_bins[bin] = n; });
            EXPECT_EQ(got_bins, bins[s]);
        }
        std::vector<std::pair<std::pair<int64_t, int64_t>, int64_t>> got_cells;
        joint.for_each_nonempty([&](int64_t a, int64_t b, int64_t n) { got_cells.push_back({{a, b}, n}); });
        EXPECT_EQ(got_cells, (std::vector<std::pair<std::pair<int64_t, int64_t>, int64_t>>(cells.begin(), cells.end())));
    }
}

// The map values' tenths taken in double precision against the exact long double product of
// the value as the map holds it: equal on every value, random doubles of every magnitude and
// the edges (tenths' boundaries, Float32's and int's limits, NaN and infinities).
TEST(MapLines, MapTenthsEqualTheExactProductsTenths) {
    std::vector<double> values = {0.0, -0.0, 2.3, -2.3, 0.1, 0.7, 25.5, 25.4999, 1e-45, -1e-45, 1.17549435e-38,
                                  214748364.7, 214748364.8, -214748364.8, -214748364.9, 3.4028235e38, -3.4028235e38,
                                  3.5e38, 1e300, -1e300, std::nan(""), HUGE_VAL, -HUGE_VAL};
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    for (int k = 0; k < 2000000; ++k) {
        switch (k % 4) {
            case 0: {  // any bits
                const uint64_t bits = rng();
                double v;
                std::memcpy(&v, &bits, sizeof v);
                values.push_back(v);
                break;
            }
            case 1:  // tenths' boundaries as doubles and as their Float32 neighbours
                values.push_back(static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) / 10.0);
                break;
            case 2:
                values.push_back(std::nextafter(static_cast<float>(static_cast<int64_t>(rng() % 20001) - 10000) / 10.0f,
                                                (rng() & 1) != 0 ? 1e30f : -1e30f));
                break;
            default:  // window values: lengths over areas
                values.push_back(static_cast<double>(rng() % 100000000) / static_cast<double>(1 + rng() % 100000));
        }
    }
    for (const double v : values) {
        ASSERT_EQ(map_tenths(v), tenths(map_value(v))) << "value " << v;
    }
}

// The joint table counted on several threads, each into cells of its own up to a bound and
// the rest into the table's: the same cells as one map of every pair, whatever the threads,
// when a thread's cells overflow (pairs all over the table, rows spanning it, far cells),
// and with lines of either map given in chunks of any size.
TEST(MapLines, JointTableOnSeveralThreadsCountsEveryPairOnceWhateverOverflows) {
    const uint32_t seed0 = 4242;
    for (int trial = 0; trial < 6; ++trial) {
        const uint32_t seed = seed0 + static_cast<uint32_t>(trial);
        const int threads = trial % 3 == 0 ? 1 : trial % 3 == 1 ? 3 : 7;
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(threads) + " threads");
        const parallel::Threads scope(threads);
        std::mt19937 rng(seed);
        const int L = 300 + static_cast<int>(rng() % 300);
        const int C = 500 + static_cast<int>(rng() % 500);
        std::vector<int64_t> t[2];
        for (std::vector<int64_t>& m : t) {
            m.resize(static_cast<std::size_t>(L) * C);
            for (int64_t& v : m) {
                switch (rng() % 8) {
                    case 0: v = JointTally::kNone; break;
                    case 1: v = static_cast<int64_t>(rng() % 100000) - 1000; break;  // beyond the dense cells
                    case 2: v = 7; break;
                    default: v = static_cast<int64_t>(rng() % 4096);  // pairs all over the dense cells
                }
            }
        }
        JointTally joint;
        int next[2] = {0, 0};
        while (next[0] < L || next[1] < L) {
            const int s = next[0] == L ? 1 : next[1] == L ? 0 : static_cast<int>(rng() % 2);
            const int n = std::min(L - next[s], 1 + static_cast<int>(rng() % 90));
            joint.tenth_lines(s, t[s].data() + static_cast<std::size_t>(next[s]) * C, n, C);
            next[s] += n;
        }
        std::map<std::pair<int64_t, int64_t>, int64_t> want;
        for (std::size_t p = 0; p < t[0].size(); ++p) {
            if (t[0][p] != JointTally::kNone && t[1][p] != JointTally::kNone) ++want[{t[0][p], t[1][p]}];
        }
        std::vector<std::pair<std::pair<int64_t, int64_t>, int64_t>> got;
        joint.for_each_nonempty([&](int64_t a, int64_t b, int64_t n) { got.push_back({{a, b}, n}); });
        EXPECT_EQ(got, (std::vector<std::pair<std::pair<int64_t, int64_t>, int64_t>>(want.begin(), want.end())));
        // Read twice: the same cells.
        std::vector<std::pair<std::pair<int64_t, int64_t>, int64_t>> again;
        joint.for_each_nonempty([&](int64_t a, int64_t b, int64_t n) { again.push_back({{a, b}, n}); });
        EXPECT_EQ(again, got);
    }
}
