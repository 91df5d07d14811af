// Dissection density in one reading of the inputs (the distance step's totals gathered in the
// treatment's own pass, the fixed-point scale bounded by the DEM's relief) against the two
// passes of the distance step and then the treatment: the same console text, status and
// bytes of every file, on random basins, at several thread counts, failures included; in the
// dialogue and in the command line (every format, GeoTIFFs under both edge rules, DEMs with
// nodata, the summary).
#include <gtest/gtest.h>

#include <cpl_string.h>
#include <gdal.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "dendis.h"
#include "dialogue.h"
#include "distance.h"
#include "distance2.h"
#include "failure.h"
#include "gdal_io.h"
#include "raster_lines.h"
#include "river_length.h"
#include "select.h"

#include "support/answers.h"
#include "support/geotiff.h"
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

// The same files, by name, with the same bytes.
void expect_same_files(const std::map<std::string, std::string>& one, const std::map<std::string, std::string>& two) {
    for (const auto& [name, bytes] : one) EXPECT_EQ(two.count(name), 1u) << name << " left by one reading only";
    for (const auto& [name, bytes] : two) {
        const auto it = one.find(name);
        if (it == one.end()) {
            ADD_FAILURE() << name << " left by the two passes only";
            continue;
        }
        EXPECT_TRUE(it->second == bytes) << name << " differs";
    }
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
        expect_same_files(one.files, two.files);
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

// The runs the one reading takes, and those that keep the distance pass first: in the
// dialogue (dendis_one_reading) and in the command line, whose ASCII output asks nothing
// (dendis_scale_bounded).
TEST(OneReading, TakenByByteSeriesWhoseScaleCanBeBoundedInAdvance) {
    struct Case {
        Treatment treat;
        Method method;
        int type;       // generic_type: 0 raw, 1 BMP, 2 ASCII, 3 GeoTIFF
        double relief;  // negative: not scanned
        bool one;
        bool bounded;
    };
    const Case cases[] = {
        {Treatment::dissection_density, Method::moving_window, 0, 12.0, true, true},
        {Treatment::dissection_density, Method::moving_window, 1, 0.0, true, true},
        {Treatment::dissection_density, Method::moving_window, 0, -1.0, false, false},  // no relief: no scale
        {Treatment::dissection_density, Method::quadrants, 0, -1.0, true, true},        // no scale needed
        {Treatment::dissection_density, Method::quadrants, 1, 5.0, true, true},
        {Treatment::dissection_density, Method::moving_window, 2, 12.0, false, true},  // ASCII: corner first
        {Treatment::dissection_density, Method::quadrants, 2, 12.0, false, true},
        {Treatment::dissection_density, Method::moving_window, 2, -1.0, false, false},
        {Treatment::dissection_density, Method::moving_window, 3, 7.0, true, true},  // GeoTIFF (command line only)
        {Treatment::river_length, Method::moving_window, 0, 12.0, false, false},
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
        EXPECT_EQ(dendis_scale_bounded(p, in), c.bounded);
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

namespace {

// A command-line run in this process, its standard error kept: the flow the options give
// (o.distance_pass_first: the distance step's own pass first).
struct CliOutcome {
    int status = -1;
    std::string err;
    std::map<std::string, std::string> files;  // every file under the run's folder
};

CliOutcome run_cli_in_process(const TempRoot& root, const std::vector<std::string>& args, bool pass_first, int threads) {
    talvex::cli::Options o;
    EXPECT_NO_THROW(talvex::cli::parse_command_line(args, o));
    o.distance_pass_first = pass_first;
    std::filesystem::remove_all(root.file("out"));
    std::filesystem::create_directories(root.file("out"));
    const std::string err_file = root.file("err.txt");
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
    CliOutcome r;
    r.status = talvex::cli::run(o, threads);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    r.err = root.read("err.txt");
    for (const auto& [name, bytes] : root.contents()) {
        if (name.compare(0, 4, "out/") == 0) r.files[name] = bytes;
    }
    return r;
}

// The run of `args` with the distance step's own pass first (one thread), then as the
// program takes it at 1, 2 and 7 threads: the same status, stderr and files. Gives whether
// the run ended well.
bool expect_same_cli_runs(const TempRoot& root, const std::vector<std::string>& args) {
    const CliOutcome two = run_cli_in_process(root, args, true, 1);
    for (const int threads : {1, 2, 7}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const CliOutcome one = run_cli_in_process(root, args, false, threads);
        EXPECT_EQ(one.status, two.status);
        EXPECT_EQ(one.err, two.err);
        expect_same_files(one.files, two.files);
    }
    return two.status == 0;
}

// The basin of the dialogue's test as GeoTIFFs: the network in bytes (now and then in 16 bits
// with stream ids off the channels, which the run warns of after the distance step's
// warnings), the DEM in metres
// (Float64, tenths of the samples), some cells without data where no channel lies (one under
// a channel now and then: a refused run), elevations now and then far too high for finite
// lengths.
void write_cli_basin(const TempRoot& root, const RawBasin& b, std::mt19937& rng, bool nodata) {
    testing_support::TifSpec net;
    net.lines = b.lines;
    net.cols = b.cols;
    net.pixel = std::stod(b.net_pixel);
    const bool ids = std::uniform_int_distribution<int>(0, 3)(rng) == 0;
    if (ids) net.type = GDT_UInt16;
    for (const char c : b.network) {
        const double v = static_cast<unsigned char>(c);
        net.values.push_back(ids && v == 0.0 ? std::uniform_int_distribution<int>(0, 3)(rng) * 7.0 : v);
    }
    testing_support::TifSpec dem = net;
    dem.type = GDT_Float64;
    dem.values.clear();
    const bool huge = std::uniform_int_distribution<int>(0, 15)(rng) == 0;
    for (const int64_t z : b.elevations) dem.values.push_back(huge ? static_cast<double>(z) * 1e305 : static_cast<double>(z) * 0.1);
    if (nodata) {
        dem.has_nodata = true;
        dem.nodata = -9999.0;
        const double share = std::uniform_real_distribution<double>(0.0, 0.4)(rng);
        const bool under_a_channel = std::uniform_int_distribution<int>(0, 9)(rng) == 0;
        for (std::size_t k = 0; k < dem.values.size(); ++k) {
            const bool channel = net.values[k] == 255.0;
            if (std::uniform_real_distribution<double>(0.0, 1.0)(rng) < share && (!channel || under_a_channel)) {
                dem.values[k] = -9999.0;
            }
        }
    }
    testing_support::write_tif(root.file("net.tif"), net);
    testing_support::write_tif(root.file("dem.tif"), dem);
}

}  // namespace

// The command line's density runs read their inputs once (the scale bounded by the relief
// a few of the DEM's blocks give): stderr, status, the bytes of every file and the summary
// as when the distance step takes its own pass first, on random basins (seed printed), every
// format, both methods, GeoTIFFs under both edge rules, DEMs with and without nodata, 1, 2
// and 7 threads, refused runs (lengths that are not finite, channels on nodata) and empty
// networks included.
TEST(OneReading, CommandLineSameOutputsAsTheDistancePassFirst) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    const char* const formats[] = {"gtiff", "raw", "bmp", "ascii"};
    const char* const exaggerations[] = {"0", "1", "2.5", "-3", "1e6"};
    int ended_well = 0;
    for (int round = 0; round < 36; ++round) {
        RawBasin b = random_basin(rng);
        if (round % 12 == 5) b.network.assign(b.network.size(), '\0');  // no channel at all
        if (b.net_pixel == "1e300") b.net_pixel = "25.5";  // the grid checks refuse such pixels first
        const std::string format = formats[round % 4];
        const bool quadrants = std::uniform_int_distribution<int>(0, 2)(rng) == 0;
        const bool nodata = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
        const bool valid = format == "gtiff" && std::uniform_int_distribution<int>(0, 1)(rng) == 1;
        const int hws = std::uniform_int_distribution<int>(1, 6)(rng);
        const char* exag = exaggerations[std::uniform_int_distribution<int>(0, 4)(rng)];
        TempRoot root;
        write_cli_basin(root, b, rng, nodata);
        std::vector<std::string> args = {"density", "--network", root.file("net.tif"), "--dem", root.file("dem.tif"),
                                         "--range", std::to_string(hws), "--method", quadrants ? "quadrants" : "moving",
                                         "--exaggeration", exag, "--format", format, "--output", root.file("out/r"),
                                         "--quiet"};
        if (format == "gtiff") args.insert(args.end(), {"--edges", valid ? "valid" : "nodata"});
        if (std::uniform_int_distribution<int>(0, 2)(rng) == 0 && (format == "raw" || format == "bmp")) args.push_back("--normalise");
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << b.lines << " x " << b.cols << ", pixel "
                                        << b.net_pixel << ", " << format << (valid ? " valid" : "") << ", "
                                        << (quadrants ? "quadrants" : "moving window") << " range " << hws
                                        << ", exaggeration " << exag << (nodata ? ", nodata" : ""));
        if (expect_same_cli_runs(root, args)) ++ended_well;
    }
    EXPECT_GT(ended_well, 10);
}

// The command line's river-length statistics, made in the distance step's pass over the
// scales of the relief a few of the DEM's blocks give: stderr, status and every file as when
// the distance step takes its own pass first, on random basins (seed printed), every
// format, GeoTIFFs under both edge rules, DEMs with and without nodata, 1, 2 and 7 threads.
TEST(OneReading, CommandLineRiverLengthSameOutputsAsTheDistancePassFirst) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    const char* const formats[] = {"gtiff", "raw", "bmp", "ascii"};
    int ended_well = 0;
    for (int round = 0; round < 24; ++round) {
        RawBasin b = random_basin(rng);
        if (round % 12 == 5) b.network.assign(b.network.size(), '\0');
        if (b.net_pixel == "1e300") b.net_pixel = "25.5";
        const std::string format = formats[round % 4];
        const bool nodata = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
        const bool valid = format == "gtiff" && std::uniform_int_distribution<int>(0, 1)(rng) == 1;
        const int hws = std::uniform_int_distribution<int>(1, 6)(rng);
        TempRoot root;
        write_cli_basin(root, b, rng, nodata);
        std::vector<std::string> args = {"river-length", "--network", root.file("net.tif"), "--dem",
                                         root.file("dem.tif"), "--range", std::to_string(hws), "--format", format,
                                         "--output", root.file("out/r"), "--quiet"};
        if (format == "gtiff") args.insert(args.end(), {"--edges", valid ? "valid" : "nodata"});
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << b.lines << " x " << b.cols << ", pixel "
                                        << b.net_pixel << ", " << format << (valid ? " valid" : "") << " range "
                                        << hws << (nodata ? ", nodata" : ""));
        if (expect_same_cli_runs(root, args)) ++ended_well;
    }
    EXPECT_GT(ended_well, 8);
}

