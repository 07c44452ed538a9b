// The copper: the Next's display co-processor, a program of WAITs for beam positions and
// MOVEs into NextREGs, run by the device clock between CPU instructions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace korvale::next {

struct Copper {
    std::vector<uint8_t> ram = std::vector<uint8_t>(2048, 0);  // 1,024 instructions, high byte first
    uint16_t write_addr = 0;  // 11 bits
    uint16_t exec_addr = 0;   // 10 bits
    uint8_t mode = 0;         // 0 stopped, 1 run from 0, 2 resume, 3 run from 0 and restart each frame
    uint8_t data_stored = 0;  // the even byte NextREG 0x63 holds
    bool dout_pending = false;  // a MOVE's second slot is still to come
    uint8_t prev_mode = 0;    // the mode execution last saw

    // NextREG 0x60: one byte at the write address.
    void write_program_byte(uint8_t v);
    // NextREG 0x63: bytes go in as pairs, the even one held until the odd one comes.
    void copper_write_byte(uint8_t v);
    // NextREG 0x61: the low byte of the write address.
    void set_write_addr_low(uint8_t v) { write_addr = uint16_t((write_addr & 0x700) | v); }
    // NextREG 0x62: bits 7:6 the mode, bits 2:0 the write address's top bits.
    void set_control(uint8_t v);
    uint8_t control() const { return uint8_t(mode << 6 | ((write_addr >> 8) & 7)); }

    // Runs instructions at copper line `line` and position `x` while `budget` lasts and
    // no WAIT holds. A MOVE goes through `write` (the NextREG write path), which may
    // reach the copper itself. A `write` that takes a third argument gets where along
    // the line the MOVE ran, in quarters of a position: the run's slots, four a
    // position, end at `x`, and a WAIT met holds the copper until its own position.
    template <class Write>
    void copper_execute(uint16_t line, uint16_t x, uint32_t& budget, Write&& write);

    uint16_t instruction(uint16_t index) const {
        return uint16_t(ram[size_t(index & 0x3FF) * 2] << 8 | ram[size_t(index & 0x3FF) * 2 + 1]);
    }
    static bool wait_met(uint16_t op, uint16_t line, uint16_t x) {
        return line == (op & 0x1FF) && x >= ((op >> 9) & 0x3F) * 8 + 12;
    }

    template <class V>
    void visit(V& v) {
        v("ram", ram), v("write_addr", write_addr), v("exec_addr", exec_addr), v("mode", mode);
        v("data_stored", data_stored), v("dout_pending", dout_pending), v("prev_mode", prev_mode);
    }
};

template <class Write>
void Copper::copper_execute(uint16_t line, uint16_t x, uint32_t& budget, Write&& write) {
    int64_t at = int64_t(x) * 4 - int64_t(budget);
    // Each pass takes one slot or returns, so the budget bounds the loop.
    for (;;) {
        if (mode != 0 && !dout_pending) {
            const uint16_t op = instruction(exec_addr);
            if ((op & 0x8000) && !wait_met(op, line, x)) return;
        }
        if (budget == 0) return;
        --budget;
        const int64_t slot = at++;
        if (mode != prev_mode) {
            prev_mode = mode;
            if (mode == 1 || mode == 3) exec_addr = 0, dout_pending = false;
            if (mode == 0) continue;
        } else if (mode == 0) {
            budget = 0;  // a stopped copper spends its slots doing nothing
            return;
        } else if (dout_pending) {
            dout_pending = false;
            continue;
        }
        const uint16_t op = instruction(exec_addr);
        if (op & 0x8000) {
            if (wait_met(op, line, x)) {
                exec_addr = uint16_t((exec_addr + 1) & 0x3FF);
                at = std::max(at, int64_t((op >> 9) & 0x3F) * 32 + 48 + 1);
            }
            continue;
        }
        exec_addr = uint16_t((exec_addr + 1) & 0x3FF);
        const uint8_t reg = uint8_t(op >> 8) & 0x7F;
        if (reg == 0) continue;
        dout_pending = true;
        if constexpr (std::is_invocable_v<Write, uint8_t, uint8_t, int64_t>) write(reg, uint8_t(op), slot);
        else write(reg, uint8_t(op));
    }
}

}  // namespace korvale::next
