// Host keys and typed characters as positions in the Spectrum's keyboard matrix,
// and the fold of the keys held down into the half-row bytes the machine reads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "spectrum/key_names.hpp"

namespace korvale::frontend {

struct UiShared;

using spectrum::KeyPos;
using spectrum::kEnterKey;
using spectrum::press_on;

// One host key held down: its place on the matrix, if any, and the Next extended-key
// bits it produces (0 for an ordinary key). A press and its release can both fall
// between two frames; the two flags keep such a key down for the one frame that shows it.
struct HeldKey {
    std::optional<KeyPos> pos;
    uint16_t extended_key_bits = 0;
    bool shown = false;     // a frame has read the matrix with this key down
    bool released = false;  // let go before any frame showed it: up after the next one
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

// Rewrites key_rows, extended_key_rows and extended_key_bits from held_keys. The Next reads
// the keys that carry extended-key bits through its extended rows; every other model
// has only the matrix, so there they are folded into key_rows with the rest. The
// caller holds the lock.
void keyboard_matrix(UiShared& ui);

// A host key went down: `id` names the physical key, so that its release finds the
// entry whatever the modifiers did in between. A repeat of a held key keeps the entry's
// place in time; a key pressed again before a frame showed its release stays down.
void hold_key(UiShared& ui, int32_t id, const HeldKey& key);

// A host key went up. A key no frame has shown yet stays down until one has, so that a
// tap shorter than a frame still reaches the machine, and after the keys pressed before
// it. Whether the matrix changed.
bool release_key(UiShared& ui, int32_t id);

// The keyboard as the coming frame shows it: the matrix, the extended rows and the
// extended-key bits, all from one look at the held keys.
struct FrameKeys {
    std::array<uint8_t, 8> rows{};
    std::array<uint8_t, 8> extended_key_rows{};
    uint16_t extended_key_bits = 0;
};

// Takes the keyboard for the coming frame: every held key counts as shown from now on,
// and the keys let go before their first frame leave the set once it has them.
FrameKeys take_frame_keys(UiShared& ui);

}  // namespace korvale::frontend
