// The Next's frame clock: a frame run keeps the core and its bus in a CoreRun across its
// instructions and writes `cpu` back only where something reads it (the breakpoint
// check, the esxDOS trace, a register watch, a reset, the run's end). Each plain step
// (next_cpu_step) samples the interrupts, runs the core, then advances time: the raster,
// the copper, the DMA, the CTC, the UARTs, the tape and the sound count (tick_devices).
//
// The speed path. With nothing to check between steps (no breakpoint, hook, history or
// trace), quiet_steps runs the steps up to the ULA's interrupt point or the frame's end
// as a stretch, with the speed, the contention and the fetch snoop settled once. The
// stretch ends after a step that reaches a port or a NextREG other than the picture's,
// a copper write of such a register, a RETI, a CTC request or an IM change. quiet_run's
// template flags pick its loop: kLean while the CTC, UARTs and tape have no work, so a
// step's time advance is the raster and the AY's count up to the copper's due point;
// kFree where no cycle can be contended, so the raster is brought up lazily
// (raster_sync) only where a port, such a NextREG or the stretch's end reads it; kShift
// the speed's shift as a constant at 28 MHz. With quiet_runs_enabled off every step takes
// the plain path; the twin-machine tests hold that both leave the same machine.
#include "machines/spectrum_next/spectrum_next.hpp"

#include <algorithm>
#include <bit>
#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "dez80/disassembler.hpp"
#include "machines/registers.hpp"
#include "machines/savestate_container.hpp"
#include "machines/spectrum_next/bus.hpp"
#include "machines/spectrum_next/snapshots.hpp"
#include "next/timing.hpp"
#include "platform/bounded_read.hpp"
#include "platform/file.hpp"
#include "spectrum/snapshot.hpp"
#include "z80/core.hpp"
#include "z80/idle_fetch.hpp"

