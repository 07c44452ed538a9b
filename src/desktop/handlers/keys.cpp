#include "desktop/handlers/keys.hpp"

#include <wx/event.h>

#include <optional>
#include <span>
#include <string_view>

#include "frontend/spectrum_keys.hpp"
#include "machines/extended_keys.hpp"

namespace korvale::desktop {
namespace {

namespace key = frontend::host_key;
namespace ext = machines::extended_key;
using frontend::CursorMode;
using frontend::DebuggerRequest;
using frontend::UiShared;

struct CodeValue {
    int32_t code;
    uint32_t value;
};

constexpr CodeValue kOverlayNav[] = {
    {key::Backspace, frontend::overlay_key::Backspace}, {key::Delete, frontend::overlay_key::Delete},
    {key::Return, frontend::overlay_key::Enter},        {key::Escape, frontend::overlay_key::Escape},
    {key::Left, frontend::overlay_key::Left},           {key::Right, frontend::overlay_key::Right},
    {key::Up, frontend::overlay_key::Up},               {key::Down, frontend::overlay_key::Down},
    {key::Home, frontend::overlay_key::Home},           {key::End, frontend::overlay_key::End},
};

// The host keys that stand for the Next keyboard's extra keys.
constexpr CodeValue kExtendedBits[] = {
    {key::Tab, ext::Extend},      {key::Up, ext::Up},            {key::CapsLock, ext::CapsLock},
    {key::Insert, ext::Graph},    {key::PageUp, ext::TrueVideo}, {key::PageDown, ext::InvVideo},
    {key::Escape, ext::Break},    {key::Home, ext::Edit},        {key::Backspace, ext::Delete},
    {key::Right, ext::Right},     {key::Left, ext::Left},        {key::Down, ext::Down},
};

std::optional<uint32_t> lookup(std::span<const CodeValue> table, int32_t code) {
    for (const CodeValue& entry : table)
        if (entry.code == code) return entry.value;
    return std::nullopt;
}

// The joystick flag a key drives in Kempston mode; null for any other key.
bool* kempston_flag(frontend::KempstonKeys& keys, int32_t code) {
    switch (code) {
        case key::Left: return &keys.left;
        case key::Right: return &keys.right;
        case key::Up: return &keys.up;
        case key::Down: return &keys.down;
        case key::Alt:
        case key::Space: return &keys.fire;
        default: return nullptr;
    }
}

void post(UiShared& ui, DebuggerRequest::Value request) { ui.debugger_request = DebuggerRequest{std::move(request)}; }

// The five hotkeys; false for any other key.
bool hotkey(UiShared& ui, int32_t code) {
    switch (code) {
        case key::F1:
            ui.debugger_visible = !ui.debugger_visible;
            if (ui.debugger_visible) post(ui, DebuggerRequest::Pause{});
            return true;
        case key::F5:
            if (ui.paused)
                post(ui, DebuggerRequest::Continue{});
            else
                post(ui, DebuggerRequest::Pause{});
            return true;
        case key::F8: post(ui, DebuggerRequest::Step{}); return true;
        case key::F10: post(ui, DebuggerRequest::StepOver{}); return true;
        case key::F11: ui.fullscreen_toggle_request = true; return true;
        default: return false;
    }
}

// Whether the right-hand Ctrl is down as SYMBOL SHIFT: the one held key that is SYMBOL
// SHIFT alone (EXTEND MODE adds CAPS SHIFT).
bool symbol_shift_held(const UiShared& ui) {
    const frontend::KeyPos symbol_shift = *frontend::keycode_to_spectrum_key(key::Control, ui.input_mode);
    for (const auto& [id, held] : ui.held_keys)
        if (!held.released && held.extended_key_bits == 0 && held.pos == symbol_shift) return true;
    return false;
}

// GDK's key value of the right-hand Ctrl, which the toolkit's raw key code carries.
constexpr uint32_t kRightControlKeyval = 0xFFE4;

// On GTK the raw flags are the X server's code of the physical key, the same at its
// press and its release.
int32_t physical_key(const wxKeyEvent& event) { return int32_t(event.GetRawKeyFlags() & 0x7FFFFFFF); }

// A typed character the overlay takes: a Unicode scalar value that is not a control.
bool overlay_text(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    return c <= 0x10FFFF;
}

}  // namespace

char32_t us_shifted(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - U'a' + U'A';
    constexpr std::u32string_view plain = U"1234567890-=[]\\;',./", shifted = U"!@#$%^&*()_+{}|:\"<>?";
    const size_t at = plain.find(c);
    return at == std::u32string_view::npos ? c : shifted[at];
}

bool window_hotkey(UiShared& ui, int32_t code) { return hotkey(ui, code); }

uint16_t extended_key_bits_of_code(int32_t code) { return uint16_t(lookup(kExtendedBits, code).value_or(0)); }

uint16_t extended_key_bits_of_char(char32_t c) {
    switch (c) {
        case U';': return ext::Semicolon;
        case U'"': return ext::Quote;
        case U',': return ext::Comma;
        case U'.': return ext::Period;
        default: return 0;
    }
}

int32_t held_key_id(int32_t code, int32_t physical) { return physical > 0 ? -physical : code; }

KeyRoute key_down(UiShared& ui, const KeyPress& press) {
    const int32_t code = press.code;
    if (code == 0 || code == '`') return KeyRoute::Consume;
    const int32_t id = held_key_id(code, press.physical);
    // The right-hand Ctrl is SYMBOL SHIFT, which the Spectrum's keywords and symbols and
    // many games need; the left-hand one, and any key pressed with only it, belong to the
    // menu accelerators.
    if (code == key::Control) {
        if (!press.symbol_shift_key || ui.show_overlay) return KeyRoute::PassOn;
        frontend::hold_key(ui, id, {frontend::keycode_to_spectrum_key(code, ui.input_mode), 0});
        return KeyRoute::Consume;
    }
    const bool symbol_shifted = press.ctrl && !ui.show_overlay && symbol_shift_held(ui);
    if (press.ctrl && !symbol_shifted) return KeyRoute::PassOn;
    // Alt with another key opens a menu by its underlined letter, as in any window: the
    // canvas has the keyboard whenever the window has, so otherwise the menus' letters
    // could never be used. In Kempston mode Alt is the fire button and stays the game's.
    if (press.alt && code != key::Alt && ui.input_mode != CursorMode::Kempston) return KeyRoute::PassOn;
    if (!press.shift && !press.ctrl && hotkey(ui, code)) return KeyRoute::Consume;
    if (ui.show_overlay) {
        if (const auto nav = lookup(kOverlayNav, code)) {
            ui.overlay_keys.push_back(*nav);
            return KeyRoute::Consume;
        }
        // The character event that follows carries the typed text.
        return code >= 32 && code <= 299 ? KeyRoute::PassOn : KeyRoute::Consume;
    }
    if (ui.input_mode == CursorMode::Kempston) {
        if (bool* flag = kempston_flag(ui.kempston_keys, code)) {
            *flag = true;
            return KeyRoute::Consume;
        }
    }
    frontend::HeldKey held;
    if (code >= 32 && code <= 126) {
        char32_t c = char32_t(code);
        if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
        if (press.shift) c = us_shifted(c);
        held = {frontend::char_to_spectrum_key(c), extended_key_bits_of_char(c)};
    } else {
        // Shift only changes the next key's character; Alt matters only to the joystick.
        if (code == key::Shift || code == key::Alt) return KeyRoute::Consume;
        held = {frontend::keycode_to_spectrum_key(code, ui.input_mode), extended_key_bits_of_code(code)};
    }
    // A key the Spectrum has no key for goes to the accelerators from either Ctrl
    // (Ctrl+F1 and the other machine hotkeys).
    if (symbol_shifted && !held.pos) return KeyRoute::PassOn;
    if (!held.pos && held.extended_key_bits == 0) return KeyRoute::Consume;
    frontend::hold_key(ui, id, held);
    return KeyRoute::Consume;
}

void key_up(UiShared& ui, int32_t code, int32_t physical) {
    if (code == 0 || ui.show_overlay) return;
    // Whatever the mode is now: a key pressed before the mode changed must not stay
    // down, on the joystick or on the keyboard.
    if (bool* flag = kempston_flag(ui.kempston_keys, code)) *flag = false;
    frontend::release_key(ui, held_key_id(code, physical));
}

KeyRoute typed_char(UiShared& ui, char32_t c, bool ctrl, bool alt) {
    // On GTK an accelerator or a menu's letter fires only when the character event is
    // passed on as well.
    if (ctrl || (alt && ui.input_mode != CursorMode::Kempston)) return KeyRoute::PassOn;
    if (ui.show_overlay && overlay_text(c)) ui.overlay_keys.push_back(uint32_t(c));
    return KeyRoute::Consume;
}

void on_key_down(const frontend::UiSharedHandle& ui, wxKeyEvent& event) {
    const KeyPress press{event.GetKeyCode(), event.ShiftDown(),       event.ControlDown(),
                         event.AltDown(),    physical_key(event), event.GetRawKeyCode() == kRightControlKeyval};
    const KeyRoute route = key_down(*ui.lock(), press);
    event.Skip(route == KeyRoute::PassOn);
}

void on_key_up(const frontend::UiSharedHandle& ui, wxKeyEvent& event) {
    key_up(*ui.lock(), event.GetKeyCode(), physical_key(event));
}

void on_char(const frontend::UiSharedHandle& ui, wxKeyEvent& event) {
    const KeyRoute route =
        typed_char(*ui.lock(), char32_t(event.GetUnicodeKey()), event.ControlDown(), event.AltDown());
    event.Skip(route == KeyRoute::PassOn);
}

}  // namespace korvale::desktop
