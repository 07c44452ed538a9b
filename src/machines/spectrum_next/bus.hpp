// The Next's bus as the Z80N core sees it, one object per step: contention that
// imitates the classic models at 3.5 MHz, memory waits at 28 MHz, the watch latch, the
// stackless NMI, the script events of memory writes and RST, the port decodes and the
// NEXTREG instructions into the register file.
#pragma once

#include <array>
#include <cstdint>

#include "debugger/breakpoints.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"
#include "next/timing.hpp"
#include "z80/bus.hpp"
#include "z80/core.hpp"
#include "z80/state.hpp"

namespace korvale::machines::spectrum_next {

struct NextBus {
    SpectrumNext& m;
    // T-states from the frame start at which the step starts. A cycle starts there plus
    // the T-states the core has counted in the step so far, so no cycle keeps a clock of
    // its own: only what reads the clock (a port, a NextREG, an event, contention)
    // works it out, and the machine's `event_clock` is brought up to it there and at
    // the step's end.
    uint32_t step_start;
    // The core's working copy, whose count gives the clock; none for a bus that only
    // moves data (its clock is then the step's start).
    const z80::Z80Exec* exec = nullptr;
    // The clock and the copy-out read only the record's state and length.
    static constexpr bool lean_record = true;
    bool acknowledged = false;
    // Whether the accesses are checked against the breakpoints: off while none is armed,
    // where the check could find nothing. Nothing inside a run arms or disarms one.
    bool watching = true;
    // The lowest address whose access waits for the SRAM: past the 64 KiB while none
    // does, 0x4000 while the boot ROM answers below (its accesses wait for nothing).
    // Settled at the step's start and again after a write that may map the boot ROM out.
    uint32_t wait_from = waits_from(m);
    // What the fetches have left in the RETN snoops' flags, which only the snoop of a
    // fetched byte sets: while neither is set, only the bytes it looks for need it.
    bool retn_pending = m.divmmc.retn_seen_ed || m.multiface.retn_seen_ed;
    // Whether a read or a write needs more than the map: a breakpoint armed, the
    // stackless NMI taking the pushes or the pops, the on_mem_write event. Only this
    // bus starts the NMI's taking inside a run, and the hooks change between runs.
    bool careful_reads = true;
    bool careful_writes = true;
    void settle_checks() {
        careful_reads = watching || m.stackless.popping;
        careful_writes = watching || m.stackless.selector != 0xFF || (m.hook_mask & hook::on_mem_write);
        settle_quick();
    }
    // Inside a stretch, where the fetch snoop's address-free tests passed: the lowest
    // fetch address its quick form serves (0 when no entry point below 0x4000 can match
    // either). Past the 64 KiB outside stretches and after anything that may change what
    // those tests read.
    uint32_t snoop_from = 0x10000;
    // The same once the quick form's stores are made, past the 64 KiB before. Nothing but
    // what unsettles the snoop sets those flags again, so they stay made until the next
    // settling.
    uint32_t snoop_stored_from = 0x10000;
    bool snoop_nmi_clear = false;
    // Set at the step's start when no cycle of it can be contended and the daisy chain
    // is not in use; a port or NextREG write inside the step clears it, so that the
    // cycles after it look again.
    bool uncontended = false;
    // Uncontended and no careful reads (writes), or no breakpoint armed for a fetch: a
    // cycle's one test for its whole quick path. Whatever sets `uncontended` settles the
    // waits after it, which settles these.
    bool quick_reads = false;
    bool quick_writes = false;
    bool quick_fetches = false;
    bool quick_data = false;  // both quick_reads and quick_writes
    void settle_quick() {
        quick_reads = uncontended && !careful_reads;
        quick_writes = uncontended && !careful_writes;
        quick_fetches = uncontended && !watching;
        quick_data = quick_reads && quick_writes;
    }
    // The core's quick cycles, for an instruction of memory and internal cycles alone:
    // in force while the data cycles are quick and the view serves them, which nothing
    // those cycles do changes (a write's catch-up only draws).
    bool quick_instruction() const { return quick_data && m.map.view_serves_reads(); }
    [[gnu::always_inline]] inline uint8_t quick_read(uint16_t a, uint32_t base) {
        count_data_wait<false>(a, base);
        return m.map.read_in_view(a);
    }
    [[gnu::always_inline]] inline void quick_write(uint16_t a, uint8_t v, uint32_t base) {
        count_data_wait<true>(a, base);
        m.write_through(a, v);
    }
    // An internal cycle's SRAM waits but with the +3's timing.
    [[gnu::always_inline]] inline void quick_internal(uint16_t a, uint32_t t) {
        if (a >= wait_from && (m.timing_in_force & 7) != 3) [[unlikely]]
            m.mem_wait_count += t;
    }

