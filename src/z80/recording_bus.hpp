// A flat 64 KiB bus for tests that sees every machine cycle (kind, address, base length,
// start T-state; the processor's own T-states too, as `Internal` cycles) and every data
// access, with a fixed number of wait states per cycle.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "z80/bus.hpp"
#include "z80/state.hpp"

namespace korvale::z80 {

struct RecordedCycle {
    CycleKind kind;
    uint16_t address;
    uint8_t value;
    uint32_t base;
    uint32_t start;  // bus clock at the cycle's start
    friend bool operator==(const RecordedCycle&, const RecordedCycle&) = default;
};

struct RecordedAccess {
    enum Kind : char { Read = 'r', Write = 'w', PortIn = 'i', PortOut = 'o' };
    Kind kind;
    uint16_t address;
    uint8_t value;
    uint32_t cycle_start;
    friend bool operator==(const RecordedAccess&, const RecordedAccess&) = default;
};

struct RecordingBus {
    std::array<uint8_t, 65536> memory{};
    std::deque<uint8_t> port_input;  // values for the next port reads; 0xFF when empty
    std::vector<RecordedCycle> cycles;
    std::vector<RecordedAccess> accesses;
    std::vector<std::pair<Z80nCommand, uint16_t>> commands;
    uint32_t clock = 0;
    uint32_t waits_per_cycle = 0;
    uint8_t vector = 0xFF;
    int reti_count = 0;

    uint32_t cycle(Z80Exec& core, uint32_t word, uint32_t base) {
        clock += core.close_open_cycle();
        cycles.push_back({cycle_word_kind(word), cycle_word_address(word), cycle_word_value(word),
                          base, clock});
        return cycle_word_kind(word) == CycleKind::Refresh ? 0 : waits_per_cycle;
    }
    void charge(uint32_t t) { clock += t; }
    uint32_t internal(Z80Exec& core, uint16_t address, uint32_t t) {
        return cycle(core, cycle_word(CycleKind::Internal, address), t);
    }
    uint8_t read_memory(uint16_t a) {
        accesses.push_back({RecordedAccess::Read, a, memory[a], clock});
        return memory[a];
    }
    uint8_t fetch_opcode(uint16_t a) { return read_memory(a); }
    void write_memory(uint16_t a, uint8_t v) {
        accesses.push_back({RecordedAccess::Write, a, v, clock});
        memory[a] = v;
    }
    uint8_t read_port(uint16_t port) {
        uint8_t v = 0xFF;
        if (!port_input.empty()) {
            v = port_input.front();
            port_input.pop_front();
        }
        accesses.push_back({RecordedAccess::PortIn, port, v, clock});
        return v;
    }
    void write_port(uint16_t port, uint8_t v) {
        accesses.push_back({RecordedAccess::PortOut, port, v, clock});
    }
    void z80n_command(Z80nCommand c, uint16_t operand) { commands.emplace_back(c, operand); }
    uint8_t interrupt_vector() { return vector; }
    void reti(Z80Exec&) { ++reti_count; }
};

static_assert(Z80Bus<RecordingBus>);

}  // namespace korvale::z80
