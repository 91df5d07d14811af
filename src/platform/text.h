// printf-style formatting into strings of any length.
#ifndef TALVEX_TEXT_H
#define TALVEX_TEXT_H

#include <cstdarg>
#include <string>

namespace platform {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* fmt, va_list ap);

}  // namespace platform

#endif
