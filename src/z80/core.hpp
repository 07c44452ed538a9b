// The Z80 / Z80N core, instantiated once per bus type. One step is one instruction (with
// all its prefixes), one idle fetch of a halted processor, or one NMI or interrupt
// response; every machine cycle of it goes to the bus in the processor's order.
//
// Opcodes are one function each, reached through constant tables (a DD/FD opcode the
// prefix does not change shares the unprefixed function). An instruction of memory and
// internal cycles alone takes the bus's quick cycles where the bus says they serve it
// whole (HasQuickCycles in bus.hpp). The core works on Z80Exec, a working copy of the
// Z80 record: a machine may keep it across a run, calling settle_between_steps before
// each step and copy_out only where something reads the record (state.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "z80/alu.hpp"
#include "z80/bus.hpp"
#include "z80/state.hpp"

#if defined(__GNUC__)
#define KORVALE_Z80_INLINE inline __attribute__((always_inline))
#else
#define KORVALE_Z80_INLINE inline
#endif

namespace korvale::z80 {

// Index modes of the working copy.
inline constexpr int kIx = 0, kIy = 1, kNoIndex = 2;

// A run of this many DD/FD prefixes ends the step (each a 4-T no-op), so that memory
// full of prefixes cannot hold one step forever. The step after it goes on with the run,
// and no interrupt is taken between them: only a whole instruction ends one.
inline constexpr unsigned kMaxPrefixRun = 1024;

template <Z80Bus Bus>
class Z80Core {
public:
    Z80Exec s;
    Bus& bus;

    explicit Z80Core(Bus& b) : bus(b) {}
    Z80Core(Bus& b, const Z80Exec& x) : s(x), bus(b) {}

    // One step with the acceptance check after it: the T-states of the step.
    uint32_t step() { return step_inlined(); }
    // The same step inlined into a machine's own loop of steps, which then keeps what it
    // holds across them in registers and saves none for the call. With kQuiet the loop
    // vouches that no fetch of its run can be contended or watched, so the instruction's
    // fetch takes the bus's quick form (HasQuickFetch), and that neither line is raised,
    // so there is nothing to accept.
    template <bool kQuiet = false>
    KORVALE_Z80_INLINE uint32_t step_inlined() {
        constexpr uint8_t lines = kQuiet ? 0 : exec_state::nmi_requested | exec_state::int_line;
        // After a response the lines wait until the end of the next step.
        if (begin_step()) [[unlikely]] {
            const bool response = s.state & (exec_state::nmi_accepted | exec_state::int_accepted);
            special_step();
            if (!response && (s.state & lines)) accept_interrupts();
        } else {
            execute(fetch<kQuiet>());
            if (s.state & lines) accept_interrupts();
        }
        return s.step_t_states;
    }

    // The step without the acceptance check, for a model that samples its lines at the
    // end of the instruction and then calls accept_interrupts() itself.
    uint32_t run_step() {
        if (begin_step()) [[unlikely]] special_step();
        else execute(fetch());
        return s.step_t_states;
    }

    void accept_interrupts() {
        // Inside a run of index prefixes no instruction has ended yet.
        if (s.index != kNoIndex) [[unlikely]]
            return;
        const uint8_t st = s.state;
        if (st & exec_state::nmi_requested) {
            s.iff1 = false;
            s.state = uint8_t((st & ~exec_state::nmi_requested) | exec_state::nmi_accepted);
        } else if ((st & exec_state::int_line) && !(st & exec_state::ei_shadow) && s.iff1) {
            s.iff1 = s.iff2 = false;
            s.state = uint8_t(st | exec_state::int_accepted);
        }
    }

    // Charges the open cycle record to the bus (when the bus keeps a clock) and closes
    // it: what the copy-out does at the end of a model's step.
    void close_cycle() {
        if (s.last.open()) {
            if constexpr (HasCharge<Bus>) bus.charge(s.last.t_states);
            s.last.kind = CycleRecord::closed;
        }
    }

    // Runs one instruction whose opcode the step has fetched; the fetch is not counted.
    void execute(uint8_t op) { dispatch<kNoIndex>(op); }

    uint32_t t_states() const { return s.step_t_states; }

private:
    uint8_t q_prev_ = 0;

    // The step's counters and latches at their start; true when the step is not an
    // instruction (an idle fetch of a halted processor, or a response) or goes on with a
    // run of index prefixes the last step ended inside.
    KORVALE_Z80_INLINE bool begin_step() {
        s.step_t_states = 0;
        q_prev_ = s.q;
        s.q = 0;
        const uint8_t st = uint8_t(s.state & ~exec_state::ei_shadow);
        s.state = st;
        return ((st & (exec_state::halted | exec_state::nmi_accepted | exec_state::int_accepted)) |
                (s.index ^ kNoIndex)) != 0;
    }

    // ---- registers -------------------------------------------------------------
    static KORVALE_Z80_INLINE uint8_t hi(uint16_t p) { return uint8_t(p >> 8); }
    static KORVALE_Z80_INLINE uint8_t lo(uint16_t p) { return uint8_t(p); }
    static KORVALE_Z80_INLINE void set_hi(uint16_t& p, uint8_t v) { p = uint16_t((p & 0xFF) | v << 8); }
    static KORVALE_Z80_INLINE void set_lo(uint16_t& p, uint8_t v) { p = uint16_t((p & 0xFF00) | v); }

    KORVALE_Z80_INLINE uint8_t A() const { return hi(s.af); }
    KORVALE_Z80_INLINE uint8_t F() const { return lo(s.af); }
    KORVALE_Z80_INLINE void set_a(uint8_t v) { set_hi(s.af, v); }
    KORVALE_Z80_INLINE void set_f(uint8_t v) {
        set_lo(s.af, v);
        s.q = v;
    }

