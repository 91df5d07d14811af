// A whole run driven by random answers over a fixed folder of tiny inputs in every format
// (and a few broken ones). Every run must end (the answers always end), with status 0 or
// 1, without a crash, without changing an input file and without leaving the root folder.
// What a run creates is removed before the next one. Files are limited to 1 MB, so an
// answer that would make a huge file ends in a failed write (status 1) instead; run it
// with -handle_xfsz=0 so that libFuzzer leaves the limit to the program.
#include <ftw.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "LIB/IMAGE.h"
#include "LIB/NRUTIL.h"
#include "driver.h"
#include "fuzz_support.h"
#include "parallel.h"
#include "talvex_state.h"

using namespace talvex::dialogue;

namespace {

constexpr int kSide = 9;

std::map<std::string, std::string>& inputs() {
    static std::map<std::string, std::string> m;
    return m;
}

void put(const std::string& rel, const std::string& bytes) {
    fuzz_support::root().write(rel, bytes);
    inputs()[fuzz_support::root().file(rel)] = bytes;
}

std::string network_bytes(int side) {
    std::string net(static_cast<std::size_t>(side) * side, '\0');
    for (int j = 1; j < side - 1; ++j) net[static_cast<std::size_t>(side / 2) * side + j] = static_cast<char>(255);
    for (int i = 1; i < side - 1; ++i) net[static_cast<std::size_t>(i) * side + 2] = static_cast<char>(255);
    return net;
}

std::string dem_bytes(int side, int width) {
    std::string dem;
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            const int v = 100 + 7 * i + 3 * j * j;
            for (int k = 0; k < width; ++k) dem.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
        }
    }
    return dem;
}

std::string grid_text(const std::string& header_tail, bool real) {
    std::string g = "ncols 9\nnrows 9\nxllcorner 500000\nyllcorner 4000000\ncellsize 10\n" + header_tail;
    const std::string net = network_bytes(kSide);
    for (int i = 0; i < kSide; ++i) {
        for (int j = 0; j < kSide; ++j) {
            if (real) {
                g += std::to_string(100 + 7 * i + 3 * j * j) + ".5 ";
            } else {
                g += std::to_string(static_cast<unsigned char>(net[static_cast<std::size_t>(i) * kSide + j])) + " ";
            }
        }
        g += "\n";
    }
    return g;
}

void make_inputs() {
    ::mkdir(fuzz_support::root().file("b").c_str(), 0755);
    const std::string net = network_bytes(kSide);
    put("b/net.raw", net);
    put("b/net.txt", "9\n9\n1\n0\n255\n10.000000\n");
    put("b/nond.raw", net);
    put("b/short.raw", net.substr(0, 20));
    put("b/short.txt", "9 9 1 0 255 10\n");
    put("b/small.raw", network_bytes(5));
    put("b/small.txt", "5 5 1 0 255 10\n");
    put("b/dem_m2.raw", dem_bytes(kSide, 2));
    put("b/dem_m2.txt", "9\n9\n2\n100\n400\n10\n");
    put("b/dem_m4.raw", dem_bytes(kSide, 4));
    put("b/dem_m4.txt", "9\n9\n4\n100\n400\n0\n");
    put("b/nodem_m2.raw", dem_bytes(kSide, 2));
    put("b/net.asc", grid_text("nodata_value -9999\n", false));
    put("b/dem.asc", grid_text("NODATA_value -9999\n", true));
    put("b/bad.asc", grid_text("", false).substr(0, 120));
    // A grid in degrees (runaway densities) and a network whose name the generic name "x"
    // would give a result (an output over an input).
    std::string degrees = grid_text("nodata_value -9999\n", true);
    degrees.replace(degrees.find("cellsize 10"), 11, "cellsize 0.000277777778");
    put("b/deg.asc", degrees);
    put("b/x_talvex1.raw", net);
    put("b/x_talvex1.txt", "9 9 1 0 255 10\n");

    unsigned char** rows = ucmatrice(kSide, kSide);
    for (int i = 0; i < kSide; ++i) {
        for (int j = 0; j < kSide; ++j) rows[i][j] = static_cast<unsigned char>(net[static_cast<std::size_t>(i) * kSide + j]);
    }
    SauveBMP(fuzz_support::root().file("b/net.bmp").c_str(), rows, kSide, kSide, 0, nullptr);
    frucmatrice(rows, kSide);
    unsigned char** rgb = ucmatrice(kSide * 3, kSide);
    SauveBMP(fuzz_support::root().file("b/rgb.bmp").c_str(), rgb, kSide, kSide, 2, nullptr);
    frucmatrice(rgb, kSide);
    for (const char* b : {"b/net.bmp", "b/rgb.bmp"}) {
        inputs()[fuzz_support::root().file(b)] = fuzz_support::read_file(b);
    }
}

std::vector<std::string>* g_found = nullptr;
int collect(const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_F || type == FTW_SL) g_found->push_back(path);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::root();
    make_inputs();
    // Answers such as an exaggeration of 1e12 make histograms of billions of lines; a file
    // size limit turns them into the failing write they would meet on a real disk, fast.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 1 << 20;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string answers(reinterpret_cast<const char*>(data), size);
    std::string console;
    std::string errors;
    testing_support::ScriptConsole script(answers, &console, &errors);
    const int status = run(script, fuzz_support::names(), parallel::thread_count());
    if (status != 0 && status != 1) std::abort();
    // Standard error holds whole lines, each a diagnostic, a warning or a file's reason:
    // never a piece of one cut by a line end from the answers.
    for (std::size_t at = 0; at < errors.size();) {
        const std::size_t end = errors.find('\n', at);
        if (end == std::string::npos) std::abort();
        const std::string line = errors.substr(at, end - at);
        if (line.rfind("answer ", 0) != 0 && line.rfind("the answers ended after ", 0) != 0 &&
            line.rfind("warning: ", 0) != 0 && line.rfind("c:\\images\\", 0) != 0) {
            std::abort();
        }
        at = end + 1;
    }

    std::vector<std::string> found;
    g_found = &found;
    nftw(fuzz_support::root().path().c_str(), collect, 8, FTW_PHYS);
    std::size_t kept = 0;
    for (const std::string& path : found) {
        auto it = inputs().find(path);
        if (it == inputs().end()) {
            ::unlink(path.c_str());
            continue;
        }
        ++kept;
        // An input must never be changed by a run.
        if (fuzz_support::read_file(path.substr(fuzz_support::root().path().size() + 1)) != it->second) std::abort();
    }
    if (kept != inputs().size()) std::abort();
    return 0;
}