    // ---- timing
    // Every cycle of a step that cannot be contended (all of them at 28 MHz) comes here,
    // inlined into each of the core's call sites, where the cycle's kind is known: the
    // work left is the snoops and the SRAM's wait count.
    [[gnu::always_inline]] inline uint32_t cycle(z80::Z80Exec& core, uint32_t word, uint32_t base) {
        const z80::CycleKind kind = z80::cycle_word_kind(word);
        const bool quick = kind == z80::CycleKind::MemoryRead    ? quick_reads
                           : kind == z80::CycleKind::MemoryWrite ? quick_writes
                           : kind == z80::CycleKind::OpcodeFetch ? quick_fetches
                                                                 : uncontended;
        if (!quick && !uncontended) [[unlikely]]
            return contended_cycle(core, word, base);
        const uint16_t a = z80::cycle_word_address(word);
        switch (kind) {
            case z80::CycleKind::OpcodeFetch: fetch_cycle(a); break;
            case z80::CycleKind::MemoryRead: count_data_wait<false>(a, base); break;
            case z80::CycleKind::MemoryWrite: count_data_wait<true>(a, base); break;
            case z80::CycleKind::Internal: quick_internal(a, base); break;
            case z80::CycleKind::InterruptAcknowledge: acknowledge(core); break;
            default: break;
        }
        return 0;
    }
    // A cycle that may be contended, or that the daisy chain sees.
    [[gnu::noinline]] uint32_t contended_cycle(z80::Z80Exec& core, uint32_t word, uint32_t base) {
        const uint32_t now = step_start + core.step_t_states;
        m.event_clock = now;
        const uint16_t a = z80::cycle_word_address(word);
        const bool plus3 = (m.timing_in_force & 7) == 3;
        const z80::CycleKind kind = z80::cycle_word_kind(word);
        if (m.ula.hc >= 256) m.contention_off = m.map.nextreg.regs[0x08] & 0x40;
        if (m.im2_chain_in_use()) im2_cycle(core, kind);
        uint32_t d = 0;
        switch (kind) {
            case z80::CycleKind::OpcodeFetch:
                fetch_cycle(a);
                d = contended_page(a) ? delay_at(now) : 0;
                break;
            case z80::CycleKind::MemoryRead:
            case z80::CycleKind::MemoryWrite:
                if (kind == z80::CycleKind::MemoryRead) count_data_wait<false>(a, base);
                else count_data_wait<true>(a, base);
                if (contended_page(a)) {
                    d = delay_at(now);
                    if (!plus3)
                        for (uint32_t t = 3; t < base && t < 5; ++t) d += delay_at(now + d + t);
                }
                break;
            case z80::CycleKind::PortRead:
            case z80::CycleKind::PortWrite:
                if (!plus3 && contention_on() &&
                    (!(a & 1) || ((a & 0xC000) == 0x4000 && !(a & 2)) || a == 0xBF3B || a == 0xFF3B))
                    d = delay_at(now);
                break;
            case z80::CycleKind::Internal:
                if (!plus3) {
                    count_wait(a, base);
                    if (contended_page(a))
                        for (uint32_t t = 0; t < base; ++t) d += delay_at(now + d + t);
                }
                break;
            case z80::CycleKind::InterruptAcknowledge: acknowledge(core); break;
            default: break;
        }
        m.contention_t_states += d;
        return d;
    }
    // The start of the cycle whose data is moving: the core records a cycle only after
    // its data.
    uint32_t clock() const { return exec ? step_start + exec->step_t_states : step_start; }
    // The start of the cycle the core recorded last, still the one in progress for what
    // runs after it (RETI's pops, the NEXTREG's operand reads).
    uint32_t recorded_clock() const {
        return exec && exec->last.open() ? step_start + exec->step_t_states - exec->last.t_states : clock();
    }
    // The step's set-up: a record the copy-in left open is charged to the step's start,
    // as the first cycle would have charged it.
    void start_step(z80::Z80Exec& core, uint32_t at) { step_start = at + core.close_open_cycle(); }
    void fetch_cycle(uint16_t a) {
        m.last_fetch = a;
        if (a < snoop_stored_from || a == 0x0066) [[unlikely]] {
            if (a >= snoop_from && a != 0x0066) {
                if (snoop_nmi_clear) m.divmmc.nmi_active = false;
                m.multiface.port_io_dly = false;
                snoop_stored_from = snoop_from;
            } else {
                unsettle_snoop();
                m.event_clock = clock();
                m.fetch_snoop(a);
            }
        }
        if (a >= wait_from) [[unlikely]]
            ++m.mem_wait_count;
    }
    // The stretch's snoop settling: what the quick test of every fetch would find.
    void settle_snoop() {
        snoop_from = !m.fetch_snoop_settled() ? 0x10000 : m.fetch_snoop_rom_quiet() ? 0 : 0x4000;
        snoop_nmi_clear = m.fetch_snoop_clears_nmi();
        snoop_stored_from = 0x10000;
    }
    void unsettle_snoop() { snoop_from = snoop_stored_from = 0x10000; }
    static uint32_t waits_from(const SpectrumNext& m) {
        if (!m.mem_wait || m.speed_multiplier != 8) return 0x10000;
        return m.map.bootrom_active ? 0x4000 : 0;
    }
    void settle_waits() {
        wait_from = waits_from(m);
        settle_quick();
    }
    // The SRAM's waits of a data cycle: one, and the cycle's T-states past 3 but with the
    // +3's timing. A write gives the one back at once but for the stackless NMI's pushes
    // (write_memory_careful), so only those count it.
    template <bool kWrite>
    [[gnu::always_inline]] inline void count_data_wait(uint16_t a, uint32_t base) {
        const uint32_t extra = (m.timing_in_force & 7) == 3 || base < 3 ? 0 : base - 3;
        if constexpr (kWrite) {
            if (extra && a >= wait_from) [[unlikely]]
                m.mem_wait_count += extra;
        } else if (a >= wait_from) [[unlikely]] {
            m.mem_wait_count += 1 + extra;
        }
    }
    void acknowledge(z80::Z80Exec& core) {
        acknowledged = true;
        m.accept_interrupt(core.pc, core.sp);
    }
    // The step's end, with its last cycle's length: that cycle was the one in progress.
    void charge(uint32_t t) { m.event_clock = step_start + exec->step_t_states - t; }
    // The daisy chain sees every cycle but the refresh, and the processor's own T-states
    // only before an acknowledge; the acknowledge itself is the one cycle with both
    // lines low.
    void im2_cycle(const z80::Z80Exec& core, z80::CycleKind kind) {
        switch (kind) {
            case z80::CycleKind::Refresh: return;
            case z80::CycleKind::Internal:
                if (acknowledged) return;
                break;
            case z80::CycleKind::InterruptAcknowledge: m.im2_step(core.im == 2, false, false); return;
            default: break;
        }
        m.im2_step(core.im == 2, true, kind != z80::CycleKind::OpcodeFetch);
    }
    uint8_t interrupt_vector() const { return m.ack_vector; }
    uint32_t internal(z80::Z80Exec& core, uint16_t address, uint32_t t) {
        return cycle(core, z80::cycle_word(z80::CycleKind::Internal, address), t);
    }

