/*
 * Converts between the names callers use, in UTF-8, and the two forms a directory stores. For a
 * new entry, make_new_name first has long_name_units validate the name, then tries it as a short
 * name as it stands, and only then builds one with a numbered tail, asking the caller's predicate
 * about each candidate. long_name_entries lays the UTF-16 units out in 32-byte entries, stamped
 * with a checksum that the caller takes from the short name. Nothing here touches a volume.
 */
#include "fat/names.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace korvale::fat {

uint8_t short_name_checksum(const ShortName& name) {
    // Each step rotates the sum right by one bit and adds the next byte modulo 256. For 'A', 'B'
    // the sum goes 0x41, then 0xA0 + 0x42 = 0xE2.
    uint8_t sum = 0;
    for (uint8_t c : name) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + c);
    return sum;
}

// Padding is stripped from each part on its own, so "README  TXT" becomes "README.TXT", and
// "readme.txt" when both flags are set. A blank extension adds no dot.
std::string short_name_text(const ShortName& name, uint8_t case_flags) {
    auto part = [&](size_t from, size_t len, bool lower) {
        std::string s;
        for (size_t i = from; i < from + len; ++i) {
            uint8_t c = name[i];
            if (i == 0 && c == 0x05) c = 0xE5;  // a first byte of 0xE5 is stored as 0x05
            s.push_back(lower ? text::to_lower(static_cast<char>(c)) : static_cast<char>(c));
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    };
    std::string out = part(0, 8, case_flags & 0x08);
    const std::string ext = part(8, 3, case_flags & 0x10);
    if (!ext.empty()) out += "." + ext;
    return text::utf8_lossy(out);
}

Result<std::u16string> long_name_units(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return Error(fmt::format("\"{}\" cannot be a file name", name));
    std::u16string out;
    // The loop below takes each sequence's length from its lead byte and reads on without a bounds
    // check, so it relies on well-formed UTF-8 here.
    const std::string valid = text::utf8_lossy(name);
    size_t i = 0;
    while (i < valid.size()) {
        const uint8_t b = static_cast<uint8_t>(valid[i]);
        char32_t cp;
        size_t len;
        if (b < 0x80) cp = b, len = 1;
        else if (b < 0xE0) cp = b & 0x1F, len = 2;
        else if (b < 0xF0) cp = b & 0x0F, len = 3;
        else cp = b & 0x07, len = 4;
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<uint8_t>(valid[i + k]) & 0x3F);
        i += len;
        // The cp < 0x80 test must come before the cast, which would cut U+012A down to 0x2A, a
        // '*', and refuse a valid name.
        if (cp < 0x20 || (cp < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(cp)) != std::string_view::npos))
            return Error(fmt::format("\"{}\" holds a character a FAT name cannot", name));
        // Beyond 16 bits a character becomes a surrogate pair: U+1F600 leaves 0xF600, which gives
        // 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    // The limit counts UTF-16 units, so a character stored as a surrogate pair uses up two of the
    // 255.
    if (out.size() > 255) return Error(fmt::format("\"{}\" is longer than 255 characters", name));
    return out;
}

std::string utf16_to_utf8(std::u16string_view units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        // Joins a pair only when a high surrogate is followed by a low one; the length test keeps
        // a high surrogate at the very end from reading past the view.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        text::append_utf8(out, cp);  // a lone surrogate becomes U+FFFD
    }
    return out;
}

