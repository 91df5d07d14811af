// The real clients that tests call, and the probe that reads files with them.
#include "support/clients.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "support/repo_files.h"
#include "support/shell.h"

namespace testing_support {

// Finds out which external programs a test can use and runs the Python probe, turning its output
// into a map per file. The missing_ functions return an empty string when nothing is absent, which
// REQUIRE_CLIENTS_OF tests before a probe is worth running.
bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

std::string missing_clients(std::initializer_list<const char*> programs, const std::string& python_modules,
                            const std::string& packages) {
    std::string m;
    for (const char* p : programs) {
        // The leading blank separates the names and follows the colon of the macro's messages.
        if (::access(p, X_OK) != 0) m += std::string(" ") + p;
    }
    // Modules are tried only once all programs were found, since the import itself needs the
    // interpreter.
    if (m.empty() && !python_modules.empty() &&
        std::system(("/usr/bin/python3 -c 'import " + python_modules + "' >/dev/null 2>&1").c_str()) != 0) {
        m += " " + packages;
    }
    return m;
}

const std::string& missing_gdal() {
    // Checked once per process; later calls reuse the result.
    static const std::string m =
        missing_clients({"/usr/bin/python3", "/usr/bin/gdal_translate"}, "osgeo.gdal", "python3-gdal");
    return m;
}

std::map<std::string, ProbeLines> probe_lines(const std::string& out) {
    std::map<std::string, ProbeLines> files;
    // Map nodes do not move, so this pointer survives later insertions.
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

std::string probe_script() { return top_dir() + "/tests/clients/probe.py"; }

std::map<std::string, ProbeLines> probe(const std::string& args) {
    std::string out;
    // Error output is merged in so that a failed expectation shows it; parsing goes on even then.
    const int st = shell("/usr/bin/python3 " + shell_quoted(probe_script()) + " " + args + " 2>&1", &out);
    EXPECT_EQ(st, 0) << "probe.py " << args << "\n" << out;
    return probe_lines(out);
}

}  // namespace testing_support
