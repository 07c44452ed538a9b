// The plainest bus: 64 KiB of RAM, no waits, ports read 0xFF. For exercisers, benchmarks
// and tests that need no cycle log.
#pragma once

#include <array>
#include <cstdint>

#include "z80/bus.hpp"

namespace korvale::z80 {

struct FlatBus {
    std::array<uint8_t, 65536> memory{};

    uint32_t cycle(Z80Exec&, uint32_t, uint32_t) { return 0; }
    uint8_t read_memory(uint16_t a) const { return memory[a]; }
    void write_memory(uint16_t a, uint8_t v) { memory[a] = v; }
    uint8_t fetch_opcode(uint16_t a) const { return memory[a]; }
    uint8_t read_port(uint16_t) const { return 0xFF; }
    void write_port(uint16_t, uint8_t) {}
    void z80n_command(Z80nCommand, uint16_t) {}
};

static_assert(Z80Bus<FlatBus>);

}  // namespace korvale::z80
