// Text helpers shared by the symbol readers and the annotation parsers: Unicode
// white-space trimming over UTF-8, line cutting, strict integer readers whose
// errors name what was wrong, and whole-file UTF-8 reading.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvale::debugger::text {

// The character at s[i] as korvale::text::decode_utf8_at decodes it; len is 1 for a bad byte.
char32_t decode_utf8(std::string_view s, size_t i, size_t& len);
bool is_unicode_space(char32_t c);

// Trims Unicode white space at both ends (and at the start or the end only).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Cuts text at LF, dropping a CR before the LF; a last line without LF counts,
// an LF at the very end does not start another line.
std::vector<std::string_view> lines(std::string_view text);

// Offset of the first byte that is not valid UTF-8, or npos.
size_t invalid_utf8_at(std::string_view s);

std::string ascii_lower(std::string_view s);

// Integer readers: an optional "+" (and "-" for signed), then digits of the radix,
// nothing else. Errors: "cannot parse integer from empty string", "invalid digit
// found in string", "number too large to fit in target type", "number too small
// to fit in target type".
std::expected<uint64_t, std::string> parse_unsigned(std::string_view s, unsigned radix, uint64_t max);
std::expected<int64_t, std::string> parse_i64(std::string_view s);
inline std::expected<uint32_t, std::string> parse_u32(std::string_view s) {
    auto r = parse_unsigned(s, 10, UINT32_MAX);
    if (!r) return std::unexpected(r.error());
    return uint32_t(*r);
}

// At most the first `max_chars` characters of a piece of outside text, for quoting it
// in a message, with "..." after it when there was more: a bad line of a large file
// must not make a message as large as the file.
std::string excerpt(std::string_view s, size_t max_chars = 48);

// Reads a whole file that must be UTF-8 text, within the cap of symbol files.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace korvale::debugger::text
