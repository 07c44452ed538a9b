/*
 * Steps a priority chain of interrupt devices and answers questions about it. im2_update walks the
 * devices from index 0 up, handing an enable from one to the next, moves the state machines on by
 * one step and rebuilds active_mask. The three queries at the end use that mask to pass over quiet
 * devices, while im2_chain_status repeats the enable walk over the whole chain and changes
 * nothing.
 */
#include "next/im2.hpp"

namespace korvale::next {
namespace {

constexpr uint16_t kAll = (1u << kIm2Devices) - 1;

// The enable a device passes on: idle devices pass it, a requesting one only while a
// RETI is on the bus, one being acknowledged or in service blocks it.
bool enable_out(Im2State s, bool e, bool reti_seen) {
    switch (s) {
        case Im2State::S0: return e;
        // Lets a lower device already in service see the RETI: with device 3 in Req and 11 in Isr,
        // 11 could not leave service if 3 blocked here.
        case Im2State::Req: return e && reti_seen;
        default: return false;
    }
}

}  // namespace

void im2_update(Im2DaisyChain& chain, const Im2Requests& requests, const Im2BusSignals& bus, uint16_t extra) {
    // With hw_im2 set, a new request or status clear on a device outside active_mask is noticed
    // only if `extra` names it.
    const uint16_t visit = bus.hw_im2 ? uint16_t((extra | chain.active_mask) & kAll) : kAll;
    uint16_t active = 0;
    bool e = true;
    for (uint32_t i = 0; i < kIm2Devices; ++i) {
        if (!(visit >> i & 1)) continue;
        Im2Device& d = chain.device[i];
        const Im2Request& r = requests.device[i];
        if (bus.hw_im2 && d.state == Im2State::S0 && !d.im2_int_req && !d.int_req_d && !r.req && !r.set_now &&
            !(d.int_status && r.clear_status))
            continue;
        Im2State next = d.state;
        switch (d.state) {
            case Im2State::S0:
                if (d.im2_int_req && bus.cycle_a) next = Im2State::Req;
                break;
            case Im2State::Req:
                if (e && bus.cpu_im2 && !bus.cycle_a && !bus.cycle_b) next = Im2State::Ack;
                break;
            case Im2State::Ack:
                if (bus.cycle_a) next = Im2State::Isr;
                break;
            case Im2State::Isr:
                if (bus.reti_seen && e && bus.cpu_im2) next = Im2State::S0;
                break;
        }
        // Taken from the state before this step, so one RETI ends one level: with 3 and 11 both in
        // Isr, 3 returns to S0 but still blocks 11 until the next RETI.
        const bool out = enable_out(d.state, e, bus.reti_seen);
        const bool serviced = d.state == Im2State::Isr && next == Im2State::S0;
        const bool edge = r.req && !d.int_req_d;
        d.int_status = (edge || r.set_now) || (d.int_status && !r.clear_status);
        if (bus.hw_im2) {
            // A held request is dropped in the step in which the device leaves service.
            d.im2_int_req = (edge && r.enable) || r.set_now || (d.im2_int_req && !(serviced && !d.isr_serviced_d));
            d.state = next;
        } else {
            d.im2_int_req = false;
            d.state = Im2State::S0;
        }
        d.int_req_d = r.req;
        d.isr_serviced_d = serviced;
        // A held request keeps its device listed even in S0, so that its fall is seen and
        // int_req_d cleared; otherwise the next rising edge would be lost.
        if (d.state != Im2State::S0 || d.im2_int_req || r.req) active = uint16_t(active | 1u << i);
        e = out;
    }
    chain.active_mask = active;
}

Im2ChainStatus im2_chain_status(const Im2DaisyChain& chain, const Im2Requests& requests, const Im2BusSignals& bus) {
    Im2ChainStatus st;
    const bool acknowledge_starts = !bus.cycle_a && !bus.cycle_b && bus.cpu_im2;
    bool e = true;
    for (uint32_t i = 0; i < kIm2Devices; ++i) {
        const Im2Device& d = chain.device[i];
        const Im2Request& r = requests.device[i];
        if (d.int_status || d.im2_int_req) st.pending = uint16_t(st.pending | 1u << i);
        if (d.state == Im2State::Ack) st.acknowledged = uint8_t(i);
        if (d.state == Im2State::Req && e) {
            if (bus.cpu_im2) st.requesting = true;
            // Names the device that im2_update would move to Ack on these same signals; one
            // already in Ack takes precedence.
            if (acknowledge_starts && st.acknowledged == 0xFF) st.acknowledged = uint8_t(i);
        }
        if (d.state != Im2State::S0 && r.dma_int_enable) st.dma_interrupt = true;
        // Needs the edge, so ask before im2_update copies req into int_req_d.
        if (!bus.hw_im2 && (r.set_now || (r.req && !d.int_req_d && r.enable))) st.non_im2_request = true;
        e = enable_out(d.state, e, bus.reti_seen);
    }
    st.enable_out = e;
    return st;
}

bool im2_chain_idle(const Im2DaisyChain& chain) {
    for (uint32_t i = 0; i < kIm2Devices; ++i) {
        const Im2Device& d = chain.device[i];
        if ((chain.active_mask >> i & 1) && (d.state != Im2State::S0 || d.im2_int_req)) return false;
    }
    return true;
}

bool im2_reti_check(const Im2DaisyChain& chain) {
    for (uint32_t i = 0; i < kIm2Devices; ++i) {
        if (!(chain.active_mask >> i & 1)) continue;
        const Im2Device& d = chain.device[i];
        const bool settled = d.state == Im2State::Isr || (d.state == Im2State::S0 && !d.im2_int_req);
        // A request still high at the last update fails the check even for a device in Isr.
        if (!settled || d.int_req_d) return false;
    }
    return true;
}

// A device in S0 with only a latched request is passed over here, though im2_chain_idle counts it
// as busy.
int im2_first_busy(const Im2DaisyChain& chain) {
    for (uint32_t i = 0; i < kIm2Devices; ++i)
        if ((chain.active_mask >> i & 1) && chain.device[i].state != Im2State::S0) return int(i);
    return -1;
}

}  // namespace korvale::next
