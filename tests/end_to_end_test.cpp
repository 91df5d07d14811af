// Whole runs on small pseudo-random basins (diagonal links, relief, network pixels on the
// border), every treatment and output type, compared file by file and with the console
// transcript against the naive reference in naive_reference.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>

#include "naive_reference.h"

#include "support/answers.h"
#include "support/edge_ranges.h"
#include "support/runs.h"
#include "support/temp_root.h"

using testing_support::Answers;
using testing_support::Output;
using testing_support::TempRoot;
using testing_support::Unit;

namespace {

struct Case {
    unsigned seed;
    bool ascii_dem;  // else a raw 32-bit DEM in decimetres
    int out;
    int treat;
    int method;
    int norm;
    int hws;
    int lines;  // 0: drawn from the seed
    int cols = 0;         // 0: drawn from the seed
    bool binary = false;  // through the real executable (its key waits are not counted)
};

std::string describe(const Case& c) {
    return "seed " + std::to_string(c.seed) + (c.ascii_dem ? " ascii-dem" : " raw-dem") + " out " +
           std::to_string(c.out) + " treat " + std::to_string(c.treat) + " method " + std::to_string(c.method) +
           " norm " + std::to_string(c.norm) + " hws " + std::to_string(c.hws);
}

// A basin of random walks in eight directions over a tilted, noisy surface.
naive::Basin make_basin(std::mt19937& rng, int L, int C, int grey, double pixel, bool ascii_dem,
                        std::string& dem_text) {
    // The caller has already drawn the size and the grey from the same generator, so adding,
    // removing or moving a draw changes every basin that follows. The DEM file's content is built
    // in dem_text alongside the elevations in b.z, and the two must describe the same ground.
    naive::Basin b;
    b.L = L;
    b.C = C;
    b.pixel = pixel;
    b.net.assign(static_cast<std::size_t>(L) * C, 0);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& v : b.net) {
        int x = byte(rng);
        // The background must not contain the network's tone by chance, so a match moves on to the
        // next tone, and 255 wraps round to 0.
        if (x == grey) x = (x + 1) % 256;
        v = static_cast<unsigned char>(x);
    }
    const int walks = 2 + static_cast<int>(rng() % 3);
    for (int w = 0; w < walks; ++w) {
        int i = static_cast<int>(rng() % L);
        int j = static_cast<int>(rng() % C);
        const int steps = (L + C) + static_cast<int>(rng() % (L + C));
        for (int k = 0; k < steps; ++k) {
            b.net[static_cast<std::size_t>(i) * C + j] = static_cast<unsigned char>(grey);
            // Each step moves by -1, 0 or +1 in each direction. Clamping holds the walk inside the
            // image, so it can run along the border, where pixels carry no length.
            i = std::min(L - 1, std::max(0, i + static_cast<int>(rng() % 3) - 1));
            j = std::min(C - 1, std::max(0, j + static_cast<int>(rng() % 3) - 1));
        }
    }
    // A blob makes windows dense (high tenths, saturation at 254 for small windows).
    const int bi = static_cast<int>(rng() % (L - 3));
    // Both sides must be greater than 3 for this remainder to make sense. The blob's 3 x 3 square
    // then always fits inside the image.
    const int bj = static_cast<int>(rng() % (C - 3));
    for (int i = bi; i < bi + 3; ++i) {
        for (int j = bj; j < bj + 3; ++j) b.net[static_cast<std::size_t>(i) * C + j] = static_cast<unsigned char>(grey);
    }
    // Lone pixels: windows without 2D length (no local ratio).
    for (int k = 0; k < 4; ++k) b.net[rng() % b.net.size()] = static_cast<unsigned char>(grey);
    b.z.resize(b.net.size());
    std::uniform_int_distribution<int> noise(-40, 40);
    const int ti = static_cast<int>(rng() % 30);
    const int tj = static_cast<int>(rng() % 30) - 15;
    for (int i = 0; i < L; ++i) {
        for (int j = 0; j < C; ++j) {
            // Elevations in decimetres; flat runs where noise is cut, so alt2 == 0 occurs.
            int n = noise(rng);
            if (n > -10 && n < 10) n = 0;
            // The column tilt can be as low as -15, but with at most 23 columns the lowest value
            // is 1000 - 330 - 40 = 630. Elevations thus stay positive, and the conversion to
            // unsigned below keeps their value.
            const int dm = 1000 + ti * i + tj * j + n;
            const std::size_t k = static_cast<std::size_t>(i) * C + j;
            if (ascii_dem) {
                const std::string cell = naive::fmt("%.1f", dm / 10.0);
                dem_text += cell + (j + 1 == C ? "\n" : " ");
                // The elevation is parsed back from the printed cell, so the reference works from
                // the number that the text file really holds.
                b.z[k] = std::strtod(cell.c_str(), nullptr);
            } else {
                const auto u = static_cast<uint32_t>(dm);
                // Writes the 32-bit value lowest byte first: 1000 is 3E8 in hexadecimal and
                // becomes the bytes E8 03 00 00.
                for (int s = 0; s < 4; ++s) dem_text += static_cast<char>((u >> (8 * s)) & 255);
                b.z[k] = dm / 10.0;
            }
        }
    }
    return b;
}

