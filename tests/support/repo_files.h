// Test helpers: where the repository is, and a file read whole.
#ifndef TALVEX_TESTS_SUPPORT_REPO_FILES_H
#define TALVEX_TESTS_SUPPORT_REPO_FILES_H

#include <string>

namespace testing_support {

// The repository's top directory.
std::string top_dir();

// The bytes of the file at `path`; empty when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace testing_support

#endif
