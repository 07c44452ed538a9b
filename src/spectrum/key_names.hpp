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

// Key names joined by "+" (any letter case): a-z, 0-9, enter, space, caps/capsshift,
// sym/symshift, left/down/up/right (the digit keys 5-8 alone). None when a piece is
// empty or not a key name.
std::optional<KeyRows> parse_key_chord(std::string_view text);

}  // namespace korvale::spectrum
