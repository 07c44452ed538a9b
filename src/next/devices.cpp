#include "next/devices.hpp"

#include <utility>

namespace korvale::next {

void AyChips::ay_select_write(uint8_t v, bool turbosound_en) {
    if ((v & 0x9C) == 0x9C && turbosound_en) {
        static constexpr uint8_t kChip[4] = {0, 2, 1, 0};
        ay_select = kChip[v & 3];
        ay_pan[ay_select] = {bool(v & 0x40), bool(v & 0x20)};
    } else if (v < 0x20) {
        chip[ay_select].select(v);
    }
}

void AyChips::reset() {
    for (spectrum::AyChip& c : chip) {
        spectrum::AyChip fresh(c.clock);
        fresh.threshold = c.threshold;
        fresh.accumulated = c.accumulated;
        fresh.aymode_ay = c.aymode_ay;
        fresh.chan_a = std::move(c.chan_a);
        fresh.chan_b = std::move(c.chan_b);
        fresh.chan_c = std::move(c.chan_c);
        c = std::move(fresh);
    }
    ay_pan = {{{true, true}, {true, true}, {true, true}}};
    ay_select = 0;
}

std::pair<uint8_t, uint8_t> Dma::read_back() const {
    const uint8_t values[7] = {status, uint8_t(counter), uint8_t(counter >> 8), uint8_t(src), uint8_t(src >> 8),
                               uint8_t(dest), uint8_t(dest >> 8)};
    for (uint8_t k = 0; k < 7; ++k) {
        const uint8_t i = uint8_t((read_idx + k) % 7);
        if (read_mask & (1u << i)) return {values[i], i};
    }
    return {status, 0};
}

void Dma::dma_write_register(uint8_t v) {
    // The transfer engine decodes the register sequence; until then the bytes are kept
    // and the disable command is noticed.
    if (written.size() < 4096) written.push_back(v);
    if (v == 0x83) stop_request = true;
}

}  // namespace korvale::next