namespace {

// A DEM of lines × cols values in tiles of tile × tile cells (0: strips of one line, −1: one
// strip of every line), as the run's GDAL opens it.
void write_dem(const std::string& path, int lines, int cols, int tile, const std::vector<double>& v,
               const double* nodata = nullptr) {
    GDALAllRegister();
    char** opts = nullptr;
    if (tile > 0) {
        opts = CSLSetNameValue(opts, "TILED", "YES");
        opts = CSLSetNameValue(opts, "BLOCKXSIZE", std::to_string(tile).c_str());
        opts = CSLSetNameValue(opts, "BLOCKYSIZE", std::to_string(tile).c_str());
    } else {
        opts = CSLSetNameValue(opts, "BLOCKYSIZE", tile < 0 ? std::to_string(lines).c_str() : "1");
    }
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), cols, lines, 1, GDT_Float64, opts);
    CSLDestroy(opts);
    ASSERT_NE(ds, nullptr);
    const double gt[6] = {500000.0, 10.0, 0.0, 4000000.0, 0.0, -10.0};
    GDALSetGeoTransform(ds, const_cast<double*>(gt));
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    if (nodata != nullptr) GDALSetRasterNoDataValue(band, *nodata);
    ASSERT_EQ(GDALRasterIO(band, GF_Write, 0, 0, cols, lines, const_cast<double*>(v.data()), cols, lines, GDT_Float64, 0, 0),
              CE_None);
    GDALClose(ds);
}

}  // namespace