std::string first_difference(const std::string& a, const std::string& b) {
    // If one text is the beginning of the other, k stops at the shorter length.
    std::size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
    auto around = [&](const std::string& s) {
        // Shows up to 40 bytes before the difference and 80 in all. k never exceeds either size,
        // so substr cannot be asked to start past the end.
        std::string t = s.substr(k < 40 ? 0 : k - 40, 80);
        std::string e;
        for (char c : t) {
            if (c == '\n') e += "\\n";
            else if (c == '\t') e += "\\t";
            else if (c == '\r') e += "\\r";
            else if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) e += '.';
            else e += c;
        }
        return e;
    };
    return "sizes " + std::to_string(a.size()) + " / " + std::to_string(b.size()) + ", first difference at byte " +
           std::to_string(k) + "\n  program:   " + around(a) + "\n  reference: " + around(b);
}

// The console text after the dialogue's last question (the window-size confirmation).
std::string after_dialogue(const std::string& out) {
    // This is the end of the window-size confirmation. The last occurrence is taken, so the
    // returned text holds everything printed afterwards, including later questions such as the
    // exaggeration factor. If it is missing, the placeholder makes the comparison fail with a
    // readable message.
    const std::string last = "\n\t\t0 ====> no\n\t\t1 ====> yes\n\t\t";
    const std::size_t k = out.rfind(last);
    return k == std::string::npos ? std::string("<no confirmation question>") : out.substr(k + last.size());
}

void run_case(const Case& c) {
    SCOPED_TRACE(describe(c));
    std::mt19937 rng(c.seed);
    const int L = c.lines > 0 ? c.lines : 12 + static_cast<int>(rng() % 10);
    const int C = c.cols > 0 ? c.cols : 12 + static_cast<int>(rng() % 12);
    const int grey = rng() % 2 == 0 ? 255 : static_cast<int>(rng() % 256);
    const double pixel = c.ascii_dem ? 30.9 : 12.5;
    std::string dem;
    const naive::Basin basin = make_basin(rng, L, C, grey, pixel, c.ascii_dem, dem);

    TempRoot root;
    root.write("b/net.raw", std::string(basin.net.begin(), basin.net.end()));
    root.write("b/net.txt", naive::fmt("%d\n%d\n1\n0\n255\n%s\n", L, C, c.ascii_dem ? "30.9" : "12.5"));
    naive::Answers a;
    a.net_path = "c:\\images\\b\\net.raw";
    Answers answers = Answers().folder("b").network_raw("net");
    if (c.ascii_dem) {
        root.write("b/dem.asc", naive::fmt("ncols %d\nnrows %d\nxllcorner 500000.5\nyllcorner 4000000.25\n"
                                           "cellsize 30.9\nNODATA_value -9999\n", C, L) + dem);
        a.dem_path = "c:\\images\\b\\dem.asc";
        a.corner_known = true;
        a.X_min = 500000.5;
        a.Y_min = 4000000.25;
        answers.dem_ascii("dem");
    } else {
        root.write("b/dem_m4.raw", dem);
        root.write("b/dem_m4.txt", naive::fmt("%d\n%d\n4\n0\n9999\n12.5\n", L, C));
        a.dem_path = "c:\\images\\b\\dem_m4.raw";
        answers.dem_raw32("dem", Unit::decimetres);
    }
    a.out = c.out;
    a.grey = grey;
    a.treat = c.treat;
    a.method = c.method;
    a.norm = c.norm;
    a.hws = c.hws;
    a.exag = c.method == 1 ? 2.5 : 0.0;  // 0 becomes 0.0001
    answers.generic("r1").output(static_cast<Output>(c.out)).grey(grey);
    c.treat == 0 ? answers.river_length() : c.method == 0 ? answers.quadrants() : answers.moving_window();
    if (c.treat == 1 && c.out < 2) answers.normalised(c.norm == 0);
    answers.range(c.hws).confirm();
    if (c.treat == 1) answers.exaggeration(a.exag);
    if (c.out == 2 && !c.ascii_dem) {
        a.X_min = 612345.75;
        a.Y_min = 4501234.5;
        answers.corner(a.X_min, a.Y_min);
    }

    const naive::Outcome want = naive::reference_run(basin, a);
    const auto got = c.binary ? testing_support::run_binary(answers.text(), root.path())
                              : testing_support::run_scripted(answers.text());

    EXPECT_EQ(got.status, want.status) << got.out << got.err;
    if (!c.binary) {
        EXPECT_EQ(got.key_waits, want.key_waits);
    }
    const std::string tail = after_dialogue(got.out);
    EXPECT_TRUE(tail == want.console) << "console: " << first_difference(tail, want.console);

    std::set<std::string> expected_names = {"b/net.raw", "b/net.txt"};
    if (c.ascii_dem) {
        expected_names.insert("b/dem.asc");
    } else {
        expected_names.insert({"b/dem_m4.raw", "b/dem_m4.txt"});
    }
    for (const auto& kv : want.files) expected_names.insert(kv.first);
    const std::vector<std::string> present = root.files();
    EXPECT_EQ(std::set<std::string>(present.begin(), present.end()), expected_names);
    for (const auto& kv : want.files) {
        if (!root.exists(kv.first)) continue;  // reported by the name comparison
        const std::string file = root.read(kv.first);
        EXPECT_TRUE(file == kv.second) << kv.first << ": " << first_difference(file, kv.second);
    }
}

}  // namespace

