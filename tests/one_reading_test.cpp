// Dissection density in one reading of the inputs (the distance step's totals gathered in the
// treatment's own pass, the fixed-point scale bounded by the DEM's relief) against the two
// passes of the distance step and then the treatment: the same console text, status and
// bytes of every file, on random basins, at several thread counts, failures included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dendis.h"
#include "dialogue.h"
#include "distance.h"
#include "distance2.h"
#include "failure.h"
#include "river_length.h"
#include "raster_lines.h"
#include "select.h"

#include "support/answers.h"
#include "support/basins.h"
#include "support/numbers.h"
#include "support/runs.h"
#include "support/temp_root.h"
#include "support/threads.h"

using namespace talvex::treatments;
using namespace talvex::dialogue;

using testing_support::Output;
using testing_support::RawBasin;
using testing_support::raw_basin_run;
using testing_support::RunResult;
using testing_support::run_step;
using testing_support::same_bits;
using testing_support::TempRoot;
using testing_support::write_raw_basin;

namespace {

// A random basin: channels as random walks and scattered pixels (so that some blocks are wider
// than one pixel), elevations of a random relief, sometimes flat, sometimes with spikes.
RawBasin random_basin(std::mt19937& rng) {
    RawBasin b;
    b.lines = std::uniform_int_distribution<int>(3, 48)(rng);
    b.cols = std::uniform_int_distribution<int>(3, 48)(rng);
    const std::size_t n = static_cast<std::size_t>(b.lines) * static_cast<std::size_t>(b.cols);
    b.network.assign(n, '\0');
    const int walks = std::uniform_int_distribution<int>(0, 4)(rng);
    for (int w = 0; w < walks; ++w) {
        int i = std::uniform_int_distribution<int>(0, b.lines - 1)(rng);
        int j = std::uniform_int_distribution<int>(0, b.cols - 1)(rng);
        for (int step = 0; step < 3 * (b.lines + b.cols); ++step) {
            b.network[static_cast<std::size_t>(i) * static_cast<std::size_t>(b.cols) + static_cast<std::size_t>(j)] = '\xff';
            i = std::min(b.lines - 1, std::max(0, i + std::uniform_int_distribution<int>(-1, 1)(rng)));
            j = std::min(b.cols - 1, std::max(0, j + std::uniform_int_distribution<int>(-1, 1)(rng)));
        }
    }
    const double scattered = std::uniform_real_distribution<double>(0.0, 0.2)(rng);
    for (char& c : b.network) {
        if (std::uniform_real_distribution<double>(0.0, 1.0)(rng) < scattered) c = '\xff';
    }
    const int relief = std::vector<int>{0, 1, 7, 300, 32000}[std::uniform_int_distribution<std::size_t>(0, 4)(rng)];
    const int base = std::uniform_int_distribution<int>(-500, 500)(rng);
    b.elevations.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const int64_t z = base + std::uniform_int_distribution<int>(0, relief)(rng);
        b.elevations[k] = std::max<int64_t>(-32768, std::min<int64_t>(32767, z));
    }
    b.dem_min = *std::min_element(b.elevations.begin(), b.elevations.end());
    b.dem_max = *std::max_element(b.elevations.begin(), b.elevations.end());
    // Pixel sizes of every scale; 1e300 m makes lengths that are not finite (a refused run).
    const char* const pixels[] = {"1", "10", "0.3", "25.5", "1e300"};
    b.net_pixel = b.dem_pixel = pixels[std::uniform_int_distribution<int>(0, 4)(rng)];
    return b;
}

// Every file under the root, by name, and the run's texts.
struct Outcome {
    RunResult run;
    std::map<std::string, std::string> files;
    bool folded = false;  // the distance step's pass was the treatment's too
};

