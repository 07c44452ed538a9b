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

#include "spectrum/key_names.hpp"

namespace korvale::frontend {

using spectrum::KeyRows;
using spectrum::kNoKeys;
using spectrum::parse_key_chord;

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
