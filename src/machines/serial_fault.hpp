// Faults a debugger injects on the Next's serial link to its ESP, and what the UART
// still has armed of them.
#pragma once

#include <cstdint>

namespace korvale::machines {

struct SerialFault {
    enum class Kind : uint8_t { Drop, StallMs, DelayMs, FramingError, Break, Clear };
    Kind kind = Kind::Clear;
    uint32_t amount = 0;  // bytes for Drop, milliseconds for StallMs and DelayMs
    bool on = false;      // for Break

    friend bool operator==(const SerialFault&, const SerialFault&) = default;
};

// A pending framing error and a held break are not counted here.
struct SerialFaultCounters {
    uint32_t drop_bytes = 0;    // received bytes still to discard
    uint32_t stall_cycles = 0;  // Fsys cycles, 28000 a millisecond, saturating
    uint32_t delay_cycles = 0;

    friend bool operator==(const SerialFaultCounters&, const SerialFaultCounters&) = default;
};

}  // namespace korvale::machines