    // Whether the speed and the timing let any cycle be contended; NextREG 0x08's bit
    // may still turn the contention off.
    bool contention_possible() const {
        const uint8_t speed = (m.map.nextreg.regs[0x80] & 0x80) ? 0 : (m.map.nextreg.regs[0x07] & 3);
        return speed == 0 && !(m.timing_in_force & 4);
    }
    bool contention_on() const { return contention_possible() && !m.contention_off; }
    bool contended_page(uint16_t a) const {
        if (uncontended || !contention_on()) return false;
        return contendable_page(a);
    }
    // Whether the page at `a` is one the contention reaches, NextREG 0x08's bit aside.
    bool page_contendable(uint16_t a) const { return contention_possible() && contendable_page(a); }
    bool contendable_page(uint16_t a) const {
        const uint8_t page = m.map.slots[a >> 13];
        if (page > 15) return false;
        switch (m.timing_in_force & 3) {
            case 2: return page & 2;
            case 3: return page >= 8;
            default: return page == 10 || page == 11;
        }
    }
    uint32_t delay_at(uint32_t p) const {
        const spectrum::VideoTiming& t = m.ula.timing;
        const uint32_t line_len = next::line_t_states(t);
        p %= line_len * (uint32_t(t.vc_max) + 1);
        const uint32_t line = p / line_len, column = p % line_len;
        const uint32_t first = m.hz60 ? 40 : 64;
        if (line - first >= 192 || column < t.active_start_in_line || column > t.active_start_in_line + 127) return 0;
        static constexpr uint8_t kClassic[8] = {6, 5, 4, 3, 2, 1, 0, 0};
        static constexpr uint8_t kPlus3[8] = {1, 0, 7, 6, 5, 4, 3, 2};
        const uint32_t i = (column - t.active_start_in_line) & 7;
        return (m.timing_in_force & 3) == 3 ? kPlus3[i] : kClassic[i];
    }
    // At 28 MHz the SRAM's read-wait lengthens the step instead of the cycle.
    void count_wait(uint16_t a, uint32_t n) {
        if (a >= wait_from) m.mem_wait_count += n;
    }

