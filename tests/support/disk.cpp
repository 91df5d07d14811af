// Test helper: a small disk that fills up.
#include "support/disk.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace testing_support {

// Mounts tmpfs file systems for tests. Being root is not enough in a container, so root_can_mount
// tries a real mount on a temporary folder and undoes it. SmallDisk does not throw on failure:
// callers check mounted() before relying on the size limit.
bool root_can_mount() {
    if (::geteuid() != 0) return false;
    char tmpl[] = "/tmp/talvex-mount-probe-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return false;
    const bool ok = ::mount("tmpfs", tmpl, "tmpfs", 0, "size=16k") == 0;
    if (ok) ::umount(tmpl);
    ::rmdir(tmpl);
    return ok;
}

SmallDisk::SmallDisk(const std::string& dir, const std::string& options) : dir_(dir) {
    ::mkdir(dir_.c_str(), 0755);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    // Detaching works even while files on the disk are still open; the folder itself stays.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

bool SmallDisk::make_read_only() {
    return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace testing_support
