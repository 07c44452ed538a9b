/*
 * Edits one line of text as a list of Unicode scalars, so a cursor step moves a whole character
 * and UTF-8 bytes matter just on the way in and out. keyboard_step passes one KeyboardState
 * through the typed events, the pad's moves and the press in turn, and a result other than None
 * from one stage keeps the later ones from running. Typed keys act on the text and cursor, while
 * pad moves act on the focused row and column, which the press then reads. The drawing code takes
 * the state as const and changes nothing.
 */
#include "overlay/keyboard.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstddef>

#include "overlay/context.hpp"
#include "overlay/layout.hpp"

namespace korvale::overlay {
namespace {

// The position here is the command's column: the switch in apply_activate acts by the same
// numbers, so a reordering has to be made in both places.
constexpr std::array<std::string_view, 5> kCommandKeys = {"Shift", "Space", "Delete", "Done", "Cancel"};

// The cursor is clamped first because the state's fields are public, and an iterator past the end
// would be undefined behaviour. With "ab" and cursor 1, inserting x gives "axb" and cursor 2.
void insert(KeyboardState& state, uint32_t c) {
    state.cursor = std::min(state.cursor, state.text.size());
    state.text.insert(state.text.begin() + ptrdiff_t(state.cursor), c);
    ++state.cursor;
}

// Stepping the cursor back first makes it the index of the character to remove: "abc" with cursor
// 2 loses the b and ends with cursor 1. At the start of the text nothing happens.
void erase_before(KeyboardState& state) {
    state.cursor = std::min(state.cursor, state.text.size());
    if (state.cursor == 0) return;
    --state.cursor;
    state.text.erase(state.text.begin() + ptrdiff_t(state.cursor));
}

KeyboardResult done(const KeyboardState& state) { return {KeyboardResult::Kind::Done, state.utf8()}; }
KeyboardResult cancelled() { return {KeyboardResult::Kind::Cancelled, {}}; }

// Typed events are dropped because apply_typed has already used them; a typed arrow or Enter must
// not also move or press a key.
std::vector<OverlayNav> pad_only(std::span<const OverlayEvent> events) {
    std::vector<OverlayNav> out;
    for (const OverlayEvent& e : events)
        if (e.kind == OverlayEvent::Kind::Pad) out.push_back(e.nav);
    return out;
}

}  // namespace

KeyboardState KeyboardState::open(std::string_view utf8) {
    KeyboardState state;
    // The text comes from a file name: decode what is valid, one scalar a character.
    for (size_t i = 0; i < utf8.size();) {
        auto b = uint8_t(utf8[i]);
        // The lead byte gives the sequence's length, and the masks below keep its payload bits.
        // For C3 A9, n is 2, c starts as 3, and (3 << 6) | 0x29 gives 0xE9.
        size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // A sequence cut short by the end of the input stops the decoding before any byte past the
        // view is read; the characters decoded so far are kept.
        if (i + n > utf8.size()) break;
        uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (size_t k = 1; k < n; ++k) c = (c << 6) | (uint8_t(utf8[i + k]) & 0x3F);
        state.text.push_back(c);
        i += n;
    }
    state.cursor = state.text.size();
    return state;
}

std::string KeyboardState::utf8() const {
    std::string out;
    for (uint32_t c : text) out += utf8_of(c);
    return out;
}

// A column past the last command gives an empty caption rather than an out-of-range read.
std::string_view command_key_caption(size_t column, bool shift) {
    if (column == 0 && shift) return "SHIFT";
    return column < kCommandKeys.size() ? kCommandKeys[column] : std::string_view();
}

// Digits and punctuation are the same with and without shift. Drawing and apply_activate both call
// this, so a key types the character it shows.
char key_caption(char key, bool shift) { return shift && key >= 'a' && key <= 'z' ? char(key - 'a' + 'A') : key; }

// Returns at the first Enter or Escape and leaves the frame's remaining events unread: a, Enter, b
// gives Done with "a". Edits made before an Escape stay in the state; the Cancelled result carries
// no text.
KeyboardResult apply_typed(KeyboardState& state, std::span<const OverlayEvent> events) {
    for (const OverlayEvent& e : events) {
        if (e.kind == OverlayEvent::Kind::Text) {
            // KeyboardState::open serves here as the UTF-8 decoder; just the temporary's text is
            // used.
            KeyboardState one = KeyboardState::open(e.text);
            for (uint32_t c : one.text) insert(state, c);
            continue;
        }
        if (e.kind != OverlayEvent::Kind::Key) continue;
        switch (e.key) {
            case EditKey::Backspace: erase_before(state); break;
            case EditKey::Delete:
                // Delete takes the character at the cursor, which therefore stays where it is; at
                // the end of the text there is none to take.
                if (state.cursor < state.text.size()) state.text.erase(state.text.begin() + ptrdiff_t(state.cursor));
                break;
            case EditKey::Left: state.cursor = state.cursor > 0 ? state.cursor - 1 : 0; break;
            case EditKey::Right: state.cursor = std::min(state.cursor + 1, state.text.size()); break;
            case EditKey::Home: state.cursor = 0; break;
            case EditKey::End: state.cursor = state.text.size(); break;
            case EditKey::Enter: return done(state);
            case EditKey::Escape: return cancelled();
            // The text is a single line, and the key focus follows the pad alone, so these two do
            // nothing here.
            case EditKey::Up:
            case EditKey::Down: break;
        }
    }
    return {};
}

// Activate is passed over here and looked for again in apply_activate, so a press acts on the key
// where all the frame's moves end, even if it was queued before them.
KeyboardResult apply_moves(KeyboardState& state, std::span<const OverlayNav> events) {
    for (OverlayNav nav : events) {
        switch (nav) {
            case OverlayNav::Up:
                if (state.row == kCommandRow) {
                    state.row = 3;
                    // Each of the five command keys stands under two character columns, so going
                    // up doubles the column: Done, 3, leads to column 6 of the last character row.
                    state.column = std::min<size_t>(2 * state.column, 9);
                } else if (state.row > 0) {
                    --state.row;
                }
                break;
            case OverlayNav::Down:
                if (state.row < kCommandRow) {
                    ++state.row;
                    // Halving is the way back down: columns 6 and 7 both lead to command 3.
                    // Without it, a column above 4 would lie outside the command row.
                    if (state.row == kCommandRow) state.column /= 2;
                }
                break;
            case OverlayNav::Left:
                if (state.column > 0) --state.column;
                break;
            case OverlayNav::Right:
                state.column = std::min<size_t>(state.column + 1, state.row == kCommandRow ? 4 : 9);
                break;
            case OverlayNav::Activate: break;
            case OverlayNav::Back: return cancelled();
        }
    }
    return {};
}

KeyboardResult apply_activate(KeyboardState& state, std::span<const OverlayNav> events) {
    if (std::find(events.begin(), events.end(), OverlayNav::Activate) == events.end()) return {};
    if (state.row < kCommandRow) {
        std::string_view keys = KEY_ROWS[state.row];
        // The KEY_ROWS characters are ASCII, so the byte is also the Unicode scalar.
        if (state.column < keys.size()) insert(state, uint8_t(key_caption(keys[state.column], state.shift)));
        return {};
    }
    switch (state.column) {
        // Shift is a toggle: typing a character leaves it on until this key is pressed again.
        case 0: state.shift = !state.shift; return {};
        case 1: insert(state, ' '); return {};
        case 2: erase_before(state); return {};
        case 3: return done(state);
        default: return cancelled();
    }
}

// The cursor is clamped on a copy, as the state is const: "ab" with cursor 1 reads "a|b".
std::string text_line(const KeyboardState& state) {
    std::string line;
    size_t cursor = std::min(state.cursor, state.text.size());
    for (size_t i = 0; i < cursor; ++i) line += utf8_of(state.text[i]);
    line += '|';
    for (size_t i = cursor; i < state.text.size(); ++i) line += utf8_of(state.text[i]);
    return line;
}

void overlay_keyboard(const OverlayContext& context, std::string_view title, const KeyboardState& state) {
    window_layout(context, title);
    std::string line = text_line(state);
    ImGui::TextUnformatted(line.data(), line.data() + line.size());
    ImGui::Separator();
    for (size_t r = 0; r < KEY_ROWS.size(); ++r) {
        for (size_t c = 0; c < KEY_ROWS[r].size(); ++c) {
            if (c > 0) ImGui::SameLine();
            char caption = key_caption(KEY_ROWS[r][c], state.shift);
            // The caption is a single char without a terminator, which works because
            // selectable_button passes an end pointer with the text.
            selectable_button(std::string_view(&caption, 1), state.row == r && state.column == c);
        }
    }
    for (size_t c = 0; c < kCommandKeys.size(); ++c) {
        if (c > 0) ImGui::SameLine();
        selectable_button(command_key_caption(c, state.shift), state.row == kCommandRow && state.column == c);
    }
}

// Typed input wins over the pad within a frame: a typed Enter together with the pad's Back gives
// Done.
KeyboardResult keyboard_step(KeyboardState& state, std::span<const OverlayEvent> events) {
    KeyboardResult result = apply_typed(state, events);
    if (result.kind != KeyboardResult::Kind::None) return result;
    const std::vector<OverlayNav> pad = pad_only(events);
    result = apply_moves(state, pad);
    if (result.kind != KeyboardResult::Kind::None) return result;
    return apply_activate(state, pad);
}

}  // namespace korvale::overlay
