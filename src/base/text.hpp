// Text helpers shared by the readers of outside files and commands: UTF-8
// validation and lossy decoding, trimming of Unicode white space, ASCII-only case
// folding (never the C locale), and integer reading that takes one optional
// leading "+" (and "-" for signed types), with the standard failure causes.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvale::text {

// ---- UTF-8 -------------------------------------------------------------------

// Length of the longest prefix that is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF). Equal to the size when all of it is valid.
size_t utf8_valid_prefix(std::string_view s);
inline size_t utf8_valid_prefix(std::span<const uint8_t> b) {
    return utf8_valid_prefix(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

inline bool is_valid_utf8(std::string_view s) { return utf8_valid_prefix(s) == s.size(); }
inline bool is_valid_utf8(std::span<const uint8_t> b) { return utf8_valid_prefix(b) == b.size(); }

// The character at s[i] (i below the size) under the rules of well-formed UTF-8 (no
// overlong forms, no surrogates, nothing above U+10FFFF): its code point and length in
// bytes; for a sequence that is not well-formed, valid false, U+FFFD and the length of
// its maximal invalid subpart (at least 1). The one decoder every reader of UTF-8 uses.
struct Utf8Char {
    char32_t cp;
    size_t length;
    bool valid;
};
Utf8Char decode_utf8_at(std::string_view s, size_t i);

// Decodes as UTF-8, replacing each maximal invalid subpart (a bad lead byte, or a
// lead byte with the continuation bytes that were still acceptable) by U+FFFD.
std::string utf8_lossy(std::string_view s);
inline std::string utf8_lossy(std::span<const uint8_t> b) {
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// Text from outside (a file, a feed, a packet, a guest) as the log or a dialog may show
// it: control characters (C0 but the tab, DEL, C1) become \x1b or \u0085 and bytes that
// are not UTF-8 become \xNN, so no text can move the terminal's cursor, retitle it or
// start a line that looks like a record of the program's own. Newlines are kept only
// where the caller asks (the log indents the lines after the first).
enum class Newlines { Escape, Keep };
std::string escape_controls(std::string_view s, Newlines newlines = Newlines::Escape);

// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value above U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// ---- White space -------------------------------------------------------------

// The Unicode White_Space property: U+0009-000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_space(char32_t cp);

// Remove Unicode white space from the ends. Bytes that are not valid UTF-8 are kept.
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// ---- ASCII case --------------------------------------------------------------

constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
// Equal when ASCII letters are compared without case; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b);

// ---- Integers ----------------------------------------------------------------

enum class NumberError { Empty, InvalidDigit, TooLarge, TooSmall };

// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in target type".
std::string_view number_error_text(NumberError e);

// Reads a whole text as an integer in the given base (2 to 36; digits 0-9, then a-z
// or A-Z). One leading "+" is skipped; a leading "-" only for signed types, which
// then negate; a lone sign is an invalid digit. Nothing else is allowed: no white
// space, no prefix such as "0x" or "$". Leading zeros are fine. The first fault
// from the left decides the cause.
template <std::integral T>
    requires(!std::same_as<T, bool>)
std::expected<T, NumberError> parse_number(std::string_view s, unsigned base = 10) {
    if (s.empty()) return std::unexpected(NumberError::Empty);
    bool negative = false;
    if (s.size() == 1 && (s[0] == '+' || s[0] == '-')) return std::unexpected(NumberError::InvalidDigit);
    if (s[0] == '+') {
        s.remove_prefix(1);
    } else if (std::is_signed_v<T> && s[0] == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    T value = 0;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'z') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'Z') d = static_cast<unsigned>(c - 'A' + 10);
        else d = 36;
        T scaled;
        const bool mul_overflow = __builtin_mul_overflow(value, static_cast<T>(base), &scaled);
        if (d >= base) return std::unexpected(NumberError::InvalidDigit);
        const NumberError range = negative ? NumberError::TooSmall : NumberError::TooLarge;
        if (mul_overflow) return std::unexpected(range);
        // Negative values accumulate downwards so that the type's minimum is reachable.
        const bool add_overflow = negative ? __builtin_sub_overflow(scaled, static_cast<T>(d), &value)
                                           : __builtin_add_overflow(scaled, static_cast<T>(d), &value);
        if (add_overflow) return std::unexpected(range);
    }
    return value;
}

// parse_number with the cause as an Error (its text from number_error_text), for
// callers that put their own context around it.
template <std::integral T>
    requires(!std::same_as<T, bool>)
Result<T> parse_int(std::string_view s, unsigned base = 10) {
    auto r = parse_number<T>(s, base);
    if (!r) return Error(std::string(number_error_text(r.error())));
    return *r;
}

inline Result<uint8_t> parse_u8(std::string_view s, unsigned base = 10) { return parse_int<uint8_t>(s, base); }
inline Result<uint16_t> parse_u16(std::string_view s, unsigned base = 10) { return parse_int<uint16_t>(s, base); }
inline Result<uint32_t> parse_u32(std::string_view s, unsigned base = 10) { return parse_int<uint32_t>(s, base); }
inline Result<uint64_t> parse_u64(std::string_view s, unsigned base = 10) { return parse_int<uint64_t>(s, base); }
inline Result<int64_t> parse_i64(std::string_view s, unsigned base = 10) { return parse_int<int64_t>(s, base); }

}  // namespace korvale::text
