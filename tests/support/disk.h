// Test helper: a small disk that fills up, a tmpfs mounted where a test wants it (root with
// the right to mount, as in CI's container).
#ifndef TALVEX_TESTS_SUPPORT_DISK_H
#define TALVEX_TESTS_SUPPORT_DISK_H

#include <string>

namespace testing_support {

// True when this process may mount a tmpfs.
bool root_can_mount();

// A tmpfs mounted on the folder `dir` (made when missing) while the object lives.
class SmallDisk {
public:
    SmallDisk(const std::string& dir, const std::string& options);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    bool make_read_only();

private:
    std::string dir_;
    bool mounted_ = false;
};

}  // namespace testing_support

#endif
