/*
 * Takes writes to the AY select port, resets the AY chips and feeds host mouse motion into the
 * mouse registers. Register selects, data writes and reads share ay_select, so a chip select
 * redirects those that follow. Motion stays pending until mouse_advance hands it over in packets.
 */
#include "next/devices.hpp"

#include <algorithm>
#include <utility>

namespace korvale::next {

void AyChips::ay_select_write(uint8_t v, bool turbosound_en) {
    // 0xFD picks chip 2 with both pans on. Other values from 0x20 up change nothing, nor do chip
    // selects while TurboSound is off.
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

void mouse_advance(Mouse& m, uint32_t b, uint8_t speed) {
    const uint32_t period = std::max<uint32_t>(m.clock_hz / kMousePacketsPerSecond, 1);
    const uint64_t due = uint64_t(m.packet_ts) + b;
    // The remainder carries over: at 3,500,000 Hz the period is 43,750, so 43,000 plus 1,000 gives
    // one packet and leaves 250.
    m.packet_ts = uint32_t(due % period);
    const auto take = [](int32_t& pending, int32_t most) {
        const int32_t d = std::clamp(pending, -most, most);
        pending -= d;
        return d;
    };
    const auto scaled = [speed](int32_t d) {
        switch (speed & 3) {
            case 0: return d * 2;
            case 1: return d;
            case 2: return d / 2;
            default: return d / 4;
        }
    };
    // One step spans a few packets at most; once the motion is taken the rest change nothing.
    for (uint64_t n = due / period; n > 0 && m.moving(); --n) {
        // Scaling follows the take and truncates, so at speed 3 a motion of 3 is used up without
        // moving x.
        m.x = uint8_t(m.x + scaled(take(m.pending_dx, kMousePacketMotion)));
        m.y = uint8_t(m.y + scaled(take(m.pending_dy, kMousePacketMotion)));
        m.wheel = uint8_t((m.wheel + take(m.pending_wheel, kMousePacketWheel)) & 0x0F);
        m.buttons = m.pending_buttons;
    }
}

}  // namespace korvale::next
