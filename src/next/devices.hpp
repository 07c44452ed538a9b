// The Next's devices as the ports and NextREGs reach them: their registers with their
// reset state and the operations a port or NextREG write calls: the divMMC, the
// Multiface, the three AY chips and the mouse. What devices do over time (counting,
// sound, the serial line, the cards) lives in their own files and the machine's time
// advance (machines/spectrum_next).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "next/copper.hpp"
#include "next/ctc.hpp"
#include "next/dma.hpp"
#include "next/flash.hpp"
#include "next/layer2.hpp"
#include "next/lores.hpp"
#include "next/nextregs.hpp"
#include "next/rtc.hpp"
#include "next/sprites.hpp"
#include "next/tilemap.hpp"
#include "next/uart.hpp"
#include "spectrum/ay.hpp"

namespace korvale::next {

// The divMMC beyond its paging flags (those live in the memory map).
struct DivMmc {
    bool automap_hold_on = false;
    bool automap_hold_off = false;
    bool nmi_active = false;
    bool retn_seen_ed = false;  // the RETN snoop: the last opcode fetch was a leading ED
    // What the on_divmmc event last reported: automap, conmem, mapram, RAM bank.
    uint8_t reported = 0;
    std::vector<uint8_t> rom = std::vector<uint8_t>(8192, 0xFF);
    std::vector<uint8_t> ram = std::vector<uint8_t>(131072, 0);
};

struct Multiface {
    bool nmi_active = false;
    bool invisible = true;
    bool port_io_dly = false;
    bool retn_seen_ed = false;
    uint8_t mode = 0;
};

// The three AY chips as the ports reach them; their sound comes with the mixer.
struct AyChips {
    std::array<spectrum::AyChip, 3> chip{spectrum::AyChip(spectrum::kAyClockNext), spectrum::AyChip(spectrum::kAyClockNext),
                                         spectrum::AyChip(spectrum::kAyClockNext)};
    std::array<std::array<bool, 2>, 3> ay_pan{{{true, true}, {true, true}, {true, true}}};
    uint8_t ay_select = 0;  // 0-2

    // Port 0xFFFD: a chip (with TurboSound) or a register of the current chip.
    void ay_select_write(uint8_t v, bool turbosound_en);
    // Port 0xBFFD: the selected register of the current chip, masked to its width.
    void ay_write_data(uint8_t v) { chip[ay_select].write(v); }
    uint8_t read_selected() const { return chip[ay_select].read(); }
    // Registers, counters, selection and pans back to their start; the clock, the output
    // timing, the chip type and the samples the frame has made so far stay.
    void reset();
};

struct Mouse {
    bool mouse_enabled = true;
    uint8_t x = 0, y = 0;
    uint8_t buttons = 0;  // bit 0 left, 1 right, 2 middle
    uint8_t wheel = 0;    // 4 bits
    // Motion from the host not yet taken into the registers, each within ±1,024, the
    // buttons held (bit 0 left, 1 right, 2 middle), and the base-clock T-states since the
    // last packet handed them over.
    uint32_t packet_ts = 0;
    int32_t pending_dx = 0, pending_dy = 0, pending_wheel = 0;
    uint8_t pending_buttons = 0;
    // The clock that paces the packets: the audio clock, which follows the video mode.
    // Not saved; a loaded machine takes it from its video mode again.
    uint32_t clock_hz = 3'500'000;

    // Whether a packet would change anything.
    bool moving() const { return pending_dx || pending_dy || pending_wheel || pending_buttons != buttons; }
};

inline constexpr int32_t kMousePendingLimit = 1024;
// Packets a second, and the most of each motion one packet carries.
inline constexpr uint32_t kMousePacketsPerSecond = 80;
inline constexpr int32_t kMousePacketMotion = 127, kMousePacketWheel = 7;

// Relative motion adds up, clamped, so motion beyond the limits is lost; the buttons are
// a held state, not accumulated.
inline void mouse_motion(Mouse& m, int32_t dx, int32_t dy, int32_t wheel, uint8_t buttons) {
    const auto add = [](int32_t& v, int32_t d) {
        const int64_t sum = int64_t(v) + d;
        v = int32_t(sum < -kMousePendingLimit ? -kMousePendingLimit : sum > kMousePendingLimit ? kMousePendingLimit : sum);
    };
    add(m.pending_dx, dx);
    add(m.pending_dy, dy);
    add(m.pending_wheel, wheel);
    m.pending_buttons = buttons & 7;
}

// `b` base-clock T-states of the mouse: every clock ÷ 80 of them a packet moves up to
// ±127 of the pending motion and ±7 of the wheel into the registers and takes the
// buttons. `speed` is NextREG 0x0A bits 1:0: the motion is doubled at 0, kept at 1,
// halved at 2 and quartered at 3.
void mouse_advance(Mouse& m, uint32_t b, uint8_t speed);

}  // namespace korvale::next