    template <int X> KORVALE_Z80_INLINE uint16_t& HL() {
        if constexpr (X == kIx) return s.ix;
        else if constexpr (X == kIy) return s.iy;
        else return s.hl;
    }
    template <int X, int R> KORVALE_Z80_INLINE uint8_t get8() {
        if constexpr (R == 0) return hi(s.bc);
        else if constexpr (R == 1) return lo(s.bc);
        else if constexpr (R == 2) return hi(s.de);
        else if constexpr (R == 3) return lo(s.de);
        else if constexpr (R == 4) return hi(HL<X>());
        else if constexpr (R == 5) return lo(HL<X>());
        else return A();
    }
    template <int X, int R> KORVALE_Z80_INLINE void set8(uint8_t v) {
        if constexpr (R == 0) set_hi(s.bc, v);
        else if constexpr (R == 1) set_lo(s.bc, v);
        else if constexpr (R == 2) set_hi(s.de, v);
        else if constexpr (R == 3) set_lo(s.de, v);
        else if constexpr (R == 4) set_hi(HL<X>(), v);
        else if constexpr (R == 5) set_lo(HL<X>(), v);
        else set_a(v);
    }
    // Runtime register code, for the rarer tables (ED): plain registers only.
    uint8_t get8r(unsigned r) {
        switch (r & 7) {
        case 0: return hi(s.bc);
        case 1: return lo(s.bc);
        case 2: return hi(s.de);
        case 3: return lo(s.de);
        case 4: return hi(s.hl);
        case 5: return lo(s.hl);
        case 7: return A();
        default: return 0;
        }
    }
    void set8r(unsigned r, uint8_t v) {
        switch (r & 7) {
        case 0: set_hi(s.bc, v); break;
        case 1: set_lo(s.bc, v); break;
        case 2: set_hi(s.de, v); break;
        case 3: set_lo(s.de, v); break;
        case 4: set_hi(s.hl, v); break;
        case 5: set_lo(s.hl, v); break;
        case 7: set_a(v); break;
        default: break;
        }
    }
    // Pair codes for loads, INC/DEC and ADD: BC DE HL SP.
    template <int X, int P> KORVALE_Z80_INLINE uint16_t& rp() {
        if constexpr (P == 0) return s.bc;
        else if constexpr (P == 1) return s.de;
        else if constexpr (P == 2) return HL<X>();
        else return s.sp;
    }
    uint16_t& rpr(unsigned p) {
        switch (p & 3) {
        case 0: return s.bc;
        case 1: return s.de;
        case 2: return s.hl;
        default: return s.sp;
        }
    }
    template <int CC> KORVALE_Z80_INLINE bool cond() const {
        constexpr uint8_t masks[4] = {flag::Z, flag::C, flag::PV, flag::S};
        const bool set = F() & masks[CC >> 1];
        return (CC & 1) ? set : !set;
    }

    // ---- cycle primitives ------------------------------------------------------
    KORVALE_Z80_INLINE void record(CycleKind k, uint8_t v, uint16_t a, uint32_t len) {
        if constexpr (HasLeanRecord<Bus>) {
            // Every step's first cycle is a fetch or an acknowledge, and nothing closes
            // the record before the step's end: the later cycles leave it open as it is.
            if (k == CycleKind::OpcodeFetch || k == CycleKind::InterruptAcknowledge) s.last.kind = uint8_t(k);
            s.last.t_states = len;
        } else {
            s.last = CycleRecord{uint8_t(k), v, a, len};
        }
        s.step_t_states += len;
    }
    KORVALE_Z80_INLINE void bump_r() { s.r = uint8_t((s.r & 0x80) | ((s.r + 1) & 0x7F)); }
    template <bool kQuick = false>
    KORVALE_Z80_INLINE uint8_t fetch() {
        const uint16_t a = s.pc;
        uint32_t w = 0;
        uint8_t v;
        if constexpr (kQuick && HasQuickFetch<Bus>) {
            v = bus.quick_fetch(a);
        } else {
            w = bus.cycle(s, cycle_word(CycleKind::OpcodeFetch, a), 4);
            v = bus.fetch_opcode(a);
        }
        s.pc = uint16_t(a + 1);
        // The refresh half of M1 puts I and R on the bus before R counts the fetch.
        s.address = uint16_t(s.i << 8 | s.r);
        bump_r();
        record(CycleKind::OpcodeFetch, v, a, 4 + w);
        return v;
    }
    // Q: the instruction takes the bus's quick cycles (HasQuickCycles).
    template <bool Q = false>
    KORVALE_Z80_INLINE uint8_t read(uint16_t a, uint32_t base = 3) {
        if constexpr (Q) {
            const uint8_t v = bus.quick_read(a, base);
            s.address = a;
            record(CycleKind::MemoryRead, v, a, base);
            return v;
        } else {
            const uint32_t w = bus.cycle(s, cycle_word(CycleKind::MemoryRead, a), base);
            const uint8_t v = bus.read_memory(a);
            s.address = a;
            record(CycleKind::MemoryRead, v, a, base + w);
            return v;
        }
    }
    template <bool Q = false>
    KORVALE_Z80_INLINE void write(uint16_t a, uint8_t v, uint32_t base = 3) {
        if constexpr (Q) {
            bus.quick_write(a, v, base);
            s.address = a;
            record(CycleKind::MemoryWrite, v, a, base);
        } else {
            const uint32_t w = bus.cycle(s, cycle_word(CycleKind::MemoryWrite, a, v), base);
            bus.write_memory(a, v);
            s.address = a;
            record(CycleKind::MemoryWrite, v, a, base + w);
        }
    }
    KORVALE_Z80_INLINE uint8_t in(uint16_t port, uint32_t base = 4) {
        const uint32_t w = bus.cycle(s, cycle_word(CycleKind::PortRead, port), base);
        const uint8_t v = bus.read_port(port);
        s.address = port;
        record(CycleKind::PortRead, v, port, base + w);
        return v;
    }
    KORVALE_Z80_INLINE void out(uint16_t port, uint8_t v) {
        const uint32_t w = bus.cycle(s, cycle_word(CycleKind::PortWrite, port, v), 4);
        bus.write_port(port, v);
        s.address = port;
        record(CycleKind::PortWrite, v, port, 4 + w);
    }
    template <bool Q = false>
    KORVALE_Z80_INLINE void internal(uint32_t n) {
        const uint16_t a = s.address;
        if constexpr (Q) {
            bus.quick_internal(a, n);
            record(CycleKind::Internal, 0, a, n);
        } else {
            const uint32_t w = bus.cycle(s, cycle_word(CycleKind::Internal, a), n);
            record(CycleKind::Internal, 0, a, n + w);
        }
    }
    KORVALE_Z80_INLINE void delay(uint32_t n) {
        s.step_t_states += n;
        s.last.t_states += n;
    }
    // T-states the processor spends on its own with the address latch still on the bus
    // (the refresh address, after an M1): an `Internal` cycle for a bus that wants to
    // see them (contention on I x 256 + R), a bare delay on any other.
    template <bool Q = false>
    KORVALE_Z80_INLINE void latch_delay(uint32_t n) {
        if constexpr (Q) {
            internal<true>(n);
        } else if constexpr (HasInternal<Bus>) {
            const uint16_t a = s.address;
            const uint32_t w = bus.internal(s, a, n);
            record(CycleKind::Internal, 0, a, n + w);
        } else {
            delay(n);
        }
    }
    template <bool Q = false>
    KORVALE_Z80_INLINE uint16_t read_word_pc() {
        const uint8_t l = read<Q>(s.pc);
        const uint8_t h = read<Q>(uint16_t(s.pc + 1));
        s.pc = uint16_t(s.pc + 2);
        return uint16_t(l | h << 8);
    }
    template <bool Q = false>
    KORVALE_Z80_INLINE uint8_t read_pc(uint32_t base = 3) {
        const uint8_t v = read<Q>(s.pc, base);
        s.pc = uint16_t(s.pc + 1);
        return v;
    }
    template <bool Q = false>
    KORVALE_Z80_INLINE uint16_t pop() {
        const uint8_t l = read<Q>(s.sp);
        const uint8_t h = read<Q>(uint16_t(s.sp + 1));
        s.sp = uint16_t(s.sp + 2);
        return uint16_t(l | h << 8);
    }
    template <bool Q = false>
    KORVALE_Z80_INLINE void push(uint16_t v) {
        s.sp = uint16_t(s.sp - 1);
        write<Q>(s.sp, hi(v));
        s.sp = uint16_t(s.sp - 1);
        write<Q>(s.sp, lo(v));
    }
    // The address of a (HL) operand: HL, or IX/IY + d with the internal cycle of 5.
    template <int X, bool Q = false> KORVALE_Z80_INLINE uint16_t ea() {
        if constexpr (X == kNoIndex) {
            return s.hl;
        } else {
            const int8_t d = int8_t(read_pc<Q>());
            s.wz = uint16_t(HL<X>() + d);
            internal<Q>(5);
            return s.wz;
        }
    }

