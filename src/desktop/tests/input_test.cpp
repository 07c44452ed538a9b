// The canvas's keyboard and mouse decisions on the shared record, without a window:
// what each key does to the held keys, the joystick, the overlay's input and the
// debugger; how pointer motion, warping, buttons and the wheel add up.
#include <gtest/gtest.h>

#include "desktop/handlers/keys.hpp"
#include "desktop/handlers/mouse.hpp"
#include "frontend/spectrum_keys.hpp"

namespace korvale::desktop {
namespace {

namespace key = frontend::host_key;
using frontend::CursorMode;
using frontend::DebuggerRequest;
using frontend::HeldKey;
using frontend::KempstonKeys;
using frontend::PointerMotion;
using frontend::PointerPos;
using frontend::UiShared;
using machines::MachineKind;
using Rows = std::array<uint8_t, 8>;

// Builds the expected entry from the same character table the handler is expected to agree with,
// so the cases using it check which character was chosen and not the table's own bits. The literal
// rows in EveryModelTypesTheKeysThatHaveExtendedBits pin those down.
HeldKey typed(char32_t c, uint16_t bits = 0) { return {frontend::char_to_spectrum_key(c), bits}; }

// Each case starts from a fresh record and compares every output listed in Case. A field left at
// its default therefore asserts that nothing happened there: a key that drives the joystick must
// leave the held keys, the overlay, the debugger request and the full-screen flag untouched.
TEST(KeyTable, EachKeyReachesWhatItDrives) {
    // The cases fill this by position, so a new field belongs at the end with a default that means
    // "no effect". Inserted in the middle, it would shift the values of the cases below.
    struct Case {
        const char* what = "";
        KeyPress press{};
        CursorMode mode = CursorMode::Sinclair;
        bool overlay = false;
        KeyRoute route = KeyRoute::Consume;
        // Left empty, it means that no key at all may be held after the press.
        std::optional<HeldKey> held{};  // the entry stored under the key's code
        KempstonKeys joystick{};
        std::vector<uint32_t> overlay_keys{};
        std::optional<DebuggerRequest> request{};
        bool fullscreen = false;
    };
    // The Alt+Left case expects left without fire because it sends one event, Left with the Alt
    // modifier. Fire comes from Alt's own key-down, which has a separate case.
    const KempstonKeys left{.left = true}, fire{.fire = true};
    // A press is written as code, Shift, Ctrl, Alt, physical key, and a last flag that is true for
    // the right-hand key. {'A', true} is thus Shift+A, and {'F', false, false, true} is Alt+F.
    const Case cases[] = {
        {"a letter", {'A'}, CursorMode::Sinclair, false, KeyRoute::Consume, typed(U'a')},
        {"Shift with a letter adds CAPS SHIFT", {'A', true}, CursorMode::Sinclair, false, KeyRoute::Consume, typed(U'A')},
        {"Shift+2 is @", {'2', true}, CursorMode::Sinclair, false, KeyRoute::Consume, typed(U'@')},
        {"Shift+= is +", {'=', true}, CursorMode::Sinclair, false, KeyRoute::Consume, typed(U'+')},
        {"Shift+/ is ?", {'/', true}, CursorMode::Sinclair, false, KeyRoute::Consume, typed(U'?')},
        {"; has its extended bit", {';'}, CursorMode::Sinclair, false, KeyRoute::Consume, typed(U';', 0x0100)},
        {"Shift+' is the double quote", {'\'', true}, CursorMode::Sinclair, false, KeyRoute::Consume,
         typed(U'"', 0x0200)},
        {", and . have theirs", {','}, CursorMode::Sinclair, false, KeyRoute::Consume, typed(U',', 0x0400)},
        {"Shift+, is < without the bit", {',', true}, CursorMode::Sinclair, false, KeyRoute::Consume, typed(U'<')},
        {"Tab: a bit without a matrix key", {key::Tab}, CursorMode::Sinclair, false, KeyRoute::Consume,
         HeldKey{frontend::keycode_to_spectrum_key(key::Tab, CursorMode::Sinclair), 0x0001}},
        {"Left in Sinclair mode", {key::Left}, CursorMode::Sinclair, false, KeyRoute::Consume,
         HeldKey{frontend::char_to_spectrum_key(U'6'), 0x4000}},
        {"backtick is swallowed", {'`'}},
        {"code 0 is swallowed", {0}},
        {"Ctrl+L goes to the menus", {'L', false, true}, CursorMode::Sinclair, false, KeyRoute::PassOn},
        {"Ctrl alone goes to the menus", {key::Control}, CursorMode::Sinclair, false, KeyRoute::PassOn},
        {"the right-hand Ctrl is SYMBOL SHIFT", {key::Control, false, true, false, 105, true}, CursorMode::Sinclair,
         false, KeyRoute::Consume, HeldKey{frontend::keycode_to_spectrum_key(key::Control, CursorMode::Sinclair), 0}},
        {"the right-hand Ctrl goes to the menus over the overlay", {key::Control, false, true, false, 105, true},
         CursorMode::Sinclair, true, KeyRoute::PassOn},
        {"a key is held by its physical key", {'A', false, false, false, 38}, CursorMode::Sinclair, false,
         KeyRoute::Consume, typed(U'a')},
        {"Shift alone does nothing", {key::Shift, true}},
        {"Alt alone does nothing", {key::Alt}},
        {"Alt+F goes to the menus", {'F', false, false, true}, CursorMode::Sinclair, false, KeyRoute::PassOn},
        {"Alt+V goes to the menus over the overlay", {'V', false, false, true}, CursorMode::Sinclair, true,
         KeyRoute::PassOn},
        {"Kempston Alt+Left moves and fires", {key::Left, false, false, true}, CursorMode::Kempston, false,
         KeyRoute::Consume, {}, left},
        {"Kempston Alt+Q types q", {'Q', false, false, true}, CursorMode::Kempston, false, KeyRoute::Consume,
         typed(U'q')},
        {"Shift+F5 is an ordinary key", {key::F5, true}},
        {"F8 steps", {key::F8}, CursorMode::Sinclair, false, KeyRoute::Consume, {}, {}, {},
         DebuggerRequest{DebuggerRequest::Step{}}},
        {"F10 steps over", {key::F10}, CursorMode::Sinclair, false, KeyRoute::Consume, {}, {}, {},
         DebuggerRequest{DebuggerRequest::StepOver{}}},
        {"F11 toggles full screen", {key::F11}, CursorMode::Sinclair, false, KeyRoute::Consume, {}, {}, {}, {}, true},
        {"hotkeys work over the overlay", {key::F11}, CursorMode::Sinclair, true, KeyRoute::Consume, {}, {}, {}, {},
         true},
        {"Kempston Left", {key::Left}, CursorMode::Kempston, false, KeyRoute::Consume, {}, left},
        {"Kempston Space is fire", {key::Space}, CursorMode::Kempston, false, KeyRoute::Consume, {}, fire},
        {"Kempston Alt is fire", {key::Alt}, CursorMode::Kempston, false, KeyRoute::Consume, {}, fire},
        {"letters still type in Kempston mode", {'Q'}, CursorMode::Kempston, false, KeyRoute::Consume, typed(U'q')},
        {"overlay Left", {key::Left}, CursorMode::Sinclair, true, KeyRoute::Consume, {}, {},
         {frontend::overlay_key::Left}},
        {"overlay Escape", {key::Escape}, CursorMode::Sinclair, true, KeyRoute::Consume, {}, {},
         {frontend::overlay_key::Escape}},
        {"overlay Return", {key::Return}, CursorMode::Sinclair, true, KeyRoute::Consume, {}, {},
         {frontend::overlay_key::Enter}},
        {"overlay letter waits for its character", {'A'}, CursorMode::Sinclair, true, KeyRoute::PassOn},
        {"overlay F2 is dropped", {341}, CursorMode::Sinclair, true, KeyRoute::Consume},
    };
    for (const Case& c : cases) {
        UiShared ui;
        ui.input_mode = c.mode;
        ui.show_overlay = c.overlay;
        EXPECT_EQ(key_down(ui, c.press), c.route) << c.what;
        if (c.held) {
            // This must stop the test and not merely record a failure, because the next lines
            // dereference begin(), which is invalid on an empty map.
            ASSERT_EQ(ui.held_keys.size(), 1u) << c.what;
            // The identity is computed from both the code and the physical key, so the case with
            // physical key 38 checks that the entry is stored where a release of that same key
            // will look for it.
            EXPECT_EQ(ui.held_keys.begin()->first, held_key_id(c.press.code, c.press.physical)) << c.what;
            EXPECT_EQ(ui.held_keys.begin()->second, *c.held) << c.what;
        } else {
            EXPECT_TRUE(ui.held_keys.empty()) << c.what;
        }
        EXPECT_EQ(ui.kempston_keys, c.joystick) << c.what;
        EXPECT_EQ(ui.overlay_keys, c.overlay_keys) << c.what;
        EXPECT_EQ(ui.debugger_request, c.request) << c.what;
        EXPECT_EQ(ui.fullscreen_toggle_request, c.fullscreen) << c.what;
    }
}

// Follows one record through press, repeat and release, checking that the matrix rows and extended
// bits are kept in step with the held keys at each stage.
TEST(KeyTable, HeldKeysAndTheMatrixChangeTogether) {
    UiShared ui;
    key_down(ui, {'A', true});
    // A cleared bit means a pressed key: 0xFE is 1111 1110, so bit 0 of row 1 is down. The Shift
    // flag on the press clears bit 0 of row 0 as well, from the same single entry.
    EXPECT_EQ(ui.key_rows[1], 0xFE);  // A
    EXPECT_EQ(ui.key_rows[0], 0xFE);  // CAPS SHIFT
    // A repeat has to land on the existing entry. If it added a second one, the single key_up
    // below would leave the letter stuck.
    key_down(ui, {'A', true});        // auto-repeat
    EXPECT_EQ(ui.held_keys.size(), 1u);
    key_down(ui, {key::Left});
    EXPECT_EQ(ui.extended_key_bits, 0x4000);
    frontend::take_frame_keys(ui);  // a frame has shown both
    // The release carries no Shift flag, although the press did. Both the letter and the CAPS
    // SHIFT it brought must go with the one entry, which the check for fully released rows
    // confirms.
    key_up(ui, 'A');
    key_up(ui, key::Left);
    EXPECT_TRUE(ui.held_keys.empty());
    EXPECT_EQ(ui.key_rows, UiShared::filled_rows());
    EXPECT_EQ(ui.extended_key_rows, UiShared::filled_rows());
    EXPECT_EQ(ui.extended_key_bits, 0);
}

// Starts with every key released and replaces whole row bytes. Two keys in the same row must
// therefore share one value, since a second pair for that row would overwrite the first: SYMBOL
// SHIFT (bit 1) and N (bit 3) together make 0xF5. Row numbers must be below 8, as the index is not
// checked.
Rows rows_with(std::initializer_list<std::pair<unsigned, uint8_t>> changes) {
    Rows r = UiShared::filled_rows();
    for (auto [row, value] : changes) r[row] = value;
    return r;
}

// The host keys as each model sees them, pressed in order and held: the Next reads the
// keys with extended-key bits through its extended rows, every other model through the
// matrix itself.
TEST(KeyTable, EveryModelTypesTheKeysThatHaveExtendedBits) {
    struct Case {
        const char* what;
        // Pressed in this order with none released, so a modifier has to come before the key it
        // changes.
        std::vector<KeyPress> presses;
        // The arrow keys need this: Left and Right give digits alone in the Sinclair and Next
        // navigation cases, while Cursor mode adds CAPS SHIFT.
        CursorMode mode;
        Rows rows;      // the matrix of a classic model
        // False for combinations that the Next too reads through the ordinary matrix, such as
        // Shift+comma.
        bool extended;  // the Next has these in its extended rows
    };
    // The last flag makes this the right-hand Ctrl. Pressing it first is what turns the following
    // Ctrl+D, Ctrl+W and Ctrl+L into typed symbols instead of menu accelerators.
    const KeyPress symbol_shift{key::Control, false, true, false, 105, true};
    // The rows are written out as literal bytes, independent of the key tables. For the semicolon,
    // 0xFD in row 5 clears bit 1 for O, and 0xFD in row 7 clears bit 1 for SYMBOL SHIFT.
    const Case cases[] = {
        {"; is SYMBOL SHIFT+O", {{';'}}, CursorMode::Sinclair, rows_with({{5, 0xFD}, {7, 0xFD}}), true},
        {"Shift+' is SYMBOL SHIFT+P", {{'\'', true}}, CursorMode::Sinclair, rows_with({{5, 0xFE}, {7, 0xFD}}), true},
        {", is SYMBOL SHIFT+N", {{','}}, CursorMode::Sinclair, rows_with({{7, 0xF5}}), true},
        {". is SYMBOL SHIFT+M", {{'.'}}, CursorMode::Sinclair, rows_with({{7, 0xF9}}), true},
        {"Backspace is DELETE", {{key::Backspace}}, CursorMode::Sinclair, rows_with({{0, 0xFE}, {4, 0xFE}}), true},
        {"Escape is BREAK", {{key::Escape}}, CursorMode::Sinclair, rows_with({{0, 0xFE}, {7, 0xFE}}), true},
        {"Tab is EXTEND MODE", {{key::Tab}}, CursorMode::Sinclair, rows_with({{0, 0xFE}, {7, 0xFD}}), true},
        {"Caps Lock", {{key::CapsLock}}, CursorMode::Sinclair, rows_with({{0, 0xFE}, {3, 0xFD}}), true},
        {"Home is EDIT", {{key::Home}}, CursorMode::Sinclair, rows_with({{0, 0xFE}, {3, 0xFE}}), true},
        {"Insert is GRAPHICS", {{key::Insert}}, CursorMode::Sinclair, rows_with({{0, 0xFE}, {4, 0xFD}}), true},
        {"Page Up is TRUE VIDEO", {{key::PageUp}}, CursorMode::Sinclair, rows_with({{0, 0xFE}, {3, 0xFB}}), true},
        {"Page Down is INV. VIDEO", {{key::PageDown}}, CursorMode::Sinclair, rows_with({{0, 0xFE}, {3, 0xF7}}), true},
        {"Sinclair Left is 6", {{key::Left}}, CursorMode::Sinclair, rows_with({{4, 0xEF}}), true},
        {"Cursor Up is CAPS SHIFT+7", {{key::Up}}, CursorMode::Cursor, rows_with({{0, 0xFE}, {4, 0xF7}}), true},
        {"Cursor Down is CAPS SHIFT+6", {{key::Down}}, CursorMode::Cursor, rows_with({{0, 0xFE}, {4, 0xEF}}), true},
        {"Next navigation Right is 9", {{key::Right}}, CursorMode::NextNav, rows_with({{4, 0xFD}}), true},
        {"Shift+, is < without a bit", {{',', true}}, CursorMode::Sinclair, rows_with({{2, 0xF7}, {7, 0xFD}}), false},
        {"right Ctrl and D is STEP", {symbol_shift, {'D', false, true}}, CursorMode::Sinclair,
         rows_with({{1, 0xFB}, {7, 0xFD}}), false},
        {"right Ctrl and W is <>", {symbol_shift, {'W', false, true}}, CursorMode::Sinclair,
         rows_with({{2, 0xFD}, {7, 0xFD}}), false},
        {"right Ctrl and L is =", {symbol_shift, {'L', false, true}}, CursorMode::Sinclair,
         rows_with({{6, 0xFD}, {7, 0xFD}}), false},
    };
    for (MachineKind kind : {MachineKind::Spectrum16K, MachineKind::Spectrum48K, MachineKind::Spectrum128K,
                             MachineKind::SpectrumPlus2A, MachineKind::SpectrumPlus3, MachineKind::SpectrumNext}) {
        const bool next = kind == MachineKind::SpectrumNext;
        for (const Case& c : cases) {
            // A new record for each pairing of model and case keeps keys held by one case out of
            // the next, as nothing here is released.
            UiShared ui;
            ui.machine_kind = kind;
            ui.input_mode = c.mode;
            // The route is checked for each press, so a combination that slipped through to the
            // menus fails here even if its rows happened to look right.
            for (const KeyPress& p : c.presses) EXPECT_EQ(key_down(ui, p), KeyRoute::Consume) << c.what;
            const frontend::FrameKeys frame = frontend::take_frame_keys(ui);
            // Both conditions are needed: a classic model gets the plain matrix even for keys with
            // extended bits, and the Next gets it for keys without them.
            const bool in_extended = next && c.extended;
            // One set of rows must hold the keys and the other must be entirely released. Checking
            // both catches a key that is reported twice, which the Next would otherwise see in two
            // places.
            EXPECT_EQ(frame.rows, in_extended ? UiShared::filled_rows() : c.rows) << c.what << " on " << int(kind);
            EXPECT_EQ(frame.extended_key_rows, in_extended ? c.rows : UiShared::filled_rows())
                << c.what << " on " << int(kind);
        }
    }
}

// The right-hand Ctrl is SYMBOL SHIFT while the left-hand one keeps the accelerators;
// a key is let go by its physical key, whatever Shift did in between.
TEST(KeyTable, SymbolShiftAndReleaseByThePhysicalKey) {
    UiShared ui;
    EXPECT_EQ(key_down(ui, {key::Control, false, true, false, 105, true}), KeyRoute::Consume);
    // The press has the Ctrl modifier set and would normally be an accelerator. It is typed
    // because the right-hand Ctrl is already held in the record.
    EXPECT_EQ(key_down(ui, {'L', false, true, false, 46}), KeyRoute::Consume) << "SYMBOL SHIFT+L";
    EXPECT_EQ(key_down(ui, {key::F1, false, true}), KeyRoute::PassOn) << "Ctrl+F1 is still the accelerator's";
    // Passing Ctrl+F1 on must also skip the plain F1 action, which would have opened the debugger.
    EXPECT_FALSE(ui.debugger_visible);
    frontend::take_frame_keys(ui);
    key_up(ui, 'L', 46);
    key_up(ui, key::Control, 105);
    EXPECT_TRUE(ui.held_keys.empty());
    // This is the identical press that was consumed above. The different answer shows that the
    // decision rests on whether the right-hand Ctrl is still held, not on the press alone.
    EXPECT_EQ(key_down(ui, {'L', false, true, false, 46}), KeyRoute::PassOn) << "the left-hand Ctrl's Ctrl+L";
    // A press given to the menus must leave no entry behind, because nothing guarantees a matching
    // release here.
    EXPECT_TRUE(ui.held_keys.empty());

    // Shift let go before the key: the toolkit names the key "<" going down and ","
    // coming up; the physical key is the same.
    key_down(ui, {'<', true, false, false, 59});
    // The character < is SYMBOL SHIFT+R: bit 3 of row 2 gives 0xF7, and bit 1 of row 7 gives 0xFD.
    EXPECT_EQ(ui.key_rows, rows_with({{2, 0xF7}, {7, 0xFD}}));
    frontend::take_frame_keys(ui);
    // Looking the entry up by the code of the comma would miss it; physical key 59 is what ties
    // the release to the press.
    key_up(ui, ',', 59);
    EXPECT_TRUE(ui.held_keys.empty());
    EXPECT_EQ(ui.key_rows, UiShared::filled_rows());
}

// A release must undo whatever its press did, even when the input mode has changed since and the
// same key would now drive something else.
TEST(KeyTable, ReleasesFollowTheModeAndIgnoreTheOverlay) {
    UiShared ui;
    ui.input_mode = CursorMode::Kempston;
    key_down(ui, {key::Up});
    key_down(ui, {'Q'});
    frontend::take_frame_keys(ui);
    key_up(ui, key::Up);
    key_up(ui, 'Q');  // a letter typed in Kempston mode is let go too
    EXPECT_EQ(ui.kempston_keys, KempstonKeys{});
    EXPECT_TRUE(ui.held_keys.empty());

    // Keys held while the mode changes are let go all the same.
    key_down(ui, {key::Left});
    // Left went to the joystick under Kempston, while Space, pressed after this switch, goes to
    // the matrix. The two releases then happen under the opposite modes, so a key_up that
    // consulted only the current mode would leave both stuck.
    ui.input_mode = CursorMode::Sinclair;
    key_down(ui, {key::Space});
    frontend::take_frame_keys(ui);
    ui.input_mode = CursorMode::Kempston;
    key_up(ui, key::Space);
    ui.input_mode = CursorMode::Sinclair;
    key_up(ui, key::Left);
    EXPECT_EQ(ui.kempston_keys, KempstonKeys{});
    EXPECT_TRUE(ui.held_keys.empty());

    key_down(ui, {'Q'});
    ui.show_overlay = true;
    key_up(ui, 'Q');
    EXPECT_EQ(ui.held_keys.size(), 1u);  // the frame loop lets go while the overlay is shown
}

// Opening the debugger with F1 also asks for a pause. F5 chooses between Pause and Continue by the
// record's paused flag.
TEST(KeyTable, DebuggerHotkeys) {
    UiShared ui;
    key_down(ui, {key::F1});
    EXPECT_TRUE(ui.debugger_visible);
    // Taking the request empties it, so the later check for no request proves that closing posted
    // nothing new and is not reading the old one.
    EXPECT_EQ(frontend::take(ui.debugger_request), DebuggerRequest{DebuggerRequest::Pause{}});
    key_down(ui, {key::F1});
    EXPECT_FALSE(ui.debugger_visible);
    EXPECT_EQ(ui.debugger_request, std::nullopt);  // closing posts nothing

    key_down(ui, {key::F5});
    EXPECT_EQ(frontend::take(ui.debugger_request), DebuggerRequest{DebuggerRequest::Pause{}});
    // Set by hand because the hotkey merely posts a request; with the flag still false, a second
    // F5 would ask for Pause again.
    ui.paused = true;
    key_down(ui, {key::F5});
    EXPECT_EQ(frontend::take(ui.debugger_request), DebuggerRequest{DebuggerRequest::Continue{}});
}

TEST(KeyTable, TypedCharactersReachOnlyTheShownOverlay) {
    UiShared ui;
    // While the overlay is hidden the character is consumed but not queued, so it cannot turn up
    // later when the overlay opens.
    EXPECT_EQ(typed_char(ui, U'a', false), KeyRoute::Consume);
    EXPECT_TRUE(ui.overlay_keys.empty());
    ui.show_overlay = true;
    // Two printable characters are mixed with values that must be dropped: NUL, carriage return,
    // DEL, the control code 0x85, a lone surrogate and a value just past the last Unicode code
    // point, 0x10FFFF. Return already reaches the overlay as a key press, so queueing its
    // character as well would count it twice.
    for (char32_t c : {U'a', U'\u00E9', char32_t(0), U'\r', char32_t(0x7F), char32_t(0x85), char32_t(0xD800),
                       char32_t(0x110000)})
        typed_char(ui, c, false);
    EXPECT_EQ(ui.overlay_keys, (std::vector<uint32_t>{'a', 0xE9}));
    // With Ctrl the character event goes on, or GTK fires no accelerator.
    EXPECT_EQ(typed_char(ui, U'\x0f', true), KeyRoute::PassOn);
    // Alt is treated like Ctrl here: the event goes on, even though the overlay is shown and f is
    // printable.
    EXPECT_EQ(typed_char(ui, U'f', false, true), KeyRoute::PassOn);
}

// Covers letters, digits and punctuation. Characters with no shifted partner, including an already
// capital Z and the space, come back unchanged.
TEST(KeyTable, UsShiftedLayout) {
    EXPECT_EQ(us_shifted(U'z'), U'Z');
    EXPECT_EQ(us_shifted(U'9'), U'(');
    EXPECT_EQ(us_shifted(U'\\'), U'|');
    EXPECT_EQ(us_shifted(U'Z'), U'Z');
    EXPECT_EQ(us_shifted(U' '), U' ');
}

// A captured pointer on a 400 x 300 canvas: centre (200, 150), quarters 100 and 75.
UiShared captured_at_centre() {
    // The last position is set as well as the capture, so that the first motion event is measured
    // from the centre. Without it that event would merely set a starting point and add nothing.
    UiShared ui;
    ui.mouse_captured = true;
    ui.mouse_last_pos = PointerPos{200, 150};
    return ui;
}

// A warp is requested when the pointer is more than a quarter of the canvas from the centre on
// either axis, and the movement that led there still counts.
TEST(PointerMotion, AddsMovementAndWarpsFarFromTheCentre) {
    UiShared ui = captured_at_centre();
    EXPECT_EQ(pointer_motion(ui, {203, 148}, 400, 300).warp_to, std::nullopt);
    EXPECT_EQ(ui.mouse_delta, (PointerMotion{3, -2}));

    // The movement is measured from the previous event and the distance from the centre: x goes
    // from 203 to 304, adding 101 to the earlier 3, while 304 - 200 = 104 is what exceeds the
    // limit.
    const MotionOutcome far = pointer_motion(ui, {304, 148}, 400, 300);  // 104 > 100
    EXPECT_EQ(far.warp_to, (PointerPos{200, 150}));
    EXPECT_FALSE(far.warping_given_up);
    EXPECT_EQ(ui.mouse_delta, (PointerMotion{104, -2}));
    // Forgetting the position is what makes the warp invisible. If 304 were kept, the jump back to
    // 200 would subtract 104 and cancel the player's movement.
    EXPECT_EQ(ui.mouse_last_pos, std::nullopt);
    // The warp's own motion back to the centre adds nothing.
    EXPECT_EQ(pointer_motion(ui, {200, 150}, 400, 300).warp_to, std::nullopt);
    EXPECT_EQ(ui.mouse_delta, (PointerMotion{104, -2}));
    EXPECT_EQ(ui.mouse_last_pos, (PointerPos{200, 150}));
    // Exactly a quarter away is still near.
    EXPECT_EQ(pointer_motion(ui, {200, 225}, 400, 300).warp_to, std::nullopt);
}

// Far events that keep arriving after a warp mean the pointer is not being moved. The count must
// be unbroken, so eight misses followed by a near event leave warping enabled.
TEST(PointerMotion, GivesUpWarpingAfterNineMissesInARow) {
    UiShared ui = captured_at_centre();
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(pointer_motion(ui, {10, 10}, 400, 300).warping_given_up);
    pointer_motion(ui, {200, 150}, 400, 300);  // a near event starts the count again
    EXPECT_EQ(ui.warp_failures, 0u);
    int given_up = 0;
    for (int i = 0; i < 12; ++i) {
        // The y coordinate grows by one per event, so that events which add movement can be told
        // apart from those which only set a starting point.
        const MotionOutcome m = pointer_motion(ui, {10, 10 + i}, 400, 300);
        given_up += m.warping_given_up;
        if (i == 8) {
            EXPECT_TRUE(m.warping_given_up && m.warp_to) << "the ninth still warps";
        } else if (i > 8) {
            EXPECT_FALSE(m.warp_to);
        }
    }
    // Giving up is reported on the ninth event alone, so a caller can act on it once without
    // remembering that it did.
    EXPECT_EQ(given_up, 1);
    EXPECT_FALSE(ui.pointer_warp_enabled);
    // Without warping a far pointer is still followed. Each run's first far event adds
    // its move from the centre; after that only the two events past the ninth add a step.
    EXPECT_EQ(ui.mouse_last_pos, (PointerPos{10, 21}));
    // Traced through: each run's first event adds (-190, -140), and the warp then clears the
    // position. In the second run the tenth event only sets a starting point at y = 19, and the
    // next two add 1 each, ending at y = 21.
    EXPECT_EQ(ui.mouse_delta, (PointerMotion{2 * -190, 2 * -140 + 2}));
}

// The helper's starting position must be cleared too, not just left alone. Otherwise the next
// capture would measure its first movement from a stale point and jump.
TEST(PointerMotion, NothingCountsWithoutCapture) {
    UiShared ui = captured_at_centre();
    ui.mouse_captured = false;
    EXPECT_EQ(pointer_motion(ui, {10, 10}, 400, 300).warp_to, std::nullopt);
    mouse_button(ui, 0, true);
    mouse_wheel(ui, 3);
    EXPECT_EQ(ui.mouse_last_pos, std::nullopt);
    EXPECT_EQ(ui.mouse_delta, PointerMotion{});
    EXPECT_EQ(ui.mouse_buttons, 0);
    EXPECT_EQ(ui.mouse_wheel, 0);
    EXPECT_EQ(ui.warp_failures, 0u);
}

// Each button is one bit, 1 shifted by its index, so buttons 0 and 2 give 0x01 + 0x04 = 0x05.
// Presses need the capture but releases do not, or a button let go after the capture ended would
// stay down.
TEST(PointerMotion, ButtonsSetWhileCapturedAndAlwaysClear) {
    UiShared ui;
    ui.mouse_captured = true;
    mouse_button(ui, 0, true);
    mouse_button(ui, 2, true);
    EXPECT_EQ(ui.mouse_buttons, 0x05);
    ui.mouse_captured = false;
    mouse_button(ui, 2, false);  // released after the capture ended
    EXPECT_EQ(ui.mouse_buttons, 0x01);
    mouse_button(ui, 1, true);
    EXPECT_EQ(ui.mouse_buttons, 0x01);
}

// The division rounds toward zero, so half a notch gives 0 in either direction: -60 / 120 is 0,
// not -1. A delta of 0 acts as 1, which avoids dividing by zero and returns the rotation itself.
TEST(PointerMotion, WheelCountsWholeNotches) {
    const struct {
        int32_t rotation, delta, steps;
    } cases[] = {{120, 120, 1}, {60, 120, 0}, {-240, 120, -2}, {-60, 120, 0}, {5, 1, 5}, {5, 0, 5}};
    for (const auto& c : cases) EXPECT_EQ(wheel_steps(c.rotation, c.delta), c.steps) << c.rotation << "/" << c.delta;
    UiShared ui;
    ui.mouse_captured = true;
    mouse_wheel(ui, wheel_steps(120, 120));
    // Two events before anyone reads the counter must add up, 1 + 1 = 2; replacing the value would
    // lose a notch.
    mouse_wheel(ui, wheel_steps(120, 120));
    EXPECT_EQ(ui.mouse_wheel, 2);
}

}  // namespace
}  // namespace korvale::desktop