namespace korvale::machines::spectrum_next {
namespace {

constexpr std::string_view kBus = "machines::spectrum_next::bus";
constexpr std::string_view kFrame = "machines::spectrum_next::frame";

}  // namespace

SpectrumNext::SpectrumNext(std::span<const uint8_t> boot_rom, bool bootrom_active, Board board, RamConfig config,
                           bool with_memory)
    : map(config, board, with_memory) {
    if (with_memory) spi.flash = next::flash_blank_image(next::is_ks1(board));
    else spi.flash.part = next::is_ks1(board) ? next::FlashPart::W25q128jv : next::FlashPart::Mx25l25645g;
    uarts.uart[0].flow_reporting = !next::is_ks1(board);
    std::copy_n(boot_rom.begin(), std::min<size_t>(boot_rom.size(), next::kBootRomBytes), map.bootloader_rom.begin());
    cpu.variant = z80::CpuVariant::Z80n;
    map.nextreg.regs[0x11] = 0;
    map.nextreg.regs[0x05] = 0x01;
    next_hard_reset();
    map.bootrom_active = bootrom_active;
    ula = spectrum::UlaRaster{};
    timing_in_force = 3;
    hz60 = false;
    ula.timing = next::next_video_timing(timing_in_force, hz60);
}

// The flash's last changes reach its file before anything is released.
SpectrumNext::~SpectrumNext() { flash_media.sync(spi.flash); }

// ---- the register file

uint16_t SpectrumNext::event_line() const {
    return next::render_line(event_clock, ula.timing, timing_in_force, hz60);
}

void SpectrumNext::queue_slot_changes() {
    for (const next::SlotChange& c : map.slot_changes)
        events.push_back(ScriptEvent(ScriptEventKind::Paging)
                             .put8(1, c.slot)
                             .put8(2, c.page)
                             .put8(3, uint8_t(c.source))
                             .put16(4, last_fetch)
                             .put16(6, event_line()));
    map.slot_changes.clear();
}

void SpectrumNext::queue_sd_command() {
    for (std::optional<sdcard::SdCard>* card : {&spi.sd0, &spi.sd1}) {
        if (!*card || !(*card)->last_command) continue;
        events.push_back(ScriptEvent(ScriptEventKind::SdCommand).put8(1, *(*card)->last_command));
        (*card)->last_command.reset();
        return;
    }
}

void SpectrumNext::flash_boot_request(uint8_t slot) {
    logging::info(kBus, "flash boot: the guest reloads the FPGA from slot {}", slot);
    flash_boot = slot;
    // A flash boot replaces any pending watchpoint stop.
    pending_hit = debugger::NO_HIT;
    flash_boot_pending_action = true;
    if (hook_mask & hook::on_flash_boot) events.push_back(ScriptEvent(ScriptEventKind::FlashBoot).put8(1, slot));
}

// ---- the frame clock

void SpectrumNext::next_frame_start() {
    ula_port.border = border;
    ula_port.begin_frame_logs();
    frame_clock = 0;
    frame_started = true;
    devices_recheck = true;
    compositor.restart_frame();
}

[[gnu::always_inline]] inline uint32_t SpectrumNext::run_core_step(CoreRun& run) {
    z80::Z80Core<NextBus>& core = run.core;
    // What a copy-out and a copy-in at this step's INT level would make of the working copy.
    z80::settle_between_steps(core.s);
    if (int_active) core.s.state |= z80::exec_state::int_line;
    run.bus.start_step(core.s, frame_ts);
    run.bus.acknowledged = false;
    run.bus.begin_step();
    const uint32_t t = core.step();
    core.close_cycle();
    run.behind = true;
    return t;
}

// The time advance by `b` base-clock T-states: the raster, the copper, the devices and
// the sound. The raster's `last_advance_from` is the caller's.
[[gnu::always_inline]] inline void SpectrumNext::advance_devices(uint32_t b, uint32_t& clock) {
    clock += b;
    ula.frame_complete = false;
    advance_raster(b);
    advance_after_raster(b, clock);
}

[[gnu::always_inline]] inline void SpectrumNext::advance_raster(uint32_t b) {
    const uint32_t line = uint32_t(ula.timing.hc_max) + 1;
    uint32_t h = ula.hc + 2 * b;
    while (h > ula.timing.hc_max) {
        h -= line;
        if (++ula.vc > ula.timing.vc_max) {
            ula.vc = 0;
            ++ula.frame;
            ula.frame_complete = true;
        }
    }
    ula.hc = uint16_t(h);
}

[[gnu::always_inline]] inline void SpectrumNext::advance_after_raster(uint32_t b, uint32_t& clock) {
    // A stopped copper only follows the beam.
    if (copper.mode == 0) copper_last_vc = ula.vc;
    else copper_catch_up(b, clock);
    if (dma_stream.active) [[unlikely]]
        dma_run(clock);
    if (devices_recheck) [[unlikely]] {
        devices_recheck = false;
        // NextREG 0x0B changes only by a write, which asks for the recheck.
        uarts.nr_0b = map.nextreg.regs[0x0B];
        ctc_counting = ctc.counting();
        uarts_busy = uarts.busy();
        mouse_moving = mouse.moving();
    }
    if (ctc_counting) {
        ctc.advance(b);
        ctc_counting = ctc.counting();
    }
    // Idle UARTs, the common case, skip the call.
    if (uarts_busy) {
        tick_uarts(b);
        uarts_busy = uarts.busy();
    }
    // The mouse's packets are paced while there is motion to hand over; an idle mouse
    // would change nothing.
    if (mouse_moving) [[unlikely]] {
        next::mouse_advance(mouse, b, map.nextreg.regs[0x0A] & 3);
        mouse_moving = mouse.moving();
    }
    if (tape_live()) [[unlikely]]
        tape_advance(clock);
    audio_after_step(b);
}

uint32_t SpectrumNext::next_cpu_step(uint32_t& clock, CoreRun& run) {
    settle_speed();
    if (dma.pending || dma_held.active) [[unlikely]] {
        const uint32_t burst = dma_step_first(clock);
        // A burst that completed the frame ends the step, so that the frame closes.
        if (ula.frame_complete || !dma_lets_cpu_run()) return burst;
    }
    const z80::Z80Exec& x = run.core.s;
    cpu_im = x.im > 2 ? 0 : x.im;
    sample_interrupts();
    frame_ts = clock;
    event_clock = clock;
    if (history_ring.enabled()) history_ring.push(x.pc, x.sp);
    if (pc_trace.writing(ula.frame)) [[unlikely]]
        pc_trace.line(x.pc, x.sp, map.peek(x.pc));
    if (nmi_pending) {
        run.core.s.state |= z80::exec_state::nmi_requested;
        if ((nmi_pending & 2) && !multiface.nmi_active) {
            multiface.nmi_active = true;
            multiface.invisible = false;
            nr02_gen_mf_nmi = true;
        }
        if (nmi_pending & 1) nr02_gen_divmmc_nmi = divmmc.nmi_active = true;
        nmi_pending = 0;
    }
    mem_wait_count = 0;
    contention_t_states = 0;
    interrupt_taken = false;
    const uint32_t s = finish_core_step(run_core_step(run));
    int_hold = int_hold > s ? int_hold - s : 0;
    // The handler marker: set at an interrupt taken while breakpoints are armed, it
    // lasts until the handler's stack is unwound.
    if (interrupt_taken && breakpoints.armed()) isr_marker = x.sp;
    else if (isr_marker && x.sp > *isr_marker) isr_marker.reset();
    tick_devices(s, clock);
    return s + step_tail(clock);
}

uint32_t SpectrumNext::finish_core_step(uint32_t cpu_t) {
    wait_t_states = mem_wait_count;
    const uint32_t s = cpu_t + wait_t_states + dma_stolen_t_states;
    last_step_extra = contention_t_states + wait_t_states;
    wait_t_states = dma_stolen_t_states = 0;
    cpu_t_total += s;
    return s;
}

uint32_t SpectrumNext::step_tail(uint32_t& clock) {
    if (timing_change_pending) [[unlikely]] {
        timing_change_pending = false;
        audio_clock_rederive();
    }
    // A transfer the step enabled takes the bus at once.
    if (dma_held.active && !ula.frame_complete) [[unlikely]]
        return dma_burst_loop(clock);
    return 0;
}

void SpectrumNext::raster_sync_now() { raster_catch_up(frame_ts); }

void SpectrumNext::quiet_steps(uint32_t& clock, CoreRun& run) {
    // What the plain step looks at around the core, and which only a port access, a
    // NextREG write, the copper or a RETI can change inside the stretch. The hooks, the
    // history, the traces and the breakpoints, which no step changes, the run loop has
    // looked at.
    if (dma.pending || dma_held.active || dma_stream.active || dma_stolen_t_states || nmi_pending || int_hold ||
        devices_recheck || isr_marker || skip_once_pc || im2_chain_in_use()) {
        next_cpu_step(clock, run);
        return;
    }
    settle_speed();
    const z80::Z80Exec& x = run.core.s;
    cpu_im = x.im > 2 ? 0 : x.im;
    // A record the copy-in left open, or a remainder left from a faster speed, goes into
    // the first step's start or length: that step is a plain one.
    if (!interrupts_idle() || x.last.open() || turbo_acc > speed_multiplier - 1) {
        next_cpu_step(clock, run);
        return;
    }
    line_condition = ula_request = source_active = int_active = prev_int = false;
    interrupt_taken = false;
    run.bus.acknowledged = false;
    // The sampling stays idle until the beam reaches the ULA's interrupt point (two pixel
    // clocks to the base-clock T-state), or past it, to the frame's end.
    const spectrum::VideoTiming& t = ula.timing;
    const uint32_t line = uint32_t(t.hc_max) + 1;
    const uint32_t p0 = raster_position(), i = uint32_t(t.int_vc) * line + t.int_hc;
    const uint32_t end = p0 < i ? i : line * (uint32_t(t.vc_max) + 1);
    const uint32_t limit = clock + (end - p0 + 1) / 2;
    // Above 3.5 MHz (or with the contention-free timing) no cycle can be contended, and
    // the chain is not in use: the step's start only keeps NextREG 0x08's bit.
    const bool never_contended = !run.bus.contention_possible();
    if (ctc_counting || uarts_busy || mouse_moving || tape_live() || beeper_stale) quiet_run<false, false>(clock, run, p0, limit);
    // At 28 MHz, the common speed, the loop has its shift as a constant.
    else if (never_contended && speed_multiplier == 8) quiet_run<true, true, 3>(clock, run, p0, limit);
    else if (never_contended) quiet_run<true, true>(clock, run, p0, limit);
    else quiet_run<true, false>(clock, run, p0, limit);
}

template <bool kLean, bool kFree, uint32_t kShift>
void SpectrumNext::quiet_run(uint32_t& clock, CoreRun& run, uint32_t p0, uint32_t limit) {
    z80::Z80Core<NextBus>& core = run.core;
    const z80::Z80Exec& x = core.s;
    const uint32_t c0 = clock;
    const uint8_t im = x.im;
    const uint32_t shift = kShift ? kShift : map.nextreg.cpu_speed, mask = (1u << shift) - 1;
    const bool never_contended = kFree || !run.bus.contention_possible();
    const bool no_contention_bit = map.nextreg.regs[0x08] & 0x40;
    if (never_contended) {
        run.bus.uncontended = true;
        contention_t_states = 0;
    }
    run.bus.settle_waits();
    run.bus.settle_snoop();
    // Nothing inside the stretch raises the INT input, and only its own loop reads the
    // T-state total and the speed's remainder: both are kept here and stored where it ends.
    z80::settle_between_steps(core.s);
    const uint64_t t_total0 = cpu_t_total;
    uint64_t t_total = t_total0;
    const uint32_t turbo0 = turbo_acc;
    uint32_t turbo = turbo0, c = clock;
    run.behind = true;
    // Only the script events read `event_clock`, and none is asked for in a stretch: the
    // steps leave it alone, and the stretch's end charges it as the plain step's would.
    // The record each step leaves open is the next one's to overwrite (its first cycle
    // is a fetch or an acknowledge), so no step closes it either; the stretch's end does.
    event_clock = c;
    // Until the earlier of the copper's due point and the limit (a frame end among them)
    // nothing in the lean time advance can do more than move the raster. Only the copper
    // reads a stopped copper's line, which follows the raster's: it is brought up to it
    // where the stretch ends.
    const bool copper_idle = copper.mode == 0;
    uint32_t due = limit, ay_limit = ay_step_limit;
    if constexpr (kLean) {
        ula.frame_complete = false;
        if (!copper_idle) due = std::min(due, copper_due_clock(c0, p0));
    }
    quiet_break = false;
    // The lazy raster: the first frame clock at which a step can start with the beam at
    // pixel clock 256 or past it on its line, where NextREG 0x08's bit is taken, unless
    // taking it would change nothing.
    constexpr bool kLazy = kLean && kFree;
    uint32_t bit_due = UINT32_MAX;
    const auto take_bit = [&](uint32_t at) {
        raster_catch_up(at);
        // A step can carry the beam past the line's end before it reaches 256.
        if (ula.hc >= 256) contention_off = no_contention_bit, bit_due = UINT32_MAX;
        else bit_due = at + (256 - ula.hc + 1) / 2;
    };
    // The lazy loop keeps one sum, the speed's remainder it began with plus the CPU
    // T-states since: the clock, the total and the remainder all follow from it. A stop
    // is the sum reaching the earlier of the due point's and the bit's (a step's end
    // being the next one's start), or a step long enough (past the AY's limit in CPU
    // T-states) that its base-clock T-states need a look.
    uint32_t sum = turbo0, sum_stop = 0, long_step = 0;
    const auto sum_at = [&](uint32_t at) {
        return at > c0 ? std::min(at - c0, UINT32_MAX >> shift) << shift : 0;
    };
    const auto long_from = [&](uint32_t l) { return l > (UINT32_MAX >> shift) ? UINT32_MAX : l << shift; };
    if constexpr (kLazy) {
        raster_at = c0;
        raster_lazy = true;
        if (contention_off != no_contention_bit) {
            if (ula.hc >= 256) take_bit(c0);
            else bit_due = c0 + (256 - ula.hc + 1) / 2;
        }
        sum_stop = std::min(sum_at(due), sum_at(bit_due));
        long_step = long_from(ay_limit);
    }
    // The halted CPU's last idle fetch: the sum at its end, its T-states and what it left
    // of the fetch's effects. A second idle fetch right after it that leaves the same
    // proves the fetch a fixed point: every later one until the next stop is the same.
    uint32_t idle_sum = UINT32_MAX, idle_s = 0, idle_effects = 0;
    uint64_t idle_total = UINT64_MAX;
    for (;;) {
        frame_ts = c;
        mem_wait_count = 0;
        run.bus.step_start = c;
        if constexpr (!kLazy) {
            if (!never_contended) {
                contention_t_states = 0;
                run.bus.begin_step();
            } else if (ula.hc >= 256) {
                contention_off = no_contention_bit;
            }
        }
        // Where no cycle can be contended the bus's `uncontended` stays set for the
        // stretch (only a port or a NextREG write but the picture's clears it, and either
        // ends the stretch), and no breakpoint is armed: every fetch is a quick one. No
        // step of a stretch raises the INT input or asks for an NMI.
        const uint32_t cpu_t = core.template step_inlined<kFree>();
        if (devices_recheck) [[unlikely]] {
            // A port access or a NextREG write but the picture's: the plain step's whole ending.
            core.close_cycle();
            if constexpr (kLazy) {
                c = c0 + (sum >> shift);
                raster_catch_up(c);
                raster_lazy = false;
                t_total = t_total0 + (sum - turbo0);
                turbo = sum & mask;
            }
            if (kLean && copper_idle) copper_last_vc = ula.vc;
            cpu_t_total = t_total;
            turbo_acc = turbo;
            run.bus.unsettle_snoop();
            tick_devices(finish_core_step(cpu_t), c);
            step_tail(c);
            clock = c;
            return;
        }
        const uint32_t s = cpu_t + mem_wait_count;
        if constexpr (kLazy) {
            sum += s;
            c = c0 + (sum >> shift);
            if (sum >= sum_stop || s > long_step) [[unlikely]] {
                const uint32_t start = c0 + ((sum - s) >> shift), b = c - start;
                if (c >= due || b > ay_limit) {
                    // Brought to the step's end, the AY's count for this step left to the
                    // time advance, and not lazy while the copper may read it.
                    raster_catch_up(start);
                    advance_raster(b);
                    raster_at = c;
                    raster_lazy = false;
                    advance_after_raster(b, c);
                    raster_lazy = true;
                    ay_limit = ay_step_limit;
                    long_step = long_from(ay_limit);
                    if (c >= limit) break;
                    // The copper may have written the picture's registers and gone on.
                    if (!copper_idle) due = std::min(limit, copper_due_clock(c, raster_position()));
                }
                if (quiet_break || x.im != im || x.pc == kBootRomPrintEntry) break;
                if (c >= bit_due) take_bit(c);
                sum_stop = std::min(sum_at(due), sum_at(bit_due));
                idle_sum = UINT32_MAX;
                continue;
            }
            if (quiet_break || x.im != im || x.pc == kBootRomPrintEntry) [[unlikely]]
                break;
            // The halted bit alone on the way of every step: one bit test.
            if ((x.state & z80::exec_state::halted) && z80::idle_fetching(x)) [[unlikely]] {
                // Up to the step before the stop: the steps between add their T-states to
                // the sum and count the refresh register, and nothing else.
                const uint32_t effects = fetch_effects();
                if (sum - s == idle_sum && s == idle_s && effects == idle_effects && halt_skips_enabled) {
                    const uint32_t n = (sum_stop - 1 - sum) / s;
                    sum += n * s;
                    c = c0 + (sum >> shift);
                    z80::repeat_idle_fetches(core.s, n);
                    halt_fetches_skipped += n;
                }
                idle_sum = sum, idle_s = s, idle_effects = effects;
            }
        } else {
            t_total += s;
            const uint32_t total = s + turbo;
            turbo = total & mask;
            const uint32_t b = total >> shift;
            if constexpr (kLean) {
                c += b;
                advance_raster(b);
                const bool at_stop = c >= due || b > ay_limit;
                if (at_stop) [[unlikely]] {
                    advance_after_raster(b, c);
                    ay_limit = ay_step_limit;
                    if (c >= limit) break;
                    // The copper may have written the picture's registers and gone on.
                    if (!copper_idle) due = std::min(limit, copper_due_clock(c, raster_position()));
                } else {
                    ay_pending += b;
                }
                if (quiet_break || x.im != im || x.pc == kBootRomPrintEntry) [[unlikely]]
                    break;
                if (z80::idle_fetching(x)) [[unlikely]] {
                    // As in the lazy loop, where no delay can reach the fetch: with the
                    // speed at 3.5 MHz a step's base-clock T-states are its own, and the
                    // raster moves in one go. NextREG 0x08's bit, taken by the first step
                    // to start at pixel clock 256 or past it, is left to that step.
                    const uint32_t effects = fetch_effects();
                    if (!at_stop && t_total - s == idle_total && s == idle_s && effects == idle_effects && b == s &&
                        contention_t_states == 0 && !run.bus.page_contendable(x.pc) && halt_skips_enabled) {
                        uint32_t n = (due - 1 - c) / b;
                        if (contention_off != no_contention_bit)
                            n = ula.hc < 256 ? std::min(n, (255u - ula.hc) / (2 * b) + 1) : 0;
                        t_total += uint64_t(n) * s;
                        c += n * b;
                        advance_raster(n * b);
                        ay_pending += uint64_t(n) * b;
                        z80::repeat_idle_fetches(core.s, n);
                        halt_fetches_skipped += n;
                    }
                    idle_total = t_total, idle_s = s, idle_effects = effects;
                }
            } else {
                const bool ctc_live = ctc_counting;
                advance_devices(b, c);
                if (quiet_break || c >= limit || x.im != im || x.pc == kBootRomPrintEntry || (ctc_live && ctc_raising()))
                    [[unlikely]]
                    break;
            }
        }
    }
    core.close_cycle();
    if constexpr (kLazy) {
        raster_catch_up(c);
        raster_lazy = false;
        t_total = t_total0 + (sum - turbo0);
        turbo = sum & mask;
    }
    if (kLean && copper_idle) copper_last_vc = ula.vc;
    last_step_extra = contention_t_states + mem_wait_count;
    cpu_t_total = t_total;
    turbo_acc = turbo;
    ula.last_advance_from = p0 + 2 * (frame_ts - c0);
    run.bus.unsettle_snoop();
    if (quiet_break) step_tail(c);
    clock = c;
}

void SpectrumNext::tick_devices(uint32_t s, uint32_t& clock) {
    // The time advance: CPU T-states into base-clock T-states, two pixel clocks each.
    // The multiplier is a power of two: a shift and a mask in place of a division on
    // every step.
    const uint32_t shift = uint32_t(std::countr_zero(speed_multiplier));
    const uint32_t b = (s + turbo_acc) >> shift;
    turbo_acc = (s + turbo_acc) & (speed_multiplier - 1);
    ula.last_advance_from = raster_position();
    advance_devices(b, clock);
}

void SpectrumNext::timing_check() {
    bool changed = false;
    if (nr_03_machine_timing != timing_in_force) {
        timing_in_force = nr_03_machine_timing;
        changed = true;
    }
    const bool new_hz60 = map.nextreg.regs[0x05] & 4;
    if (new_hz60 != hz60) changed = true;
    hz60 = new_hz60;
    if (changed) {
        ula.timing = next::next_video_timing(timing_in_force, hz60);
        copper_retime();
    }
}

void SpectrumNext::next_frame_end(uint32_t frame_t_states) {
    compositor_render_lines(*this, next::kFrameLines);
    audio_frame_end(frame_t_states);
    frame_started = false;
    // The streamed transfer's due time follows the clock back to the frame's start.
    if (dma_stream.active) dma_stream.next_due -= std::min(dma_stream.next_due, frame_clock);
    frame_clock = 0;
    frame_base_t += frame_t_states;
    const auto& regs = map.nextreg.regs;
    presented = {hz60, bool(regs[0x05] & 1), timing_in_force, uint8_t(regs[0x09] & 3)};
    timing_check();
    flash_media.write_back(spi.flash);
    frame_ts = 0;
    if (held_start.frames != 0 && --held_start.frames == 0) release_held_start(*this);
}

void SpectrumNext::log_boot_rom_message() {
    // Its print routine sits there only while the boot ROM is mapped; what runs at that
    // address afterwards (a system ROM, a program loaded early) prints nothing.
    if (!map.bootrom_active) return;
    const uint16_t sp = cpu.registers.sp;
    const uint32_t offset = uint32_t(map.peek(uint16_t(sp + 2))) | uint32_t(map.peek(uint16_t(sp + 3)) & 0x1F) << 8;
    std::string text;
    for (uint32_t i = offset; i < next::kBootRomBytes; ++i) {
        const uint8_t c = map.bootloader_rom[i];
        if (c == 0) break;
        if (c >= 0x20 && c <= 0x7E) text.push_back(char(c));
    }
    if (!text.empty()) logging::info(kFrame, "[bootrom] {}", text);
}

uint32_t SpectrumNext::step() {
    if (!frame_started) next_frame_start();
    // The stopped instruction runs now: a later run stops at it again.
    skip_once_pc.reset();
    const uint32_t frame_t = ula.timing.frame_tstates();
    if (cpu.registers.pc == kBootRomPrintEntry) [[unlikely]]
        log_boot_rom_message();
    uint32_t clock = frame_clock;
    CoreRun run(*this);
    const uint32_t t = next_cpu_step(clock, run);
    run.write_record();
    frame_clock = clock;
    if (reset_request) [[unlikely]] {
        const bool hard = reset_request & 2;
        reset_request = 0;
        hard ? next_hard_reset() : next_soft_reset();
    }
    if (ula.frame_complete) next_frame_end(frame_t);
    return t;
}

void SpectrumNext::run_frame_hooked() {
    if (!frame_started) next_frame_start();
    const uint32_t frame_t = ula.timing.frame_tstates();
    uint32_t clock = frame_clock;
    bool reset_taken = false, overran = false;
    CoreRun run(*this);
    const z80::Z80Exec& x = run.core.s;
    // Nothing inside the run arms or disarms a breakpoint, so whether the register
    // watches want the record after each step is settled here.
    const bool watch_registers =
        breakpoints.armed() && !breakpoints.list(debugger::BreakpointKind::RegWatch).empty();
    // With nothing to check between steps (no breakpoint, script hook, history, esxDOS or
    // PC trace, none of which a step changes; the frame, which the PC trace looks at, ends
    // the run), the steps between one event and the next run with the time advance alone.
    const bool quiet = !breakpoints.armed() && quiet_runs_enabled && !hook_mask && !history_ring.enabled() &&
                       !esxdos.on && !pc_trace.writing(ula.frame);
    for (;;) {
        // The stop comes first, so that a call the frame stops at is traced once, when it runs.
        // While the zxnDMA holds the bus the CPU runs nothing, so nothing is checked.
        const bool cpu_runs = dma_lets_cpu_run();
        if (cpu_runs && (skip_once_pc || breakpoints.armed())) [[unlikely]] {
            run.write_record();
            if (breakpoint_check()) break;
        }
        if (cpu_runs && esxdos.on) [[unlikely]] {
            run.write_record();
            esxdos_hooks();
            run.reload();
        }
        if (x.pc == kBootRomPrintEntry) [[unlikely]] {
            run.write_record();
            log_boot_rom_message();
        }
        if (quiet) quiet_steps(clock, run);
        else next_cpu_step(clock, run);
        if (reset_request) [[unlikely]] {
            const bool hard = reset_request & 2;
            reset_request = 0;
            run.write_record();
            hard ? next_hard_reset() : next_soft_reset();
            run.reload();
            reset_taken = true;
            break;
        }
        if (action_pending()) [[unlikely]]
            break;
        if (watch_registers) [[unlikely]] {
            run.write_record();
            if (stop_at_register_watch([this](debugger::RegisterId id) { return reg(id); })) break;
        }
        if (!events.empty() || ula.frame_complete) break;
        // The raster ends every frame at its length; should it ever fail to, the frame
        // still ends at twice that, so a fault costs a frame's sound, not the process.
        if (clock >= 2 * frame_t) [[unlikely]] {
            overran = true;
            break;
        }
    }
    run.write_record();
    frame_clock = clock;
    if (overran) logging::warn(kFrame, "frame {} ran to {} T-states without its end; ended there", ula.frame, clock);
    // A completed frame is closed even when the loop also stops for a pending action or
    // queued events: left open, it would only close at the next wrap, two frames long.
    if (ula.frame_complete || reset_taken || overran || (!action_pending() && events.empty())) next_frame_end(frame_t);
}

// ---- script hooks

void SpectrumNext::set_io_watch(HookMask mask, uint64_t mem_watch_word, IoWatch ports) {
    hook_mask = mask;
    mem_watch = MemWatch::from_word(mem_watch_word);
    io_watch = std::move(ports);
    map.note_slot_changes = mask & hook::on_paging;
    if (mask == 0) events.clear();
}

std::vector<ScriptEvent> SpectrumNext::take_io_events() { return std::exchange(events, {}); }

}  // namespace korvale::machines::spectrum_next