// An elevation far above what the sampled blocks give (a line that no sampled block holds)
// sends the river-length statistics to a pass of their own: the same files as the distance
// pass first, and the progress lines never go back, from 0 to 100 %, whichever way it went.
TEST(OneReading, CommandLineRiverLengthBeyondTheEstimatedReliefTakesAPassOfItsOwn) {
    const int L = 300;
    const int C = 40;
    testing_support::TifSpec net;
    net.crs = "";  // as write_dem's DEM
    net.lines = L;
    net.cols = C;
    net.pixel = 10.0;
    for (int i = 0; i < L; ++i) {
        for (int j = 0; j < C; ++j) net.values.push_back(j == C / 2 || (i % 7 == 3 && j > 5) ? 255.0 : 0.0);
    }
    for (const bool spike : {false, true}) {
        SCOPED_TRACE(spike ? "a spike beyond the estimate" : "no spike");
        TempRoot root;
        std::vector<double> z;
        for (int i = 0; i < L; ++i) {
            for (int j = 0; j < C; ++j) z.push_back(100.0 + 0.5 * i + 0.25 * ((i * 7 + j * 3) % 11));
        }
        // Strips of one line: 64 of the 300 are sampled; the spike's line must not be one.
        if (spike) z[static_cast<std::size_t>(151 * C + C / 2)] = 5000.0;
        testing_support::write_tif(root.file("net.tif"), net);
        write_dem(root.file("dem.tif"), L, C, 0, z);
        const double relief = estimated_relief(GdalInput(root.file("dem.tif"), "the DEM"), 1.0);
        if (spike) {
            ASSERT_LT(relief, 4900.0) << "the sample holds the spike: move it";
        }
        for (const char* format : {"raw", "gtiff"}) {
            SCOPED_TRACE(format);
            std::vector<std::string> args = {"river-length", "--network", root.file("net.tif"), "--dem",
                                             root.file("dem.tif"), "--range", "4", "--format", format,
                                             "--output", root.file("out/r"), "--progress", "lines"};
            const CliOutcome two = run_cli_in_process(root, args, true, 1);
            ASSERT_EQ(two.status, 0) << two.err;
            for (const int threads : {1, 7}) {
                const CliOutcome one = run_cli_in_process(root, args, false, threads);
                EXPECT_EQ(one.status, 0);
                expect_same_files(one.files, two.files);
                std::istringstream lines(one.err);
                std::string line;
                int last = -1;
                while (std::getline(lines, line)) {
                    int percent = 0;
                    if (std::sscanf(line.c_str(), "progress %d%%", &percent) != 1) continue;
                    EXPECT_GT(percent, last) << one.err;
                    last = percent;
                }
                EXPECT_EQ(last, 100) << one.err;
            }
        }
    }
}

