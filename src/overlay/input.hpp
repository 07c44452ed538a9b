// The overlay's input for one frame, from the two queues the user interface fills: the
// gamepad's navigation codes and the keys typed on the canvas (Unicode scalars, and the
// editing keys from 0x110000 up). All pad events come before all typed ones, each queue
// in its order.
//
// The toolkit's own focus navigation is not used: the windows keep their focus position
// in their own state and move it with these events. Outside a text entry the arrow keys,
// Enter and Escape navigate as the pad's directions, Activate and Back do.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frontend/ui_shared.hpp"

namespace korvale::overlay {

using frontend::OverlayNav;

enum class EditKey : uint8_t { Backspace, Delete, Enter, Escape, Left, Right, Up, Down, Home, End };

inline constexpr uint32_t kEditKeyBase = 0x110000;

struct OverlayEvent {
    enum class Kind : uint8_t { Pad, Text, Key };
    Kind kind = Kind::Pad;
    OverlayNav nav = OverlayNav::Up;  // Pad
    std::string text;                 // Text: one character, UTF-8
    EditKey key = EditKey::Enter;     // Key
    friend bool operator==(const OverlayEvent&, const OverlayEvent&) = default;
};

// One Unicode scalar in UTF-8.
std::string utf8_of(uint32_t scalar);

// A typed code's editing key; none for a character or a code past the last key.
std::optional<EditKey> edit_key(uint32_t code);

// Pad events first, then typed ones. A code that is neither a character nor an editing
// key (a surrogate, or past the last key) gives nothing.
std::vector<OverlayEvent> overlay_events(std::span<const OverlayNav> pad, std::span<const uint32_t> keys);

// Whether a Back came this frame: the pad's, or Escape, which is the keyboard's Back
// wherever no text entry has the keys (the one text entry reads the events itself,
// Escape there cancelling, Backspace editing).
bool has_back(std::span<const OverlayEvent> events);

// The navigation a window outside a text entry sees: the pad's events, then the arrow
// keys as Up, Down, Left and Right, Enter as Activate and Escape as Back, in order.
std::vector<OverlayNav> navigation(std::span<const OverlayEvent> events);

}  // namespace korvale::overlay
