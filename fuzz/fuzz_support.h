// Shared pieces of the fuzz targets: the scratch root folder of the tests' support library
// (one per fuzzing process, with a folder "f" in it, removed at exit), and a grid reader run
// on a fuzz input.
#ifndef TALVEX_FUZZ_SUPPORT_H
#define TALVEX_FUZZ_SUPPORT_H

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console.h"
#include "dialogue.h"
#include "files.h"
#include "line_source.h"
#include "support/repo_files.h"
#include "support/script_console.h"
#include "support/temp_root.h"
#include "talvex_state.h"

namespace fuzz_support {

// The scratch root, made at the first call (TALVEX_ROOT then names it).
inline testing_support::TempRoot& root() {
    static testing_support::TempRoot r;
    static const bool made = ::mkdir(r.file("f").c_str(), 0755) == 0;
    if (!made) std::abort();
    return r;
}

inline void write_file(const std::string& rel, const uint8_t* data, std::size_t size) {
    root().write(rel, std::string(reinterpret_cast<const char*>(data), size));
}

// The bytes of rel; empty when it cannot be read.
inline std::string read_file(const std::string& rel) { return testing_support::read_file(root().file(rel)); }

// Aborts unless the corner that a grid reader kept is the header's: the third and fourth
// values, less half the cell size (the fifth value) where the key word is a centre. The
// words are split plainly, apart from the reader.
inline void check_corner(const uint8_t* data, std::size_t size, const talvex::treatments::Inputs& s) {
    std::vector<std::string> w;
    std::string cur;
    for (std::size_t k = 0; k < size && w.size() < 10; ++k) {
        const char ch = static_cast<char>(data[k]);
        if (ch == ' ' || (ch >= '\t' && ch <= '\r')) {
            if (!cur.empty()) w.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(ch);
        }
    }
    if (!cur.empty()) w.push_back(cur);
    if (w.size() < 10) std::abort();  // a header that read has ten words at least
    auto centre = [](std::string key) {
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return key.size() == 9 && key.compare(3, 6, "center") == 0;
    };
    const double cell = std::strtod(w[9].c_str(), nullptr);
    double x = std::strtod(w[5].c_str(), nullptr);
    double y = std::strtod(w[7].c_str(), nullptr);
    if (centre(w[4])) x = x - cell * 0.5;
    if (centre(w[6])) y = y - cell * 0.5;
    if (s.X_min != x || s.Y_min != y) std::abort();
}

// Aborts unless a grid that read holds no more cells than its text can (each takes one
// character and one separator at least), kept the header's corner, and gives every line
// again at the next pass.
template <typename T>
void check_grid_read(const uint8_t* data, std::size_t size, const talvex::treatments::Inputs& s, LineSource<T>& lines) {
    if (static_cast<int64_t>(s.nb_lig) * s.nb_col > static_cast<int64_t>(size / 2 + 1)) std::abort();
    check_corner(data, size, s);
    std::vector<T> row(static_cast<std::size_t>(s.nb_col));
    lines.restart();
    for (int i = 0; i < s.nb_lig; ++i) lines.read(1, row.data());
}

// The dialogue's file names under the scratch root.
inline const platform::FileNames& names() {
    static const platform::ImagesRoot kNames(root().path());
    return kNames;
}

// Saves the fuzz input as c:\images\f\g.asc, opens it on `stream` and runs `read` with no
// answers; gives the status (0 when the reader returned) and leaves the console text.
template <typename Read>
int run_grid_reader(const uint8_t* data, std::size_t size, talvex::treatments::Inputs& s,
                    talvex::dialogue::DialogueInputs& d, platform::Stream& stream, std::string& console, Read read) {
    write_file("f/g.asc", data, size);
    testing_support::ScriptConsole script("", &console);
    const int status = testing_support::step_status(script, [&] {
        if (!stream.open_read(names(), "c:\\images\\f\\g.asc", "r")) std::abort();
        read(s, d, script);
    });
    if (status != 0 && (status != 1 || console.find("c:\\images\\f\\g.asc") == std::string::npos)) std::abort();
    return status;
}

}  // namespace fuzz_support

#endif
