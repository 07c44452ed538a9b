#include "next/devices.hpp"

namespace korvale::next {

void AyChips::ay_select_write(uint8_t v, bool turbosound_en) {
    if ((v & 0x9C) == 0x9C && turbosound_en) {
        static constexpr uint8_t kChip[4] = {0, 2, 1, 0};
        ay_select = kChip[v & 3];
        ay_pan[ay_select] = {bool(v & 0x40), bool(v & 0x20)};
    } else if (v < 0x20) {
        selected_reg[ay_select] = v & 0x0F;
    }
}

void AyChips::ay_write_data(uint8_t v) {
    static constexpr uint8_t kMask[16] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF,
                                          0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF};
    const uint8_t r = selected_reg[ay_select];
    regs[ay_select][r] = uint8_t(v & kMask[r]);
}

void Dac::dac_write_channel(uint32_t, uint8_t channel, uint8_t v) { channels[channel & 3] = v; }

}  // namespace korvale::next
