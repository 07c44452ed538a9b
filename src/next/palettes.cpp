/*
 * Builds the starting colour table and stores ULA+ port writes, both widening an 8-bit colour to
 * nine bits with a lowest blue bit set when either given blue bit is.
 */
#include "next/palettes.hpp"

namespace korvale::next {

std::vector<uint16_t> Palettes::default_colours() {
    static constexpr uint8_t kNormal[8] = {0x00, 0x02, 0xA0, 0xA2, 0x14, 0x16, 0xB4, 0xB6};
    static constexpr uint8_t kBright[8] = {0x00, 0x03, 0xE0, 0xE3, 0x1C, 0x1F, 0xFC, 0xFF};
    std::vector<uint16_t> table(2048, 0);
    for (uint32_t i = 0; i < 32; ++i) {
        const uint8_t c = (i & 8) ? kBright[i & 7] : kNormal[i & 7];
        const uint16_t e = uint16_t(c * 2 + ((c & 3) ? 1 : 0));
        table[i] = e;
        table[size_t(kUlaSecondPalette) * 256 + i] = e;
    }
    return table;
}

void Palettes::ulaplus_palette_write(uint8_t index, uint8_t g) {
    const uint8_t palette = (palette_write_sel & 4) ? kUlaSecondPalette : kUlaFirstPalette;
    const uint16_t red = (g >> 2) & 7, green = (g >> 5) & 7;
    const uint16_t blue = uint16_t((g & 3) << 1 | ((g & 3) ? 1 : 0));
    // The index wraps at 64, and flag bits 10:9 end up clear: 0xE3, green 7 and blue 3, is stored
    // as 0x03F.
    entry(palette, uint8_t(0xC0 + (index & 0x3F))) = uint16_t(red << 6 | green << 3 | blue);
}

}  // namespace korvale::next