    // ---- ALU wrappers ----------------------------------------------------------
    template <int Y> KORVALE_Z80_INLINE void alu_accumulator(uint8_t v) {
        const AluResult r = z80_alu_op(alu_word(AluOp(Y), A(), v, F()));
        set_f(r.f);
        if constexpr (Y != 7) set_a(r.value);
    }
    KORVALE_Z80_INLINE uint8_t inc8(uint8_t v) {
        const uint8_t r = uint8_t(v + 1);
        set_f(inc8_flags(r, F()));
        return r;
    }
    KORVALE_Z80_INLINE uint8_t dec8(uint8_t v) {
        const uint8_t r = uint8_t(v - 1);
        set_f(dec8_flags(r, F()));
        return r;
    }
    KORVALE_Z80_INLINE uint16_t add16(uint16_t a, uint16_t b) {
        const AluResult l = z80_alu_op(alu_word(AluOp::Add, lo(a), lo(b), F(), 0, false, false, true));
        const AluResult h = z80_alu_op(alu_word(AluOp::Adc, hi(a), hi(b), l.f, 0, false, false, true));
        set_f(h.f);
        return uint16_t(l.value | h.value << 8);
    }
    uint16_t adc_sbc16(bool sub, uint16_t a, uint16_t b) {
        const AluOp op = sub ? AluOp::Sbc : AluOp::Adc;
        const AluResult l = z80_alu_op(alu_word(op, lo(a), lo(b), F()));
        const AluResult h = z80_alu_op(alu_word(op, hi(a), hi(b), l.f, 0, false, true));
        set_f(h.f);
        return uint16_t(l.value | h.value << 8);
    }
    KORVALE_Z80_INLINE uint8_t rotate(unsigned sub, uint8_t v, bool full) {
        const AluResult r = z80_alu_op(alu_word(AluOp::Rotate, v, 0, F(), uint8_t(sub << 3), full));
        set_f(r.f);
        return r.value;
    }
    void cpl_scf_ccf(uint8_t op) {
        const uint8_t a = A(), f = F();
        if (op == 0x2F) {
            const uint8_t na = uint8_t(~a);
            set_a(na);
            set_f(uint8_t((f & (flag::S | flag::Z | flag::PV | flag::C)) | flag::H | flag::N |
                          (na & flag::XY)));
            return;
        }
        const uint8_t src = s.undocumented_flags == UndocumentedFlags::Combined
                                ? uint8_t(a | (f ^ q_prev_))
                                : a;
        uint8_t nf = uint8_t((f & (flag::S | flag::Z | flag::PV)) | (src & flag::XY));
        if (op == 0x37) nf |= flag::C;
        else nf |= (f & flag::C) ? flag::H : flag::C;
        set_f(nf);
    }