namespace {

// Lower case is refused, so callers convert to upper case first.
bool short_char(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

// The name split at its last dot, when it is already a valid short name apart from case.
std::optional<ShortName> exact_short(std::string_view name) {
    const size_t dot = name.rfind('.');
    const std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    // A leading dot leaves no base and a trailing dot no extension, and neither fits the short
    // form. With two dots, as in "a.b.c", the base "a.b" passes here but fails on its dot in the
    // loop below.
    if (base.empty() || base.size() > 8 || ext.size() > 3 || (dot != std::string_view::npos && ext.empty()))
        return std::nullopt;
    ShortName s;
    s.fill(' ');
    for (size_t i = 0; i < base.size(); ++i) {
        const char c = text::to_upper(base[i]);
        if (!short_char(c)) return std::nullopt;
        s[i] = static_cast<uint8_t>(c);
    }
    for (size_t i = 0; i < ext.size(); ++i) {
        const char c = text::to_upper(ext[i]);
        if (!short_char(c)) return std::nullopt;
        s[8 + i] = static_cast<uint8_t>(c);
    }
    return s;
}

// Upper case, with what a short name cannot hold dropped (spaces, dots) or made '_'.
std::string basis(std::string_view part) {
    std::string out;
    for (size_t i = 0; i < part.size(); ++i) {
        const uint8_t b = static_cast<uint8_t>(part[i]);
        if (b == ' ' || b == '.') continue;
        if (b >= 0x80) {
            // One '_' for each character, not for each byte of it.
            if ((b & 0xC0) != 0x80) out.push_back('_');
            continue;
        }
        const char c = text::to_upper(static_cast<char>(b));
        out.push_back(short_char(c) ? c : '_');
    }
    return out;
}

}  // namespace

Result<NewName> make_new_name(std::string_view name, const std::function<bool(const ShortName&)>& taken) {
    // Validation comes first, so a name that is refused never reaches the predicate.
    const std::u16string units = TRY(long_name_units(name));
    NewName out;
    if (auto exact = exact_short(name)) {
        const bool upper = text::to_upper(name) == name;
        if (upper && !taken(*exact)) {
            out.short_name = *exact;
            return out;
        }
        // Only the case is lost here, so the short name needs no tail and the long name keeps the
        // original spelling.
        if (!taken(*exact)) {
            out.short_name = *exact;
            out.long_name = units;
            return out;
        }
    }
    out.long_name = units;
    const size_t dot = name.rfind('.');
    // A dot in first place starts no extension: ".hidden" is all base and becomes HIDDEN~1.
    const bool has_ext = dot != std::string_view::npos && dot > 0;
    std::string base = basis(has_ext ? name.substr(0, dot) : name);
    const std::string ext = has_ext ? basis(name.substr(dot + 1)).substr(0, 3) : std::string();
    if (base.empty()) base.push_back('_');  // not `= "_"`: g++ 12 warns (-Wrestrict, wrongly)
    // The bound keeps the tail to 7 characters at most, so at least one character of the base
    // survives. The base shrinks as the tail grows: LONGFILENAME gives LONGFI~1, then LONGF~10.
    for (uint32_t n = 1; n <= 999999; ++n) {
        const std::string tail = fmt::format("~{}", n);
        // Built by appending: a temporary string + another makes g++ 12 warn (-Wrestrict, wrongly).
        std::string head(base, 0, 8 - tail.size());
        head.append(tail);
        ShortName s;
        s.fill(' ');
        std::copy(head.begin(), head.end(), s.begin());
        std::copy(ext.begin(), ext.end(), s.begin() + 8);
        if (!taken(s)) {
            out.short_name = s;
            return out;
        }
    }
    return Error(fmt::format("no short name is left for \"{}\"", name));
}

std::vector<std::array<uint8_t, 32>> long_name_entries(const std::u16string& units, uint8_t checksum) {
    // Rounds up to 13 units an entry, so 255 units take 20 entries. No units give no entries.
    const size_t parts = (units.size() + 12) / 13;
    std::vector<std::array<uint8_t, 32>> out;
    // Where the 13 units sit in an entry; the gaps hold the attribute, type and checksum bytes at
    // 11 to 13 and two bytes at 26 that stay zero.
    static constexpr size_t offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (size_t p = parts; p >= 1; --p) {
        std::array<uint8_t, 32> e{};
        // Parts are numbered from 1, and 0x40 marks the one that ends the name, which is written
        // first.
        e[0] = static_cast<uint8_t>(p | (p == parts ? 0x40 : 0));
        e[11] = 0x0F;
        e[13] = checksum;
        for (size_t k = 0; k < 13; ++k) {
            const size_t at = (p - 1) * 13 + k;
            // After the name: one 0x0000, then 0xFFFF padding.
            const char16_t u = at < units.size() ? units[at] : at == units.size() ? u'\0' : char16_t(0xFFFF);
            e[offsets[k]] = static_cast<uint8_t>(u);
            e[offsets[k] + 1] = static_cast<uint8_t>(u >> 8);
        }
        out.push_back(e);
    }
    return out;
}

bool same_name(std::string_view a, std::string_view b) { return text::iequals(a, b); }

}  // namespace korvale::fat