// The run up to the treatment by the dialogue's steps, then either the two passes or the
// one reading; the files closed as the driver closes them (and dropped when the run failed).
Outcome run_basin(const RawBasin& b, const std::string& answers, bool one_reading) {
    TempRoot root;
    write_raw_basin(root, "b", b);
    State s;
    DialogueInputs d;
    Outcome o;
    o.run = run_step(answers, [&](platform::Console& c, const platform::FileNames& names) {
        try {
            opening(s.p, s.in, d, s.prefix, s.info, c, names);
            parameters(s.in, s.p, s.info, c);
            const OutputFiles files{names, nullptr};
            if (one_reading) {
                ask_exaggeration(s.p, c);
                o.folded = dendis_one_reading(s.p, s.in) || river_one_reading(s.p, s.in);
                distances_and_treatment(s, c, files);
            } else {
                distance2(s.p, s.in, s.info, s.distances, c);
                select(s, c, files);
            }
            close_all_streams(s);
            d.f1d.close();
            d.f2d.close();
        } catch (...) {
            abandon_outputs(s);
            d.f1d.abandon();
            d.f2d.abandon();
            throw;
        }
    });
    o.files = root.contents();
    return o;
}

// The run of `answers` on b by the two passes (one thread), then by the one reading at 1, 2
// and 7 threads: the same text, status, key waits and files. Gives whether the one reading
// was taken and the run ended well.
bool expect_same_runs(const RawBasin& b, const std::string& answers) {
    Outcome two;
    {
        const Threads t(1);
        two = run_basin(b, answers, false);
    }
    bool folded = false;
    for (const int threads : {1, 2, 7}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const Threads t(threads);
        const Outcome one = run_basin(b, answers, true);
        folded = one.folded;
        EXPECT_EQ(one.run.status, two.run.status);
        EXPECT_EQ(one.run.out, two.run.out);
        EXPECT_EQ(one.run.err, two.run.err);
        EXPECT_EQ(one.run.key_waits, two.run.key_waits);
        for (const auto& [name, bytes] : one.files) EXPECT_EQ(two.files.count(name), 1u) << name << " left by one reading only";
        EXPECT_EQ(one.files.size(), two.files.size());
        for (const auto& [name, bytes] : two.files) {
            const auto it = one.files.find(name);
            if (it == one.files.end()) {
                ADD_FAILURE() << name << " left by the two passes only";
                continue;
            }
            EXPECT_TRUE(it->second == bytes) << name << " differs";
        }
    }
    return folded && two.run.status == 0;
}

}  // namespace

TEST(OneReading, SameTextStatusAndFilesAsTheDistancePassFirst) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    const char* const exaggerations[] = {"0", "1", "2.5", "-3", "1e6"};
    int one_pass_runs = 0;
    for (int round = 0; round < 40; ++round) {
        const RawBasin b = random_basin(rng);
        const Output out = std::uniform_int_distribution<int>(0, 1)(rng) == 0 ? Output::raw : Output::bmp;
        const bool quadrants = std::uniform_int_distribution<int>(0, 2)(rng) == 0;
        const int hws = std::uniform_int_distribution<int>(1, 6)(rng);
        const char* exag = exaggerations[std::uniform_int_distribution<int>(0, 4)(rng)];
        testing_support::Answers a = raw_basin_run(out);
        if (quadrants) {
            a.quadrants();
        } else {
            a.moving_window();
        }
        a.normalised(std::uniform_int_distribution<int>(0, 1)(rng) == 1).range(hws).confirm().exaggeration(exag);
        const std::string answers = a.text();
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << b.lines << " x " << b.cols << ", pixel "
                                        << b.net_pixel << ", relief " << b.dem_max - b.dem_min << ", "
                                        << (quadrants ? "quadrants" : "moving window") << " range " << hws
                                        << ", exaggeration " << exag);
        if (expect_same_runs(b, answers)) ++one_pass_runs;
    }
    // Most rounds end well (pixels of 1e300 m are refused).
    EXPECT_GT(one_pass_runs, 10);
}

