#include "frontend/spectrum_keys.hpp"

#include <array>
#include <map>
#include <string_view>

#include "frontend/ui_shared.hpp"

namespace korvale::frontend {
namespace {

// The matrix by half-row, bit 0 first. '^' stands for CAPS SHIFT, '$' for SYMBOL
// SHIFT, '\n' for ENTER; neither marker is a key a character looks up.
constexpr std::array<std::string_view, 8> kRows = {
    "^ZXCV", "ASDFG", "QWERT", "12345", "09876", "POIUY", "\nLKJH", " $MNB",
};

constexpr KeyPos kCapsShift{0, 0, false, false};
constexpr KeyPos kSymbolShift{7, 1, false, false};
constexpr KeyPos kSpace{7, 0, false, false};

// A letter (upper case), a digit or a space.
std::optional<KeyPos> plain_key(char key) {
    for (unsigned row = 0; row < kRows.size(); ++row)
        for (unsigned bit = 0; bit < kRows[row].size(); ++bit)
            if (kRows[row][bit] == key) return KeyPos{row, bit, false, false};
    return std::nullopt;
}

KeyPos with_caps(KeyPos p) { return p.caps_shift = true, p; }
KeyPos with_symbol(KeyPos p) { return p.symbol_shift = true, p; }

struct SymbolKey {
    char32_t c;
    char key;
};
// The characters printed in red on the keys, typed with SYMBOL SHIFT.
constexpr SymbolKey kSymbolKeys[] = {
    {U'!', '1'}, {U'@', '2'}, {U'#', '3'}, {U'$', '4'}, {U'%', '5'}, {U'&', '6'}, {U'\'', '7'},
    {U'(', '8'}, {U')', '9'}, {U'_', '0'}, {U':', 'Z'}, {U'\u00A3', 'X'}, {U'?', 'C'}, {U'/', 'V'},
    {U'{', 'F'}, {U'}', 'G'}, {U'<', 'R'}, {U'>', 'T'}, {U'"', 'P'}, {U';', 'O'}, {U']', 'U'},
    {U'[', 'Y'}, {U'=', 'L'}, {U'+', 'K'}, {U'-', 'J'}, {U'^', 'H'}, {U'.', 'M'}, {U',', 'N'},
    {U'*', 'B'},
};

// Left, up, right, down by mode; Kempston has none. The Sinclair row is the IF2
// joystick's own layout (6 left, 7 right, 8 down, 9 up), which programs written for
// that joystick expect.
constexpr char kCursorDigits[4][4] = {
    {'6', '9', '7', '8'},   // Sinclair
    {'5', '7', '8', '6'},   // Cursor, with CAPS SHIFT
    {0, 0, 0, 0},           // Kempston
    {'8', '7', '9', '6'},   // NextNav
};

}  // namespace

std::optional<KeyPos> char_to_spectrum_key(char32_t c) {
    if (c == U' ') return kSpace;
    if ((c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z')) {
        auto pos = plain_key(char(c));
        if (pos && c >= U'A') pos->caps_shift = true;
        return pos;
    }
    if (c >= U'a' && c <= U'z') return plain_key(char(c - U'a' + U'A'));
    for (const auto& s : kSymbolKeys)
        if (s.c == c) return with_symbol(*plain_key(s.key));
    return std::nullopt;
}

std::optional<KeyPos> keycode_to_spectrum_key(int32_t code, CursorMode mode) {
    if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
    if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z')) return plain_key(char(code));
    switch (code) {
        case host_key::Backspace: return with_caps(*plain_key('0'));  // DELETE
        case host_key::Tab: return with_caps(kSymbolShift);           // EXTEND MODE
        case host_key::Return: return kEnterKey;
        case host_key::Escape: return with_caps(kSpace);              // BREAK
        case host_key::Space: return kSpace;
        case host_key::Shift: return kCapsShift;
        case host_key::Control: return kSymbolShift;
        case host_key::CapsLock: return with_caps(*plain_key('2'));
        case host_key::Home: return with_caps(*plain_key('1'));       // EDIT
        case host_key::Insert: return with_caps(*plain_key('9'));     // GRAPHICS
        case host_key::PageUp: return with_caps(*plain_key('3'));     // TRUE VIDEO
        case host_key::PageDown: return with_caps(*plain_key('4'));   // INV. VIDEO
        default: break;
    }
    if (code < host_key::Left || code > host_key::Down) return std::nullopt;
    const auto m = uint8_t(mode);
    if (m >= 4) return std::nullopt;
    const char digit = kCursorDigits[m][code - host_key::Left];
    if (digit == 0) return std::nullopt;
    auto pos = *plain_key(digit);
    pos.caps_shift = mode == CursorMode::Cursor;
    return pos;
}

void keyboard_matrix(UiShared& ui) {
    ui.key_rows.fill(0xFF);
    ui.extended_key_rows.fill(0xFF);
    const bool extended_rows = ui.machine_kind == MachineKind::SpectrumNext;
    uint16_t bits = 0;
    for (const auto& [id, held] : ui.held_keys) {
        bits |= held.extended_key_bits;
        if (!held.pos || held.pos->row > 7 || held.pos->bit > 4) continue;
        auto& rows = held.extended_key_bits != 0 && extended_rows ? ui.extended_key_rows : ui.key_rows;
        press_on(rows, *held.pos);
    }
    ui.extended_key_bits = bits;
}

void hold_key(UiShared& ui, int32_t id, const HeldKey& key) {
    HeldKey entry = key;
    if (auto it = ui.held_keys.find(id); it != ui.held_keys.end()) entry.shown = it->second.shown;
    entry.released = false;
    ui.held_keys[id] = entry;
    keyboard_matrix(ui);
}

bool release_key(UiShared& ui, int32_t id) {
    const auto it = ui.held_keys.find(id);
    if (it == ui.held_keys.end()) return false;
    if (!it->second.shown) {
        it->second.released = true;
        return false;
    }
    ui.held_keys.erase(it);
    keyboard_matrix(ui);
    return true;
}

FrameKeys take_frame_keys(UiShared& ui) {
    // Folded afresh: a machine switched since the last key changed where the keys go.
    if (!ui.held_keys.empty()) keyboard_matrix(ui);
    const FrameKeys keys{ui.key_rows, ui.extended_key_rows, ui.extended_key_bits};
    const size_t before = ui.held_keys.size();
    std::erase_if(ui.held_keys, [](const auto& entry) { return entry.second.released; });
    for (auto& [id, held] : ui.held_keys) held.shown = true;
    if (ui.held_keys.size() != before) keyboard_matrix(ui);
    return keys;
}

}  // namespace korvale::frontend
