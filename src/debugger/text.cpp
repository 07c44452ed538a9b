#include "debugger/text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace korvale::debugger::text {

namespace {
// len is 1 and valid false for a byte that starts no character.
char32_t decode(std::string_view s, size_t i, size_t& len, bool& valid) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = b(i);
    len = 1;
    valid = true;
    if (c < 0x80) return c;
    valid = false;
    size_t need;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) need = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) need = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) need = 3, cp = c & 0x07;
    else return 0xFFFD;
    if (i + need >= s.size()) return 0xFFFD;
    for (size_t k = 1; k <= need; ++k) {
        const unsigned t = b(i + k);
        if ((t & 0xC0) != 0x80) return 0xFFFD;
        cp = cp << 6 | (t & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if ((need == 2 && cp < 0x800) || (need == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0xFFFD;
    len = need + 1;
    valid = true;
    return cp;
}
}  // namespace

char32_t decode_utf8(std::string_view s, size_t i, size_t& len) {
    bool valid;
    return decode(s, i, len, valid);
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t len;
        const char32_t c = decode_utf8(s, i, len);
        if (!is_unicode_space(c)) break;
        i += len;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    size_t end = s.size();
    while (end > 0) {
        // Step back to the start of the last character (at most four bytes).
        size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        size_t len;
        const char32_t c = decode_utf8(s, start, len);
        if (start + len != end || !is_unicode_space(c)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            out.push_back(text.substr(pos));
            break;
        }
        std::string_view line = text.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        pos = nl + 1;
    }
    return out;
}

size_t invalid_utf8_at(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t len;
        bool valid;
        decode(s, i, len, valid);
        if (!valid) return i;
        i += len;
    }
    return std::string_view::npos;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

namespace {
constexpr const char* EMPTY = "cannot parse integer from empty string";
constexpr const char* INVALID = "invalid digit found in string";
constexpr const char* TOO_LARGE = "number too large to fit in target type";
constexpr const char* TOO_SMALL = "number too small to fit in target type";

int digit_value(char c, unsigned radix) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') v = c - 'A' + 10;
    return v >= 0 && unsigned(v) < radix ? v : -1;
}
}  // namespace

std::expected<uint64_t, std::string> parse_unsigned(std::string_view s, unsigned radix, uint64_t max) {
    if (s.empty()) return std::unexpected(EMPTY);
    if (s[0] == '+') {
        if (s.size() == 1) return std::unexpected(INVALID);
        s.remove_prefix(1);
    }
    uint64_t v = 0;
    bool overflow = false;
    for (char c : s) {
        const int d = digit_value(c, radix);
        if (d < 0) return std::unexpected(INVALID);
        if (!overflow && (v > (max - uint64_t(d)) / radix)) overflow = true;
        if (!overflow) v = v * radix + uint64_t(d);
    }
    if (overflow) return std::unexpected(TOO_LARGE);
    return v;
}

std::expected<int64_t, std::string> parse_i64(std::string_view s) {
    if (s.empty()) return std::unexpected(EMPTY);
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        if (s.size() == 1) return std::unexpected(INVALID);
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // Magnitudes up to 2^63 (the most negative value) are read as unsigned first.
    uint64_t mag = 0;
    bool overflow = false;
    const uint64_t limit = negative ? (uint64_t(1) << 63) : uint64_t(INT64_MAX);
    for (char c : s) {
        const int d = digit_value(c, 10);
        if (d < 0) return std::unexpected(INVALID);
        if (!overflow && mag > (limit - uint64_t(d)) / 10) overflow = true;
        if (!overflow) mag = mag * 10 + uint64_t(d);
    }
    if (overflow) return std::unexpected(negative ? TOO_SMALL : TOO_LARGE);
    return negative ? int64_t(0 - mag) : int64_t(mag);
}

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return Error(std::error_code(EISDIR, std::generic_category()).message());
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error(std::error_code(errno ? errno : ENOENT, std::generic_category()).message());
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return Error(std::error_code(errno ? errno : EIO, std::generic_category()).message());
    std::string data = std::move(buf).str();
    if (size_t at = invalid_utf8_at(data); at != std::string_view::npos)
        return Error(fmt::format("not valid UTF-8 at byte {}", at));
    return data;
}

}  // namespace korvale::debugger::text
