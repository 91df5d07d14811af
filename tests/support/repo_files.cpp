// Test helpers: where the repository is, and a file read whole.
#include "support/repo_files.h"

#include <fstream>
#include <sstream>

namespace testing_support {

// This file lives in tests/support.
std::string top_dir() {
    std::string f = __FILE__;
    for (int k = 0; k < 3; ++k) f = f.substr(0, f.find_last_of('/'));
    return f;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace testing_support
