// A scratch folder that TALVEX_ROOT names while it lives, removed with everything in it at
// its end: the root folder of the dialogue's file names in tests and fuzz targets.
#ifndef TALVEX_TESTS_SUPPORT_TEMP_ROOT_H
#define TALVEX_TESTS_SUPPORT_TEMP_ROOT_H

#include <map>
#include <string>
#include <vector>

namespace testing_support {

class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& rel) const { return path_ + "/" + rel; }

    // Writes `bytes` to rel (folders created as needed).
    void write(const std::string& rel, const std::string& bytes) const;
    bool exists(const std::string& rel) const;
    // The bytes of rel; throws when it cannot be read.
    std::string read(const std::string& rel) const;
    // Relative names of every file below the root, sorted.
    std::vector<std::string> files() const;
    // Every file below the root with its contents.
    std::map<std::string, std::string> contents() const;

private:
    std::string path_;
};

}  // namespace testing_support

#endif
