// The real clients that tests call (GDAL's tools and Python bindings, Pillow, ImageMagick,
// GNU parallel): which are missing, and a test's rule for them: skipped with a message when
// one is missing, except in CI (CI=true), where that is a failure.
#ifndef TALVEX_TESTS_CLIENT_TOOLS_H
#define TALVEX_TESTS_CLIENT_TOOLS_H

#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

inline bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// Empty when every program is there and /usr/bin/python3 imports every module; else what is
// missing.
inline std::string missing_clients(std::initializer_list<const char*> programs, const std::string& python_modules,
                                   const std::string& packages) {
    std::string m;
    for (const char* p : programs) {
        if (::access(p, X_OK) != 0) m += std::string(" ") + p;
    }
    if (m.empty() && !python_modules.empty() &&
        std::system(("/usr/bin/python3 -c 'import " + python_modules + "' >/dev/null 2>&1").c_str()) != 0) {
        m += " " + packages;
    }
    return m;
}

// tests/clients/probe.py's "key value..." lines, per file: a line "file PATH" starts the
// part of PATH; the lines before any such line are the part of "".
using ProbeLines = std::map<std::string, std::vector<std::string>>;
inline std::map<std::string, ProbeLines> probe_lines(const std::string& out) {
    std::map<std::string, ProbeLines> files;
    ProbeLines* cur = &files[""];
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        std::vector<std::string> values;
        for (std::string w; words >> w;) values.push_back(w);
        if (key == "file") {
            cur = &files[values.empty() ? "" : values[0]];
        } else {
            (*cur)[key] = values;
        }
    }
    return files;
}

}  // namespace testing_support

// Skips the test (fails it in CI) when `missing` names anything.
#define REQUIRE_CLIENTS_OF(missing)                                                                   \
    do {                                                                                              \
        const std::string absent_ = (missing);                                                        \
        if (!absent_.empty()) {                                                                       \
            if (testing_support::in_ci()) FAIL() << "missing in CI:" << absent_ << " (tools/install-deps)"; \
            GTEST_SKIP() << "real clients not installed:" << absent_ << " (tools/install-deps installs them)"; \
        }                                                                                             \
    } while (0)

#endif
