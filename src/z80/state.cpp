/*
 * Moves processor state between the full Z80 record and the compact Z80Exec that the core runs on.
 * copy_in builds a fresh working copy from a record, and copy_out writes a working copy back over
 * an existing record. Registers cross unchanged, while the signal bits are repacked because the
 * two sides lay them out differently.
 */
#include "z80/state.hpp"

namespace korvale::z80 {

Z80Exec copy_in(const Z80& cpu, bool int_line) {
    const Z80Registers& r = cpu.registers;
    Z80Exec x;
    // With no finished cycle, the kind keeps its default 0xFF, which marks the record as closed.
    if (cpu.finished_cycle.cycle) {
        x.last.kind = uint8_t(cpu.finished_cycle.cycle->kind);
        x.last.value = cpu.finished_cycle.cycle->value;
        x.last.address = cpu.finished_cycle.cycle->address;
    }
    // Copied even when no cycle is present, since the count outlives the closing of its cycle.
    x.last.t_states = cpu.finished_cycle.t_states;
    x.address = cpu.address;
    x.z80n_operand = cpu.z80n_operand;
    x.pc = r.pc;
    x.sp = r.sp;
    x.af = r.af;
    x.bc = r.bc;
    x.de = r.de;
    x.hl = r.hl;
    x.af_alt = r.af_alt;
    x.bc_alt = r.bc_alt;
    x.de_alt = r.de_alt;
    x.hl_alt = r.hl_alt;
    x.ix = r.ix;
    x.iy = r.iy;
    x.wz = r.wz;
    x.i = r.i;
    x.r = r.r;
    x.im = r.interrupt_mode == InterruptMode::Mode2   ? 2
           : r.interrupt_mode == InterruptMode::Mode1 ? 1
                                                      : 0;
    x.iff1 = r.iff1;
    x.iff2 = r.iff2;
    const uint32_t sig = cpu.signals;
    uint8_t st = 0;
    if (sig & signal::halted) st |= exec_state::halted;
    // The INT level comes from the argument; the record's own int_line bit is ignored here.
    if (int_line) st |= exec_state::int_line;
    if (sig & signal::nmi_requested) st |= exec_state::nmi_requested;
    if (sig & signal::nmi_accepted) st |= exec_state::nmi_accepted;
    if (sig & signal::int_accepted) st |= exec_state::int_accepted;
    if (cpu.variant == CpuVariant::Z80n) st |= exec_state::z80n;
    x.state = st;
    x.index = 2;
    x.undocumented_flags = cpu.undocumented_flags;
    x.q = cpu.flags_q;
    return x;
}

// Leaves cpu.variant as it was, so the record passed in must already carry the right one. The z80n
// state bit is not written back.
void copy_out(const Z80Exec& x, Z80& cpu) {
    Z80Registers& r = cpu.registers;
    if (x.last.open())
        cpu.finished_cycle.cycle = BusCycle{CycleKind(x.last.kind), x.last.address, x.last.value};
    else
        cpu.finished_cycle.cycle.reset();
    cpu.finished_cycle.t_states = x.last.t_states;
    cpu.address = x.address;
    cpu.z80n_operand = x.z80n_operand;
    r.pc = x.pc;
    r.sp = x.sp;
    r.af = x.af;
    r.bc = x.bc;
    r.de = x.de;
    r.hl = x.hl;
    r.af_alt = x.af_alt;
    r.bc_alt = x.bc_alt;
    r.de_alt = x.de_alt;
    r.hl_alt = x.hl_alt;
    r.ix = x.ix;
    r.iy = x.iy;
    r.wz = x.wz;
    r.i = x.i;
    r.r = x.r;
    // Only 0 to 2 name a mode, so a larger number becomes Mode0 instead of an invalid enum value.
    r.interrupt_mode = InterruptMode(x.im > 2 ? 0 : x.im);
    r.iff1 = x.iff1;
    r.iff2 = x.iff2;
    const uint8_t st = x.state;
    // Replaces the whole word, so a signal bit outside these six is cleared. Each bit is moved by
    // name: ei_shadow, for example, goes from bit 4 to bit 17.
    cpu.signals = (st & exec_state::halted ? signal::halted : 0) |
                  (st & exec_state::int_line ? signal::int_line : 0) |
                  (st & exec_state::nmi_requested ? signal::nmi_requested : 0) |
                  (st & exec_state::ei_shadow ? signal::ei_shadow : 0) |
                  (st & exec_state::nmi_accepted ? signal::nmi_accepted : 0) |
                  (st & exec_state::int_accepted ? signal::int_accepted : 0);
    cpu.undocumented_flags = x.undocumented_flags;
    cpu.flags_q = x.q;

    // From here on the fields within a cycle get the same values as a default Z80. Records compare
    // field by field, so leftovers here would make equal states differ.
    cpu.opened_cycle.reset();
    cpu.cycle_t_states = 0;
    cpu.cycle_waits = 0;
    cpu.machine_cycle = MachineCycle::M1;
    cpu.t_state = 1;
    cpu.clock_edge = ClockEdge::Falling;
    cpu.index_state = IndexState::None;
    cpu.data_latch = 0;
    cpu.ir = 0;
    cpu.instruction_set = InstructionSet::Base;
    cpu.machine_cycles = 1;
    cpu.resumed_cycle = 1;
    cpu.tmp_addr = 0;
    cpu.data_out = 0;
    cpu.data_bus = 0;
    cpu.wait_states = 0;
    cpu.read_to_reg_r = 0;
    cpu.alu_op_r = AluOp::Add;
    cpu.bus_a = 0;
    cpu.bus_b = 0;
    cpu.last_command.reset();
}

}  // namespace korvale::z80