// River-length statistics whose maxima and histogram are made in the distance step's pass
// (scales bounded by the DEM's relief), against the distance pass first: the same text,
// status and files in every output type, empty networks and refused pixel sizes included.
TEST(OneReading, RiverLengthGivesTheSameTextStatusAndFilesAsTheDistancePassFirst) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    int folded_runs = 0;
    for (int round = 0; round < 40; ++round) {
        RawBasin b = random_basin(rng);
        const bool empty = std::uniform_int_distribution<int>(0, 7)(rng) == 0;
        if (empty) b.network.assign(b.network.size(), '\0');
        const Output out = static_cast<Output>(std::uniform_int_distribution<int>(0, 2)(rng));
        const int hws = std::uniform_int_distribution<int>(1, 6)(rng);
        testing_support::Answers a = raw_basin_run(out);
        a.river_length().range(hws).confirm();
        if (out == Output::ascii) a.corner(500000.5, 4000000.25);
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << b.lines << " x " << b.cols << ", pixel "
                                        << b.net_pixel << ", relief " << b.dem_max - b.dem_min << ", output "
                                        << static_cast<int>(out) << ", range " << hws << (empty ? ", empty" : ""));
        if (expect_same_runs(b, a.text())) ++folded_runs;
    }
    // Most rounds take the one reading and end well (pixels of 1e300 m keep the distance
    // pass first: no scale bounds their lengths).
    EXPECT_GT(folded_runs, 10);
}