    // ---- unprefixed and DD/FD tables ---------------------------------------------
    // One function per opcode, reached through a table: each saves only the registers
    // its own path needs, where one switch over all of them would save the most any
    // case needs on every step.
    using OpFn = void (*)(Z80Core&);
    // An opcode whose cycles are all memory and internal ones takes the bus's quick
    // cycles where the bus says they serve the whole instruction.
    static constexpr bool memory_only(unsigned op) {
        return op != 0xCB && op != 0xDD && op != 0xED && op != 0xFD && op != 0xD3 && op != 0xDB;
    }
    // An opcode of no cycle past its fetch, which the quick form would not change.
    static constexpr bool no_cycles(unsigned op) {
        const unsigned x = op >> 6, y = (op >> 3) & 7, z = op & 7;
        switch (x) {
        case 1: return z != 6 && y != 6;
        case 2: return z != 6;
        case 0: return ((z == 4 || z == 5) && y != 6) || z == 7 || (z == 0 && y <= 1);
        default: return op == 0xD9 || op == 0xE9 || op == 0xEB || op == 0xF3 || op == 0xFB;
        }
    }
    template <int X, unsigned OP> static void base_fn(Z80Core& c) {
        if constexpr (HasQuickCycles<Bus> && memory_only(OP) && !no_cycles(OP)) {
            if (c.bus.quick_instruction()) [[likely]] {
                quick_op<X, OP>(c);
                return;
            }
            // Out of line, so that the quick path saves no registers for the other.
            base_full<X, OP>(c);
        } else {
            c.op_base<X, OP, false>();
        }
    }
    template <int X, unsigned OP> [[gnu::noinline]] static void base_full(Z80Core& c) { c.op_base<X, OP, false>(); }
    // The quick form with the core marked as reached through `c` alone: no quick cycle
    // reads the working copy any other way (HasQuickCycles), so the compiler may keep
    // the record's fields in registers across the memory reads, whose bytes it would
    // otherwise have to assume could be those fields.
    template <int X, unsigned OP> KORVALE_Z80_INLINE static void quick_op(Z80Core& __restrict c) {
        c.op_base<X, OP, true>();
    }
    template <unsigned OP> static void cb_fn(Z80Core& c) { c.op_cb<OP>(); }
    // Whether an index prefix changes what the opcode does (H, L, HL or (HL) in it, or
    // the CB prefix); the others share the unprefixed function.
    static constexpr bool indexed(unsigned op) {
        const unsigned x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, qq = y & 1;
        const auto hl8 = [](unsigned r) { return r >= 4 && r <= 6; };
        switch (x) {
        case 1: return op != 0x76 && (hl8(y) || hl8(z));
        case 2: return hl8(z);
        case 0:
            switch (z) {
            case 1: return qq == 1 || p == 2;
            case 2:
            case 3: return p == 2;
            case 4:
            case 5:
            case 6: return hl8(y);
            default: return false;
            }
        default:
            switch (z) {
            case 1: return p == 2 || (qq == 1 && p == 3);
            case 3: return y == 1 || y == 4;
            case 5: return qq == 0 && p == 2;
            default: return false;
            }
        }
    }
    template <int X, size_t... I>
    static constexpr std::array<OpFn, 256> base_table(std::index_sequence<I...>) {
        return {(X == kNoIndex || indexed(unsigned(I)) ? &base_fn<X, unsigned(I)>
                                                        : &base_fn<kNoIndex, unsigned(I)>)...};
    }
    template <size_t... I>
    static constexpr std::array<OpFn, 256> cb_table(std::index_sequence<I...>) {
        return {&cb_fn<unsigned(I)>...};
    }
    template <int X>
    static constexpr std::array<OpFn, 256> kBaseTable = base_table<X>(std::make_index_sequence<256>{});
    static constexpr std::array<OpFn, 256> kCbTable = cb_table(std::make_index_sequence<256>{});

    template <int X>
    KORVALE_Z80_INLINE void dispatch(uint8_t op) { kBaseTable<X>[op](*this); }

