// The processor record as the rest of the system sees it (saved, dumped, read by the
// debugger), the compact working copy the core executes on, and the copy between them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace korvale::z80 {

enum class InterruptMode : uint8_t { Mode0, Mode1, Mode2 };
enum class MachineCycle : uint8_t { M1, M2, M3, M4, M5, IndexDisplacement, IndexAddition };
enum class ClockEdge : uint8_t { Rising, Falling };
enum class CpuVariant : uint8_t { Z80, Z80n };
enum class IndexState : uint8_t { None, Ix, Iy };
enum class InstructionSet : uint8_t { Base, Cb, Ed, DdFd };
enum class AluOp : uint8_t {
    Add, Adc, Sub, Sbc, And, Xor, Or, Cp, Rotate, Bit, Set, Res, Daa, Rld, Rrd, None
};
// How SCF and CCF form flag bits 3 and 5. `Combined` is the Zilog chip: A OR (F XOR Q),
// which is A OR F after an instruction that left the flags alone and A alone after one
// that wrote them. `Accumulator` takes A alone.
enum class UndocumentedFlags : uint8_t { Combined, Accumulator };
enum class Z80nCommand : uint8_t {
    NextRegWrite, MulDe, AddHlA, AddDeA, AddBcA, SwapNibbleA, PixelDown, SetAE, PixelAddress,
    MirrorA, LdPirx, AddHlImmediate, AddDeImmediate, AddBcImmediate, LdirScale, BslaDeB,
    BsraDeB, BsrlDeB, BsrfDeB, BrlcDeB, JpC, NmiAcknowledgeLow, NmiAcknowledgeHigh,
    ReturnFromNmiLow, ReturnFromNmiHigh
};
enum class CycleKind : uint8_t {
    OpcodeFetch, MemoryRead, MemoryWrite, PortRead, PortWrite, Refresh, Internal,
    InterruptAcknowledge
};

// The names the JSON dump prints, indexed by the variant number.
template <class E> struct EnumNames;
#define KORVALE_Z80_ENUM_NAMES(E, ...)                                                    \
    template <> struct EnumNames<E> {                                                     \
        static constexpr std::string_view names[] = {__VA_ARGS__};                        \
    };
KORVALE_Z80_ENUM_NAMES(InterruptMode, "Mode0", "Mode1", "Mode2")
KORVALE_Z80_ENUM_NAMES(MachineCycle, "M1", "M2", "M3", "M4", "M5", "IndexDisplacement",
                       "IndexAddition")
KORVALE_Z80_ENUM_NAMES(ClockEdge, "Rising", "Falling")
KORVALE_Z80_ENUM_NAMES(CpuVariant, "Z80", "Z80n")
KORVALE_Z80_ENUM_NAMES(IndexState, "None", "Ix", "Iy")
KORVALE_Z80_ENUM_NAMES(InstructionSet, "Base", "Cb", "Ed", "DdFd")
KORVALE_Z80_ENUM_NAMES(AluOp, "Add", "Adc", "Sub", "Sbc", "And", "Xor", "Or", "Cp", "Rotate",
                       "Bit", "Set", "Res", "Daa", "Rld", "Rrd", "None")
KORVALE_Z80_ENUM_NAMES(UndocumentedFlags, "Combined", "Accumulator")
KORVALE_Z80_ENUM_NAMES(Z80nCommand, "NextRegWrite", "MulDe", "AddHlA", "AddDeA", "AddBcA",
                       "SwapNibbleA", "PixelDown", "SetAE", "PixelAddress", "MirrorA",
                       "LdPirx", "AddHlImmediate", "AddDeImmediate", "AddBcImmediate",
                       "LdirScale", "BslaDeB", "BsraDeB", "BsrlDeB", "BsrfDeB", "BrlcDeB",
                       "JpC", "NmiAcknowledgeLow", "NmiAcknowledgeHigh", "ReturnFromNmiLow",
                       "ReturnFromNmiHigh")
KORVALE_Z80_ENUM_NAMES(CycleKind, "OpcodeFetch", "MemoryRead", "MemoryWrite", "PortRead",
                       "PortWrite", "Refresh", "Internal", "InterruptAcknowledge")
#undef KORVALE_Z80_ENUM_NAMES

