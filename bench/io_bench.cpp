// Grid input/output speed: writes an N x N real grid with the result writer and reads it
// back with the DEM-grid reader, and prints MB/s for each (file megabytes, 10^6 bytes).
// Usage: io_bench DIR [N]   (DIR becomes the root folder; the grid is DIR/io/dem.asc)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "grid.h"
#include "grid_steps.h"
#include "grid.h"
#include "console.h"
#include "files.h"
#include "talvex_state.h"

using namespace talvex::treatments;
using namespace talvex::dialogue;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: io_bench DIR [N]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int n = argc > 2 ? std::atoi(argv[2]) : 4000;
    const std::string sub = dir + "/io";
    if (std::system(("mkdir -p '" + sub + "'").c_str()) != 0) return 1;

    Inputs s;
    s.nb_col = n;
    s.nb_lig = n;
    s.X_min = 500000;
    s.Y_min = 4000000;
    s.dpix_size = 25;
    // Elevations in metres with six significant decimals, as a real DEM or result holds.
    auto value = [](int i, int j) {
        return 800.0 + 300.0 * std::sin(i * 0.01) * std::cos(j * 0.013) + ((i * 7 + j * 13) % 1000) * 0.001;
    };
    // The command line's console keeps the progress lines off the report.
    platform::CommandLineConsole console;
    const platform::ImagesRoot names(dir);

    const std::string name = "c:\\images\\io\\dem.asc";
    auto t0 = std::chrono::steady_clock::now();
    {
        platform::Stream f;
        f.create(names, name, "w");
        std::unique_ptr<ImageWriter> w = grid_image_writer(f, ImageShape{s.nb_lig, s.nb_col, s.X_min, s.Y_min, s.dpix_size});
        std::vector<double> line(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) line[static_cast<std::size_t>(j)] = value(i, j);
            w->reals(line.data(), 1);
        }
        w->close();
    }
    const double write_s = seconds_since(t0);
    platform::Stream probe;
    probe.open_read(names, name, "rb");
    const double mb = static_cast<double>(probe.size()) / 1e6;
    probe.close();

    Inputs r;
    DialogueInputs asked;
    t0 = std::chrono::steady_clock::now();
    if (!r.f2.open_read(names, name, "r")) return 1;
    ascii_lecture(r, asked, console);
    // The dialogue checks every cell; a pass of the run reads them all again.
    std::vector<double> last(static_cast<std::size_t>(n));
    r.dem->restart();
    for (int i = 0; i < n; ++i) r.dem->read(1, last.data());
    const double read_s = seconds_since(t0);
    if (last[static_cast<std::size_t>(n - 1)] != std::strtod(std::to_string(value(n - 1, n - 1)).c_str(), nullptr)) {
        std::fprintf(stderr, "read back differs\n");
        return 1;
    }
    std::printf("cores %u\n", std::thread::hardware_concurrency());
    std::printf("grid %dx%d %.1f MB\n", n, n, mb);
    std::printf("ours write %.2f s %.1f MB/s\n", write_s, mb / write_s);
    std::printf("ours read %.2f s %.1f MB/s\n", read_s, mb / read_s);
    return 0;
}