    template <int X, unsigned OP, bool Q>
    KORVALE_Z80_INLINE void op_base() {
        constexpr unsigned x = OP >> 6, y = (OP >> 3) & 7, z = OP & 7, p = y >> 1, qq = y & 1;
        if constexpr (x == 1) {
            if constexpr (OP == 0x76) {
                s.state |= exec_state::halted;
            } else if constexpr (z == 6) {
                const uint16_t a = ea<X, Q>();
                set8<kNoIndex, y>(read<Q>(a));
            } else if constexpr (y == 6) {
                const uint16_t a = ea<X, Q>();
                write<Q>(a, get8<kNoIndex, z>());
            } else {
                set8<X, y>(get8<X, z>());
            }
        } else if constexpr (x == 2) {
            if constexpr (z == 6) alu_accumulator<y>(read<Q>(ea<X, Q>()));
            else alu_accumulator<y>(get8<X, z>());
        } else if constexpr (x == 0) {
            if constexpr (z == 0) {
                if constexpr (y == 0) {
                } else if constexpr (y == 1) {
                    std::swap(s.af, s.af_alt);
                } else if constexpr (y == 2) {
                    latch_delay<Q>(1);
                    const int8_t d = int8_t(read_pc<Q>());
                    const uint8_t b = uint8_t(hi(s.bc) - 1);
                    set_hi(s.bc, b);
                    if (b != 0) {
                        internal<Q>(5);
                        s.pc = uint16_t(s.pc + d);
                        s.wz = s.pc;
                    }
                } else if constexpr (y == 3) {
                    const int8_t d = int8_t(read_pc<Q>());
                    internal<Q>(5);
                    s.pc = uint16_t(s.pc + d);
                    s.wz = s.pc;
                } else {
                    const int8_t d = int8_t(read_pc<Q>());
                    if (cond<y - 4>()) {
                        internal<Q>(5);
                        s.pc = uint16_t(s.pc + d);
                        s.wz = s.pc;
                    }
                }
            } else if constexpr (z == 1) {
                if constexpr (qq == 0) {
                    rp<X, p>() = read_word_pc<Q>();
                } else {
                    uint16_t& hl = HL<X>();
                    s.wz = uint16_t(hl + 1);
                    internal<Q>(4);
                    internal<Q>(3);
                    hl = add16(hl, rp<X, p>());
                }
            } else if constexpr (z == 2) {
                if constexpr (p < 2) {
                    uint16_t& pair = p == 0 ? s.bc : s.de;
                    if constexpr (qq == 0) {
                        write<Q>(pair, A());
                        s.wz = uint16_t(A() << 8 | ((pair + 1) & 0xFF));
                    } else {
                        set_a(read<Q>(pair));
                        s.wz = uint16_t(pair + 1);
                    }
                } else if constexpr (p == 2) {
                    const uint16_t nn = read_word_pc<Q>();
                    uint16_t& hl = HL<X>();
                    if constexpr (qq == 0) {
                        write<Q>(nn, lo(hl));
                        s.wz = uint16_t(nn + 1);
                        write<Q>(s.wz, hi(hl));
                    } else {
                        const uint8_t l = read<Q>(nn);
                        s.wz = uint16_t(nn + 1);
                        hl = uint16_t(l | read<Q>(s.wz) << 8);
                    }
                } else {
                    const uint16_t nn = read_word_pc<Q>();
                    if constexpr (qq == 0) {
                        write<Q>(nn, A());
                        s.wz = uint16_t(A() << 8 | ((nn + 1) & 0xFF));
                    } else {
                        set_a(read<Q>(nn));
                        s.wz = uint16_t(nn + 1);
                    }
                }
            } else if constexpr (z == 3) {
                latch_delay<Q>(2);
                uint16_t& r = rp<X, p>();
                r = uint16_t(qq == 0 ? r + 1 : r - 1);
            } else if constexpr (z == 4 || z == 5) {
                if constexpr (y == 6) {
                    const uint16_t a = ea<X, Q>();
                    const uint8_t v = read<Q>(a, 4);
                    write<Q>(a, z == 4 ? inc8(v) : dec8(v));
                } else {
                    set8<X, y>(z == 4 ? inc8(get8<X, y>()) : dec8(get8<X, y>()));
                }
            } else if constexpr (z == 6) {
                if constexpr (y == 6) {
                    if constexpr (X == kNoIndex) {
                        const uint8_t n = read_pc<Q>();
                        write<Q>(s.hl, n);
                    } else {
                        const int8_t d = int8_t(read_pc<Q>());
                        s.wz = uint16_t(HL<X>() + d);
                        const uint8_t n = read_pc<Q>(5);
                        write<Q>(s.wz, n);
                    }
                } else {
                    set8<X, y>(read_pc<Q>());
                }
            } else {
                if constexpr (y < 4) {
                    set_a(rotate(y, A(), false));
                } else if constexpr (y == 4) {
                    const AluResult r = z80_alu_op(alu_word(AluOp::Daa, A(), 0, F()));
                    set_a(r.value);
                    set_f(r.f);
                } else {
                    cpl_scf_ccf(uint8_t(OP));
                }
            }
        } else {
            if constexpr (z == 0) {
                latch_delay<Q>(1);
                if (cond<y>()) {
                    s.pc = pop<Q>();
                    s.wz = s.pc;
                }
            } else if constexpr (z == 1) {
                if constexpr (qq == 0) {
                    const uint16_t v = pop<Q>();
                    if constexpr (p == 3) s.af = v;
                    else rp<X, p>() = v;
                } else if constexpr (p == 0) {
                    s.pc = pop<Q>();
                    s.wz = s.pc;
                } else if constexpr (p == 1) {
                    std::swap(s.bc, s.bc_alt);
                    std::swap(s.de, s.de_alt);
                    std::swap(s.hl, s.hl_alt);
                } else if constexpr (p == 2) {
                    s.pc = HL<X>();
                } else {
                    latch_delay<Q>(2);
                    s.sp = HL<X>();
                }
            } else if constexpr (z == 2) {
                const uint16_t nn = read_word_pc<Q>();
                s.wz = nn;
                if (cond<y>()) s.pc = nn;
            } else if constexpr (z == 3) {
                if constexpr (y == 0) {
                    s.pc = s.wz = read_word_pc<Q>();
                } else if constexpr (y == 1) {
                    if constexpr (X == kNoIndex) execute_cb(fetch());
                    else execute_index_cb<X>();
                } else if constexpr (y == 2) {
                    const uint8_t n = read_pc<Q>();
                    const uint8_t a = A();
                    out(uint16_t(a << 8 | n), a);
                    s.wz = uint16_t(a << 8 | ((n + 1) & 0xFF));
                } else if constexpr (y == 3) {
                    const uint8_t n = read_pc<Q>();
                    const uint16_t port = uint16_t(A() << 8 | n);
                    set_a(in(port));
                    s.wz = uint16_t(port + 1);
                } else if constexpr (y == 4) {
                    uint16_t& hl = HL<X>();
                    const uint8_t l = read<Q>(s.sp);
                    const uint8_t h = read<Q>(uint16_t(s.sp + 1), 4);
                    write<Q>(uint16_t(s.sp + 1), hi(hl));
                    write<Q>(s.sp, lo(hl), 5);
                    s.wz = uint16_t(l | h << 8);
                    hl = s.wz;
                } else if constexpr (y == 5) {
                    std::swap(s.de, s.hl);
                } else if constexpr (y == 6) {
                    s.iff1 = s.iff2 = false;
                } else {
                    s.iff1 = s.iff2 = true;
                    s.state |= exec_state::ei_shadow;
                }
            } else if constexpr (z == 4) {
                const uint8_t l = read_pc<Q>();
                const bool taken = cond<y>();
                const uint8_t h = read_pc<Q>(taken ? 4 : 3);
                s.wz = uint16_t(l | h << 8);
                if (taken) {
                    push<Q>(s.pc);
                    s.pc = s.wz;
                }
            } else if constexpr (z == 5) {
                if constexpr (qq == 0) {
                    latch_delay<Q>(1);
                    if constexpr (p == 3) push<Q>(s.af);
                    else push<Q>(rp<X, p>());
                } else if constexpr (p == 0) {
                    const uint8_t l = read_pc<Q>();
                    const uint8_t h = read_pc<Q>(4);
                    s.wz = uint16_t(l | h << 8);
                    push<Q>(s.pc);
                    s.pc = s.wz;
                } else if constexpr (p == 2) {
                    // The chip drops an index prefix in front of ED: HL is used.
                    execute_ed(fetch());
                } else {
                    index_prefix(p == 1 ? kIx : kIy, 1);
                }
            } else if constexpr (z == 6) {
                alu_accumulator<y>(read_pc<Q>());
            } else {
                latch_delay<Q>(1);
                push<Q>(s.pc);
                s.pc = s.wz = uint16_t(OP & 0x38);
            }
        }
    }

    // The prefixes after the first `run` of a run, and the instruction they lead to; the
    // last prefix decides. A run that reaches the limit ends the step with its mode left
    // in `index` for the next step.
    void index_prefix(int mode, unsigned run) {
        for (;; ++run) {
            const uint8_t op = fetch();
            if (op == 0xDD || op == 0xFD) {
                mode = op == 0xDD ? kIx : kIy;
                if (run + 1 >= kMaxPrefixRun) {
                    s.index = uint8_t(mode);
                    return;
                }
                continue;
            }
            s.index = uint8_t(mode);
            if (mode == kIx) dispatch<kIx>(op);
            else dispatch<kIy>(op);
            s.index = kNoIndex;
            s.state &= ~exec_state::displacement_taken;
            return;
        }
    }

    // ---- CB and DDCB/FDCB ---------------------------------------------------------
    KORVALE_Z80_INLINE uint8_t cb_alu(uint8_t op, uint8_t v, bool memory) {
        const unsigned y = (op >> 3) & 7;
        switch (op >> 6) {
        case 0: return rotate(y, v, true);
        case 1: {
            const AluResult r = z80_alu_op(alu_word(AluOp::Bit, 0, v, F(), uint8_t(op & 0x3F)));
            set_f(memory ? uint8_t((r.f & ~flag::XY) | (hi(s.wz) & flag::XY)) : r.f);
            return v;
        }
        case 2: return uint8_t(v & ~(1u << y));
        default: return uint8_t(v | (1u << y));
        }
    }

