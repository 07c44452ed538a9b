/*
 * Gathers the eight bytes of each cell from the interleaved bitmap and takes the first glyph that
 * equals them, plain or inverted. Undersized input gives no rows at all, rather than 24 empty
 * ones.
 */
#include "test_support/screen_text.hpp"

namespace korvale::test_support {

std::vector<std::string> screen_text(std::span<const uint8_t> screen, std::span<const uint8_t> font) {
    std::vector<std::string> rows;
    if (screen.size() < 6144 || font.size() < kFontBytes) return rows;
    for (unsigned row = 0; row < 24; ++row) {
        std::string line;
        for (unsigned col = 0; col < 32; ++col) {
            uint8_t cell[8];
            for (unsigned y = 0; y < 8; ++y)
                cell[y] = screen[((row & 0x18) << 8) | ((row & 7) << 5) | (y << 8) | col];
            int found = -1;
            for (unsigned g = 0; g < 96 && found < 0; ++g) {
                // Both tests run together, so with a blank glyph 0 a solid block reads as an
                // inverse space and is trimmed at a row's end.
                bool same = true, inverse = true;
                for (unsigned y = 0; y < 8; ++y) {
                    same = same && cell[y] == font[g * 8 + y];
                    inverse = inverse && cell[y] == uint8_t(~font[g * 8 + y]);
                }
                if (same || inverse) found = int(g);
            }
            // Glyph indexes start at 0x20: 0x21 becomes 'A' (0x41), and 0x5F is character 0x7F.
            if (found < 0) line += '?';
            else if (found == 0x5F) line += "\u00A9";
            else line += char(0x20 + found);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        rows.push_back(std::move(line));
    }
    return rows;
}

std::string screen_text_joined(std::span<const uint8_t> screen, std::span<const uint8_t> font) {
    std::string out;
    for (const std::string& row : screen_text(screen, font)) {
        out += row;
        out += '\n';
    }
    return out;
}

}  // namespace korvale::test_support
