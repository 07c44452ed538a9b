/*
 * Checks how held keys become the eight keyboard rows, where a pressed key clears its bit and a
 * released one leaves it set. Some tests fill the held keys and call the fold directly, while
 * others press and release through hold_key and release_key and read the result with
 * take_frame_keys. The remaining tests check the lookups that turn characters and host key codes
 * into matrix positions. Expected rows are written as changes to an all-up matrix.
 */
#include <gtest/gtest.h>

#include "frontend/spectrum_keys.hpp"
#include "frontend/ui_shared.hpp"

namespace korvale::frontend {
namespace {

using Rows = std::array<uint8_t, 8>;
constexpr Rows kAllUp = UiShared::filled_rows();

// Each change replaces a whole row instead of combining with it, so two keys in one row need one
// value: bits 1 and 2 of row 7 together are 0xF9.
Rows rows_with(std::initializer_list<std::pair<unsigned, uint8_t>> changes) {
    Rows r = kAllUp;
    for (auto [row, value] : changes) r[row] = value;
    return r;
}

// The row and bit locate the key, and the flags say which shift keys must go down with it. Bit 2
// of row 4, for instance, shows up as 0xFB.
KeyPos key(unsigned row, unsigned bit, bool caps = false, bool symbol = false) { return {row, bit, caps, symbol}; }

TEST(KeyboardMatrix, FoldsHeldKeysIntoRows) {
    struct Held { int32_t code; HeldKey key; };
    struct Case {
        const char* what;
        std::vector<Held> held;
        Rows rows, extended_key_rows;
        uint16_t extended_key_bits;
    };
    // Zero extended bits mark an ordinary key, which belongs in the normal rows on every model.
    const auto typed = [](char32_t c) { return HeldKey{char_to_spectrum_key(c), 0}; };
    // The "!" and "1" case holds two codes that land on the same key, and the plain one must not
    // cancel the other's SYMBOL SHIFT. In the last case the extended bits are combined: 0x0002 and
    // 0x8000 give 0x8002. A key without a position adds its bits but touches no row.
    const Case cases[] = {
        {"nothing held", {}, kAllUp, kAllUp, 0},
        {"capital A: A and CAPS SHIFT", {{'A', typed(U'A')}}, rows_with({{1, 0xFE}, {0, 0xFE}}), kAllUp, 0},
        {"small a: A alone", {{'a', typed(U'a')}}, rows_with({{1, 0xFE}}), kAllUp, 0},
        {"! with 1: 1 and SYMBOL SHIFT", {{'!', typed(U'!')}, {'1', typed(U'1')}},
         rows_with({{3, 0xFE}, {7, 0xFD}}), kAllUp, 0},
        {"extended key at 8", {{400, HeldKey{key(4, 2), 0x4000}}}, kAllUp, rows_with({{4, 0xFB}}), 0x4000},
        {"extended bits without a position", {{401, HeldKey{std::nullopt, 0x0011}}}, kAllUp, kAllUp, 0x0011},
        {"extended shifts stay in the extended rows", {{402, HeldKey{key(2, 0, true, true), 0x0100}}},
         kAllUp, rows_with({{2, 0xFE}, {0, 0xFE}, {7, 0xFD}}), 0x0100},
        {"ordinary and extended together", {{'Q', typed(U'q')}, {403, HeldKey{key(2, 0), 0x0002}},
                                            {404, HeldKey{std::nullopt, 0x8000}}},
         rows_with({{2, 0xFE}}), rows_with({{2, 0xFE}}), 0x8002},
    };
    for (const auto& c : cases) {
        UiShared ui;
        ui.machine_kind = MachineKind::SpectrumNext;
        ui.key_rows.fill(0);  // stale values must not survive
        ui.extended_key_rows.fill(0);
        ui.extended_key_bits = 0xFFFF;
        for (const auto& h : c.held) ui.held_keys[h.code] = h.key;
        keyboard_matrix(ui);
        EXPECT_EQ(ui.key_rows, c.rows) << c.what;
        EXPECT_EQ(ui.extended_key_rows, c.extended_key_rows) << c.what;
        EXPECT_EQ(ui.extended_key_bits, c.extended_key_bits) << c.what;
    }
}

// The classic models have no extended rows: a key with extended-key bits folds into the
// matrix with the rest there, its bits still in extended_key_bits (which only the Next reads).
TEST(KeyboardMatrix, TheClassicModelsFoldExtendedKeysIntoTheMatrix) {
    // The semicolon is bit 1 of row 5 plus SYMBOL SHIFT, and 6 is bit 4 of row 4, which gives the
    // 0xFD, 0xFD and 0xEF expected below.
    const HeldKey semicolon{char_to_spectrum_key(U';'), 0x0100};
    const HeldKey left{char_to_spectrum_key(U'6'), 0x4000};
    const HeldKey q{char_to_spectrum_key(U'q'), 0};
    for (MachineKind kind : {MachineKind::Spectrum16K, MachineKind::Spectrum48K, MachineKind::Spectrum128K,
                             MachineKind::SpectrumPlus2A, MachineKind::SpectrumPlus3, MachineKind::SpectrumNext}) {
        UiShared ui;
        ui.machine_kind = kind;
        ui.held_keys = {{1, semicolon}, {2, left}, {3, q}};
        keyboard_matrix(ui);
        const bool next = kind == MachineKind::SpectrumNext;
        // O and SYMBOL SHIFT for ";", 6 for Left, Q.
        const Rows extended_ones = rows_with({{5, 0xFD}, {7, 0xFD}, {4, 0xEF}});
        EXPECT_EQ(ui.key_rows, next ? rows_with({{2, 0xFE}}) : rows_with({{5, 0xFD}, {7, 0xFD}, {4, 0xEF}, {2, 0xFE}}))
            << int(kind);
        EXPECT_EQ(ui.extended_key_rows, next ? extended_ones : kAllUp) << int(kind);
        // The bits are the same on every model, 0x0100 and 0x4000 together, whichever rows the
        // keys went to.
        EXPECT_EQ(ui.extended_key_bits, 0x4100) << int(kind);
    }
}

// A press and its release both between two frames: the key is down for exactly the one
// frame after them, and a release never comes before the frame that shows its press.
TEST(KeyboardMatrix, EveryPressIsHeldForAWholeFrame) {
    const HeldKey a{char_to_spectrum_key(U'a'), 0}, b{char_to_spectrum_key(U'b'), 0};
    const Rows a_down = rows_with({{1, 0xFE}}), b_down = rows_with({{7, 0xEF}});
    const Rows both = rows_with({{1, 0xFE}, {7, 0xEF}});
    // The id serves as the held-key code and also picks which of the two keys is pressed, so a
    // frame step can leave it at 0.
    struct Step { char what; int32_t id; };  // 'd' down, 'u' up, 'f' a frame
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<Rows> frames;  // what each frame shows, in order
    };
    const auto A = [&](char w) { return Step{w, 'a'}; };
    const auto B = [&](char w) { return Step{w, 'b'}; };
    const Step frame{'f', 0};
    // A release before any frame has to wait until one frame has shown the press, and a new press
    // in the same gap cancels that wait, hence a_down twice. A repeated press after a frame does
    // not start a new hold, so the release that follows takes effect in the very next frame.
    const Case cases[] = {
        {"a tap between frames", {A('d'), A('u'), frame, frame}, {a_down, kAllUp}},
        {"a release after its frame is at once", {A('d'), frame, A('u'), frame}, {a_down, kAllUp}},
        {"a repeat keeps its place", {A('d'), frame, A('d'), A('u'), frame}, {a_down, kAllUp}},
        {"pressed again before the frame: still down", {A('d'), A('u'), A('d'), frame, frame}, {a_down, a_down}},
        {"two taps in one gap share the frame", {A('d'), A('u'), B('d'), B('u'), frame, frame}, {both, kAllUp}},
        {"a tap then a held key", {A('d'), A('u'), B('d'), frame, frame}, {both, b_down}},
        {"a release of a key never held", {B('u'), frame}, {kAllUp}},
    };
    for (const Case& c : cases) {
        UiShared ui;
        std::vector<Rows> shown;
        for (const Step& s : c.steps) {
            if (s.what == 'd') hold_key(ui, s.id, s.id == 'a' ? a : b);
            if (s.what == 'u') release_key(ui, s.id);
            // Taking a frame is what completes a waiting release, so the number and place of the
            // 'f' steps matter as much as the key events.
            if (s.what == 'f') shown.push_back(take_frame_keys(ui).rows);
        }
        EXPECT_EQ(shown, c.frames) << c.what;
        // Reading the last element needs at least one frame step in each case, which all the cases
        // above have.
        EXPECT_EQ(ui.key_rows, shown.back()) << c.what << ": the record agrees with the last frame";
    }
}

// A key held while the machine changes goes where the new machine reads it.
TEST(KeyboardMatrix, TheFrameFoldsForTheMachineRunningNow) {
    UiShared ui;
    // The full stop is bit 2 of row 7 with SYMBOL SHIFT at bit 1 of the same row, so both clear to
    // 0xF9.
    hold_key(ui, 1, HeldKey{char_to_spectrum_key(U'.'), 0x0800});
    EXPECT_EQ(take_frame_keys(ui).rows, rows_with({{7, 0xF9}}));
    // No key event happens between the two frames, so the key can only move to the extended rows
    // if each frame folds the held keys afresh.
    ui.machine_kind = MachineKind::SpectrumNext;
    const FrameKeys next = take_frame_keys(ui);
    EXPECT_EQ(next.rows, kAllUp);
    EXPECT_EQ(next.extended_key_rows, rows_with({{7, 0xF9}}));
    EXPECT_EQ(next.extended_key_bits, 0x0800);
}

TEST(KeyboardMatrixChars, MapsCharactersToKeysWithTheirShifts) {
    struct Case { char32_t c; std::optional<KeyPos> want; };
    // The rows without a key include neighbours of accepted values: 0xA2 sits just below the pound
    // sign, 0x1F just below the space, and 0x110000 just past the last Unicode code point. Capital
    // Z differs from small z only by CAPS SHIFT.
    const Case cases[] = {
        {U' ', key(7, 0)},           {U'0', key(4, 0)},          {U'6', key(4, 4)},
        {U'z', key(0, 1)},           {U'Z', key(0, 1, true)},    {U'm', key(7, 2)},
        {U'!', key(3, 0, false, true)}, {U'_', key(4, 0, false, true)},
        {U'\u00A3', key(0, 2, false, true)},                      // the pound sign is on X
        {U'"', key(5, 0, false, true)}, {U'*', key(7, 4, false, true)},
        {U'^', key(6, 4, false, true)}, {U'[', key(5, 4, false, true)},
        {U'\\', std::nullopt},       {U'~', std::nullopt},       {U'`', std::nullopt},
        {U'|', std::nullopt},        {0x7F, std::nullopt},       {U'\u00E9', std::nullopt},
        {U'\n', std::nullopt},       {0x1F, std::nullopt},       {0xA2, std::nullopt},
        {0x110000, std::nullopt},
    };
    // The character is printed as a number because several of the cases have no visible form.
    for (const auto& c : cases) EXPECT_EQ(char_to_spectrum_key(c.c), c.want) << uint32_t(c.c);
}

TEST(KeyboardMatrixKeycodes, CursorKeysFollowTheMode) {
    using M = CursorMode;
    struct Case { int32_t code; M mode; std::optional<KeyPos> want; };
    // Builds the expected position from the digit's own mapping and then sets CAPS SHIFT. The
    // optional is dereferenced unchecked, which relies on each digit used below having a key.
    const auto digit = [](char d, bool caps = false) {
        auto p = char_to_spectrum_key(char32_t(d));
        p->caps_shift = caps;
        return p;
    };
    // Left alone shows the differences: 6 in Sinclair mode, CAPS SHIFT with 5 in Cursor mode, no
    // key in Kempston mode and 8 in NextNav mode. The last row casts a bare 4 to the mode type and
    // expects no key instead of a fallback.
    const Case cases[] = {
        // The Sinclair IF2 joystick: left 6, right 7, down 8, up 9.
        {host_key::Left, M::Sinclair, digit('6')},   {host_key::Right, M::Sinclair, digit('7')},
        {host_key::Down, M::Sinclair, digit('8')},   {host_key::Up, M::Sinclair, digit('9')},
        {host_key::Left, M::Cursor, digit('5', true)}, {host_key::Down, M::Cursor, digit('6', true)},
        {host_key::Up, M::Cursor, digit('7', true)},   {host_key::Right, M::Cursor, digit('8', true)},
        {host_key::Left, M::Kempston, std::nullopt}, {host_key::Up, M::Kempston, std::nullopt},
        {host_key::Right, M::Kempston, std::nullopt}, {host_key::Down, M::Kempston, std::nullopt},
        {host_key::Left, M::NextNav, digit('8')},    {host_key::Up, M::NextNav, digit('7')},
        {host_key::Right, M::NextNav, digit('9')},   {host_key::Down, M::NextNav, digit('6')},
        {host_key::Left, M(4), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keycode_to_spectrum_key(c.code, c.mode), c.want) << c.code << " mode " << int(c.mode);
}

TEST(KeyboardMatrixKeycodes, OtherKeysAreTheSameInEveryMode) {
    struct Case { int32_t code; std::optional<KeyPos> want; const char* what; };
    // Letter codes carry no case, so 'A' and 'a' give the same unshifted key, unlike the character
    // lookup, where a capital adds CAPS SHIFT. Negative and huge codes must give no key as well.
    const Case cases[] = {
        {host_key::Backspace, key(4, 0, true), "DELETE"},
        {host_key::Tab, key(7, 1, true), "EXTEND MODE"},
        {host_key::Return, key(6, 0), "ENTER"},
        {host_key::Escape, key(7, 0, true), "BREAK"},
        {host_key::Space, key(7, 0), "SPACE"},
        {'7', key(4, 3), "a digit"},
        {'A', key(1, 0), "A"},
        {'a', key(1, 0), "a folds to A, with no CAPS SHIFT"},
        {host_key::Shift, key(0, 0), "CAPS SHIFT"},
        {host_key::Control, key(7, 1), "SYMBOL SHIFT"},
        {host_key::CapsLock, key(3, 1, true), "CAPS LOCK"},
        {host_key::Home, key(3, 0, true), "EDIT"},
        {host_key::Insert, key(4, 1, true), "GRAPHICS"},
        {host_key::PageUp, key(3, 2, true), "TRUE VIDEO"},
        {host_key::PageDown, key(3, 3, true), "INV. VIDEO"},
        {host_key::Alt, std::nullopt, "Alt"},
        {'!', std::nullopt, "a punctuation code"},
        {-1, std::nullopt, "a negative code"},
        {0x7FFFFFFF, std::nullopt, "a huge code"},
    };
    for (auto mode : {CursorMode::Sinclair, CursorMode::Cursor, CursorMode::Kempston, CursorMode::NextNav})
        for (const auto& c : cases)
            EXPECT_EQ(keycode_to_spectrum_key(c.code, mode), c.want) << c.what << " mode " << int(mode);
}

}  // namespace
}  // namespace korvale::frontend
