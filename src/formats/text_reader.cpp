// Word-by-word text reading and fast fixed-point writing; see text_reader.h.
#include "text_reader.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr std::size_t kBlock = 1 << 20;
// The white space of the "C" locale, which the program never leaves: a test per byte
// without a library call.
bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

bool TextReader::fill() {
    if (eof_) return false;
    buf_.erase(0, pos_);
    pos_ = 0;
    const std::size_t old = buf_.size();
    buf_.resize(old + kBlock);
    const std::size_t n = f_.read(&buf_[old], kBlock);
    buf_.resize(old + n);
    if (n == 0) eof_ = true;
    return n > 0;
}

std::string_view TextReader::next_word() {
    for (;;) {
        while (pos_ < buf_.size() && blank(buf_[pos_])) ++pos_;
        if (pos_ < buf_.size()) break;
        if (!fill()) return {};
    }
    std::size_t end = pos_;
    for (;;) {
        while (end < buf_.size() && !blank(buf_[end])) ++end;
        if (end < buf_.size() || eof_) break;
        const std::size_t offset = end - pos_;
        if (!fill()) {
            end = pos_ + offset;
            break;
        }
        end = pos_ + offset;
    }
    std::string_view w(buf_.data() + pos_, end - pos_);
    pos_ = end;
    return w;
}

bool parse_int64(std::string_view w, int64_t& v) {
    // One sign at most, as "%d" reads it: "+-1" is not a number.
    if (!w.empty() && w[0] == '+') {
        w.remove_prefix(1);
        if (!w.empty() && w[0] == '-') return false;
    }
    if (w.empty() || w[0] == '+') return false;
    const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    return r.ec == std::errc() && r.ptr == w.data() + w.size();
}

bool parse_real(std::string_view w, double& v) {
    std::string_view body = w;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body.empty() || body[0] == '+' || body[0] == '-') return false;
    const bool hex = body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
    if (hex) {
        // Rare enough to leave to strtod.
        const std::string s(w);
        char* end = nullptr;
        v = std::strtod(s.c_str(), &end);
        return end == s.c_str() + s.size() && std::isfinite(v);
    }
    // from_chars would take "inf" and "nan": they are not numbers here.
    if (!(std::isdigit(static_cast<unsigned char>(body[0])) || body[0] == '.')) return false;
    double x = 0.0;
    const auto r = std::from_chars(body.data(), body.data() + body.size(), x, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero (as strtod gives); overflow is not a finite number.
        const std::string s(w);
        v = std::strtod(s.c_str(), nullptr);
        return std::isfinite(v) && r.ptr == body.data() + body.size();
    }
    if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return false;
    v = negative ? -x : x;
    return std::isfinite(v);
}

void append_fixed6(std::string& out, double v) {
    char buf[400];
    if (!std::isfinite(v)) {
        const int n = std::snprintf(buf, sizeof buf, "%lf", v);
        out.append(buf, static_cast<std::size_t>(n));
        return;
    }
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    out.append(buf, r.ptr);
}

void append_int(std::string& out, int v) {
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}
