/*
 * Turns chords into active-low half-row bytes and runs the machine itself while they are held and
 * released.
 */
#include "machines/tests/keyboard.hpp"

namespace korvale::machines::testing {

void type_chords(Machine& m, std::initializer_list<Chord> chords, int hold, int gap) {
    for (const Chord& chord : chords) {
        std::array<uint8_t, 8> rows;
        rows.fill(0xFF);
        // A pressed key clears its bit: SYMBOL SHIFT {7, 1} takes row 7 from 0xFF to 0xFD.
        for (const Key& k : chord) rows[k.row] = uint8_t(rows[k.row] & ~(1u << k.bit));
        m.set_key_rows(rows);
        for (int i = 0; i < hold; ++i) m.run_frame_hooked();
        // Without this release, the two equal P chords would merge into one long press.
        rows.fill(0xFF);
        m.set_key_rows(rows);
        for (int i = 0; i < gap; ++i) m.run_frame_hooked();
    }
}

void type_load_quote_quote(Machine& m) {
    type_chords(m, {{kJ}, {kSymbolShift, kP}, {kSymbolShift, kP}, {kEnter}});
}

void type_load_spelled(Machine& m) {
    type_chords(m, {{kL}, {kO}, {kA}, {kD}, {kSymbolShift, kP}, {kSymbolShift, kP}, {kEnter}});
}

}  // namespace korvale::machines::testing
