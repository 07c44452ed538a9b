/*
 * Connects the canvas's key and mouse events to the handler functions. Each bound lambda holds its
 * own copy of the shared handle, so the caller's reference need not outlive this call.
 */
#include "desktop/handlers/canvas_input.hpp"

#include <wx/event.h>
#include <wx/window.h>

#include "desktop/handlers/keys.hpp"
#include "desktop/handlers/mouse.hpp"

namespace korvale::desktop {

void bind_canvas_input(wxWindow* canvas, const frontend::UiSharedHandle& ui) {
    canvas->Bind(wxEVT_KEY_DOWN, [ui](wxKeyEvent& e) { on_key_down(ui, e); });
    canvas->Bind(wxEVT_KEY_UP, [ui](wxKeyEvent& e) { on_key_up(ui, e); });
    canvas->Bind(wxEVT_CHAR, [ui](wxKeyEvent& e) { on_char(ui, e); });
    canvas->Bind(wxEVT_MOTION, [ui, canvas](wxMouseEvent& e) { on_mouse_event(ui, canvas, e); });
    struct Button {
        wxEventType type;
        uint8_t bit;
        bool down;
    };
    const Button buttons[] = {
        {wxEVT_LEFT_DOWN, 0, true},  {wxEVT_LEFT_UP, 0, false},   {wxEVT_RIGHT_DOWN, 1, true},
        {wxEVT_RIGHT_UP, 1, false},  {wxEVT_MIDDLE_DOWN, 2, true}, {wxEVT_MIDDLE_UP, 2, false},
    };
    // One binding per table row, with the row captured by value because the table is gone once
    // this function returns. A right release, for example, reaches the handler as bit 1 with down
    // false.
    for (const Button& b : buttons)
        canvas->Bind(wxEventTypeTag<wxMouseEvent>(b.type),
                     [ui, b](wxMouseEvent& e) { on_mouse_button(ui, b.bit, b.down, e); });
    canvas->Bind(wxEVT_MOUSEWHEEL, [ui](wxMouseEvent& e) { on_mouse_wheel(ui, e); });
}

}  // namespace korvale::desktop
