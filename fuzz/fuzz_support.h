// Shared pieces of the fuzz targets: a scratch root folder that TALVEX_ROOT points at (one
// per fuzzing process, removed at exit), and writing a fuzz input to a file in it.
#ifndef TALVEX_FUZZ_SUPPORT_H
#define TALVEX_FUZZ_SUPPORT_H

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console.h"
#include "files.h"
#include "dialogue.h"
#include "talvex_state.h"
#include "tests/script_console.h"

namespace fuzz_support {

inline std::string& root_path() {
    static std::string path;
    return path;
}

inline void remove_root() {
    if (root_path().empty()) return;
    const std::string cmd = "rm -rf '" + root_path() + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
}

// Makes the scratch root with one folder "f" in it; call once.
inline void make_root() {
    char tmpl[] = "/tmp/talvex-fuzz-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    if (d == nullptr) std::abort();
    root_path() = d;
    ::setenv("TALVEX_ROOT", d, 1);
    ::mkdir((root_path() + "/f").c_str(), 0755);
    std::atexit(remove_root);
}

inline std::string host(const std::string& rel) { return root_path() + "/" + rel; }

inline void write_file(const std::string& rel, const uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(host(rel).c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    if (std::fclose(f) != 0) std::abort();
}

inline void write_file(const std::string& rel, const std::string& bytes) {
    write_file(rel, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

inline std::string read_file(const std::string& rel) {
    std::string out;
    std::FILE* f = std::fopen(host(rel).c_str(), "rb");
    if (f == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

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

// The dialogue's file names under the scratch root.
inline const platform::FileNames& names() {
    static const platform::ImagesRoot kNames(root_path());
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
