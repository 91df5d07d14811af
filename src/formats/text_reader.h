// Word-by-word reading of text rasters and descriptors, a block at a time, so that grids
// of any size are read without holding the whole file.
#ifndef TALVEX_TEXT_READER_H
#define TALVEX_TEXT_READER_H

#include <cstdint>
#include <string>
#include <string_view>

#include "files.h"

class TextReader {
public:
    explicit TextReader(platform::Stream& f) : f_(f) {}
    // The next run of non-blank characters; empty at the end of the file. The view stays
    // valid until the next call.
    std::string_view next_word();
    // Forgets what was read ahead (after the stream was taken back to its start).
    void reset() {
        buf_.clear();
        pos_ = 0;
        eof_ = false;
    }

private:
    bool fill();
    platform::Stream& f_;
    std::string buf_;
    std::size_t pos_ = 0;
    bool eof_ = false;
};

// Whole-word conversions. A word is a number only when all of it is.
bool parse_int64(std::string_view w, int64_t& v);
// A real as "%lf" reads it (decimal or hexadecimal); `finite` tells "nan", "inf" and
// values too large for a double apart.
bool parse_real(std::string_view w, double& v);

// "%lf" and "%d" text, exactly as printf writes them, without printf's per-call cost.
void append_fixed6(std::string& out, double v);
void append_int(std::string& out, int v);

#endif