// The relief that bounds a command-line run's scale in advance: twice the range of the
// cells of a few of the DEM's blocks (every block of a small DEM), in metres times the
// z-factor, cells without data left out; −1 when no block holds a value. A ramp read from 64
// of its 3969 tiles still gets more than its whole relief.
TEST(OneReading, ReliefEstimatedFromAFewOfTheDemsBlocks) {
    gdal_start();
    TempRoot root;
    struct Case {
        const char* what;
        int lines, cols, tile;
        double z_factor;
        bool holes;     // a nodata value of −9999 on some cells (every cell when all_nodata)
        bool all_nodata;
        double lo, hi;  // what the estimate must lie in
    };
    const Case cases[] = {
        {"strips, every block read", 40, 30, 0, 1.0, false, false, 2 * 68.0, 2 * 68.0},
        {"strips, z-factor -0.5", 40, 30, 0, -0.5, false, false, 68.0, 68.0},
        {"tiles with holes", 40, 30, 16, 1.0, true, false, 2 * 68.0, 2 * 68.0},
        {"every cell without data", 20, 20, 16, 1.0, true, true, -1.0, -1.0},
        {"a ramp of 1008 x 1008 cells in 16 x 16 tiles", 1008, 1008, 16, 1.0, false, false, 2014.0, 2 * 2014.0},
        {"a ramp of 3000 strips", 3000, 20, 0, 1.0, false, false, 3018.0, 2 * 3018.0},
        // Of a block of more than 2^20 cells, its first 1048 lines (GDAL may split it in lines).
        {"a ramp in one strip of 1100 lines", 1100, 1000, -1, 1.0, false, false, 2 * 2046.0, 2 * 2098.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> v(static_cast<std::size_t>(c.lines) * static_cast<std::size_t>(c.cols));
        for (int i = 0; i < c.lines; ++i) {
            for (int j = 0; j < c.cols; ++j) v[static_cast<std::size_t>(i) * static_cast<std::size_t>(c.cols) + j] = 100.0 + i + j;
        }
        const double nodata = -9999.0;
        if (c.holes) {
            for (std::size_t k = 0; k < v.size(); ++k) {
                if (c.all_nodata || (k % 7 == 3 && k != 0 && k + 1 != v.size())) v[k] = nodata;
            }
        }
        const std::string path = root.file(std::string("dem") + std::to_string(&c - cases) + ".tif");
        write_dem(path, c.lines, c.cols, c.tile, v, c.holes ? &nodata : nullptr);
        const GdalInput dem(path, "DEM");
        const double r = estimated_relief(dem, c.z_factor);
        EXPECT_GE(r, c.lo);
        EXPECT_LE(r, c.hi);
    }
}