template <class E>
constexpr size_t enum_count() {
    return std::size(EnumNames<E>::names);
}
// The printed name of an enumeration value; "?" for a number outside the enumeration.
template <class E>
constexpr std::string_view enum_name(E e) {
    const auto i = static_cast<size_t>(e);
    return i < enum_count<E>() ? EnumNames<E>::names[i] : std::string_view("?");
}
// The name table the record codec and the JSON dump find by argument-dependent lookup.
template <class E>
    requires requires { EnumNames<E>::names; }
constexpr std::span<const std::string_view> enum_names(E) {
    return EnumNames<E>::names;
}
// The value of a printed name.
template <class E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
    for (size_t i = 0; i < enum_count<E>(); ++i)
        if (EnumNames<E>::names[i] == name) return static_cast<E>(i);
    return std::nullopt;
}

// Packed cycle word: bits 0-7 kind, 8-15 the written value, 16-31 address or port.
constexpr uint32_t cycle_word(CycleKind kind, uint16_t address, uint8_t value = 0) {
    return uint32_t(kind) | uint32_t(value) << 8 | uint32_t(address) << 16;
}
constexpr CycleKind cycle_word_kind(uint32_t w) { return CycleKind(w & 0xFF); }
constexpr uint8_t cycle_word_value(uint32_t w) { return uint8_t(w >> 8); }
constexpr uint16_t cycle_word_address(uint32_t w) { return uint16_t(w >> 16); }

// One bus cycle with its payload. `address` is the port for the port kinds; `value` is
// meaningful for writes (the core also keeps the byte read, for inspection).
struct BusCycle {
    CycleKind kind = CycleKind::OpcodeFetch;
    uint16_t address = 0;
    uint8_t value = 0;

    template <class V> void visit(V& v) {
        v("kind", kind);
        v("address", address);
        v("value", value);
    }
    friend bool operator==(const BusCycle&, const BusCycle&) = default;
};

// The last cycle the core issued, not yet charged to the bus clock. The count stays
// when the cycle is closed: it keeps the last cycle's length.
struct FinishedCycle {
    std::optional<BusCycle> cycle;
    uint32_t t_states = 0;

    template <class V> void visit(V& v) {
        v("cycle", cycle);
        v("t_states", t_states);
    }
    friend bool operator==(const FinishedCycle&, const FinishedCycle&) = default;
};

struct Z80Registers {
    uint16_t pc = 0, sp = 0xFFFF, af = 0xFFFF, bc = 0, de = 0, hl = 0;
    uint16_t af_alt = 0xFFFF, bc_alt = 0, de_alt = 0, hl_alt = 0;
    uint16_t ix = 0, iy = 0, wz = 0;
    uint8_t i = 0, r = 0;
    InterruptMode interrupt_mode = InterruptMode::Mode0;
    bool iff1 = false, iff2 = false;

    template <class V> void visit(V& v) {
        v("pc", pc);
        v("sp", sp);
        v("af", af);
        v("bc", bc);
        v("de", de);
        v("hl", hl);
        v("af_alt", af_alt);
        v("bc_alt", bc_alt);
        v("de_alt", de_alt);
        v("hl_alt", hl_alt);
        v("ix", ix);
        v("iy", iy);
        v("wz", wz);
        v("i", i);
        v("r", r);
        v("interrupt_mode", interrupt_mode);
        v("iff1", iff1);
        v("iff2", iff2);
    }
    friend bool operator==(const Z80Registers&, const Z80Registers&) = default;
};

// `signals` bits of the record.
namespace signal {
inline constexpr uint32_t halted = 1u << 0;
inline constexpr uint32_t int_line = 1u << 1;
inline constexpr uint32_t nmi_requested = 1u << 2;
inline constexpr uint32_t ei_shadow = 1u << 17;
inline constexpr uint32_t nmi_accepted = 1u << 18;
inline constexpr uint32_t int_accepted = 1u << 19;
}  // namespace signal

