// The host keyboard on the display canvas: held keys folded into the Spectrum's matrix,
// the Kempston joystick driven from the arrows, the debugger and full-screen hotkeys,
// and typed text for the overlay while it is shown. The right-hand Ctrl is SYMBOL
// SHIFT; the left-hand one keeps the menu accelerators. The decisions work on the locked
// record, so one table of cases covers them; the toolkit handlers only read the event,
// lock, decide and pass the event on or keep it.
#pragma once

#include <cstdint>

#include "frontend/ui_shared.hpp"

class wxKeyEvent;

namespace korvale::desktop {

// What the toolkit does with a key event once it has been looked at.
enum class KeyRoute : uint8_t {
    Consume,  // the canvas keeps it
    PassOn,   // Skip: the menu accelerators, or the character event, get it
};

struct KeyPress {
    int32_t code = 0;  // the toolkit's key code: letters in upper case
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    int32_t physical = 0;           // the X server's code of the physical key; 0 when unknown
    bool symbol_shift_key = false;  // the key is the right-hand Ctrl, the Spectrum's SYMBOL SHIFT
};

// The key in held_keys: the physical key where it is known, since Shift changes the
// toolkit's code of a key between its press and its release; else the toolkit's code.
// Physical keys are kept as negative numbers, which no toolkit code is.
int32_t held_key_id(int32_t code, int32_t physical);

// The key as the US layout types it with Shift held: letters in upper case, the
// shifted punctuation, everything else unchanged.
char32_t us_shifted(char32_t c);

// The Next's extended-key bits of a host key (by code) or of a character key (by the
// character it typed); 0 for an ordinary key.
uint16_t extended_key_bits_of_code(int32_t code);
uint16_t extended_key_bits_of_char(char32_t c);

// The function keys that act on the debugger and the window (F1, F5, F8, F10, F11),
// pressed without Shift, on the locked record; false for any other key. The debugger
// window takes them as the canvas does.
bool window_hotkey(frontend::UiShared& ui, int32_t code);

// A key pressed, released or typed, on the locked record. A held key's entry and the
// matrix bytes change in the caller's one lock section.
KeyRoute key_down(frontend::UiShared& ui, const KeyPress& key);
void key_up(frontend::UiShared& ui, int32_t code, int32_t physical = 0);
KeyRoute typed_char(frontend::UiShared& ui, char32_t c, bool ctrl, bool alt = false);

// The canvas's wxEVT_KEY_DOWN, wxEVT_KEY_UP and wxEVT_CHAR handlers.
void on_key_down(const frontend::UiSharedHandle& ui, wxKeyEvent& event);
void on_key_up(const frontend::UiSharedHandle& ui, wxKeyEvent& event);
void on_char(const frontend::UiSharedHandle& ui, wxKeyEvent& event);

}  // namespace korvale::desktop