    // One function per opcode, so that each folds to its own register and operation.
    KORVALE_Z80_INLINE void execute_cb(uint8_t op) { kCbTable[op](*this); }
    template <unsigned OP>
    KORVALE_Z80_INLINE void op_cb() {
        constexpr unsigned z = OP & 7;
        if constexpr (z == 6) {
            const uint8_t v = read(s.hl, 4);
            const uint8_t r = cb_alu(uint8_t(OP), v, true);
            if constexpr ((OP >> 6) != 1) write(s.hl, r);
        } else {
            const uint8_t r = cb_alu(uint8_t(OP), get8<kNoIndex, z>(), false);
            if constexpr ((OP >> 6) != 1) set8<kNoIndex, z>(r);
        }
    }

    template <int X>
    void execute_index_cb() {
        const int8_t d = int8_t(read_pc());
        s.wz = uint16_t(HL<X>() + d);
        s.state |= exec_state::displacement_taken;
        const uint8_t op = read_pc(5);
        const uint8_t v = read(s.wz, 4);
        const uint8_t r = cb_alu(op, v, true);
        if ((op >> 6) == 1) return;
        write(s.wz, r);
        if ((op & 7) != 6) set8r(op & 7, r);
    }

    // ---- ED ---------------------------------------------------------------------
    void block_repeat_flags() {
        // An interrupted repeat leaves bits 5 and 3 of the high byte of PC (now pointing
        // back at the instruction) in F.
        set_f(uint8_t((F() & ~flag::XY) | (hi(s.pc) & flag::XY)));
    }

    void block_io_flags(uint8_t value, unsigned k, bool repeat) {
        const uint8_t b = hi(s.bc);
        uint8_t f = uint8_t(szxy(b) | ((value >> 6) & flag::N));
        const bool carry = k > 255;
        if (carry) f |= flag::H | flag::C;
        uint8_t pv = parity_flag(uint8_t((k & 7) ^ b));
        if (repeat) {
            // The repeat's extra cycles run the B counter once more through the ALU;
            // P/V and H show that step.
            f = uint8_t((f & ~(flag::XY | flag::H)) | (hi(s.pc) & flag::XY));
            if (carry) {
                if (value & 0x80) {
                    pv ^= parity_flag(uint8_t((b - 1) & 7)) ^ flag::PV;
                    if ((b & 0x0F) == 0x00) f |= flag::H;
                } else {
                    pv ^= parity_flag(uint8_t((b + 1) & 7)) ^ flag::PV;
                    if ((b & 0x0F) == 0x0F) f |= flag::H;
                }
            } else {
                pv ^= parity_flag(uint8_t(b & 7)) ^ flag::PV;
            }
        }
        set_f(uint8_t(f | pv));
    }

    void execute_ed(uint8_t op) {
        if ((s.state & exec_state::z80n) && execute_z80n(op)) return;
        const unsigned x = op >> 6, y = (op >> 3) & 7, z = op & 7;
        if (x == 1) {
            switch (z) {
            case 0: {
                const uint8_t v = in(s.bc);
                s.wz = uint16_t(s.bc + 1);
                if (y != 6) set8r(y, v);
                set_f(uint8_t(szp(v) | (F() & flag::C)));
                return;
            }
            case 1:
                out(s.bc, y == 6 ? 0 : get8r(y));
                s.wz = uint16_t(s.bc + 1);
                return;
            case 2:
                s.wz = uint16_t(s.hl + 1);
                internal(4);
                internal(3);
                s.hl = adc_sbc16(!(y & 1), s.hl, rpr(y >> 1));
                return;
            case 3: {
                const uint16_t nn = read_word_pc();
                uint16_t& r = rpr(y >> 1);
                if (!(y & 1)) {
                    write(nn, lo(r));
                    s.wz = uint16_t(nn + 1);
                    write(s.wz, hi(r));
                } else {
                    const uint8_t l = read(nn);
                    s.wz = uint16_t(nn + 1);
                    r = uint16_t(l | read(s.wz) << 8);
                }
                return;
            }
            case 4: {
                const AluResult r = z80_alu_op(alu_word(AluOp::Sub, 0, A(), F()));
                set_a(r.value);
                set_f(r.f);
                return;
            }
            case 5:
                if (y == 1) {
                    s.pc = pop();
                    s.wz = s.pc;
                    s.iff1 = s.iff2;
                    if constexpr (HasReti<Bus>) bus.reti(s);
                } else {
                    if constexpr (HasRetn<Bus>) bus.retn(s);
                    s.pc = pop();
                    s.wz = s.pc;
                    s.iff1 = s.iff2;
                }
                return;
            case 6: {
                static constexpr uint8_t modes[4] = {0, 0, 1, 2};
                s.im = modes[y & 3];
                return;
            }
            default:
                switch (y) {
                case 0: latch_delay(1); s.i = A(); return;
                case 1: latch_delay(1); s.r = A(); return;
                case 2:
                case 3: {
                    latch_delay(1);
                    const uint8_t v = y == 2 ? s.i : s.r;
                    set_a(v);
                    set_f(uint8_t(szxy(v) | (s.iff2 ? flag::PV : 0) | (F() & flag::C)));
                    return;
                }
                case 4:
                case 5: {
                    const uint8_t m = read(s.hl);
                    internal(4);
                    const uint8_t a = A();
                    uint8_t nm, na;
                    if (y == 4) {
                        nm = uint8_t(a << 4 | m >> 4);
                        na = uint8_t((a & 0xF0) | (m & 0x0F));
                    } else {
                        nm = uint8_t(m << 4 | (a & 0x0F));
                        na = uint8_t((a & 0xF0) | (m >> 4));
                    }
                    write(s.hl, nm);
                    set_a(na);
                    set_f(uint8_t(szp(na) | (F() & flag::C)));
                    s.wz = uint16_t(s.hl + 1);
                    return;
                }
                default: return;
                }
            }
        }
        if (x == 2 && z <= 3 && y >= 4) {
            block(y, z);
            return;
        }
        // Every other second byte is an 8-T no-op.
    }

