// The Spectrum's keys by name, as the --keys scripts and the debugger's key command
// write them, and the keyboard half-rows a chord of them holds down.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvale::spectrum {

using KeyRows = std::array<uint8_t, 8>;  // half-rows A8..A15; a clear bit is a key down
inline constexpr KeyRows kNoKeys = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// One Spectrum key with the shifts pressed together with it. Half-row `row` (0-7) is
// the one address line A(8+row) selects; bit 0 is the outermost key of the half-row.
struct KeyPos {
    unsigned row = 0;  // 0-7
    unsigned bit = 0;  // 0-4
    bool caps_shift = false;
    bool symbol_shift = false;
    friend bool operator==(const KeyPos&, const KeyPos&) = default;
};

// ENTER: bit 0 of half-row 6, the half-row that address $BFFE reads. The key handlers,
// the key scripts, the deferred load and the boot wait all press it here.
inline constexpr KeyPos kEnterKey{6, 0, false, false};

// Clears the key's bit, and those of the shifts it comes with, in active-low half-rows.
constexpr void press_on(KeyRows& rows, const KeyPos& key) {
    if (key.caps_shift) rows[0] &= uint8_t(~0x01);
    if (key.symbol_shift) rows[7] &= uint8_t(~0x02);
    rows[key.row & 7] &= uint8_t(~(1u << key.bit));
}

// Key names joined by "+" (any letter case): a-z, 0-9, enter, space, caps/capsshift,
// sym/symshift, left/down/up/right (the digit keys 5-8 alone). None when a piece is
// empty or not a key name.
std::optional<KeyRows> parse_key_chord(std::string_view text);

}  // namespace korvale::spectrum
