#include "next/devices.hpp"

namespace korvale::next {

std::vector<uint16_t> default_palettes() {
    static constexpr uint8_t kNormal[8] = {0x00, 0x02, 0xA0, 0xA2, 0x14, 0x16, 0xB4, 0xB6};
    static constexpr uint8_t kBright[8] = {0x00, 0x03, 0xE0, 0xE3, 0x1C, 0x1F, 0xFC, 0xFF};
    std::vector<uint16_t> table(2048, 0);
    for (uint32_t i = 0; i < 32; ++i) {
        const uint8_t c = (i & 8) ? kBright[i & 7] : kNormal[i & 7];
        // The ninth bit repeats the OR of the two blue bits.
        const uint16_t entry = uint16_t(c * 2 + ((c & 3) ? 1 : 0));
        table[i] = entry;
        table[1024 + i] = entry;
    }
    return table;
}

}  // namespace korvale::next
