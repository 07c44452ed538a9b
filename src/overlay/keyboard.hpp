// The on-screen keyboard: a short text typed with a gamepad alone. Four rows of ten
// character keys and a command row (Shift, Space, Delete, Done, Cancel); the focused key
// is the state's row and column. One frame: the typed input first, then the pad's moves,
// then the window, after which the first Activate presses the focused key. Enter or
// Escape typed, or Back, end the entry at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/input.hpp"

namespace korvale::overlay {

class OverlayContext;

inline constexpr std::array<std::string_view, 4> KEY_ROWS = {"1234567890", "qwertyuiop", "asdfghjkl-", "zxcvbnm._+"};
inline constexpr size_t kCommandRow = 4;

struct KeyboardState {
    std::vector<uint32_t> text;  // Unicode scalars
    size_t cursor = 0;           // 0 .. text.size()
    size_t row = 0;              // 0-3 character rows, 4 the command row
    size_t column = 0;
    bool shift = false;

    // Opened on a text: the cursor after its end, the focus on "1", no shift.
    static KeyboardState open(std::string_view utf8);
    std::string utf8() const;
};

struct KeyboardResult {
    enum class Kind : uint8_t { None, Done, Cancelled };
    Kind kind = Kind::None;
    std::string text;  // Done: the whole text
    friend bool operator==(const KeyboardResult&, const KeyboardResult&) = default;
};

// The command row's captions; "SHIFT" while shift is on.
std::string_view command_key_caption(size_t column, bool shift);
// A character key's caption: upper case letters while shift is on.
char key_caption(char key, bool shift);

// Typed characters and editing keys, in order. Ends on Enter (Done) or Escape.
KeyboardResult apply_typed(KeyboardState& state, std::span<const OverlayEvent> events);
// The pad's moves, in order. Back ends the entry (Cancelled).
KeyboardResult apply_moves(KeyboardState& state, std::span<const OverlayNav> events);
// The first Activate of the frame presses the focused key; later ones are ignored.
KeyboardResult apply_activate(KeyboardState& state, std::span<const OverlayNav> events);

// One frame without drawing: the typed input, then the pad's moves, then the first
// Activate. Stops at the first end.
KeyboardResult keyboard_step(KeyboardState& state, std::span<const OverlayEvent> events);

// The text line: the characters before the cursor, "|", the rest.
std::string text_line(const KeyboardState& state);

// The window content alone (the layout, the text line, the keys).
void overlay_keyboard(const OverlayContext& context, std::string_view title, const KeyboardState& state);

}  // namespace korvale::overlay
