// The processor's registers as the debugger numbers them and as Machine::registers
// reports them, the same on every model.
#pragma once

#include <cstdint>

#include "debugger/debug_access.hpp"
#include "machines/machine_types.hpp"
#include "z80/state.hpp"

namespace korvale::machines {

// One register by the debugger's number, widened to 16 bits. The eight-bit halves are cut from
// their pairs: with af at 0x12F0, A gives 0x12 and F gives 0xF0. Flags come back as 0 or 1.
inline uint16_t register_value(const z80::Z80& cpu, debugger::RegisterId id) {
    const z80::Z80Registers& r = cpu.registers;
    namespace reg = debugger::reg;
    switch (id) {
        case reg::A: return r.af >> 8;
        case reg::F: return r.af & 0xFF;
        case reg::B: return r.bc >> 8;
        case reg::C: return r.bc & 0xFF;
        case reg::D: return r.de >> 8;
        case reg::E: return r.de & 0xFF;
        case reg::H: return r.hl >> 8;
        case reg::L: return r.hl & 0xFF;
        case reg::AF: return r.af;
        case reg::BC: return r.bc;
        case reg::DE: return r.de;
        case reg::HL: return r.hl;
        case reg::IX: return r.ix;
        case reg::IY: return r.iy;
        case reg::SP: return r.sp;
        case reg::PC: return r.pc;
        case reg::I: return r.i;
        case reg::R: return r.r;
        case reg::AF2: return r.af_alt;
        case reg::BC2: return r.bc_alt;
        case reg::DE2: return r.de_alt;
        case reg::HL2: return r.hl_alt;
        case reg::IM: return uint16_t(r.interrupt_mode);
        case reg::IFF1: return r.iff1;
        case reg::IFF2: return r.iff2;
        // Not held in the register record, so the core itself is asked.
        case reg::HALT: return cpu.halted();
        // A number outside the list answers with A rather than failing, so a caller cannot tell it
        // from a real A.
        default: return r.af >> 8;
    }
}

// Copies the registers into the record that crosses the Machine interface. The core's wz and its
// halted state have no place there, so this is a view for reporting and not enough to restore a
// processor from.
inline RegisterSnapshot register_snapshot(const z80::Z80& cpu) {
    const z80::Z80Registers& r = cpu.registers;
    RegisterSnapshot s;
    s.af = r.af, s.bc = r.bc, s.de = r.de, s.hl = r.hl, s.ix = r.ix, s.iy = r.iy, s.sp = r.sp, s.pc = r.pc;
    s.af_alt = r.af_alt, s.bc_alt = r.bc_alt, s.de_alt = r.de_alt, s.hl_alt = r.hl_alt;
    s.i = r.i, s.r = r.r, s.im = uint8_t(r.interrupt_mode), s.iff1 = r.iff1, s.iff2 = r.iff2;
    return s;
}

}  // namespace korvale::machines
