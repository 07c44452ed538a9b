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

}  // namespace korvale::next
