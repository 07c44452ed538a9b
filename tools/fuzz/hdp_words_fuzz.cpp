// The HDP number and address word readers on arbitrary words: they never crash, and each
// agrees with a plain reference model of its grammar written out below.
// fuzz-deps: korvale::debug_service
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "debug_service/hdp/words.hpp"

using namespace korvale::debug_service::hdp;

namespace {

// A digit run: one optional "+" (or "-" when negative values are allowed), then digits
// of the base only; the value must lie in [-neg_limit, limit].
std::optional<__int128> run(std::string_view s, unsigned base, unsigned __int128 limit, unsigned __int128 neg_limit) {
    // A lone sign has no digits; without this test the loop would not run and "+" would read as 0.
    if (s.empty() || s == "+" || s == "-") return std::nullopt;
    bool neg = false;
    // A neg_limit of 0 also means no negatives: the "-" then stays in s and the digit loop refuses
    // it.
    if (s[0] == '+') s.remove_prefix(1);
    else if (s[0] == '-' && neg_limit) neg = true, s.remove_prefix(1);
    unsigned __int128 v = 0;
    for (char c : s) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return std::nullopt;
        v = v * base + unsigned(d);
        // Testing after each digit keeps v far below the 128-bit range, so a digit run of any
        // length is refused before it can wrap.
        if (v > (neg ? neg_limit : limit)) return std::nullopt;
    }
    return neg ? -__int128(v) : __int128(v);
}

template <class T>
std::optional<T> as(std::optional<__int128> v) {
    if (!v) return std::nullopt;
    // The cast loses nothing, because each caller gives run limits that fit T.
    return T(*v);
}

// A bare word is hexadecimal here, so "10" reads as 16 and "#10" as 10. A sign may only follow the
// prefix: "#+5" reads as 5, "+#5" is refused.
std::optional<uint32_t> ref_number(std::string_view w) {
    w = korvale::text::trim(w);
    if (w.empty()) return std::nullopt;
    if (w[0] == '#') return as<uint32_t>(run(w.substr(1), 10, UINT32_MAX, 0));
    if (w.size() >= 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) return as<uint32_t>(run(w.substr(2), 16, UINT32_MAX, 0));
    if (w[0] == '$') return as<uint32_t>(run(w.substr(1), 16, UINT32_MAX, 0));
    return as<uint32_t>(run(w, 16, UINT32_MAX, 0));
}

// Unlike ref_number, a bare word is decimal, so "10" reads as 10 and "$10" as 16; "#" is refused
// as a non-digit.
std::optional<uint32_t> ref_count(std::string_view w) {
    w = korvale::text::trim(w);
    if (w.size() >= 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) return as<uint32_t>(run(w.substr(2), 16, UINT32_MAX, 0));
    if (!w.empty() && w[0] == '$') return as<uint32_t>(run(w.substr(1), 16, UINT32_MAX, 0));
    return as<uint32_t>(run(w, 10, UINT32_MAX, 0));
}

// Repeated prefixes go, but only in this order: "0x$12" becomes "12", while "$0x12" leaves "0x12",
// which run refuses at the "x".
std::string_view strip(std::string_view w) {
    while (w.size() >= 2 && w[0] == '0' && w[1] == 'x') w.remove_prefix(2);
    while (!w.empty() && w[0] == '$') w.remove_prefix(1);
    return w;
}

void check(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view word(reinterpret_cast<const char*>(data), size);
    check(parse_hdp_number(word) == ref_number(word));
    check(parse_hdp_count(word) == ref_count(word));
    check(parse_signed_decimal(word) ==
          as<int32_t>(run(korvale::text::trim(word), 10, INT32_MAX, (unsigned __int128)INT32_MAX + 1)));
    check(parse_decimal_size(word) == as<uint64_t>(run(word, 10, UINT64_MAX, 0)));

    const auto po = parse_page_offset(word);
    const size_t colon = word.find(':');
    if (colon == std::string_view::npos) {
        check(!po);
    } else {
        const auto page = run(strip(word.substr(0, colon)), 16, 0xFF, 0);
        const auto offset = run(strip(word.substr(colon + 1)), 16, 0xFFFF, 0);
        check(po.has_value() == (page && offset));
        // Offsets up to 0xFFFF are accepted but only the low 13 bits count: "5:C123" gives page 5,
        // offset 0x0123.
        if (po) check(po->page == *page && po->offset == (*offset & 0x1FFF));
    }

    // The same bytes as a list of words split at spaces.
    std::vector<std::string> words;
    std::vector<uint8_t> expected;
    // With <=, an empty input or a trailing space still yields a final empty word.
    for (size_t at = 0; at <= word.size();) {
        const size_t end = std::min(word.find(' ', at), word.size());
        words.emplace_back(word.substr(at, end - at));
        // A word that does not read is skipped without ending the list: "12 zz 0x34" expects 0x12,
        // 0x34.
        if (auto b = run(strip(words.back()), 16, 0xFF, 0)) expected.push_back(uint8_t(*b));
        at = end + 1;
    }
    check(parse_byte_words(words) == expected);
    return 0;
}
