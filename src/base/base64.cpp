#include "base/base64.hpp"

#include <fmt/format.h>

#include <array>

namespace korvale::base {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_values() {
    std::array<int8_t, 256> v{};
    v.fill(-1);
    for (size_t i = 0; i < kAlphabet.size(); ++i) v[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return v;
}
constexpr std::array<int8_t, 256> kValues = make_values();

Error invalid_symbol(std::string_view text, size_t i) {
    return Error(fmt::format("Invalid symbol {}, offset {}.", static_cast<uint8_t>(text[i]), i));
}

}  // namespace

Result<std::vector<uint8_t>> decode_base64(std::string_view text) {
    // Symbols first, so a stray character is named where it stands even when the
    // length is wrong too; '=' is allowed only as the last one or two of a group.
    size_t symbols = text.size();
    while (symbols > 0 && text.size() - symbols < 2 && text[symbols - 1] == '=') --symbols;
    for (size_t i = 0; i < symbols; ++i)
        if (kValues[static_cast<uint8_t>(text[i])] < 0) return invalid_symbol(text, i);
    const size_t pad = text.size() - symbols;
    if (symbols % 4 == 1) return Error(fmt::format("Invalid input length: {}", symbols));
    // Padding must complete the last group exactly: none after whole groups, and
    // 4 - (symbols % 4) of them after a partial one.
    const size_t want_pad = symbols % 4 == 0 ? 0 : 4 - symbols % 4;
    if (pad != want_pad) return Error("Invalid padding");

    std::vector<uint8_t> out;
    out.reserve(symbols / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < symbols; ++i) {
        acc = (acc << 6) | static_cast<uint32_t>(kValues[static_cast<uint8_t>(text[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    if (acc != 0) {
        const size_t last = symbols - 1;
        return Error(fmt::format("Invalid last symbol {}, offset {}, decoded value {}.",
                                 static_cast<uint8_t>(text[last]), last, kValues[static_cast<uint8_t>(text[last])]));
    }
    return out;
}

}  // namespace korvale::base
