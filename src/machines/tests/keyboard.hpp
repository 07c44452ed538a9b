// Typing on an emulated classic keyboard for tests: each key (or chord) is held for a
// few frames and released for a few more, as a person's finger would, so the ROM's
// keyboard scan and its debounce see every press once.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "machines/machine.hpp"

namespace korvale::machines::testing {

// A key by its half-row (0 = SHIFT..V at A8, ..., 7 = SPACE..B at A15) and bit.
struct Key {
    uint8_t row;
    uint8_t bit;
};

inline constexpr Key kCapsShift{0, 0}, kSymbolShift{7, 1}, kEnter{6, 0}, kSpace{7, 0};
inline constexpr Key kJ{6, 3}, kP{5, 0}, kL{6, 1}, kO{5, 1}, kA{1, 0}, kD{1, 2};

using Chord = std::vector<Key>;

// Presses each chord in turn: `hold` frames down, `gap` frames up.
void type_chords(Machine& m, std::initializer_list<Chord> chords, int hold = 4, int gap = 6);

// LOAD "" and ENTER on a keyword keyboard (48 BASIC): J, SYMBOL SHIFT + P twice, ENTER.
void type_load_quote_quote(Machine& m);
// The same command spelled out, for editors that read whole words (OpenSE BASIC).
void type_load_spelled(Machine& m);

}  // namespace korvale::machines::testing
