// The companion program: new_talvex hands every command line to new_talvex-cli, installed
// beside it.
#ifndef TALVEX_COMPANION_H
#define TALVEX_COMPANION_H

namespace platform {

// Replaces the process by the program `name` that is installed with this one (beside it, or
// in ../libexec/new_talvex/ from its folder), with the same arguments. Returns only when it
// cannot: then a message is on standard error and the result is the status to end with (1).
int exec_companion(const char* name, char** argv);

}  // namespace platform

#endif
