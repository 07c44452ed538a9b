// Keyboard and Kempston mouse input of a run given as short texts keyed to the
// machine's frame counter ("1300:enter 1360:enter", "120:+8,0,0 130:0,0,1"), so that
// a run is repeatable without anyone at the keyboard.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace korvale::frontend {

using KeyRows = std::array<uint8_t, 8>;  // half-rows A8..A15; a clear bit is a key down
inline constexpr KeyRows kNoKeys = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Key names joined by "+" (any letter case): a-z, 0-9, enter, space, caps/capsshift,
// sym/symshift, left/down/up/right (the digit keys 5-8 alone). None when a piece is
// empty or not a key name.
std::optional<KeyRows> parse_key_chord(std::string_view text);

struct KeyEntry {
    uint8_t row = 0;
    uint32_t frame = 0;
    uint8_t mask = 0;  // set bits are keys down
    friend bool operator==(const KeyEntry&, const KeyEntry&) = default;
};

struct MouseEntry {
    uint32_t frame = 0;
    int16_t dx = 0;
    int16_t dy = 0;
    uint8_t buttons = 0;  // bit 0 left, bit 1 right, bit 2 middle
    int8_t wheel = 0;
    friend bool operator==(const MouseEntry&, const MouseEntry&) = default;
};

struct MouseState {
    int16_t dx = 0;
    int16_t dy = 0;
    uint8_t buttons = 0;
    int8_t wheel = 0;
    friend bool operator==(const MouseState&, const MouseState&) = default;
};

// Never fail: an invalid entry is warned about and skipped.
std::vector<KeyEntry> parse_key_script(std::string_view text);
std::vector<MouseEntry> parse_mouse_script(std::string_view text);

// The rows for the frame about to run (F = the machine's frame counter): every key
// entry is held from its own frame for 8 frames, and overlapping entries combine.
KeyRows key_rows_for_frame(std::span<const KeyEntry> keys, uint32_t frame);

// Motion of the entries on exactly this frame (summed, clamped); buttons of the last
// entry at or before it.
MouseState mouse_for_frame(std::span<const MouseEntry> mouse, uint32_t frame);

// The ENTER pulses of --auto-keys (and --select) for frame F, pressed into the rows.
void apply_auto_keys(KeyRows& rows, uint32_t start, bool select, uint32_t frame);

}  // namespace korvale::frontend