    // What the step's first cycle settles for all of them (the line position decides
    // whether NextREG 0x08's contention bit is taken), and whether any can be contended.
    void begin_step() {
        if (m.ula.hc >= 256) m.contention_off = m.map.nextreg.regs[0x08] & 0x40;
        uncontended = !contention_on() && !m.im2_chain_in_use();
        settle_waits();
    }

    // ---- data
    // Opcode bytes the fetch looks at again: ED and 0x45 for the RETN snoops and the
    // paging a RETN undoes, the RSTs for their event.
    static constexpr std::array<bool, 256> kFetchWatched = [] {
        std::array<bool, 256> t{};
        for (unsigned x = 0; x < 256; ++x) t[x] = x == 0xED || x == 0x45 || (x & 0xC7) == 0xC7;
        return t;
    }();
    // Every byte, while a snoop's flag waits for the second byte of a pair.
    static constexpr std::array<bool, 256> kAllWatched = [] {
        std::array<bool, 256> t{};
        t.fill(true);
        return t;
    }();
    // kFetchWatched, or kAllWatched while retn_pending: one look decides.
    const bool* fetch_watched = retn_pending ? kAllWatched.data() : kFetchWatched.data();
    [[gnu::always_inline]] inline uint8_t fetch_opcode(uint16_t a) {
        if (!quick_fetches && watching) m.watch(debugger::BreakpointKind::MemRead, a);
        return fetched_byte(a);
    }
    // The fetch of a stretch where the step cannot be contended and no breakpoint is
    // armed: cycle() and fetch_opcode() with their quick tests passed.
    [[gnu::always_inline]] inline uint8_t quick_fetch(uint16_t a) {
        fetch_cycle(a);
        return fetched_byte(a);
    }
    // The opcode byte and the snoops' look at it.
    [[gnu::always_inline]] inline uint8_t fetched_byte(uint16_t a) {
        const uint8_t x = m.map.read(a);
        // Any other byte outside an ED pair leaves the snoops as they are.
        if (fetch_watched[x]) [[unlikely]]
            fetched_watched(a, x);
        return x;
    }
    [[gnu::noinline]] void fetched_watched(uint16_t a, uint8_t x) {
        m.retn_snoop(x);
        retn_pending = m.divmmc.retn_seen_ed || m.multiface.retn_seen_ed;
        fetch_watched = retn_pending ? kAllWatched.data() : kFetchWatched.data();
        // Only a RETN's 0x45 can page out the divMMC or the Multiface here.
        if (x == 0x45) {
            m.map.refresh_overlay_flag();
            unsettle_snoop();
        }
        if ((x & 0xC7) == 0xC7 && (m.hook_mask & hook::on_rst)) {
            m.event_clock = clock();
            m.events.push_back(ScriptEvent(ScriptEventKind::Rst)
                                   .put8(1, uint8_t(x & 0x38))
                                   .put8(2, m.map.divmmc.mapped())
                                   .put16(4, a)
                                   .put16(6, uint16_t(a + 1))
                                   .put16(8, m.event_line()));
        }
    }
    [[gnu::always_inline]] inline uint8_t read_memory(uint16_t a) {
        if (!quick_reads && careful_reads) [[unlikely]]
            return read_memory_careful(a);
        return m.map.read(a);
    }
    [[gnu::noinline]] uint8_t read_memory_careful(uint16_t a) {
        if (m.stackless.popping) {
            const uint8_t v = m.stackless.pops == 0 ? uint8_t(m.stackless.saved) : uint8_t(m.stackless.saved >> 8);
            if (++m.stackless.pops == 2) m.stackless.popping = false;
            settle_checks();
            return v;
        }
        if (watching) m.watch(debugger::BreakpointKind::MemRead, a);
        return m.map.read(a);
    }
    [[gnu::always_inline]] inline void write_memory(uint16_t a, uint8_t v) {
        if (!quick_writes && careful_writes) [[unlikely]] {
            write_memory_careful(a, v);
            return;
        }
        m.write_through(a, v);
    }
    [[gnu::noinline]] void write_memory_careful(uint16_t a, uint8_t v) {
        if (m.stackless.selector != 0xFF) {
            // The stackless NMI keeps its return address in NextREGs 0xC2 and 0xC3.
            if (m.stackless.selector == 1) {
                m.stackless.held = v;
            } else {
                m.map.nextreg.regs[0xC2] = v;
                m.map.nextreg.regs[0xC3] = m.stackless.held;
                m.stackless_retn_pending = true;
            }
            m.stackless.selector = 0xFF;
            settle_checks();
            if (a >= wait_from) ++m.mem_wait_count;
            return;
        }
        if (watching) m.watch(debugger::BreakpointKind::MemWrite, a);
        if (m.hook_mask & hook::on_mem_write) m.event_clock = clock();
        m.store_memory(a, v);
    }
    uint8_t read_port(uint16_t port) {
        m.raster_sync();
        if (watching) m.watch(debugger::BreakpointKind::PortRead, port);
        m.event_clock = clock();
        m.beam_ahead = beam_ahead();
        const uint8_t v = m.port_read(port);
        m.beam_ahead = 0;
        unsettle_snoop();
        // A read can page too (the Multiface's ports), and the instruction may still
        // touch memory (INI).
        m.map.refresh_overlay_flag();
        return v;
    }
    void write_port(uint16_t port, uint8_t v) {
        m.raster_sync();
        if (watching) m.watch(debugger::BreakpointKind::PortWrite, port);
        m.event_clock = clock();
        m.beam_ahead = beam_ahead();
        m.next_io_write(port, v);
        m.beam_ahead = 0;
        m.map.refresh_overlay_flag();
        uncontended = false;
        unsettle_snoop();
        settle_waits();
    }
    // Pixel clocks from the step's start to the cycle in progress, at the base clock.
    uint32_t beam_ahead() const { return 2 * ((clock() - m.frame_ts) / m.speed_multiplier); }
    void z80n_command(z80::Z80nCommand command, uint16_t operand) {
        if (command == z80::Z80nCommand::NextRegWrite) {
            // Only the script events read the clock: with none asked for, the step's end
            // brings it up.
            if (m.hook_mask) m.event_clock = recorded_clock();
            m.nextreg_write(uint8_t(operand), uint8_t(operand >> 8));
            // Only a register that pages leaves the view to settle again.
            if (m.map.view_dirty) m.map.refresh_overlay_flag();
            // The write may have changed the speed, the contention bit or the chain's
            // mode. The cycle left is settled as the step's first was: a contended cycle
            // with contention off and no chain would count the same waits, add no delay
            // and take NextREG 0x08's bit as this does. A write to the picture alone
            // changes none of that, nor what the snoop settled.
            if (m.devices_recheck) {
                begin_step();
                unsettle_snoop();
            }
        }
    }

