#include "next/ctc.hpp"

namespace korvale::next {
namespace {

constexpr bool counter_mode(const CtcChannel& c) { return c.control & 0x40; }
constexpr bool interrupt_enabled(const CtcChannel& c) { return c.control & 0x80; }
// Timer mode that waits for a trigger before it counts.
constexpr bool waits_for_trigger(uint8_t control) { return (control & 0x48) == 0x08; }

// Counts `n` pulses down and returns how often the channel reached zero. A restored
// channel may hold 0 in `tc` or `down`; both are taken as the full count of 256 so
// that the reload always has something to count.
uint32_t count_down(CtcChannel& c, uint32_t n) {
    if (c.tc == 0 || c.tc > 256) c.tc = 256;
    if (c.down == 0 || c.down > 256) c.down = c.tc;
    if (n < c.down) {
        c.down = uint16_t(c.down - n);
        return 0;
    }
    const uint32_t past = n - c.down;
    const uint32_t rest = past % c.tc;
    c.down = rest == 0 ? c.tc : uint16_t(c.tc - rest);
    if (interrupt_enabled(c)) c.int_pending = c.request_edge = true;
    return 1 + past / c.tc;
}

}  // namespace

void Ctc::ctc_write(uint8_t n, uint8_t b) {
    CtcChannel& c = channel[n & 3];
    if (c.state == CtcState::ResetTc || c.state == CtcState::RunTc) {
        c.tc = c.down = b ? b : 256;
        c.presc_acc = 0;
        c.state = c.state == CtcState::RunTc || !waits_for_trigger(c.control) ? CtcState::Run : CtcState::Trigger;
        return;
    }
    if (!(b & 1)) {
        // Only channel 0 takes a vector.
        if ((n & 3) == 0) vector_base = b & 0xF8;
        return;
    }
    const uint8_t old = c.control;
    c.control = b;
    if (b & 0x02) c.state = (b & 0x04) ? CtcState::ResetTc : CtcState::Reset;
    else if (b & 0x04) c.state = c.state == CtcState::Run ? CtcState::RunTc : CtcState::ResetTc;
    if ((b ^ old) & 0x10) {
        // A change of the clock edge is an input pulse, or the trigger a channel waits for.
        if ((c.state == CtcState::Run || c.state == CtcState::RunTc) && counter_mode(c)) count_down(c, 1);
        else if (c.state == CtcState::Trigger) c.state = CtcState::Run;
    } else if (c.state == CtcState::Trigger && !waits_for_trigger(b)) {
        c.state = CtcState::Run;
    }
}

void Ctc::ctc_set_int_enables(uint8_t value) {
    for (uint8_t n = 0; n < 4; ++n)
        channel[n].control = uint8_t((channel[n].control & 0x7F) | ((value >> n) & 1) << 7);
}

void Ctc::advance(uint32_t t) {
    uint32_t p = carry_wrap;
    carry_wrap = 0;
    for (CtcChannel& c : channel) {
        if (p > 0 && c.state == CtcState::Trigger) c.state = CtcState::Run;
        uint32_t n = 0;
        if (c.state == CtcState::Run || c.state == CtcState::RunTc) {
            if (counter_mode(c)) {
                n = p;
            } else {
                const uint32_t shift = (c.control & 0x20) ? 8 : 4;
                const uint64_t a = uint64_t(c.presc_acc) + uint64_t(t) * 8;
                n = uint32_t(a >> shift);
                c.presc_acc = uint32_t(a - (uint64_t(n) << shift));
            }
        }
        p = n ? count_down(c, n) : 0;
    }
    carry_wrap = p;
}

void Ctc::reti() {
    for (CtcChannel& c : channel)
        if (c.int_in_service) {
            c.int_in_service = false;
            return;
        }
}

}  // namespace korvale::next
