// Formatting into strings; see text.h.
#include "text.h"

#include <cstdio>

namespace platform {

// Formats into a stack buffer first, and a second time only when the text is too long for it; a
// formatting error gives an empty string.
std::string vformat(const char* fmt, va_list ap) {
    va_list copy;
    // The first vsnprintf consumes the copy, leaving ap unread for the second.
    va_copy(copy, ap);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return std::string();
    // n excludes the terminating NUL: 511 characters fit, 512 do not.
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(&big[0], big.size(), fmt, ap);
    // Drops the extra byte that held the NUL.
    big.resize(static_cast<std::size_t>(n));
    return big;
}

std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return s;
}

}  // namespace platform
