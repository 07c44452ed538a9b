// Small programs on the recording bus for the core's tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "z80/core.hpp"
#include "z80/recording_bus.hpp"

namespace korvale::z80::testing {

struct Machine {
    RecordingBus bus;
    Z80Core<RecordingBus> core{bus};

    explicit Machine(std::initializer_list<uint8_t> program, uint16_t at = 0x0000) {
        uint16_t a = at;
        for (uint8_t b : program) bus.memory[a++] = b;
        core.s.pc = at;
        core.s.sp = 0xFFF0;
    }
    // One step; returns its T-states.
    uint32_t step() { return core.step(); }
    Z80Exec& s() { return core.s; }
    std::vector<CycleKind> kinds() const {
        std::vector<CycleKind> k;
        for (const auto& c : bus.cycles) k.push_back(c.kind);
        return k;
    }
};

}  // namespace korvale::z80::testing
