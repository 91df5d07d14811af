// Numbers as the command line's text files write them (the JSON summary, the CSV tables):
// the shortest decimal text that reads back as the very same double (std::to_chars), so
// that a script gets every bit back. Finite values only: each file says how it writes a
// value that is not a number.
#ifndef TALVEX_NUMBER_TEXT_H
#define TALVEX_NUMBER_TEXT_H

#include <charconv>
#include <string>

inline std::string shortest_text(double v) {
    char text[64];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

#endif