struct Z80 {
    std::optional<BusCycle> opened_cycle;
    FinishedCycle finished_cycle;
    uint32_t cycle_t_states = 0;
    uint32_t cycle_waits = 0;
    uint32_t signals = 0;
    Z80Registers registers;
    MachineCycle machine_cycle = MachineCycle::M1;
    uint8_t t_state = 1;
    ClockEdge clock_edge = ClockEdge::Falling;
    CpuVariant variant = CpuVariant::Z80;
    IndexState index_state = IndexState::None;
    uint8_t data_latch = 0;
    uint8_t ir = 0;
    InstructionSet instruction_set = InstructionSet::Base;
    uint8_t machine_cycles = 1;
    uint8_t resumed_cycle = 1;
    uint16_t tmp_addr = 0;
    uint16_t address = 0;
    uint8_t data_out = 0;
    uint8_t data_bus = 0;
    uint32_t wait_states = 0;
    uint8_t read_to_reg_r = 0;
    AluOp alu_op_r = AluOp::Add;
    uint8_t bus_a = 0;
    uint8_t bus_b = 0;
    UndocumentedFlags undocumented_flags = UndocumentedFlags::Combined;
    // The F the last instruction wrote, 0 when it left the flags alone (the chip's Q
    // latch, which SCF and CCF read).
    uint8_t flags_q = 0;
    uint16_t z80n_operand = 0;
    std::optional<Z80nCommand> last_command;

    bool halted() const { return signals & signal::halted; }
    void set_halted(bool on) {
        signals = on ? (signals | signal::halted) : (signals & ~signal::halted);
    }
    void request_nmi() { signals |= signal::nmi_requested; }
    void set_interrupts_enabled(bool on) { registers.iff1 = registers.iff2 = on; }

    template <class V> void visit(V& v) {
        v("opened_cycle", opened_cycle);
        v("finished_cycle", finished_cycle);
        v("cycle_t_states", cycle_t_states);
        v("cycle_waits", cycle_waits);
        v("signals", signals);
        v("registers", registers);
        v("machine_cycle", machine_cycle);
        v("t_state", t_state);
        v("clock_edge", clock_edge);
        v("variant", variant);
        v("index_state", index_state);
        v("data_latch", data_latch);
        v("ir", ir);
        v("instruction_set", instruction_set);
        v("machine_cycles", machine_cycles);
        v("resumed_cycle", resumed_cycle);
        v("tmp_addr", tmp_addr);
        v("address", address);
        v("data_out", data_out);
        v("data_bus", data_bus);
        v("wait_states", wait_states);
        v("read_to_reg_r", read_to_reg_r);
        v("alu_op_r", alu_op_r);
        v("bus_a", bus_a);
        v("bus_b", bus_b);
        v("undocumented_flags", undocumented_flags);
        v("flags_q", flags_q);
        v("z80n_operand", z80n_operand);
        v("last_command", last_command);
    }
    friend bool operator==(const Z80&, const Z80&) = default;
};

// The core's last-cycle record: kind 0xFF when closed.
struct CycleRecord {
    static constexpr uint8_t closed = 0xFF;
    uint8_t kind = closed;
    uint8_t value = 0;
    uint16_t address = 0;
    uint32_t t_states = 0;
    bool open() const { return kind != closed; }
};

// State byte bits of the working copy.
namespace exec_state {
inline constexpr uint8_t halted = 1u << 0;
inline constexpr uint8_t displacement_taken = 1u << 1;
inline constexpr uint8_t int_line = 1u << 2;
inline constexpr uint8_t nmi_requested = 1u << 3;
inline constexpr uint8_t ei_shadow = 1u << 4;
inline constexpr uint8_t nmi_accepted = 1u << 5;
inline constexpr uint8_t int_accepted = 1u << 6;
inline constexpr uint8_t z80n = 1u << 7;
}  // namespace exec_state

// The compact working copy the core executes on.
struct Z80Exec {
    CycleRecord last;
    // T-states of the current step so far: every cycle recorded and delay taken. A bus
    // that knows when the step began reads a cycle's start from it (the step's start plus
    // this, as cycle() is called) instead of keeping a clock per cycle.
    uint32_t step_t_states = 0;
    // A bus that keeps its own clock calls this as a new cycle begins: the record still
    // open is the previous cycle, whose T-states the clock has not yet counted.
    uint32_t close_open_cycle() {
        if (!last.open()) return 0;
        last.kind = CycleRecord::closed;
        return last.t_states;
    }
    uint16_t address = 0;
    uint16_t z80n_operand = 0;
    uint16_t pc = 0, sp = 0, af = 0, bc = 0, de = 0, hl = 0;
    uint16_t af_alt = 0, bc_alt = 0, de_alt = 0, hl_alt = 0, ix = 0, iy = 0, wz = 0;
    uint8_t i = 0, r = 0;
    uint8_t im = 0;  // 0, 1, 2
    bool iff1 = false, iff2 = false;
    uint8_t state = 0;
    uint8_t index = 2;  // 0 IX, 1 IY, 2 none; 2 between steps but inside a long prefix run
    UndocumentedFlags undocumented_flags = UndocumentedFlags::Combined;
    uint8_t q = 0;
};

