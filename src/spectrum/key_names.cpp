/*
 * Turns a chord such as "Caps+A" into eight active-low half-row bytes. The text is cut at each
 * "+", and each lowercased piece is looked up as a matrix position whose bit is then cleared in
 * one shared set of rows, so order and repeats make no difference. The first piece that fails
 * discards the whole chord.
 */
#include "spectrum/key_names.hpp"

#include <string>

#include "base/text.hpp"

namespace korvale::spectrum {
namespace {

std::optional<KeyPos> key_position(std::string_view name) {
    // Rows in half-row order, each from bit 0 outwards.
    // '.' marks the keys that only have a long name.
    static constexpr std::string_view kRows[8] = {".zxcv", "asdfg", "qwert", "12345",
                                                  "09876", "poiuy", ".lkjh", "..mnb"};
    if (name.size() == 1) {
        // Without this, "." would match the filler and press row 0, bit 0.
        if (name[0] == '.') return std::nullopt;
        // The index in the string is the bit number: "w" gives row 2, bit 1.
        for (unsigned r = 0; r < 8; ++r)
            for (unsigned b = 0; b < 5; ++b)
                if (kRows[r][b] == name[0]) return KeyPos{r, b, false, false};
        return std::nullopt;
    }
    struct Named {
        std::string_view name;
        KeyPos pos;
    };
    static constexpr Named kNamed[] = {
        {"enter", kEnterKey}, {"space", {7, 0}}, {"caps", {0, 0}}, {"capsshift", {0, 0}}, {"sym", {7, 1}},
        {"symshift", {7, 1}}, {"left", {3, 4}}, {"down", {4, 4}}, {"up", {4, 3}}, {"right", {4, 2}},
    };
    for (const auto& n : kNamed)
        if (n.name == name) return n.pos;
    return std::nullopt;
}

}  // namespace

std::optional<KeyRows> parse_key_chord(std::string_view text) {
    KeyRows rows = kNoKeys;
    size_t start = 0;
    while (true) {
        const size_t plus = text.find('+', start);
        const std::string piece = text::to_lower(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
        if (piece.empty()) return std::nullopt;
        const auto pos = key_position(piece);
        if (!pos) return std::nullopt;
        press_on(rows, *pos);
        if (plus == std::string_view::npos) return rows;
        start = plus + 1;
    }
}

}  // namespace korvale::spectrum