// Every output type with both dissection methods (normalised images on and off) and the
// river-length statistics, over a few seeds and both DEM kinds.
TEST(EndToEnd, EveryTreatmentAndOutputTypeMatchesTheNaiveReference) {
    const unsigned seeds[] = {11u, 2024u, 77031u};
    int k = 0;
    for (unsigned seed : seeds) {
        for (int out = 0; out <= 2; ++out) {
            // The sum's parity alternates with the output type, and the seeds include both odd and
            // even ones, so each output type meets both DEM kinds.
            const bool ascii_dem = (seed + static_cast<unsigned>(out)) % 2 == 0;
            // k goes up once per output type, so hws is out + 1 in every round, while norm
            // alternates from one round to the next.
            const int hws = 1 + k % 3;
            const int norm = k % 2;
            run_case({seed, ascii_dem, out, 1, 0, norm, hws, 0});
            run_case({seed + 1, !ascii_dem, out, 1, 1, 1 - norm, hws, 0});
            run_case({seed + 2, ascii_dem, out, 0, 0, 1, hws, 0});
            ++k;
        }
    }
}

// Tall basins bring the progress lines of the passes and writers (rows 50, 100, ...).
TEST(EndToEnd, TallBasinsShowTheSameProgressLines) {
    // The last field sets more than 100 lines, enough to pass both rows 50 and 100.
    run_case({5u, true, 2, 1, 1, 1, 1, 104});
    run_case({6u, false, 0, 1, 0, 0, 2, 103});
    run_case({7u, true, 2, 0, 0, 1, 1, 102});
}

// Ranges whose window just fits the basin, fits nowhere, or whose window arithmetic comes
// near the int limit: every treatment and output type runs to the end with the reference's
// console and files (no value wherever no window fits), through the real program. The
// river-length statistics ended from range 536870878 on with "line 0 is no longer held"
// (status 134, every file but the descriptors empty).
TEST(EndToEnd, RangesAtTheBasinsEdgeAndTheIntLimitsRunToTheEnd) {
    const int L = 30;
    const int C = 40;
    unsigned seed = 500;
    int k = 0;
    for (const int hws : edge_and_limit_ranges(L, C)) {
        for (int out = 0; out <= 2; ++out) {
            const bool odd = ++k % 2 == 1;
            run_case({++seed, odd, out, 0, 0, 1, hws, L, C, true});
            run_case({++seed, !odd, out, 1, 0, odd ? 0 : 1, hws, L, C, true});
            run_case({++seed, odd, out, 1, 1, odd ? 1 : 0, hws, L, C, true});
        }
    }
}

// The real executable, answers on a non-terminal standard input, gives the same files.
TEST(EndToEnd, RealExecutableWritesTheSameFiles) {
    std::mt19937 rng(4242u);
    const int L = 14;
    const int C = 17;
    std::string dem;
    const naive::Basin basin = make_basin(rng, L, C, 255, 12.5, false, dem);
    TempRoot root;
    root.write("b/net.raw", std::string(basin.net.begin(), basin.net.end()));
    root.write("b/net.txt", naive::fmt("%d\n%d\n1\n0\n255\n12.5\n", L, C));
    root.write("b/dem_m4.raw", dem);
    root.write("b/dem_m4.txt", naive::fmt("%d\n%d\n4\n0\n9999\n12.5\n", L, C));
    naive::Answers a;
    a.net_path = "c:\\images\\b\\net.raw";
    a.dem_path = "c:\\images\\b\\dem_m4.raw";
    a.out = 0;
    a.method = 1;
    a.norm = 0;
    a.hws = 2;
    a.exag = 3.0;
    const naive::Outcome want = naive::reference_run(basin, a);
    const auto got = testing_support::run_binary(Answers()
                                                     .folder("b")
                                                     .network_raw("net")
                                                     .dem_raw32("dem", Unit::decimetres)
                                                     .generic("r1")
                                                     .output(Output::raw)
                                                     .grey(255)
                                                     .moving_window()
                                                     .normalised()
                                                     .range(2)
                                                     .confirm()
                                                     .exaggeration(3)
                                                     .text(),
                                                 root.path());
    EXPECT_EQ(got.status, 0) << got.out;
    EXPECT_EQ(after_dialogue(got.out), want.console);
    for (const auto& kv : want.files) {
        ASSERT_TRUE(root.exists(kv.first)) << kv.first;
        EXPECT_TRUE(root.read(kv.first) == kv.second) << kv.first << ": " << first_difference(root.read(kv.first), kv.second);
    }
}
