// What a script asks of the machine and the debugger. Script functions only queue
// these; the host carries them out after the hook that made them returns, when the
// machine is stopped.
#pragma once

#include <cstdint>

#include "machines/serial_fault.hpp"

namespace korvale::script {

struct BreakpointRequest {
    bool add = true;  // false: remove the script's breakpoint
    uint16_t address = 0;
    friend bool operator==(const BreakpointRequest&, const BreakpointRequest&) = default;
};

struct MouseRequest {
    int16_t dx = 0, dy = 0;
    uint8_t buttons = 0;  // bit 0 left, bit 1 right, bit 2 middle
    int8_t wheel = 0;
    friend bool operator==(const MouseRequest&, const MouseRequest&) = default;
};

// The ESP serial faults are exactly the machine's own fault records.
using EspFaultRequest = machines::SerialFault;

struct MapRequest {
    bool unmap = false;
    uint8_t page = 0;  // 0 for unmap
    uint16_t start = 0;
    uint16_t end = 0;  // 0 for unmap
    friend bool operator==(const MapRequest&, const MapRequest&) = default;
};

}  // namespace korvale::script