// The working copy's index mode (0 IX, 1 IY, 2 none) by the record's IndexState, and back.
inline constexpr uint8_t kExecIndex[4] = {2, 0, 1, 2};
inline constexpr IndexState kRecordIndex[4] = {IndexState::Ix, IndexState::Iy, IndexState::None, IndexState::None};

// Copy-in at the start of a step: `int_line` is the level the model computed at the end
// of the previous step. The EI shadow is not carried in: it lasts one instruction.
// Copy-out after the step (the caller has charged and closed the open cycle record,
// see Z80Core::close_cycle) sets every cycle field to its idle value.
inline Z80Exec copy_in(const Z80& cpu, bool int_line) {
    const Z80Registers& r = cpu.registers;
    Z80Exec x;
    if (cpu.finished_cycle.cycle) {
        x.last.kind = uint8_t(cpu.finished_cycle.cycle->kind);
        x.last.value = cpu.finished_cycle.cycle->value;
        x.last.address = cpu.finished_cycle.cycle->address;
    }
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
    if (int_line) st |= exec_state::int_line;
    if (sig & signal::nmi_requested) st |= exec_state::nmi_requested;
    if (sig & signal::nmi_accepted) st |= exec_state::nmi_accepted;
    if (sig & signal::int_accepted) st |= exec_state::int_accepted;
    if (cpu.variant == CpuVariant::Z80n) st |= exec_state::z80n;
    x.state = st;
    // A step may end inside a long run of index prefixes; the next goes on with it.
    x.index = kExecIndex[uint8_t(cpu.index_state) & 3];
    x.undocumented_flags = cpu.undocumented_flags;
    x.q = cpu.flags_q;
    return x;
}

inline void copy_out(const Z80Exec& x, Z80& cpu) {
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
    r.interrupt_mode = InterruptMode(x.im > 2 ? 0 : x.im);
    r.iff1 = x.iff1;
    r.iff2 = x.iff2;
    const uint8_t st = x.state;
    cpu.signals = (st & exec_state::halted ? signal::halted : 0) |
                  (st & exec_state::int_line ? signal::int_line : 0) |
                  (st & exec_state::nmi_requested ? signal::nmi_requested : 0) |
                  (st & exec_state::ei_shadow ? signal::ei_shadow : 0) |
                  (st & exec_state::nmi_accepted ? signal::nmi_accepted : 0) |
                  (st & exec_state::int_accepted ? signal::int_accepted : 0);
    cpu.undocumented_flags = x.undocumented_flags;
    cpu.flags_q = x.q;

    cpu.opened_cycle.reset();
    cpu.cycle_t_states = 0;
    cpu.cycle_waits = 0;
    cpu.machine_cycle = MachineCycle::M1;
    cpu.t_state = 1;
    cpu.clock_edge = ClockEdge::Falling;
    cpu.index_state = kRecordIndex[x.index & 3];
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

// A working copy kept across steps, brought to what copy_out followed by copy_in(cpu,
// false) would give it, without the copies: a model that keeps the core's working state
// between steps calls this before each one and copies the record out only where
// something reads it (a hook, a breakpoint, the end of its run). The step then runs
// exactly as under the record-per-step contract. Only the INT level needs clearing: the
// rest of what the copies would reset is already so between steps, or unread (a closed
// record's value and address, which the next cycle rewrites; the EI shadow, which the
// step clears as it begins; the index mode and the displacement mark, which an indexed
// instruction restores as it ends; the interrupt mode, which is only ever set to 0-2).
inline void settle_between_steps(Z80Exec& x) { x.state &= uint8_t(~exec_state::int_line); }

}  // namespace korvale::z80