    void block(unsigned y, unsigned z) {
        const bool dec = y & 1, rep = y & 2;
        const int step = dec ? -1 : 1;
        switch (z) {
        case 0: {
            const uint8_t v = read(s.hl);
            write(s.de, v, 5);
            s.hl = uint16_t(s.hl + step);
            s.de = uint16_t(s.de + step);
            s.bc = uint16_t(s.bc - 1);
            const uint8_t n = uint8_t(v + A());
            set_f(uint8_t((F() & (flag::S | flag::Z | flag::C)) | (n & flag::X) |
                          ((n << 4) & flag::Y) | (s.bc ? flag::PV : 0)));
            if (rep && s.bc) {
                internal(5);
                s.pc = uint16_t(s.pc - 2);
                s.wz = uint16_t(s.pc + 1);
                block_repeat_flags();
            }
            return;
        }
        case 1: {
            const uint8_t v = read(s.hl);
            internal(5);
            const AluResult r = z80_alu_op(alu_word(AluOp::Sub, A(), v, F()));
            s.hl = uint16_t(s.hl + step);
            s.wz = uint16_t(s.wz + step);
            s.bc = uint16_t(s.bc - 1);
            const uint8_t n = uint8_t(A() - v - ((r.f & flag::H) ? 1 : 0));
            set_f(uint8_t((r.f & (flag::S | flag::Z | flag::H)) | flag::N | (F() & flag::C) |
                          (n & flag::X) | ((n << 4) & flag::Y) | (s.bc ? flag::PV : 0)));
            if (rep && s.bc && !(r.f & flag::Z)) {
                internal(5);
                s.pc = uint16_t(s.pc - 2);
                s.wz = uint16_t(s.pc + 1);
                block_repeat_flags();
            }
            return;
        }
        case 2: {
            latch_delay(1);
            const uint8_t v = in(s.bc);
            s.wz = uint16_t(s.bc + step);
            write(s.hl, v);
            set_hi(s.bc, uint8_t(hi(s.bc) - 1));
            s.hl = uint16_t(s.hl + step);
            const unsigned k = v + uint8_t(lo(s.bc) + step);
            const bool again = rep && hi(s.bc);
            if (again) {
                internal(5);
                s.pc = uint16_t(s.pc - 2);
                s.wz = uint16_t(s.pc + 1);
            }
            block_io_flags(v, k, again);
            return;
        }
        default: {
            latch_delay(1);
            const uint8_t v = read(s.hl);
            set_hi(s.bc, uint8_t(hi(s.bc) - 1));
            out(s.bc, v);
            s.wz = uint16_t(s.bc + step);
            s.hl = uint16_t(s.hl + step);
            const unsigned k = v + lo(s.hl);
            const bool again = rep && hi(s.bc);
            if (again) {
                internal(5);
                s.pc = uint16_t(s.pc - 2);
                s.wz = uint16_t(s.pc + 1);
            }
            block_io_flags(v, k, again);
            return;
        }
        }
    }

    // ---- Z80N ---------------------------------------------------------------------
    // The destination step of the Z80N transfers.
    void ldix_write(uint8_t v, bool pixel) {
        if (v == A()) read(s.de, 5);
        else write(s.de, v, 5);
        s.de = uint16_t(s.de + 1);
        s.bc = uint16_t(s.bc - 1);
        const uint8_t n = pixel ? uint8_t(v | hi(s.bc)) : uint8_t(v + A());
        set_f(uint8_t((F() & (flag::S | flag::Z | flag::C)) | (n & flag::X) |
                      ((n << 4) & flag::Y) | (s.bc ? flag::PV : 0)));
    }
    void ldix_repeat(bool at_pc) {
        if (!s.bc) return;
        if (at_pc) s.address = s.pc;
        internal(5);
        s.pc = uint16_t(s.pc - 2);
    }

    bool execute_z80n(uint8_t op) {
        const uint8_t a = A();
        switch (op) {
        case 0x23: set_a(uint8_t(a << 4 | a >> 4)); return true;
        case 0x24: {
            uint8_t m = 0;
            for (int b = 0; b < 8; ++b)
                if (a & (1 << b)) m |= uint8_t(0x80 >> b);
            set_a(m);
            return true;
        }
        case 0x27: {
            const uint8_t n = read_pc();
            s.z80n_operand = n;
            set_f(uint8_t(szp(a & n) | flag::H));
            return true;
        }
        case 0x28:
        case 0x29:
        case 0x2A:
        case 0x2B:
        case 0x2C: {
            const uint8_t b = hi(s.bc);
            const uint16_t de = s.de;
            uint16_t r = de;
            Z80nCommand cmd = Z80nCommand::BslaDeB;
            switch (op) {
            case 0x28: r = (b & 0x10) ? 0 : uint16_t(de << (b & 31)); break;
            case 0x29:
                cmd = Z80nCommand::BsraDeB;
                r = (b & 0x10) ? ((de & 0x8000) ? 0xFFFF : 0)
                               : uint16_t(int16_t(de) >> (b & 15));
                break;
            case 0x2A: cmd = Z80nCommand::BsrlDeB; r = (b & 0x10) ? 0 : uint16_t(de >> (b & 31)); break;
            case 0x2B: {
                cmd = Z80nCommand::BsrfDeB;
                const unsigned n = b & 31;
                r = n == 0 ? de : n > 15 ? 0xFFFF : uint16_t((de >> n) | (0xFFFF << (16 - n)));
                break;
            }
            default: {
                cmd = Z80nCommand::BrlcDeB;
                const unsigned n = b & 15;
                r = n == 0 ? de : uint16_t(de << n | de >> (16 - n));
                break;
            }
            }
            s.de = r;
            bus.z80n_command(cmd, r);
            return true;
        }
        case 0x30: s.de = uint16_t(hi(s.de) * lo(s.de)); return true;
        case 0x31:
        case 0x32:
        case 0x33: {
            uint16_t& r = op == 0x31 ? s.hl : op == 0x32 ? s.de : s.bc;
            r = uint16_t(r + a);
            set_f(uint8_t(F() & ~flag::C));
            bus.z80n_command(op == 0x31   ? Z80nCommand::AddHlA
                             : op == 0x32 ? Z80nCommand::AddDeA
                                          : Z80nCommand::AddBcA,
                             r);
            return true;
        }
        case 0x34:
        case 0x35:
        case 0x36: {
            uint16_t& r = op == 0x34 ? s.hl : op == 0x35 ? s.de : s.bc;
            bus.z80n_command(op == 0x34   ? Z80nCommand::AddHlImmediate
                             : op == 0x35 ? Z80nCommand::AddDeImmediate
                                          : Z80nCommand::AddBcImmediate,
                             r);
            const uint8_t l = read_pc(4);
            const uint8_t h = read_pc(4);
            s.z80n_operand = uint16_t(l | h << 8);
            r = uint16_t(r + s.z80n_operand);
            return true;
        }
        case 0x8A: {
            const uint8_t h = read(s.pc);
            s.pc = uint16_t(s.pc + 1);
            s.sp = uint16_t(s.sp - 1);
            write(s.sp, h);
            const uint16_t at = s.pc;
            const uint8_t l = read(at);
            s.sp = uint16_t(s.sp - 1);
            write(s.sp, l);
            read(at);
            s.pc = uint16_t(s.pc + 1);
            s.z80n_operand = uint16_t(h << 8 | l);  // written high byte first
            return true;
        }
        case 0x90: {
            latch_delay(1);
            const uint8_t v = read(s.hl);
            s.hl = uint16_t(s.hl + 1);
            out(s.bc, v);
            return true;
        }
        case 0x91:
        case 0x92: {
            const uint8_t reg = read(s.pc);
            uint8_t v = a;
            if (op == 0x91) {
                s.pc = uint16_t(s.pc + 1);
                v = read(s.pc);
            }
            read(s.pc);
            s.z80n_operand = uint16_t(reg | v << 8);
            bus.z80n_command(Z80nCommand::NextRegWrite, s.z80n_operand);
            read(s.pc);
            s.pc = uint16_t(s.pc + 1);
            return true;
        }
        case 0x93: {
            const uint8_t h = hi(s.hl), l = lo(s.hl);
            uint8_t yy = uint8_t((h & 7) | ((l >> 2) & 0x38) | ((h << 3) & 0xC0));
            yy = uint8_t(yy + 1);
            s.hl = uint16_t(((h & 0xE0) | ((yy >> 3) & 0x18) | (yy & 7)) << 8 |
                            ((l & 0x1F) | ((yy & 0x38) << 2)));
            return true;
        }
        case 0x94: {
            const uint8_t d = hi(s.de), e = lo(s.de);
            s.hl = uint16_t((0x40 | (d & 7) | ((d >> 3) & 0x18)) << 8 | (((d & 0x38) << 2) | (e >> 3)));
            return true;
        }
        case 0x95: set_a(uint8_t(0x80 >> (lo(s.de) & 7))); return true;
        case 0x98: {
            const uint8_t v = in(s.bc, 5);
            s.pc = uint16_t((s.pc & 0xC000) | (v << 6));
            return true;
        }
        case 0xA4:
        case 0xAC:
        case 0xB4:
        case 0xBC: {
            const uint8_t v = read(s.hl);
            s.hl = uint16_t(s.hl + ((op & 8) ? -1 : 1));
            ldix_write(v, false);
            if (op & 0x10) ldix_repeat(op == 0xBC);
            return true;
        }
        case 0xA5: {
            const uint8_t v = read(s.hl);
            write(s.de, v);
            const AluResult l = z80_alu_op(alu_word(AluOp::Add, lo(s.hl), 1, F()));
            set_lo(s.hl, l.value);
            const AluResult d = z80_alu_op(alu_word(AluOp::Add, hi(s.de), 1, l.f));
            set_hi(s.de, d.value);
            set_f(d.f);
            return true;
        }
        case 0xB6: {
            const uint8_t v = read(s.hl);
            s.hl = uint16_t(s.hl + 1);
            ldix_write(v, false);
            ldix_repeat(true);
            return true;
        }
        case 0xB7: {
            const uint8_t v = read(uint16_t((s.hl & 0xFFF8) | (lo(s.de) & 7)));
            ldix_write(v, true);
            ldix_repeat(true);
            return true;
        }
        default: return false;
        }
    }

