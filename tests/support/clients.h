// The real clients that tests call (GDAL's tools and Python bindings, Pillow, ImageMagick,
// GNU parallel, QGIS): which are missing, and a test's rule for them: skipped with a message
// when one is missing, except in CI (CI=true), where that is a failure. And the probe
// (tests/clients/probe.py) that reads files with them and says what it found.
#ifndef TALVEX_TESTS_SUPPORT_CLIENTS_H
#define TALVEX_TESTS_SUPPORT_CLIENTS_H

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

bool in_ci();

// Empty when every program is there and /usr/bin/python3 imports every module; else what is
// missing.
std::string missing_clients(std::initializer_list<const char*> programs, const std::string& python_modules,
                            const std::string& packages);

// What the GDAL probes need: python3 with GDAL's bindings, and gdal_translate.
const std::string& missing_gdal();

// tests/clients/probe.py's "key value..." lines, per file: a line "file PATH" starts the
// part of PATH; the lines before any such line are the part of "".
using ProbeLines = std::map<std::string, std::vector<std::string>>;
std::map<std::string, ProbeLines> probe_lines(const std::string& out);

// tests/clients/probe.py, the probe's script.
std::string probe_script();

// tests/clients/probe.py run by python3 with `args` (its commands, quoted for the shell),
// which must succeed; its lines, per file.
std::map<std::string, ProbeLines> probe(const std::string& args);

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
