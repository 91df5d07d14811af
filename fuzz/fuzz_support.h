// Shared pieces of the fuzz targets: a scratch root folder that TALVEX_ROOT points at (one
// per fuzzing process, removed at exit), and writing a fuzz input to a file in it.
#ifndef TALVEX_FUZZ_SUPPORT_H
#define TALVEX_FUZZ_SUPPORT_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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

}  // namespace fuzz_support

#endif
