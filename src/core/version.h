// The program's version, as the dialogue's banner and the command line show it.
#ifndef TALVEX_VERSION_H
#define TALVEX_VERSION_H

constexpr const char* kVersion = "2.0";

#endif