    void reti(z80::Z80Exec&) {
        m.event_clock = recorded_clock();
        m.interrupt_reti();
    }

    // ---- the stackless NMI
    void nmi_push(int n) {
        if (m.map.nextreg.regs[0xC0] & 0x08) m.stackless.selector = n == 0 ? 1 : 0;
        settle_checks();
    }
    void retn(z80::Z80Exec&) {
        if (m.stackless_retn_pending && (m.map.nextreg.regs[0xC0] & 0x08)) {
            m.stackless_retn_pending = false;
            m.stackless.popping = true;
            m.stackless.pops = 0;
            m.stackless.saved = uint16_t(m.map.nextreg.regs[0xC2] | m.map.nextreg.regs[0xC3] << 8);
            settle_checks();
        }
    }
};

static_assert(z80::Z80Bus<NextBus> && z80::HasQuickCycles<NextBus> && z80::HasQuickFetch<NextBus>);

// The core and its bus kept across the steps of a run, so that the record `cpu` is
// written only where something outside the core reads it. While it lives, the machine's
// `live_core` names its working copy.
struct CoreRun {
    NextBus bus;
    z80::Z80Core<NextBus> core;
    bool behind = false;  // a step ran since the record was last written

    explicit CoreRun(SpectrumNext& m) : bus{m, 0}, core(bus, z80::copy_in(m.cpu, false)) {
        bus.exec = &core.s;
        bus.watching = m.breakpoints.armed();
        bus.settle_checks();
        m.live_core = &core.s;
    }
    ~CoreRun() { bus.m.live_core = nullptr; }
    CoreRun(const CoreRun&) = delete;
    CoreRun& operator=(const CoreRun&) = delete;
    void write_record() {
        if (behind) z80::copy_out(core.s, bus.m.cpu);
        behind = false;
    }
    // After something outside the core changed the record.
    void reload() {
        core.s = z80::copy_in(bus.m.cpu, false);
        behind = false;
    }
};

inline void SpectrumNext::memory_write(uint16_t a, uint8_t v) {
    watch(debugger::BreakpointKind::MemWrite, a);
    store_memory(a, v);
}

inline void SpectrumNext::store_memory(uint16_t a, uint8_t v) {
    if ((hook_mask & hook::on_mem_write) && mem_watch.covers(a)) [[unlikely]]
        events.push_back(
            ScriptEvent(ScriptEventKind::MemWrite).put8(1, v).put16(2, a).put16(4, last_fetch).put16(6, event_line()));
    write_through(a, v);
}

// Inlined into every write cycle, which its catch-up check would otherwise tip out of line.
[[gnu::always_inline]] inline void SpectrumNext::write_through(uint16_t a, uint8_t v) {
    // The screen's bytes show from the beam on, unless Layer 2's mapping takes the write.
    if (a >= 0x4000 && a < 0x5B00 && !(map.layer2.map_wr_en && map.layer2.segment == 3 && !map.bootrom_active))
        catch_up();
    map.write(a, v);
}

}  // namespace korvale::machines::spectrum_next
