// The contract each model's bus implements for its own instance of the core. Calls are
// static (the core is a template over the bus type), so a bus that charges nothing
// compiles down to plain memory accesses.
#pragma once

#include <concepts>
#include <cstdint>

#include "z80/state.hpp"

namespace korvale::z80 {

// cycle(): first, when the core's last-cycle record is open, charge its T-states to the
// bus clock and close it (kind 0xFF); note the clock as this cycle's start; return the
// wait and contention T-states this cycle costs. No data moves. `base` is the cycle's
// base length (for `Internal`: the number of internal T-states). The core's address
// latch is the refresh address (I x 256 + R) when an `InterruptAcknowledge` is announced.
// The data operations follow their cycle and carry no timing.
template <class B>
concept Z80Bus = requires(B& bus, Z80Exec& core, uint32_t word, uint32_t base, uint16_t addr,
                          uint8_t value, Z80nCommand command) {
    { bus.cycle(core, word, base) } -> std::convertible_to<uint32_t>;
    { bus.read_memory(addr) } -> std::convertible_to<uint8_t>;
    { bus.write_memory(addr, value) };
    { bus.fetch_opcode(addr) } -> std::convertible_to<uint8_t>;
    { bus.read_port(addr) } -> std::convertible_to<uint8_t>;
    { bus.write_port(addr, value) };
    { bus.z80n_command(command, addr) };
};

// Optional hooks a bus may define; the core calls them only when present:
//   uint8_t interrupt_vector()        the data bus byte of an IM 2 acknowledge (default 0xFF)
//   void    charge(uint32_t t)        the step's open record at the end of the step
//   void    reti(Z80Exec&)            after the pops of RETI
//   void    retn(Z80Exec&)            before the pops of RETN (a bus may replace their data)
//   void    nmi_push(int n)           before NMI push n (0: high byte, 1: low byte)
//   uint32_t internal(Z80Exec&, uint16_t address, uint32_t t)
//           the processor's own T-states that otherwise lengthen the open cycle (INC rr,
//           LD SP,HL, PUSH, RST, RET cc, DJNZ, LD A,I and the like, INI/OUTI, the 5th
//           T-state of the NMI's M1) with the
//           address on the bus, mostly I x 256 + R: as cycle() for an `Internal` cycle
//           of t T-states, returning its extra T-states; the core then records it as an
//           `Internal` cycle. Without it they cost t T-states and no bus call.
//   static constexpr bool lean_record = true
//           the bus reads no more of the last-cycle record than whether it is open and
//           its T-states (nor does its model, which copies the record out only closed):
//           the core keeps the cycle's value and address out of it.
template <class B>
concept HasInterruptVector = requires(B& b) { { b.interrupt_vector() } -> std::convertible_to<uint8_t>; };
template <class B>
concept HasCharge = requires(B& b, uint32_t t) { b.charge(t); };
template <class B>
concept HasReti = requires(B& b, Z80Exec& x) { b.reti(x); };
template <class B>
concept HasRetn = requires(B& b, Z80Exec& x) { b.retn(x); };
template <class B>
concept HasInternal = requires(B& b, Z80Exec& x, uint16_t a, uint32_t t) {
    { b.internal(x, a, t) } -> std::convertible_to<uint32_t>;
};
template <class B>
concept HasLeanRecord = requires { requires B::lean_record; };
template <class B>
concept HasNmiPush = requires(B& b, int n) { b.nmi_push(n); };
// A bus may serve a whole instruction of memory and internal cycles in a quick form:
//   bool quick_instruction()   whether the instruction's cycles can all take it: none of
//           them can be contended or needs more than the memory map, and none changes that
//   uint8_t quick_read(uint16_t a, uint32_t base), void quick_write(uint16_t a,
//   uint8_t v, uint32_t base), void quick_internal(uint16_t a, uint32_t t)
//           cycle() and the data operation together, with no extra T-states; none of
//           them reads the core's working copy (the core runs its quick instructions
//           with the copy marked as reached only through the core)
template <class B>
concept HasQuickCycles = requires(B& b, uint16_t a, uint8_t v, uint32_t t) {
    { b.quick_instruction() } -> std::convertible_to<bool>;
    { b.quick_read(a, t) } -> std::convertible_to<uint8_t>;
    b.quick_write(a, v, t);
    b.quick_internal(a, t);
};
// A bus may also take an opcode fetch in a quick form, for a machine loop that knows no
// fetch of its run can be contended or watched:
//   uint8_t quick_fetch(uint16_t a)   cycle() and fetch_opcode() together, with no extra
//           T-states
template <class B>
concept HasQuickFetch = requires(B& b, uint16_t a) {
    { b.quick_fetch(a) } -> std::convertible_to<uint8_t>;
};

}  // namespace korvale::z80
