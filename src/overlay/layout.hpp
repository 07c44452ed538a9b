// What the overlay's windows share: the start of a window's content (a fixed width, the
// title as a centred heading, a separator), the selectable button every row, key and
// choice is drawn as, and the message dialog with its buttons.
//
// The windows keep their focus position themselves; a button is told whether it is
// selected (the keyboard's key, the dialog's button) and whether it has the focus (a
// list's current row), and draws the focus frame the toolkit draws for its own.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "overlay/dialogs.hpp"
#include "overlay/input.hpp"

namespace korvale::overlay {

class OverlayContext;

inline constexpr float kWindowWidth = 420.0f;

// The title in the heading style and the normal text colour.
void overlay_window_heading(const OverlayContext& context, std::string_view title);
// A floating window with a fixed name, centred on the screen, its content exactly
// `width` points wide and as tall as it needs, in the toolkit's window look. Every call
// is paired with end_overlay_window.
void begin_overlay_window(const char* name, float width);
void end_overlay_window();
// The heading centred across the content, in a colour of the caller's.
void centred_heading(const OverlayContext& context, std::string_view title, const float (&rgba)[4]);
// The start of a window's content: the title as a centred heading, then a separator
// (the width is begin_overlay_window's).
void window_layout(const OverlayContext& context, std::string_view title);

// A selectable button; true when the pointer clicked it this frame. `focused` draws the
// keyboard-focus frame around it; `scroll_to` brings it into view.
bool selectable_button(std::string_view caption, bool selected, bool focused = false, bool scroll_to = false);

// The selection and the state of an open dialog between frames.
struct DialogNav {
    bool shown = false;
    size_t selection = 0;
};

// Moves the selection by the frame's events: Back chooses the cancel button at once
// (the dialog is not drawn); Left without Right and Right without Left move one button,
// within the buttons; Activate chooses the selection after the move.
struct DialogStep {
    std::optional<size_t> outcome;
    bool draw = true;
};
DialogStep dialog_navigate(DialogNav& nav, const OverlayDialog& dialog, std::span<const OverlayNav> events);

// The heading's colour by the dialog's kind, in the toolkit's default palette.
void dialog_heading_colour(uint8_t kind, float (&rgba)[4]);

// One frame of the dialog's content with `selection` shown selected; a click on a
// button sets `chosen` (the last one wins).
void overlay_dialog(const OverlayContext& context, const OverlayDialog& dialog, size_t selection,
                    std::optional<size_t>& chosen);

}  // namespace korvale::overlay
