// Reads the text on a Spectrum screen by matching each 8 x 8 character cell against a
// font (the ROM's own, at 0x3D00: 96 glyphs for 0x20-0x7F, 0x7F being the copyright
// sign). Tests use it to check what a program printed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvale::test_support {

inline constexpr uint16_t kRomFontAddress = 0x3D00;
inline constexpr size_t kFontBytes = 96 * 8;

// The 24 rows of 32 cells as UTF-8 text. A cell that matches no glyph (nor a glyph in
// inverse) reads as '?'; glyph 0x7F reads as "©". Trailing spaces are trimmed.
// `screen` holds at least the 6,144 bitmap bytes; `font` kFontBytes.
std::vector<std::string> screen_text(std::span<const uint8_t> screen, std::span<const uint8_t> font);

// All rows joined with newlines, for messages and substring checks.
std::string screen_text_joined(std::span<const uint8_t> screen, std::span<const uint8_t> font);

}  // namespace korvale::test_support
