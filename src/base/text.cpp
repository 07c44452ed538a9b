/*
 * Implements UTF-8 decoding, escaping, trimming and ASCII case folding. decode_at does the work
 * for the UTF-8 readers: it judges one sequence and reports either its length or how many bytes to
 * give up on. Callers advance by that count and differ in what they do with a bad part: stop,
 * replace it, escape it or keep it. Nothing here keeps state between calls, and the trimming
 * functions return views into the caller's text, which must outlive them.
 */
#include "base/text.hpp"

namespace korvale::text {

namespace {

// Exactly one of length and bad is non-zero, so callers test length to tell the two outcomes
// apart. cp means nothing when length is 0.
struct Decoded {
    char32_t cp;
    size_t length;  // bytes of a valid sequence; 0 when invalid
    size_t bad;     // when invalid: bytes of the maximal invalid subpart (at least 1)
};

// Decodes the sequence starting at s[i] under the rules of well-formed UTF-8: the
// second byte's range depends on the lead byte, which rules out overlong forms,
// surrogates and values above U+10FFFF.
Decoded decode_at(std::string_view s, size_t i) {
    // Plain char may be signed, in which case bytes from 0x80 up would be negative and pass the
    // ASCII test below.
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) return {b0, 1, 0};
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;
    char32_t cp;
    // C0 and C1 are left out because they could encode only values below 0x80, which take one
    // byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // E0 A0 80 is U+0800, the first value that needs three bytes. ED 9F BF is U+D7FF, the last
        // one before the surrogates.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        // F0 90 80 80 is U+10000, the first value that needs four bytes, and F4 8F BF BF is
        // U+10FFFF, the last one allowed.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0, 0, 1};
    }
    for (size_t k = 1; k <= need; ++k) {
        // At this point k bytes, the lead included, have been accepted. E2 82 at the end of the
        // text fails at k = 2, so both bytes form one bad part. The byte that fails the range test
        // below is not counted, so the caller reads it again as a possible start.
        if (i + k >= s.size()) return {0, 0, k};
        const auto b = static_cast<uint8_t>(s[i + k]);
        if (b < lo || b > hi) return {0, 0, k};
        // The narrowed range holds for the second byte alone; later ones may be any continuation
        // byte.
        lo = 0x80;
        hi = 0xBF;
        // Each continuation byte adds six bits. E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, 0};
}

}  // namespace

Utf8Char decode_utf8_at(std::string_view s, size_t i) {
    const Decoded d = decode_at(s, i);
    if (d.length) return {d.cp, d.length, true};
    return {0xFFFD, d.bad, false};
}

size_t utf8_valid_prefix(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        // A shortcut for ASCII, for which decode_at would also give a length of 1.
        if (static_cast<uint8_t>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        Decoded d = decode_at(s, i);
        if (d.length == 0) return i;
        i += d.length;
    }
    return i;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    // A first estimate only: one bad byte grows to three in the output.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        Decoded d = decode_at(s, i);
        if (d.length) {
            out.append(s.substr(i, d.length));
            i += d.length;
        } else {
            out.append("\xEF\xBF\xBD");
            // bad is at least 1, so the loop always moves forward.
            i += d.bad;
        }
    }
    return out;
}

std::string escape_controls(std::string_view s, Newlines newlines) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    // Writes a fixed number of digits, highest first. With v = 0x85 and four digits, the shifts
    // 12, 8, 4 and 0 give 0085.
    auto hex = [&](std::string_view prefix, uint32_t v, int digits) {
        out.append(prefix);
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
    };
    size_t i = 0;
    while (i < s.size()) {
        const Decoded d = decode_at(s, i);
        if (d.length == 0) {
            // Each byte of the bad part is shown separately, so a cut-off E2 86 becomes \xe2\x86.
            for (size_t k = 0; k < d.bad; ++k) hex("\\x", static_cast<uint8_t>(s[i + k]), 2);
            i += d.bad;
            continue;
        }
        const char32_t cp = d.cp;
        // Tab and newline are below 0x20, so they have to be handled before the general control
        // test that would escape them.
        if (cp == '\t' || (cp == '\n' && newlines == Newlines::Keep)) out.push_back(static_cast<char>(cp));
        else if (cp < 0x20 || cp == 0x7F) hex("\\x", cp, 2);
        else if (cp >= 0x80 && cp <= 0x9F) hex("\\u", cp, 4);
        else out.append(s.substr(i, d.length));
        i += d.length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    // Done before the length is chosen, so the replacement takes the three-byte branch like any
    // other value of its size.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // The lead byte holds the bits above the lowest six. For U+00E9, C0 | 3 is C3 and 80 | 29
        // is A9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

std::string_view trim_start(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        Decoded d = decode_at(s, i);
        // An invalid sequence ends the trimming, so malformed bytes stay in the result.
        if (d.length == 0 || !is_unicode_space(d.cp)) break;
        i += d.length;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    size_t end = s.size();
    while (end > 0) {
        // The last character starts at most three continuation bytes back.
        size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
        Decoded d = decode_at(s, start);
        // The decoded character must reach exactly to end. In "x" followed by a stray A0, the
        // search steps back to the x, which decodes to 1 byte while the span is 2, so nothing is
        // trimmed.
        if (d.length != end - start || !is_unicode_space(d.cp)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string to_lower(std::string_view s) {
    std::string out(s);
    // c is a char, so this picks the single-character overload from the header and does not call
    // itself.
    for (char& c : out) c = to_lower(c);
    return out;
}

std::string to_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_upper(c);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    // Folding never changes a length, so texts of different sizes cannot match. It also keeps b[i]
    // in range below.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (to_lower(a[i]) != to_lower(b[i])) return false;
    return true;
}

std::string_view number_error_text(NumberError e) {
    switch (e) {
        case NumberError::Empty: return "cannot parse integer from empty string";
        case NumberError::InvalidDigit: return "invalid digit found in string";
        case NumberError::TooLarge: return "number too large to fit in target type";
        case NumberError::TooSmall: return "number too small to fit in target type";
    }
    // Reached only by a value that is none of the enumerators; the switch has no default.
    return "invalid number";
}

}  // namespace korvale::text
