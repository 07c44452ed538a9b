/*
 * Drives the on-screen keyboard through a KeyboardState that the calls edit in place. apply_moves
 * shifts the focus and handles Back, apply_activate presses the focused key, and apply_typed takes
 * characters and editing keys. Their result kind tells whether editing goes on, is done or is
 * cancelled, and text_line shows the text with a bar at the cursor.
 */
#include "overlay/keyboard.hpp"

#include <gtest/gtest.h>

#include "overlay/tests/nav.hpp"

namespace korvale::overlay {
namespace {

using namespace nav;
using Result = KeyboardResult::Kind;

// Row and column are set directly after open, with no range check, so a case can start on a column
// that does not exist. The cursor stays where open left it, after the last character.
KeyboardState at(size_t row, size_t column, std::string_view text = "") {
    KeyboardState state = KeyboardState::open(text);
    state.row = row;
    state.column = column;
    return state;
}

TEST(OverlayKeyboard, FocusMovesBetweenTheRowsAndStopsAtTheEdges) {
    struct Case {
        const char* what;
        size_t row, column;
        std::vector<OverlayNav> moves;
        size_t want_row, want_column;
    };
    // The command row has five keys under rows of ten, so a column halves on the way down and
    // doubles on the way up: 9 becomes 4, 3 becomes 1, and 2 becomes 4.
    const Case cases[] = {
        {"from Delete, Up lands on b", 4, 2, {Up}, 3, 4},
        {"from +, Down lands on Cancel", 3, 9, {Down}, 4, 4},
        {"from v, Down lands on Space", 3, 3, {Down}, 4, 1},
        {"Up on the top row stays", 0, 5, {Up}, 0, 5},
        {"Down on the command row stays", 4, 1, {Down}, 4, 1},
        {"Right stops at Cancel", 4, 3, {Right, Right, Right}, 4, 4},
        {"Right stops at the tenth key", 1, 8, {Right, Right}, 1, 9},
        {"Left stops at the first key", 2, 1, {Left, Left}, 2, 0},
        {"moves apply in order", 0, 0, {Down, Down, Right, Up, Activate}, 1, 1},
    };
    for (const Case& c : cases) {
        KeyboardState state = at(c.row, c.column);
        // The last case ends with an Activate and still expects None: apply_moves leaves pressing
        // to apply_activate.
        EXPECT_EQ(apply_moves(state, c.moves).kind, Result::None) << c.what;
        EXPECT_EQ(state.row, c.want_row) << c.what;
        EXPECT_EQ(state.column, c.want_column) << c.what;
    }
}

TEST(OverlayKeyboard, ActivatePressesTheFocusedKeyOncePerFrame) {
    struct Case {
        const char* what;
        KeyboardState state;
        bool shift;
        std::string text;
        // Counted in characters, not bytes: "név" takes four bytes in UTF-8, yet its end is cursor
        // 3.
        size_t cursor;
        Result result;
    };
    // Takes the state by value, so it can move the cursor of a temporary made by at() away from
    // the end of the text.
    auto with_cursor = [](KeyboardState s, size_t cursor) {
        s.cursor = cursor;
        return s;
    };
    const Case cases[] = {
        {"a with shift is A, shift stays", at(2, 0, "x"), true, "xA", 2, Result::None},
        {"a digit ignores shift", at(0, 0, "x"), true, "x1", 2, Result::None},
        {"inserted at the cursor", with_cursor(at(3, 7, "ab"), 1), false, "a.b", 2, Result::None},
        {"Space", at(4, 1, "a"), false, "a ", 2, Result::None},
        {"Delete takes the character before the cursor", with_cursor(at(4, 2, "abc"), 2), false, "ac", 1,
         Result::None},
        {"Delete at 0 changes nothing", with_cursor(at(4, 2, "abc"), 0), false, "abc", 0, Result::None},
        {"Done ends with the text", at(4, 3, "név"), false, "név", 3, Result::Done},
        {"Cancel", at(4, 4, "abc"), false, "abc", 3, Result::Cancelled},
        {"a column past Cancel cancels", at(4, 7, "abc"), false, "abc", 3, Result::Cancelled},
        {"a column past the keys inserts nothing", at(1, 12, "abc"), false, "abc", 3, Result::None},
    };
    for (const Case& c : cases) {
        KeyboardState state = c.state;
        state.shift = c.shift;
        // Two Activates in one frame press the key once.
        const OverlayNav twice[] = {Activate, Activate};
        KeyboardResult result = apply_activate(state, twice);
        EXPECT_EQ(result.kind, c.result) << c.what;
        EXPECT_EQ(state.utf8(), c.text) << c.what;
        EXPECT_EQ(state.cursor, c.cursor) << c.what;
        // Pressing a key leaves shift as it was; it does not drop back after one letter.
        EXPECT_EQ(state.shift, c.shift) << c.what;
        if (c.result == Result::Done) {
            EXPECT_EQ(result.text, c.text) << c.what;
        }
    }
    // Shift has its own check because the table expects shift to come out unchanged, while this
    // key turns it on.
    KeyboardState shift = at(4, 0);
    const OverlayNav once[] = {Activate};
    apply_activate(shift, once);
    EXPECT_TRUE(shift.shift);
    EXPECT_EQ(command_key_caption(0, shift.shift), "SHIFT");
}

TEST(OverlayKeyboard, TypedInputEditsAtTheCursorAndEnterOrEscapeEnds) {
    KeyboardState state = KeyboardState::open("ab");
    // Values from 0x110000 up lie just past the last Unicode code point, 0x10FFFF, so an editing
    // key cannot be mistaken for a typed character such as 0xE9.
    const uint32_t keys[] = {0x110008, 'X', 0x110005, 0x110000, 0x110001, 0x110009, 0xE9, 0x110004, 0x110006, 'Y'};
    EXPECT_EQ(apply_typed(state, overlay_events({}, keys)).kind, Result::None);
    // Home X → "Xab"; Right past a; Backspace takes a → "Xb"; Delete takes b → "X";
    // End, é → "Xé"; Left, Up (ignored), Y → "XYé".
    EXPECT_EQ(state.utf8(), "XY\u00E9");
    EXPECT_EQ(text_line(state), "XY|\u00E9");
    // Enter ends the edit at once: the Z queued behind it must not reach the returned text.
    const uint32_t enter[] = {0x110002, 'Z'};
    KeyboardResult done = apply_typed(state, overlay_events({}, enter));
    EXPECT_EQ(done, (KeyboardResult{Result::Done, "XY\u00E9"}));
    const uint32_t escape[] = {0x110003};
    EXPECT_EQ(apply_typed(state, overlay_events({}, escape)).kind, Result::Cancelled);
    // Back with an Activate in the same frame cancels before anything is pressed.
    KeyboardState back = at(0, 0);
    const OverlayNav both[] = {Activate, Back};
    EXPECT_EQ(apply_moves(back, both).kind, Result::Cancelled);
    EXPECT_TRUE(back.text.empty());
    EXPECT_EQ(text_line(KeyboardState{}), "|");
    KeyboardState middle = KeyboardState::open("abc");
    middle.cursor = 1;
    EXPECT_EQ(text_line(middle), "a|bc");
}

}  // namespace
}  // namespace korvale::overlay