namespace {

// A map image's values as the treatment hands them on, kept by name.
class KeptMap : public ImageWriter {
public:
    KeptMap(std::vector<double>& to, int cols) : to_(to), cols_(cols) {}
    void bytes(const unsigned char*, int) override { ADD_FAILURE() << "bytes handed to a map"; }
    void reals(const double* lines, int n) override {
        to_.insert(to_.end(), lines, lines + static_cast<std::ptrdiff_t>(n) * cols_);
    }
    void close() override {}

private:
    std::vector<double>& to_;
    int cols_;
};

struct RiverOutcome {
    RunResult run;
    std::map<std::string, std::string> files;
    std::map<std::string, std::vector<double>> maps;
    double dmax1 = 0.0;
    double dmax2 = 0.0;
    DistanceSummary d;
};

// The river-length statistics of range hws on these rasters (10 m pixels, the relief stated
// before the run) into output type `type` (0 raw, 3 maps) with `edges`: the distance step
// and then the treatment, the distance step's pass making the statistics when `fold`.
RiverOutcome run_river(const ByteRaster& net, const RealRaster& z, int L, int C, double relief, int type,
                       Edges edges, int hws, bool fold) {
    TempRoot root;
    root.write("b/.keep", "");
    State s;
    RiverOutcome o;
    o.run = run_step("", [&](platform::Console& c, const platform::FileNames& names) {
        try {
            s.in.nb_lig = L;
            s.in.nb_col = C;
            s.in.dpix_size = 10.0;
            s.in.pix_size = 10;
            s.in.relief = relief;
            s.in.network = std::make_unique<RasterLines<unsigned char>>(net, L, C);
            s.in.dem = std::make_unique<RasterLines<double>>(z, L, C);
            s.p.treat_type = Treatment::river_length;
            s.p.generic_type = type;
            s.p.hws = hws;
            s.p.val_red = 255;
            s.p.exag = 0.0001;
            s.p.edges.edges = edges;
            s.prefix = "c:\\images\\b\\r1";
            s.info.finfo.create(names, s.prefix + "_info.txt", "w");
            const OutputFiles files{names, [&](const std::string& name, const ImageShape& shape) {
                return std::unique_ptr<ImageWriter>(new KeptMap(o.maps[name], shape.nb_col));
            }};
            if (fold) {
                EXPECT_TRUE(river_one_reading(s.p, s.in));
                distance_step(s, c);
            } else {
                overall_distances(s.p, s.in, s.info, s.distances, c);
            }
            select(s, c, files);
            close_all_streams(s);
        } catch (...) {
            abandon_outputs(s);
            throw;
        }
    });
    o.files = root.contents();
    o.dmax1 = s.river.dmax1;
    o.dmax2 = s.river.dmax2;
    o.d = s.distances;
    return o;
}

bool same_doubles(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace

// The statistics made in the distance step's pass whatever relief the run was told (the
// DEM's own, far too small, far too large) and through its refusals: the same text, status,
// files, maxima to the bit, summary and map values as the distance pass first, in raw and
// map output, inside the image and over valid windows, at 1, 2 and 7 threads.
TEST(OneReading, RiverStatisticsInTheDistanceStepWhateverTheReliefAndTheRefusals) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    enum class Fault { none, small_relief, large_relief, nan_elevation, huge_elevation, empty };
    const char* const names[] = {"the DEM's relief", "a relief far too small", "a relief far too large",
                                 "an elevation not a number", "an elevation too large for a length", "no network"};
    for (int round = 0; round < 12; ++round) {
        RawBasin b = random_basin(rng);
        const int L = std::max(b.lines, 5);
        const int C = std::max(b.cols, 5);
        ByteRaster net;
        RealRaster z;
        net.make(C, L);
        z.make(C, L);
        double lo = INFINITY, hi = -INFINITY;
        for (int i = 0; i < L; ++i) {
            for (int j = 0; j < C; ++j) {
                const bool inside = i < b.lines && j < b.cols;
                const std::size_t k = static_cast<std::size_t>(i) * static_cast<std::size_t>(b.cols) + static_cast<std::size_t>(j);
                net[i][j] = inside ? static_cast<unsigned char>(b.network[k]) : 0;
                z[i][j] = inside ? static_cast<double>(b.elevations[k]) * 0.1 : 0.0;
                lo = std::min(lo, z[i][j]);
                hi = std::max(hi, z[i][j]);
            }
        }
        // A channel along the middle line, so that the faults below lie under linked pixels.
        for (int j = 1; j < C - 1; ++j) net[L / 2][j] = 255;
        const Fault fault = static_cast<Fault>(round % 6);
        double relief = hi - lo;
        if (fault == Fault::small_relief) relief *= 0.01;
        if (fault == Fault::large_relief) relief = relief * 1e4 + 1e4;
        if (fault == Fault::nan_elevation) z[L / 2][C / 2] = NAN;
        if (fault == Fault::huge_elevation) z[L / 2][C / 2] = 1e300;
        if (fault == Fault::empty) {
            for (int i = 0; i < L; ++i) {
                for (int j = 0; j < C; ++j) net[i][j] = 0;
            }
        }
        const int hws = std::uniform_int_distribution<int>(1, 5)(rng);
        for (const auto& [type, edges] : {std::pair<int, Edges>{0, Edges::nodata}, {3, Edges::nodata}, {3, Edges::valid}}) {
            SCOPED_TRACE(testing::Message() << "round " << round << ": " << L << " x " << C << ", " << names[round % 6]
                                            << ", range " << hws << ", type " << type
                                            << (edges == Edges::valid ? " valid edges" : ""));
            RiverOutcome two;
            {
                const Threads t(1);
                two = run_river(net, z, L, C, relief, type, edges, hws, false);
            }
            const bool refused = fault == Fault::nan_elevation || fault == Fault::huge_elevation;
            EXPECT_EQ(two.run.status, refused ? 1 : 0) << two.run.out;
            if (!refused) {
                EXPECT_EQ(two.maps.size(), type == 3 ? 2u : 0u);
            }
            for (const int threads : {1, 2, 7}) {
                SCOPED_TRACE(testing::Message() << threads << " threads");
                const Threads t(threads);
                const RiverOutcome one = run_river(net, z, L, C, relief, type, edges, hws, true);
                EXPECT_EQ(one.run.status, two.run.status);
                EXPECT_EQ(one.run.out, two.run.out);
                EXPECT_EQ(one.run.err, two.run.err);
                EXPECT_TRUE(one.files == two.files);
                EXPECT_EQ(one.maps.size(), two.maps.size());
                for (const auto& [name, values] : two.maps) EXPECT_TRUE(one.maps.count(name) == 1 && same_doubles(one.maps.at(name), values)) << name;
                if (two.run.status != 0) continue;
                EXPECT_TRUE(same_bits(one.dmax1, two.dmax1)) << one.dmax1 << " vs " << two.dmax1;
                EXPECT_TRUE(same_bits(one.dmax2, two.dmax2)) << one.dmax2 << " vs " << two.dmax2;
                EXPECT_TRUE(same_bits(one.d.dist_zen, two.d.dist_zen));
                EXPECT_TRUE(same_bits(one.d.dist_3d, two.d.dist_3d));
                EXPECT_EQ(one.d.network, two.d.network);
            }
        }
    }
}

// The runs the one reading takes, and those that keep the distance pass first.
TEST(OneReading, TakenByByteSeriesWhoseScaleCanBeBoundedInAdvance) {
    struct Case {
        Treatment treat;
        Method method;
        int type;       // generic_type: 0 raw, 1 BMP, 2 ASCII
        double relief;  // negative: not scanned
        bool one;
    };
    const Case cases[] = {
        {Treatment::dissection_density, Method::moving_window, 0, 12.0, true},
        {Treatment::dissection_density, Method::moving_window, 1, 0.0, true},
        {Treatment::dissection_density, Method::moving_window, 0, -1.0, false},  // no relief: no scale
        {Treatment::dissection_density, Method::quadrants, 0, -1.0, true},       // no scale needed
        {Treatment::dissection_density, Method::quadrants, 1, 5.0, true},
        {Treatment::dissection_density, Method::moving_window, 2, 12.0, false},  // ASCII: corner first
        {Treatment::dissection_density, Method::quadrants, 2, 12.0, false},
        {Treatment::river_length, Method::moving_window, 0, 12.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", relief " << c.relief);
        RunParameters p;
        p.treat_type = c.treat;
        p.window_type = c.method;
        p.generic_type = c.type;
        Inputs in;
        in.relief = c.relief;
        EXPECT_EQ(dendis_one_reading(p, in), c.one);
    }
}

// The bound holds every length the model gives, whatever the elevations within the relief.
TEST(OneReading, LengthBoundHoldsTheLongestLengths) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (int round = 0; round < 200; ++round) {
        const int L = 3;
        const int C = 3;
        DistanceParams p;
        p.nb_lig = L;
        p.grey = 255;
        p.pixel_size = std::uniform_real_distribution<double>(0.01, 100.0)(rng);
        p.exag = std::uniform_real_distribution<double>(-10.0, 10.0)(rng);
        const double relief = std::uniform_real_distribution<double>(0.0, 1000.0)(rng);
        Band<unsigned char> net;
        Band<double> z;
        net.reshape(0, L, C);
        z.reshape(0, L, C);
        // Every pixel a channel, the centre at one end of the relief and its neighbours at the
        // other: the longest length a pixel can carry.
        for (int k = 0; k < L * C; ++k) {
            net.data[static_cast<std::size_t>(k)] = 255;
            z.data[static_cast<std::size_t>(k)] = relief;
        }
        z.data[4] = 0.0;
        DistanceBand out;
        network_distances(net, z, 0, L, p, out);
        const fixed::Stats st = length_bound(p, relief);
        ASSERT_TRUE(st.ok);
        for (const double v : {out.d2[4], out.d3[4], out.dexag[4]}) EXPECT_LE(v, st.max) << round;
        // Not far above it either: the scale stays as fine as the lengths allow.
        EXPECT_LE(st.max, std::max(out.d3[4], out.dexag[4]) * (1 + 1e-9));
    }
}