    // ---- responses and idle fetches ---------------------------------------------------
    void special_step() {
        using namespace exec_state;
        if (s.index != kNoIndex) {
            index_prefix(s.index, 0);
        } else if (s.state & nmi_accepted) {
            s.state &= uint8_t(~(halted | ei_shadow | nmi_accepted));
            const uint16_t a = s.pc;
            const uint32_t w = bus.cycle(s, cycle_word(CycleKind::OpcodeFetch, a), 4);
            const uint8_t v = bus.fetch_opcode(a);
            s.address = uint16_t(s.i << 8 | s.r);
            bump_r();
            record(CycleKind::OpcodeFetch, v, a, 4 + w);
            latch_delay(1);  // M1 is 5 T-states long: SP counts down with IR on the bus
            s.sp = uint16_t(s.sp - 1);
            if constexpr (HasNmiPush<Bus>) bus.nmi_push(0);
            write(s.sp, hi(s.pc));
            s.sp = uint16_t(s.sp - 1);
            if constexpr (HasNmiPush<Bus>) bus.nmi_push(1);
            write(s.sp, lo(s.pc));
            s.pc = 0x0066;
        } else if (s.state & int_accepted) {
            s.state &= uint8_t(~(halted | ei_shadow | nmi_accepted | int_accepted));
            // One 7-T cycle: PC on the bus with IORQ for the vector, then the refresh
            // address. The latch holds I and R when the bus sees the cycle, so a bus that
            // contends the last T-state by the refresh address can.
            const uint16_t a = s.pc;
            s.address = uint16_t(s.i << 8 | s.r);
            const uint32_t w = bus.cycle(s, cycle_word(CycleKind::InterruptAcknowledge, a), 7);
            bump_r();
            record(CycleKind::InterruptAcknowledge, 0, a, 7 + w);
            push(s.pc);
            if (s.im == 2) {
                uint8_t v = 0xFF;
                if constexpr (HasInterruptVector<Bus>) v = bus.interrupt_vector();
                const uint16_t at = uint16_t(s.i << 8 | v);
                const uint8_t l = read(at);
                const uint8_t h = read(uint16_t(at + 1));
                s.pc = s.wz = uint16_t(l | h << 8);
            } else {
                s.pc = s.wz = 0x0038;
            }
        } else {
            const uint16_t a = s.pc;
            const uint32_t w = bus.cycle(s, cycle_word(CycleKind::OpcodeFetch, a), 4);
            const uint8_t v = bus.fetch_opcode(a);
            s.address = uint16_t(s.i << 8 | s.r);
            bump_r();
            record(CycleKind::OpcodeFetch, v, a, 4 + w);
        }
    }
};

// The step contract of a model: copy the record in (with the INT level the model computed
// at the end of the previous step), run one step with its acceptance check, charge and
// close the open cycle, copy the record out. Returns the step's T-states.
template <Z80Bus Bus>
uint32_t step(Z80& cpu, Bus& bus, bool int_line) {
    Z80Core<Bus> core(bus, copy_in(cpu, int_line));
    const uint32_t t = core.step();
    core.close_cycle();
    copy_out(core.s, cpu);
    return t;
}

}  // namespace korvale::z80
