// The Next's CTC: four Z80-style counter/timers counting prescaled 28 MHz ticks (timer
// mode) or the zero counts of the channel before (counter mode), each able to raise an
// interrupt when it reaches zero.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvale::next {

enum class CtcState : uint8_t { Reset = 0, ResetTc = 1, Trigger = 2, Run = 3, RunTc = 4 };
inline constexpr std::string_view kCtcStateNames[] = {"Reset", "ResetTc", "Trigger", "Run", "RunTc"};
constexpr std::span<const std::string_view> enum_names(CtcState) { return kCtcStateNames; }

struct CtcChannel {
    uint32_t presc_acc = 0;  // prescaler remainder in ticks
    uint16_t tc = 256;       // 1-256: a written 0 means 256
    uint16_t down = 0;       // 1-256 once loaded; what the channel's port reads back
    uint8_t control = 0;
    CtcState state = CtcState::Reset;
    bool int_pending = false;
    bool int_in_service = false;
    // A zero count raised an interrupt since the interrupt sampling last looked.
    bool request_edge = false;

    template <class V>
    void visit(V& v) {
        v("control", control), v("tc", tc), v("down", down), v("presc_acc", presc_acc), v("state", state);
        v("int_pending", int_pending), v("int_in_service", int_in_service), v("request_edge", request_edge);
    }
};

struct Ctc {
    std::array<CtcChannel, 4> channel{};
    // Channel 3's zero counts of the last advance, which channel 0 counts in the next.
    uint32_t carry_wrap = 0;
    uint8_t vector_base = 0;

    // Ports 0x183B-0x1B3B: a time constant when one is expected, else a control word
    // (bit 0 set) or, on channel 0, the vector.
    void ctc_write(uint8_t c, uint8_t value);
    // NextREG 0xC5: bit n enables channel n's interrupt.
    void ctc_set_int_enables(uint8_t value);
    // `t` base-clock T-states: eight 28 MHz ticks each reach the prescalers.
    void advance(uint32_t t);
    // False while no channel counts and no carry waits: an advance would change nothing.
    bool counting() const {
        if (carry_wrap) return true;
        for (const CtcChannel& c : channel)
            if (c.state == CtcState::Run || c.state == CtcState::RunTc) return true;
        return false;
    }
    // RETI closes the first channel in service.
    void reti();
    // The channel an interrupt would be taken for: the first pending, enabled one, with
    // the scan ending at a channel in service. -1 for none.
    int requesting_channel() const {
        for (int n = 0; n < 4; ++n) {
            if (channel[n].int_in_service) return -1;
            if (channel[n].int_pending && (channel[n].control & 0x80)) return n;
        }
        return -1;
    }

    template <class V>
    void visit(V& v) {
        v("ch", channel), v("vector_base", vector_base), v("carry_wrap", carry_wrap);
    }
};

}  // namespace korvale::next