// Raw and BMP series are written by a thread of their own while the next band is worked on:
// a series file that cannot be written (here /dev/full) still ends the run with its name and
// status 1, and leaves no series behind, whichever band its write failed in.
TEST(OneReading, ASeriesWrittenBehindThePassThatFailsEndsTheRunWithItsName) {
    RawBasin b;
    b.lines = 12000;  // several bands of distances and of results
    b.cols = 200;
    b.network = testing_support::line_network(b.lines, b.cols);
    b.elevations.resize(static_cast<std::size_t>(b.lines) * static_cast<std::size_t>(b.cols));
    for (std::size_t k = 0; k < b.elevations.size(); ++k) b.elevations[k] = 100 + static_cast<int64_t>(k % 37);
    b.dem_min = 100;
    b.dem_max = 136;
    for (const Output out : {Output::raw, Output::bmp}) {
        for (const int threads : {1, 7}) {
            const std::string file = std::string("b/r1_talvex2.") + (out == Output::raw ? "raw" : "bmp");
            SCOPED_TRACE(file + ", " + std::to_string(threads) + " threads");
            const Threads t(threads);
            TempRoot root;
            write_raw_basin(root, "b", b);
            std::filesystem::create_symlink("/dev/full", root.file(file));
            const RunResult r = testing_support::run_scripted(
                raw_basin_run(out).moving_window().normalised(false).range(3).confirm().exaggeration(1).text());
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_NE(r.out.find("Cannot write the file"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("r1_talvex2"), std::string::npos) << r.out;
            for (const std::string& name : root.files()) {
                EXPECT_EQ(name.find("r1_talvex1"), std::string::npos) << name << " left by a failed run";
            }
        }
    }
}
