// The Next keyboard's extra keys as one 16-bit word, one bit a key: what the host's key
// handler sets for the keys that stand for them and what the Next shows in NextREG 0xB0
// and 0xB1. Set bits are keys down.
#pragma once

#include <cstdint>

namespace korvale::machines::extended_key {

inline constexpr uint16_t Extend = 0x0001;     // EXTEND MODE
inline constexpr uint16_t Up = 0x0002;         // cursor up
inline constexpr uint16_t CapsLock = 0x0004;   // CAPS LOCK
inline constexpr uint16_t Graph = 0x0008;      // GRAPHICS
inline constexpr uint16_t TrueVideo = 0x0010;  // TRUE VIDEO
inline constexpr uint16_t InvVideo = 0x0020;   // INV. VIDEO
inline constexpr uint16_t Break = 0x0040;      // BREAK
inline constexpr uint16_t Edit = 0x0080;       // EDIT
inline constexpr uint16_t Semicolon = 0x0100;  // ";"
inline constexpr uint16_t Quote = 0x0200;      // the double quote
inline constexpr uint16_t Comma = 0x0400;      // ","
inline constexpr uint16_t Period = 0x0800;     // "."
inline constexpr uint16_t Delete = 0x1000;     // DELETE
inline constexpr uint16_t Right = 0x2000;      // cursor right
inline constexpr uint16_t Left = 0x4000;       // cursor left
inline constexpr uint16_t Down = 0x8000;       // cursor down

}  // namespace korvale::machines::extended_key
