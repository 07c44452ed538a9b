/*
 * Gives the debugger's readers their text and number handling. Much of it passes straight to the
 * base text module and recasts the result: npos when no bad byte is found, a message string when a
 * number is refused. Cutting lines and shortening quotes are done here, and whole files are
 * checked as UTF-8 before they are handed out.
 */
#include "debugger/text.hpp"

#include "base/text.hpp"
#include "platform/bounded_read.hpp"
#include "platform/file.hpp"

#include <fmt/format.h>


namespace korvale::debugger::text {

char32_t decode_utf8(std::string_view s, size_t i, size_t& len) {
    const korvale::text::Utf8Char c = korvale::text::decode_utf8_at(s, i);
    // A bad byte counts as one byte long, so a loop that steps by len, as excerpt does, moves past
    // it.
    len = c.valid ? c.length : 1;
    return c.cp;
}

bool is_unicode_space(char32_t c) { return korvale::text::is_unicode_space(c); }

std::string_view trim_start(std::string_view s) { return korvale::text::trim_start(s); }
std::string_view trim_end(std::string_view s) { return korvale::text::trim_end(s); }
std::string_view trim(std::string_view s) { return korvale::text::trim(s); }

std::vector<std::string_view> lines(std::string_view text) {
    // The pieces are views into the caller's text, which must outlive them. "a\r\n\nb" gives "a",
    // an empty line and "b".
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            // The CR is dropped only before an LF, so a CR at the end of an unfinished last line
            // stays.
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
    const size_t valid = korvale::text::utf8_valid_prefix(s);
    // The length of the valid prefix is also the offset of the first bad byte.
    return valid == s.size() ? std::string_view::npos : valid;
}

std::string ascii_lower(std::string_view s) { return korvale::text::to_lower(s); }

namespace {
// T sets the range that is accepted; the value is then widened so that each width returns the same
// type.
template <class T>
std::expected<uint64_t, std::string> parse_as(std::string_view s, unsigned radix) {
    auto r = korvale::text::parse_number<T>(s, radix);
    if (!r) return std::unexpected(std::string(korvale::text::number_error_text(r.error())));
    return uint64_t(*r);
}
}  // namespace

std::expected<uint64_t, std::string> parse_unsigned(std::string_view s, unsigned radix, uint64_t max) {
    // Parse at the width of the target so the first fault from the left decides the cause.
    std::expected<uint64_t, std::string> r = max <= UINT8_MAX    ? parse_as<uint8_t>(s, radix)
                                             : max <= UINT16_MAX ? parse_as<uint16_t>(s, radix)
                                             : max <= UINT32_MAX ? parse_as<uint32_t>(s, radix)
                                                                 : parse_as<uint64_t>(s, radix);
    // Needed when max lies below the limit of the chosen type: with a max of 1000, 5000 fits
    // sixteen bits and is refused only here, with the same message as a real overflow.
    if (r && *r > max) return std::unexpected(std::string(korvale::text::number_error_text(korvale::text::NumberError::TooLarge)));
    return r;
}

std::expected<int64_t, std::string> parse_i64(std::string_view s) {
    auto r = korvale::text::parse_number<int64_t>(s, 10);
    if (!r) return std::unexpected(std::string(korvale::text::number_error_text(r.error())));
    return *r;
}

std::string excerpt(std::string_view s, size_t max_chars) {
    size_t at = 0;
    // Counting characters and not bytes keeps the cut from falling inside a multi-byte character.
    for (size_t chars = 0; at < s.size() && chars < max_chars; ++chars) {
        size_t len = 1;
        (void)decode_utf8(s, at, len);
        at += len;
    }
    // Text of exactly max_chars characters comes back whole: with the default, 48 characters get
    // no dots and 49 become the first 48 and "...".
    if (at >= s.size()) return std::string(s);
    std::string out(s.substr(0, at));
    out += "...";
    return out;
}

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
    auto bytes = platform::read_bounded(path, platform::kMaxSymbolFileBytes);
    // The operating system's text alone: callers name the file.
    if (!bytes) return bytes.error().root_cause();
    std::string data(bytes->begin(), bytes->end());
    // The offset counts from 0 over the whole file, so a bad byte right after "x\t1\n" is reported
    // at byte 4.
    if (size_t at = invalid_utf8_at(data); at != std::string_view::npos)
        return Error(fmt::format("not valid UTF-8 at byte {}", at));
    return data;
}

}  // namespace korvale::debugger::text
