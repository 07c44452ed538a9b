// Host keys and typed characters as positions in the Spectrum's keyboard matrix,
// and the fold of the keys held down into the half-row bytes the machine reads.
#pragma once

#include <cstdint>
#include <optional>

namespace korvale::frontend {

struct UiShared;

// One Spectrum key with the shifts pressed together with it. Half-row `row` (0-7) is
// the one address line A(8+row) selects; bit 0 is the outermost key of the half-row.
struct KeyPos {
    unsigned row = 0;  // 0-7
    unsigned bit = 0;  // 0-4
    bool caps_shift = false;
    bool symbol_shift = false;
    friend bool operator==(const KeyPos&, const KeyPos&) = default;
};

// One host key held down: its place on the matrix, if any, and the Next extended-key
// bits it produces (0 for an ordinary key).
struct HeldKey {
    std::optional<KeyPos> pos;
    uint16_t ext_bits = 0;
    friend bool operator==(const HeldKey&, const HeldKey&) = default;
};

// What the host cursor keys do.
enum class CursorMode : uint8_t {
    Sinclair = 0,  // 6/7/8/9, the Sinclair IF2 joystick: left, right, down, up
    Cursor = 1,    // CAPS SHIFT with 5/6/7/8
    Kempston = 2,  // the key handler drives the Kempston port; no key here
    NextNav = 3,   // the Next's menu keys
};

// Host key codes of the window toolkit that the mapping knows by name.
namespace host_key {
inline constexpr int32_t Backspace = 8, Tab = 9, Return = 13, Escape = 27, Space = 32;
inline constexpr int32_t Shift = 306, Alt = 307, Control = 308, CapsLock = 311, Home = 313;
inline constexpr int32_t Left = 314, Up = 315, Right = 316, Down = 317;
inline constexpr int32_t Delete = 127, End = 312, Insert = 322, PageUp = 366, PageDown = 367;
inline constexpr int32_t F1 = 340, F5 = 344, F8 = 347, F10 = 349, F11 = 350;
}  // namespace host_key

// The key that types the character (letters fold their case, capitals add CAPS
// SHIFT); none for a character the Spectrum keyboard has no key for.
std::optional<KeyPos> char_to_spectrum_key(char32_t c);

// The key a host key stands for; the cursor keys follow the mode.
std::optional<KeyPos> keycode_to_spectrum_key(int32_t code, CursorMode mode);

// Rewrites key_rows, extended_key_rows and extended_keys from held_keys. A held key
// with extended-key bits goes to the extended rows only. The caller holds the lock.
void keyboard_matrix(UiShared& ui);

}  // namespace korvale::frontend
