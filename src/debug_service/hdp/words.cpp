#include "debug_service/hdp/words.hpp"

#include "base/text.hpp"
#include "debugger/debug_target.hpp"
#include "debugger/text.hpp"

namespace korvale::debug_service::hdp {

namespace {

// A run of digits of the base with one optional "+" (and "-" for a signed type);
// anything else in the run, or a value outside T, is no value.
template <class T>
std::optional<T> digits(std::string_view run, unsigned base) {
    auto r = text::parse_number<T>(run, base);
    if (!r) return std::nullopt;
    return *r;
}

bool has_hex_prefix(std::string_view w) { return w.size() >= 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X'); }

// The prefixes that page:offset words and byte words allow: "0x" (lower case only),
// then "$", each as often as it is written.
std::string_view strip_hex_prefixes(std::string_view w) {
    while (w.starts_with("0x")) w.remove_prefix(2);
    while (w.starts_with('$')) w.remove_prefix(1);
    return w;
}

}  // namespace

std::optional<uint32_t> parse_hdp_number(std::string_view word) {
    const std::string_view w = text::trim(word);
    if (w.empty()) return std::nullopt;
    if (w[0] == '#') return digits<uint32_t>(w.substr(1), 10);
    if (has_hex_prefix(w)) return digits<uint32_t>(w.substr(2), 16);
    if (w[0] == '$') return digits<uint32_t>(w.substr(1), 16);
    return digits<uint32_t>(w, 16);
}

std::optional<uint32_t> parse_hdp_count(std::string_view word) {
    const std::string_view w = text::trim(word);
    if (has_hex_prefix(w)) return digits<uint32_t>(w.substr(2), 16);
    if (w.starts_with('$')) return digits<uint32_t>(w.substr(1), 16);
    return digits<uint32_t>(w, 10);
}

std::optional<int32_t> parse_signed_decimal(std::string_view word) { return digits<int32_t>(text::trim(word), 10); }

std::optional<uint64_t> parse_decimal_size(std::string_view word) { return digits<uint64_t>(word, 10); }

std::optional<uint32_t> resolve_address_word(const debugger::DebugTarget& target, std::string_view word) {
    if (auto n = parse_hdp_number(word)) return n;
    if (auto symbol = target.lookup_symbol(text::trim(word))) return uint32_t(*symbol);
    return std::nullopt;
}

std::optional<PageOffset> parse_page_offset(std::string_view word) {
    const size_t colon = word.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto page = digits<uint8_t>(strip_hex_prefixes(word.substr(0, colon)), 16);
    const auto offset = digits<uint16_t>(strip_hex_prefixes(word.substr(colon + 1)), 16);
    if (!page || !offset) return std::nullopt;
    return PageOffset{*page, uint16_t(*offset & 0x1FFF)};
}

std::optional<uint8_t> parse_byte_word(std::string_view word) { return digits<uint8_t>(strip_hex_prefixes(word), 16); }

std::vector<uint8_t> parse_byte_words(std::span<const std::string> words) {
    std::vector<uint8_t> bytes;
    for (const auto& w : words)
        if (auto b = parse_byte_word(w)) bytes.push_back(*b);
    return bytes;
}

std::string_view raw_rest_after_words(std::string_view line, size_t count) {
    // Walks the line by the tokenizer's rules: a quote toggles and belongs to its word, a
    // backslash inside quotes takes the next character, white space outside quotes ends
    // a word that has begun.
    size_t words = 0;
    bool started = false, quoted = false;
    for (size_t i = 0; i < line.size();) {
        size_t len = 1;
        const char32_t cp = debugger::text::decode_utf8(line, i, len);
        const bool space = !quoted && text::is_unicode_space(cp);
        if (!space && !started && words == count) return text::trim_end(line.substr(i));
        i += len;
        if (cp == '"') {
            quoted = !quoted;
            started = true;
        } else if (quoted && cp == '\\') {
            if (i < line.size()) {
                debugger::text::decode_utf8(line, i, len);
                i += len;
            }
        } else if (space) {
            if (started) ++words;
            started = false;
        } else {
            started = true;
        }
    }
    return {};
}

std::string rest_as_typed(std::string_view line, std::span<const std::string> words, size_t count) {
    if (!line.empty()) return std::string(raw_rest_after_words(line, count));
    std::string out;
    for (size_t i = count; i < words.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += words[i];
    }
    return out;
}

bool is_write_word(std::string_view word) { return text::iequals(word, "write"); }

}  // namespace korvale::debug_service::hdp
