// The companion program; see companion.h.
#include "companion.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "console.h"

namespace platform {

// Looks up the running executable's own folder through /proc, then replaces the process with the
// first executable candidate found relative to it.
int exec_companion(const char* name, char** argv) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = ".";
    if (n > 0) {
        // readlink adds no terminator; the size passed to it keeps one byte free for this.
        self[n] = '\0';
        dir = self;
        dir = dir.substr(0, dir.find_last_of('/'));
    }
    const std::string places[2] = {dir + "/" + name, dir + "/../libexec/new_talvex/" + name};
    for (const std::string& p : places) {
        if (::access(p.c_str(), X_OK) == 0) {
            ::execv(p.c_str(), argv);
            // Reached only when execv fails, as success does not return; no later place is tried
            // then.
            error_text("new_talvex: cannot run " + p + ": " + std::strerror(errno) + "\n");
            return 1;
        }
    }
    error_text(std::string("new_talvex: the command line is run by ") + name + ", which is not installed beside " +
               dir + " (nor in ../libexec/new_talvex)\n");
    return 1;
}

}  // namespace platform
