// What a halted processor's idle fetches leave in the core's working copy, for a model
// that knows its bus answers each of them alike and moves on over many at once.
#pragma once

#include <cstdint>

#include "z80/state.hpp"

namespace korvale::z80 {

// Whether the step just made left the processor halted with nothing waiting to be
// accepted: the next step is then another idle fetch.
inline bool idle_fetching(const Z80Exec& s) {
    using namespace exec_state;
    return (s.state & (halted | nmi_accepted | int_accepted | nmi_requested | int_line | ei_shadow)) == halted;
}

// What `n` more steps leave after an idle fetch (idle_fetching() true), where the bus
// answers each exactly as it answered that one (the same T-states, the same byte,
// nothing changed on its side): the refresh register counts them and the refresh
// address is the last one's; the step's T-states, its cycle record and the flags'
// latch stay as that fetch left them.
inline void repeat_idle_fetches(Z80Exec& s, uint32_t n) {
    if (n == 0) return;
    const uint8_t before_last = uint8_t((s.r & 0x80) | ((s.r + (n - 1)) & 0x7F));
    s.address = uint16_t(s.i << 8 | before_last);
    s.r = uint8_t((before_last & 0x80) | ((before_last + 1) & 0x7F));
}

}  // namespace korvale::z80
