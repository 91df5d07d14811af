// A scratch folder that TALVEX_ROOT names while it lives, removed with everything in it at
// its end.
#include "support/temp_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

// Makes a uniquely named folder under /tmp, points TALVEX_ROOT at it, and deletes the tree in the
// destructor. The writing, reading and listing methods take or give names relative to that folder.
// The variable belongs to the whole process, so of two objects alive at once the later one's
// folder is the one named.
TempRoot::TempRoot() {
    char tmpl[] = "/tmp/talvex-test-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    if (d == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = d;
    ::setenv("TALVEX_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
    const std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
}

void TempRoot::write(const std::string& rel, const std::string& bytes) const {
    const std::string full = file(rel);
    // Starts past the root and its slash: for a/b/c.txt it makes a, then a/b. mkdir failing on an
    // existing folder is ignored.
    for (std::size_t k = path_.size() + 1; k < full.size(); ++k) {
        if (full[k] == '/') ::mkdir(full.substr(0, k).c_str(), 0755);
    }
    std::ofstream out(full, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // This also catches a folder that could not be made, since the open then fails.
    if (!out) throw std::runtime_error("cannot write " + full);
}

bool TempRoot::exists(const std::string& rel) const {
    struct stat st {};
    return ::stat(file(rel).c_str(), &st) == 0;
}

std::string TempRoot::read(const std::string& rel) const {
    std::ifstream in(file(rel), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file(rel));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> TempRoot::files() const {
    std::vector<std::string> out;
    // find prints ./a/b; sed strips the leading ./ so each name suits read and file.
    const std::string cmd = "cd '" + path_ + "' && find . -type f | sed 's|^\\./||' | sort";
    FILE* p = ::popen(cmd.c_str(), "r");
    char line[4096];
    while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        out.push_back(s);
    }
    if (p != nullptr) ::pclose(p);
    return out;
}

std::map<std::string, std::string> TempRoot::contents() const {
    std::map<std::string, std::string> m;
    for (const std::string& rel : files()) m[rel] = read(rel);
    return m;
}

}  // namespace testing_support
