// The core every classic model (16K, 48K, 128K, +2A/+3) shares: the processor on the
// model's own bus, ULA contention, the ULA and joystick ports, the floating bus, the
// frame run with its interrupt, picture, sound and capture, breakpoints and the
// debugger reads. A model derives from ClassicMachine<Model> and supplies its memory map
// through static calls (no virtual call per cycle):
//
//   uint8_t  mem_read(uint16_t a) const        CPU view, no side effects
//   void     mem_write(uint16_t a, uint8_t v)   CPU write; ROM and absent memory drop it
//   bool     mem_contended(uint16_t a) const   the ULA contends this address
//   int      attr_index(uint16_t a) const      0-767 inside the displayed attributes, else -1
//   std::span<const uint8_t> screen() const     bitmap at 0, attributes at 0x1800
//   uint8_t  screen_page() const
//   void     clear_ram()
//   bool     trap_armed(uint16_t pc) const     the loader trap would take the instruction at pc
//   bool     loader_trap()                     true when it ran in place of an instruction
//
// and the further hooks it opts into with `static constexpr ClassicHooks hooks{...}`;
// the ClassicModel concept checks each one opted into, so a misspelt hook does not
// compile instead of being skipped.
//
// Timing follows the hardware rather than a per-instruction approximation: the bus clock
// counts T-states from the frame start and carries an instruction's overshoot into the
// next frame; INT is sampled at the end of each instruction; the floating bus and the
// border are taken at their port cycle.
//
// A frame run keeps the processor in the core's working copy and writes the record
// (`cpu`) back only where something reads it: the loader trap, a register watch, the end
// of the run. Outside a run the record is current, so everything else reads and writes
// `cpu` as it stands. The picture is drawn from what the frame end keeps (screen bytes and
// the frame's logs) when something first asks for it.
//
// The speed paths: contention comes from the per-model table use_timing() builds, and a
// memory or internal cycle away from contended memory never looks at it; quiet_at answers 0
// for any cycle with no delay near it. With nothing to watch between steps, the steps from
// one event (INT, the frame's end, the tape's next edge) to the next run bare with the
// clock's count alone (run_quiet). The bus checks memory and port breakpoints only in a
// run that starts with one armed (arm_access_watch).
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "debugger/breakpoints.hpp"
#include "debugger/debug_access.hpp"
#include "debugger/sld.hpp"
#include "debugger/symbol_export.hpp"
#include "dez80/disassembler.hpp"
#include "machines/classic_state.hpp"
#include "machines/host_side.hpp"
#include "machines/machine.hpp"
#include "machines/paged_memory.hpp"
#include "machines/port_io.hpp"
#include "machines/registers.hpp"
#include "machines/savestate_container.hpp"
#include "spectrum/audio_capture.hpp"
#include "spectrum/beeper.hpp"
#include "spectrum/sample_ring.hpp"
#include "spectrum/snapshot.hpp"
#include "spectrum/ula_port.hpp"
#include "spectrum/video.hpp"
#include "z80/core.hpp"
#include "z80/state.hpp"

namespace korvale::machines {

// Frame and contention constants of a classic model, in T-states of the bus clock
// (frame T-state 0 is raster line 0, position 0).
struct ClassicTiming {
    uint32_t line_t_states = 224;
    uint32_t lines = 312;
    uint32_t first_display_line = 64;
    uint32_t display_lines = 192;
    uint32_t contended_from = 60;  // first contended T-state of a display line
    uint32_t contended_to = 187;   // last contended T-state of a display line
    // INT opens at this frame T-state and stays active for int_length T-states. On the
    // 48K the first contended cycle comes 14,335 T-states after INT opens.
    uint32_t int_start = 61;
    uint32_t int_length = 32;
    std::array<uint8_t, 8> pattern{6, 5, 4, 3, 2, 1, 0, 0};

    constexpr uint32_t frame_t_states() const { return line_t_states * lines; }
};

inline constexpr ClassicTiming kClassicTiming48k{};

// The raster record that matches the bus clock's timing: the interrupt position in half
// T-states follows int_start.
inline spectrum::VideoTiming video_timing_for(const ClassicTiming& t) {
    spectrum::VideoTiming v;
    v.hc_max = uint16_t(t.line_t_states * 2 - 1);
    v.vc_max = uint16_t(t.lines - 1);
    v.int_hc = uint16_t((t.int_start % t.line_t_states) * 2);
    v.int_vc = uint16_t(t.int_start / t.line_t_states);
    v.active_start_in_line = t.contended_from;
    v.min_hactive = 128;
    return v;
}

inline constexpr size_t kClassicPictureBytes = size_t(352) * 296 * 3;
// The hooks a model may supply beyond its memory map; ClassicMachine calls those set.
struct ClassicHooks {
    bool bus_access = false;  // void bus_access(uint16_t a, uint8_t v): every byte a memory cycle moves
    bool attr_page = false;   // uint8_t attr_page(uint16_t a) const: the bank an attribute write lands in
    bool contention = false;  // uint32_t model_contention(uint32_t word, uint32_t t) const: in place of the ULA's, from delay_at()
    bool port_read = false;   // uint8_t model_port_read(uint16_t port, uint32_t t): decodes every read itself
    bool port_in = false;     // std::optional<uint8_t> model_port_in(uint16_t port) const: asked first
    bool port_out = false;    // bool model_port_out(uint16_t port, uint8_t v): true when it took the write whole
    bool ulaplus = false;     // const spectrum::UlaPlusPalette* ulaplus_palette() const
    bool frame_end = false;   // void model_frame_end(uint32_t frame): before the frame's sound and picture
    bool mix_audio = false;   // void mix_frame_audio(std::span<const float> beeper): mixes and pushes the frame
    bool tape = false;        // void tape_frame_start(), void tape_after_step(): a deck read between steps;
                              // uint32_t tape_quiet_until() const: the bus clock before which that read is idle
};

// Opted in implies supplied: each clause holds when the hook is off or present as named.
template <class M>
concept ClassicModel =
    requires(M& m, const M& c, uint16_t a, uint8_t v) {
        { M::hooks } -> std::convertible_to<ClassicHooks>;
        { c.mem_read(a) } -> std::same_as<uint8_t>;
        m.mem_write(a, v);
        { c.mem_contended(a) } -> std::same_as<bool>;
        { c.attr_index(a) } -> std::same_as<int>;
        { c.screen() } -> std::convertible_to<std::span<const uint8_t>>;
        { c.screen_page() } -> std::same_as<uint8_t>;
        m.clear_ram();
        { c.trap_armed(a) } -> std::same_as<bool>;
        { m.loader_trap() } -> std::same_as<bool>;
    } &&
    (!M::hooks.bus_access || requires(M& m, uint16_t a, uint8_t v) { m.bus_access(a, v); }) &&
    (!M::hooks.attr_page || requires(const M& c, uint16_t a) { { c.attr_page(a) } -> std::same_as<uint8_t>; }) &&
    (!M::hooks.contention ||
     requires(const M& c, uint32_t w, uint32_t t) { { c.model_contention(w, t) } -> std::same_as<uint32_t>; }) &&
    (!M::hooks.port_read ||
     requires(M& m, uint16_t p, uint32_t t) { { m.model_port_read(p, t) } -> std::same_as<uint8_t>; }) &&
    (!M::hooks.port_in ||
     requires(const M& c, uint16_t p) { { c.model_port_in(p) } -> std::same_as<std::optional<uint8_t>>; }) &&
    (!M::hooks.port_out || requires(M& m, uint16_t p, uint8_t v) { { m.model_port_out(p, v) } -> std::same_as<bool>; }) &&
    (!M::hooks.ulaplus ||
     requires(const M& c) { { c.ulaplus_palette() } -> std::same_as<const spectrum::UlaPlusPalette*>; }) &&
    (!M::hooks.frame_end || requires(M& m, uint32_t f) { m.model_frame_end(f); }) &&
    (!M::hooks.mix_audio || requires(M& m, std::span<const float> s) { m.mix_frame_audio(s); }) &&
    (!M::hooks.tape || requires(M& m) {
        m.tape_frame_start();
        m.tape_after_step();
        { std::as_const(m).tape_quiet_until() } -> std::same_as<uint32_t>;
    });

// The classic models' 8 KiB pages are numbered as paged_memory.hpp says (classic_page,
// classic_bank). The 48K's RAM is banks 5, 2 and 0 from 0x4000 up, where the 128K has
// them at power-on.
inline constexpr size_t kClassicPageBytes = 0x2000;
inline constexpr uint8_t kNoPage = 0xFF;  // nothing at the address

template <class Model>
class ClassicMachine : public Machine,
                       public debugger::DebugAccess,
                       public HostSide,
                       public PortIo,
                       public PagedMemory {
public:
    // ---- state (public so that tests, savestates and developer views can read it)
    z80::Z80 cpu;
    bool int_line = false;    // INT level at the end of the last step
    uint32_t bus_clock = 0;   // T-states since the frame start; may pass the frame length by one instruction
    uint32_t access_t_state = 0;
    spectrum::UlaPort ula;
    spectrum::UlaRaster raster;
    std::array<uint8_t, 8> joystick{};  // right, left, down, up, fire, three more; 0 or 1
    bool kempston = false;
    ClassicInterface joystick_interface = ClassicInterface::None;
    ClassicTiming timing = kClassicTiming48k;

    std::optional<spectrum::Beeper> beeper;

    // ---- the bus the core runs on, one per step
    // A cycle starts at the step's start plus the T-states the core has counted in the
    // step so far, so the bus keeps no clock of its own per cycle. Only the cycles whose
    // data is timed (writes, which may land in the attributes, and port cycles) keep their
    // start, base and wait; the kind is known where the core issues the cycle, so the
    // others store nothing.
    struct Bus {
        ClassicMachine& m;
        uint32_t step_start;  // the bus clock at the start of the step
        uint32_t cycle_start = 0;
        uint32_t cycle_wait = 0;
        uint32_t cycle_base = 0;

        KORVALE_Z80_INLINE uint32_t cycle(z80::Z80Exec& core, uint32_t word, uint32_t base) {
            const uint32_t start = step_start + core.step_t_states;
            const uint32_t wait = m.wait_for(word, base, start, core.address);
            const z80::CycleKind kind = z80::cycle_word_kind(word);
            if (kind == z80::CycleKind::MemoryWrite || kind == z80::CycleKind::PortRead ||
                kind == z80::CycleKind::PortWrite) {
                cycle_start = start;
                cycle_base = base;
                cycle_wait = wait;
            }
            return wait;
        }
        // The processor's own T-states with an address on the bus (INC rr, PUSH, LD A,I,
        // ...): contended like any internal cycle.
        uint32_t internal(z80::Z80Exec& core, uint16_t address, uint32_t t) {
            return cycle(core, z80::cycle_word(z80::CycleKind::Internal, address), t);
        }
        // When the data moves: after the cycle's waits.
        uint32_t data_time() const { return cycle_start + cycle_wait; }

        KORVALE_Z80_INLINE uint8_t fetch_opcode(uint16_t a) {
            if (m.script_watch_) [[unlikely]]
                m.last_fetch_ = a;
            return read_memory(a);
        }
        KORVALE_Z80_INLINE uint8_t read_memory(uint16_t a) {
            if (m.access_watch_) [[unlikely]]
                m.watch(debugger::BreakpointKind::MemRead, a);
            const uint8_t v = m.model().mem_read(a);
            if constexpr (Model::hooks.bus_access) m.model().bus_access(a, v);
            return v;
        }
        void write_memory(uint16_t a, uint8_t v) {
            if (m.access_watch_) [[unlikely]]
                m.watch(debugger::BreakpointKind::MemWrite, a);
            if constexpr (Model::hooks.bus_access) m.model().bus_access(a, v);
            const int index = m.model().attr_index(a);
            if (index >= 0) [[unlikely]] {
                // A paged model tags the write with the bank it lands in.
                uint8_t page;
                if constexpr (Model::hooks.attr_page) page = m.model().attr_page(a);
                else page = m.model().screen_page();
                m.ula.log_attr_write(cycle_start + cycle_base + cycle_wait, uint16_t(index), page, v,
                                     m.model().mem_read(a));
            }
            m.model().mem_write(a, v);
        }
        uint8_t read_port(uint16_t port) {
            if (m.access_watch_) [[unlikely]]
                m.watch(debugger::BreakpointKind::PortRead, port);
            if (!(port & 1)) ++m.ear_reads;
            const uint8_t v = m.port_in(port, data_time());
            if (m.script_watch_) [[unlikely]]
                m.note_port(ScriptEventKind::IoRead, hook::on_io_read, port, v);
            return v;
        }
        void write_port(uint16_t port, uint8_t v) {
            if (m.access_watch_) [[unlikely]]
                m.watch(debugger::BreakpointKind::PortWrite, port);
            if (!m.script_watch_) [[likely]]
                return m.port_out(port, v, data_time());
            m.note_port(ScriptEventKind::IoWrite, hook::on_io_write, port, v);
            const std::array<uint8_t, 8> before = m.slot_pages();
            m.port_out(port, v, data_time());
            m.note_paging(before);
        }
        void z80n_command(z80::Z80nCommand, uint16_t) {}
    };

    // ---- contention
    // The ULA's delay for a cycle starting at bus clock t.
    KORVALE_Z80_INLINE uint32_t delay_at(uint32_t t) const {
        if (t < delays_.size()) [[likely]]
            return delays_[t];
        return delays_[t % timing.frame_t_states()];
    }
    // The model's frame: the timing, the raster's and the table of the ULA's delays.
    void use_timing(const ClassicTiming& t) {
        timing = t;
        frame_t_states_ = t.frame_t_states();
        raster.timing = video_timing_for(t);
        const uint32_t frame = t.frame_t_states();
        // Past the frame by more than an instruction's overshoot and the lookahead of a
        // stretched cycle, so that only a clock far out of range takes the division.
        delays_.assign(frame + kDelaySlack, 0);
        for (uint32_t i = 0; i < delays_.size(); ++i) {
            const uint32_t c = i % frame;
            const uint32_t line = c / t.line_t_states;
            if (line - t.first_display_line >= t.display_lines) continue;
            const uint32_t x = c - line * t.line_t_states;
            if (x < t.contended_from || x > t.contended_to) continue;
            delays_[i] = t.pattern[(x - t.contended_from) & 7];
        }
        // The stretch of the frame where the ULA delays anything: outside it a cycle
        // needs no look at its kind or address.
        first_delay_ = uint32_t(delays_.size());
        last_delay_ = 0;
        for (uint32_t i = 0; i < frame; ++i)
            if (delays_[i]) {
                if (first_delay_ == delays_.size()) first_delay_ = i;
                last_delay_ = i;
            }
        quiet_until_ = uint32_t(std::min<size_t>(size_t(frame) + first_delay_, delays_.size()));
    }
    // The waits of a cycle starting at bus clock t. A memory or internal cycle away from
    // contended memory waits for nothing whenever it comes, which is the cheapest test
    // (the kind is known where the core issues the cycle); the rest are looked up.
    KORVALE_Z80_INLINE uint32_t wait_for(uint32_t word, uint32_t base, uint32_t t, uint16_t latch) const {
        if constexpr (!Model::hooks.contention) {
            const z80::CycleKind kind = z80::cycle_word_kind(word);
            if ((kind == z80::CycleKind::OpcodeFetch || kind == z80::CycleKind::MemoryRead ||
                 kind == z80::CycleKind::MemoryWrite || kind == z80::CycleKind::Internal) &&
                !model().mem_contended(z80::cycle_word_address(word)))
                return 0;
        }
        return quiet_at(t, base) ? 0 : contention(word, base, t, latch);
    }
    // True when no delay falls within a cycle of `base` T-states starting at t, nor within
    // the T-states a contended cycle would look ahead: its contention is 0 whatever it is.
    KORVALE_Z80_INLINE bool quiet_at(uint32_t t, uint32_t base) const {
        const uint32_t end = t + base + 4;
        return end <= first_delay_ || (t > last_delay_ && end <= quiet_until_);
    }
    uint32_t contention(uint32_t word, uint32_t base, uint32_t t, uint16_t latch) const {
        // A model whose ULA contends other cycle kinds, or checks once a cycle, says so.
        if constexpr (Model::hooks.contention)
            return model().model_contention(word, t);
        const uint16_t a = z80::cycle_word_address(word);
        switch (z80::cycle_word_kind(word)) {
            case z80::CycleKind::OpcodeFetch:
                return model().mem_contended(a) ? delay_at(t) : 0;
            case z80::CycleKind::MemoryRead:
            case z80::CycleKind::MemoryWrite: {
                if (!model().mem_contended(a)) return 0;
                // A stretched cycle is contended again in each extra T-state.
                uint32_t d = delay_at(t);
                for (uint32_t extra = 3; extra < base; ++extra) d += delay_at(t + d + extra);
                return d;
            }
            case z80::CycleKind::PortRead:
            case z80::CycleKind::PortWrite: {
                // The ULA decodes A0; a high byte that addresses contended memory is
                // contended as a memory access would be: N:1 C:3, C:1 C:3, N:4, C:1 x4.
                const bool ula_port = !(a & 1);
                if (!model().mem_contended(a)) return ula_port ? delay_at(t + 1) : 0;
                uint32_t d = delay_at(t);
                if (ula_port) return d + delay_at(t + d + 1);
                for (uint32_t i = 1; i < 4; ++i) d += delay_at(t + d + i);
                return d;
            }
            case z80::CycleKind::Internal: {
                if (!model().mem_contended(a)) return 0;
                uint32_t d = 0;
                for (uint32_t i = 0; i < base; ++i) d += delay_at(t + d + i);
                return d;
            }
            case z80::CycleKind::InterruptAcknowledge:
                // The ULA sees no memory request in the acknowledge; only its last T-state,
                // with the refresh address on the bus, is contended by that address.
                return model().mem_contended(latch) ? delay_at(t + base - 1) : 0;
            default: return 0;
        }
    }

    // ---- ports
    // The byte the ULA is fetching at frame T-state t, or 0xFF between fetches.
    uint8_t floating_bus(uint32_t t) const {
        const uint32_t frame = timing.frame_t_states();
        const uint32_t c = t < frame ? t : t % frame;
        const uint32_t line = c / timing.line_t_states;
        const uint32_t x = c - line * timing.line_t_states;
        if (line - timing.first_display_line >= timing.display_lines || x < timing.contended_from) return 0xFF;
        const uint32_t r = x - timing.contended_from;
        if (r > 127 || (r & 7) > 3) return 0xFF;
        const uint32_t column = ((r >> 2) & 0x1E) | ((r & 7) >> 1);
        const uint32_t y = line - timing.first_display_line;
        const std::span<const uint8_t> screen = model().screen();
        if (r & 1) return screen[6144 + (y / 8) * 32 + column];
        return screen[(((y & 7) << 8) | ((y & 0x38) << 2) | ((y & 0xC0) << 5)) + column];
    }
    uint8_t keyboard(uint16_t port) const {
        uint8_t k = 0x1F;
        for (unsigned line = 0; line < 8; ++line)
            if (!(port & (0x100u << line))) k &= ula.rows[line];
        k = uint8_t(k | (ula.ear_in ? 0x40 : 0) | 0xA0);
        return uint8_t(k & joystick_keys(port));
    }
    // The key bits the joystick interface clears for the half-rows the port selects.
    uint8_t joystick_keys(uint16_t port) const {
        const bool right = joystick[0], left = joystick[1], down = joystick[2], up = joystick[3], fire = joystick[4];
        uint8_t row_15 = 0, row_60 = 0;  // bits pressed in the 1-5 and 0-6 half-rows
        switch (joystick_interface) {
            case ClassicInterface::Sinclair1: row_15 = uint8_t(left | right << 1 | down << 2 | up << 3 | fire << 4); break;
            case ClassicInterface::Sinclair2: row_60 = uint8_t(fire | up << 1 | down << 2 | right << 3 | left << 4); break;
            case ClassicInterface::Cursor:
                row_15 = uint8_t(left << 4);
                row_60 = uint8_t(fire | right << 2 | up << 3 | down << 4);
                break;
            default: return 0xFF;
        }
        uint8_t mask = 0xFF;
        if (!(port & 0x0800)) mask &= uint8_t(~row_15);
        if (!(port & 0x1000)) mask &= uint8_t(~row_60);
        return mask;
    }
    uint8_t kempston_byte() const {
        return uint8_t(joystick[0] | joystick[1] << 1 | joystick[2] << 2 | joystick[3] << 3 | joystick[4] << 4);
    }
    uint8_t port_in(uint16_t port, uint32_t t) {
        // A model that decodes every read itself (and needs the cycle's time for it).
        if constexpr (Model::hooks.port_read) return model().model_port_read(port, t);
        if constexpr (Model::hooks.port_in)
            if (const std::optional<uint8_t> v = model().model_port_in(port)) return *v;
        if ((port & 0xE1) == 0x01 && kempston) return kempston_byte();
        if (port & 1) return floating_bus(t);
        return keyboard(port);
    }
    void port_out(uint16_t port, uint8_t v, uint32_t t) {
        if constexpr (Model::hooks.port_out)
            if (model().model_port_out(port, v)) return;
        if (port & 1) return;
        const uint8_t c = v & 7;
        if (c != ula.border) {
            ula.border_events.push_back(spectrum::BorderEvent{t, c});
            ula.border = c;
        }
        ula.mic = v & 0x08;
        ula.ear_out = v & 0x10;
        if (beeper) {
            const uint32_t frame = timing.frame_t_states();
            beeper->set_port_bits(t < frame ? t : frame - 1, ula.ear_out, ula.mic);
        }
    }

    bool int_active(uint32_t t) const {
        const uint32_t frame = frame_t_states_;
        const uint32_t c = t < frame ? t : t - frame;
        return c - timing.int_start < timing.int_length;
    }

    // ---- the step: one instruction, idle fetch or interrupt response
    bool frame_complete = false;
    // The processor's reads of the ULA port in this frame: how the tape deck tells a
    // loader polling the tape.
    uint32_t ear_reads = 0;

    // One step with the record current before and after: the step contract for callers
    // that step one instruction.
    uint32_t step_instruction() {
        arm_access_watch();
        Bus bus{*this, bus_clock};
        z80::Z80Core<Bus> core(bus, z80::copy_in(cpu, false));
        const uint32_t from = raster_position();
        const uint32_t n = step_on(core);
        z80::copy_out(core.s, cpu);
        place_raster(from);
        return n;
    }
    // One step on a core whose working copy is current (the record may lag behind it).
    // The raster's position waits for place_raster(); the frame's completion does not.
    uint32_t step_on(z80::Z80Core<Bus>& core) {
        if (history_ring.enabled()) history_ring.push(core.s.pc, core.s.sp);
        const bool response = run_bare_step(core);
        return finish_step(core, response);
    }
    // The step itself and the clock's count; true when it was an interrupt or NMI response.
    KORVALE_Z80_INLINE bool run_bare_step(z80::Z80Core<Bus>& core) {
        access_t_state = bus_clock;
        // A cycle record left open by whoever set the processor up counts before the step.
        if (core.s.last.open()) [[unlikely]]
            bus_clock += core.s.close_open_cycle();
        core.bus.step_start = bus_clock;
        z80::settle_between_steps(core.s);
        const bool response = core.s.state & (z80::exec_state::nmi_accepted | z80::exec_state::int_accepted);
        core.run_step();
        core.close_cycle();
        bus_clock += core.s.step_t_states;
        return response;
    }
    // What follows the step: INT sampled, interrupts accepted, the frame's end noted.
    uint32_t finish_step(z80::Z80Core<Bus>& core, bool response) {
        const uint32_t n = core.s.step_t_states;
        // The processor samples INT during the last T-state of the instruction.
        int_line = int_active(bus_clock);
        if (int_line) core.s.state |= z80::exec_state::int_line;
        if (!response) core.accept_interrupts();
        raster.frame_complete = false;
        if (bus_clock >= frame_t_states_ && !frame_complete) {
            frame_complete = true;
            raster.frame_complete = true;
            ++raster.frame;
        }
        return n;
    }

    // The bus clock up to which a step needs nothing after it but the clock's count: INT
    // cannot be sampled active, the frame does not end, no NMI waits and the tape (when it
    // plays) has no edge due. A step that ends before it would find finish_step() and the
    // tape's read idle. The bus clock itself when the next step needs them.
    uint32_t quiet_limit(const z80::Z80Exec& s) const {
        if (s.state & z80::exec_state::nmi_requested) [[unlikely]]
            return bus_clock;
        uint32_t limit = frame_t_states_;
        if (bus_clock < timing.int_start) limit = std::min(limit, timing.int_start);
        else if (bus_clock - timing.int_start < timing.int_length) return bus_clock;
        if constexpr (Model::hooks.tape) limit = std::min(limit, model().tape_quiet_until());
        return limit;
    }
    // Runs bare steps up to the quiet limit, the last with the whole after-step, unless the
    // trap is armed first or (with `pc_breaks`) the breakpoint bitmap marks the PC. The
    // record of the last step closed, so none is open here. True when a step ran;
    // `last_start` is the bus clock the last one began at.
    bool run_quiet(z80::Z80Core<Bus>& core, uint32_t& last_start, bool pc_breaks) {
        const uint32_t limit = quiet_limit(core.s);
        // The clock in a local: the stores into memory cannot make it reload.
        uint32_t clock = bus_clock;
        if (clock >= limit) return false;
        bool response = false;
        do {
            if (model().trap_armed(core.s.pc) || (pc_breaks && breakpoints.pc_bit(core.s.pc))) [[unlikely]] {
                if (clock == bus_clock) return false;
                bus_clock = clock;
                return true;
            }
            last_start = clock;
            access_t_state = clock;
            core.bus.step_start = clock;
            z80::settle_between_steps(core.s);
            response = core.s.state & (z80::exec_state::nmi_accepted | z80::exec_state::int_accepted);
            core.run_step();
            core.close_cycle();
            clock += core.s.step_t_states;
        } while (clock < limit);
        bus_clock = clock;
        finish_step(core, response);
        if constexpr (Model::hooks.tape) model().tape_after_step();
        return true;
    }
    // The tape's idle stretch in bus clock terms, for a deck whose machine time is its
    // completed frames plus the bus clock.
    template <class Deck>
    uint32_t tape_quiet_bus_clock(const Deck& deck) const {
        const uint64_t quiet = deck.quiet_until(), start = deck.elapsed_t_states;
        if (quiet <= start) return 0;
        return uint32_t(std::min<uint64_t>(quiet - start, UINT32_MAX));
    }
    // Whether the bus checks each access against the breakpoints: nothing changes them
    // inside a run, so a run without access breakpoints armed skips the check.
    void arm_access_watch() {
        using K = debugger::BreakpointKind;
        access_watch_ = breakpoints.armed() &&
                        (!breakpoints.list(K::MemRead).empty() || !breakpoints.list(K::MemWrite).empty() ||
                         !breakpoints.list(K::PortRead).empty() || !breakpoints.list(K::PortWrite).empty());
    }

    // The raster position in half T-states from the frame start.
    uint32_t raster_position() const { return uint32_t(raster.vc) * timing.line_t_states * 2 + raster.hc; }
    // The raster at the bus clock after a step that began at position `from`.
    void place_raster(uint32_t from) {
        const uint32_t frame = timing.frame_t_states();
        raster.last_advance_from = from;
        const uint32_t c = bus_clock >= frame ? bus_clock - frame : bus_clock;
        raster.vc = uint16_t(c / timing.line_t_states);
        raster.hc = uint16_t((c % timing.line_t_states) * 2);
    }

    // Keeps what the picture of the frame as it stands is drawn from; the drawing waits
    // for shown_picture().
    void keep_picture_source() {
        PictureSource& p = picture_source_;
        const std::span<const uint8_t> screen = model().screen();
        std::copy_n(screen.begin(), p.screen.size(), p.screen.begin());
        p.page = model().screen_page();
        p.border.assign(ula.border_events.begin(), ula.border_events.end());
        p.attrs.assign(ula.attr_events.begin(), ula.attr_events.end());
        p.frame = raster.frame;
        if constexpr (Model::hooks.ulaplus) p.ulaplus = *model().ulaplus_palette();
        picture_stale_ = true;
    }
    // The picture of the last frame end or stop, drawn now if it has not been yet.
    const std::vector<uint8_t>& shown_picture() const {
        if (picture_stale_) {
            const PictureSource& p = picture_source_;
            spectrum::UlaRenderInput in;
            in.memory = p.screen;
            in.page = p.page;
            in.border = p.border;
            in.attrs = p.attrs;
            in.tstates_per_line = timing.line_t_states;
            in.attr_time_offset = int32_t(timing.contended_from);
            in.frame_counter = p.frame;
            if constexpr (Model::hooks.ulaplus) in.ulaplus = &p.ulaplus;
            in.first_row = 0;
            in.end_row = spectrum::kClassicGeometry.height;
            spectrum::render_ula_frame(picture_, spectrum::kClassicGeometry, in);
            picture_stale_ = false;
        }
        return picture_;
    }

    // The end of a completed frame: sound, capture count, picture, fresh logs. The bus
    // clock keeps the overshoot of the instruction that ended the frame.
    void frame_end() {
        const uint32_t frame = timing.frame_t_states();
        if constexpr (Model::hooks.frame_end) model().model_frame_end(frame);
        ear_reads = 0;
        if (beeper && producer) {
            const std::span<const float> samples = spectrum::beeper_end_frame(*beeper, frame);
            spectrum::capture_record_frame(capture, 1, samples);
            // A model with more sources than the beeper mixes them itself.
            if constexpr (Model::hooks.mix_audio) {
                model().mix_frame_audio(samples);
            } else {
                spectrum::capture_record_frame(capture, 0, samples);
                producer.push(samples);
            }
        }
        spectrum::capture_count_frame(capture, raster.frame);
        keep_picture_source();
        ula.begin_frame_logs();
        if (bus_clock >= frame) bus_clock -= frame;
        access_t_state = bus_clock;
        frame_complete = false;
        raster.frame_complete = false;
    }

    uint16_t read_register(debugger::RegisterId id) const { return register_value(cpu, id); }

    // ---- Machine: running
    void run_frame_hooked() override {
        if constexpr (Model::hooks.tape) model().tape_frame_start();
        arm_access_watch();
        Bus bus{*this, bus_clock};
        z80::Z80Core<Bus> core(bus, z80::copy_in(cpu, false));
        // The raster moves once, at the end of the run, to where the last step left it;
        // its `last_advance_from` is the position that step began at.
        const uint32_t entry_position = raster_position();
        uint32_t last_start = bus_clock;
        bool stepped = false, stepped_twice = false;
        bool record_behind = false;  // a step ran since the record was last written
        const auto write_record = [&] {
            if (record_behind) z80::copy_out(core.s, cpu);
            record_behind = false;
        };
        // Nothing inside the run arms or disarms a breakpoint, so what the run must look
        // at after each step is settled here: an access hit can only come from the bus's
        // watch (or be pending already), a register watch only from the list.
        const bool pc_breaks = breakpoints.pc_armed();  // page-qualified ones included
        const bool stop_on_hit = access_watch_ || debugger::is_hit(pending_hit);
        const bool watch_registers =
            breakpoints.armed() && !breakpoints.list(debugger::BreakpointKind::RegWatch).empty();
        // With nothing to look at between steps but the trap and the breakpoint bitmap,
        // the steps between one event of the frame and the next (INT, the frame's end, a
        // tape edge) run bare, leaving off at an address the bitmap marks.
        const bool quiet_runs = !stop_on_hit && !watch_registers && !history_ring.enabled();
        for (;;) {
            // The page is looked up only at an address some breakpoint names.
            if (pc_breaks && breakpoints.pc_bit(core.s.pc) &&
                stop_at_paged_pc(core.s.pc, std::optional<uint8_t>(model().model_page_at(core.s.pc)).value_or(kNoPage)))
                [[unlikely]] {
                write_record();
                if (hit_stands(*this)) break;
            }
            if (model().trap_armed(core.s.pc)) [[unlikely]] {
                // The trap reads and moves the record.
                write_record();
                if (model().loader_trap()) {
                    core.s = z80::copy_in(cpu, false);
                    continue;
                }
            }
            last_start = bus_clock;
            stepped_twice = stepped;
            stepped = true;
            step_on(core);
            record_behind = true;
            if constexpr (Model::hooks.tape) model().tape_after_step();
            if (stop_on_hit && debugger::is_hit(pending_hit)) [[unlikely]] {
                write_record();
                if (hit_stands(*this)) break;
            }
            if (watch_registers) [[unlikely]] {
                write_record();
                if (stop_at_register_watch([this](debugger::RegisterId id) { return read_register(id); }) &&
                    hit_stands(*this))
                    break;
            }
            if (frame_complete) break;
            if (quiet_runs && run_quiet(core, last_start, pc_breaks)) {
                stepped_twice = true;
                if (frame_complete) break;
            }
        }
        write_record();
        if (stepped) {
            const uint32_t frame = timing.frame_t_states();
            const uint32_t before = last_start >= frame ? last_start - frame : last_start;
            place_raster(stepped_twice ? before * 2 : entry_position);
        }
        // A stop mid-frame shows the picture as it stands and leaves the frame running,
        // so that its timing and sound are those of a free run.
        if (frame_complete) frame_end();
        else keep_picture_source();
    }
    uint32_t step() override {
        const uint32_t n = step_instruction();
        if (frame_complete) frame_end();
        return n;
    }
    void hard_reset() override {
        z80::Z80Registers& r = cpu.registers;
        const z80::Z80Registers kept = r;
        const z80::UndocumentedFlags undocumented = cpu.undocumented_flags;
        const z80::CpuVariant variant = cpu.variant;
        cpu = z80::Z80{};
        cpu.undocumented_flags = undocumented;
        cpu.variant = variant;
        cpu.registers.bc = kept.bc, cpu.registers.de = kept.de, cpu.registers.hl = kept.hl;
        cpu.registers.bc_alt = kept.bc_alt, cpu.registers.de_alt = kept.de_alt, cpu.registers.hl_alt = kept.hl_alt;
        cpu.registers.ix = kept.ix, cpu.registers.iy = kept.iy, cpu.registers.wz = kept.wz;
        bus_clock = 0;
        access_t_state = 0;
        model().clear_ram();
        raster = spectrum::UlaRaster{};
        raster.timing = video_timing_for(timing);
        frame_complete = false;
        ula.border = 0;
        ula.mic = ula.ear_out = ula.ear_in = false;
        ula.rows.fill(0xFF);
        ula.begin_frame_logs();
        std::fill(picture_.begin(), picture_.end(), uint8_t(0));
        picture_stale_ = false;
    }
    void reset(ResetKind kind) override {
        if (kind == ResetKind::Hard) hard_reset();
    }

    // ---- Machine: picture and timing
    std::span<const uint8_t> framebuffer() const override { return shown_picture(); }
    FrameSize frame_size() const override { return {spectrum::kClassicGeometry.stride, spectrum::kClassicGeometry.height}; }
    FrameSize visible_frame_size() const override { return frame_size(); }
    void copy_presented_frame(std::vector<uint8_t>& buffer) const override {
        const std::vector<uint8_t>& picture = shown_picture();
        buffer.insert(buffer.end(), picture.begin(), picture.end());
    }
    std::chrono::nanoseconds frame_duration() const override { return std::chrono::milliseconds(20); }
    uint32_t frame_t_states() const override { return timing.frame_t_states(); }
    uint32_t frame_count() const override { return raster.frame; }
    std::vector<spectrum::BorderEvent> border_changes() const override { return ula.border_events; }
    FrameImage frame_image() const override {
        return FrameImage{spectrum::kClassicGeometry.stride, spectrum::kClassicGeometry.height, shown_picture()};
    }
    FrameImage frame_image_with_layers(const LayerToggles&) const override { return frame_image(); }

    // ---- Machine: audio
    spectrum::SampleConsumer set_audio_rate(uint32_t rate) override {
        spectrum::SampleConsumer c = open_audio(rate, spectrum::classic_ring_capacity(rate));
        if (!beeper) beeper.emplace();
        spectrum::beeper_set_rate(*beeper, identity(model().kind()).sound_clock, rate);
        return c;
    }
    std::vector<std::string> audio_sources() const override { return {"mixed", "beeper"}; }
    Result<spectrum::CaptureSummary> start_audio_capture(const std::filesystem::path& path, uint8_t source,
                                                         uint32_t frame_limit) override {
        if (source >= audio_sources().size()) return Error("audio source not supported by this machine");
        if (!beeper) (void)set_audio_rate(44'100);
        return spectrum::capture_start(capture, path, source, 1, std::string(machine_id(model().kind())), raster.frame,
                                       frame_limit);
    }
    std::optional<spectrum::CaptureSummary> audio_capture_status() const override { return capture_summary(); }
    bool audio_capture_running() const override { return capture_running(); }
    std::optional<spectrum::CaptureSummary> stop_audio_capture(std::string_view reason) override {
        return finish_capture(reason);
    }

    // ---- Machine: input
    void set_key_rows(const std::array<uint8_t, 8>& rows) override { ula.rows = rows; }
    void set_joystick(uint64_t flags) override {
        for (size_t i = 0; i < 8; ++i) joystick[i] = uint8_t(flags >> (8 * i)) != 0;
    }
    void set_kempston_enabled(bool on) override { kempston = on; }
    void set_joystick_interface(ClassicInterface interface) override {
        joystick_interface = uint8_t(interface) <= 3 ? interface : ClassicInterface::None;
    }

    // ---- Machine: debugger and configuration
    const debugger::DebugAccess* as_debug_access() const override { return this; }
    void set_history_enabled(bool on) override { history_ring.set_enabled(on); }
    float cpu_mhz() const override { return 3.5f; }

    // ---- Machine: memory and registers
    std::vector<uint8_t> read_memory(uint16_t address, uint16_t length) const override {
        std::vector<uint8_t> out(length);
        for (uint32_t i = 0; i < length; ++i) out[i] = model().mem_read(uint16_t(address + i));
        return out;
    }
    void write_memory(uint16_t address, std::span<const uint8_t> bytes) override {
        for (size_t i = 0; i < bytes.size() && i < 0x10000; ++i) model().mem_write(uint16_t(address + i), bytes[i]);
    }
    // The debugger's setters for the processor's state; the defaults would accept and
    // ignore them.
    void set_interrupts_enabled(bool on) override { cpu.set_interrupts_enabled(on); }
    bool halted() const override { return cpu.halted(); }
    void set_halted(bool on) override { cpu.set_halted(on); }
    void set_iff(bool iff1_on, bool iff2_on) override {
        cpu.registers.iff1 = iff1_on;
        cpu.registers.iff2 = iff2_on;
    }
    uint16_t pc() const override { return cpu.registers.pc; }
    RegisterSnapshot registers() const override { return register_snapshot(cpu); }
    void set_register(uint8_t index, uint16_t value) override {
        z80::Z80Registers& r = cpu.registers;
        const uint16_t old_pc = r.pc;
        switch (index) {
            case 0: r.pc = value; break;
            case 1: r.sp = value; break;
            case 2: r.af = value; break;
            case 3: r.bc = value; break;
            case 4: r.de = value; break;
            case 5: r.hl = value; break;
            case 6: r.ix = value; break;
            case 7: r.iy = value; break;
            case 8: r.af_alt = value; break;
            case 9: r.bc_alt = value; break;
            case 10: r.de_alt = value; break;
            case 11: r.hl_alt = value; break;
            case 12: r.i = uint8_t(value); break;
            case 13: r.r = uint8_t(value); break;
            case 14:
                if (value <= 2) r.interrupt_mode = z80::InterruptMode(value);
                break;
            default: break;
        }
        if (r.pc != old_pc) to_instruction_boundary();
    }
    // Puts the processor back at an instruction boundary at PC, so that the next step
    // fetches from there: no cycle open or pending, the cycle fields idle.
    void to_instruction_boundary() {
        cpu.signals &= z80::signal::halted | z80::signal::int_line | z80::signal::nmi_requested |
                       z80::signal::ei_shadow | z80::signal::nmi_accepted | z80::signal::int_accepted;
        cpu.finished_cycle = {};
        cpu.opened_cycle.reset();
        cpu.cycle_t_states = 0;
        cpu.cycle_waits = 0;
        cpu.address = cpu.registers.pc;
    }
    debugger::BreakpointHit take_break_hit() override { return take_hit(); }

    // ---- Machine: the script hooks' events (port reads and writes, paging)
    void set_io_watch(HookMask mask, uint64_t, IoWatch ports) override {
        hook_mask_ = mask;
        io_watch_ = std::move(ports);
        script_watch_ = mask & (hook::on_io_read | hook::on_io_write | hook::on_paging);
        if (!script_watch_) events_.clear();
    }
    std::vector<ScriptEvent> take_io_events() override { return std::exchange(events_, {}); }
    nlohmann::ordered_json model_state_json() const override {
        return classic_state_json(
            ClassicStateView{model().kind(), cpu, int_line, bus_clock, raster.frame, ula, slot_pages()}, *this);
    }

    // ---- Machine: breakpoints and symbols
    Result<uint16_t> add_breakpoint(debugger::BreakpointSpec spec) override { return breakpoints.add(spec); }
    void remove_breakpoint(uint16_t id) override { breakpoints.remove(id); }
    void set_breakpoints_armed(bool on) override { breakpoints.set_armed(on); }
    void set_hit_filter(debugger::HitFilter* filter) override { breakpoints.set_filter(filter); }
    std::vector<DisassemblyEntry> disassemble(uint16_t address, size_t count) const override {
        std::vector<DisassemblyEntry> out;
        out.reserve(count < 65536 ? count : 65536);
        uint16_t a = address;
        for (size_t i = 0; i < count; ++i) {
            const std::array<uint8_t, 4> bytes{model().mem_read(a), model().mem_read(uint16_t(a + 1)),
                                               model().mem_read(uint16_t(a + 2)), model().mem_read(uint16_t(a + 3))};
            dez80::DisassembledLine line = dez80::disassemble(bytes, false);
            out.push_back(DisassemblyEntry{a, std::move(line.bytes), std::move(line.text)});
            a = uint16_t(a + (line.length ? line.length : 1));
        }
        return out;
    }
    Status load_symbols(const std::filesystem::path& path) override { return read_symbols(path); }
    Status load_sld(const std::vector<std::filesystem::path>& paths) override { return read_sld(paths); }
    const debugger::Symbols* sld() const override { return sld_view(); }
    const debugger::SymbolExport* symbols() const override { return symbols_view(); }

    // ---- ports for the debugger: the bus's own decode, at the time the machine stands at
    uint8_t read_port(uint16_t port) override { return port_in(port, bus_clock); }
    void write_port(uint16_t port, uint8_t value) override { port_out(port, value, bus_clock); }
    PortIo* port_io() override { return this; }

    // ---- PagedMemory: the model's 8 KiB pages (`model_page_at` and `model_page`); RAM
    // pages take writes, ROM pages are read only, and nothing maps them anew.
    Status set_mmu_slot(uint8_t, uint8_t) override {
        return Error(fmt::format("the {} has no MMU slots: its own paging ports map its memory", this->name()));
    }
    bool write_bank(uint8_t page, std::span<const uint8_t> bytes) override {
        return bytes.size() == kClassicPageBytes && write_bank_at(page, 0, bytes);
    }
    Status write_bank_at(uint8_t page, uint16_t offset, std::span<const uint8_t> bytes) override {
        if (page >= kFirstClassicRomPage) return Error(fmt::format("page {} is ROM and takes no writes", page));
        const std::span<uint8_t> into = model().model_page(page);
        if (into.empty()) return Error(fmt::format("the {} has no page {}", this->name(), page));
        if (offset > into.size() || bytes.size() > into.size() - offset)
            return Error(fmt::format("{} bytes at offset {} run past the 8 KiB page {}", bytes.size(), offset, page));
        std::copy(bytes.begin(), bytes.end(), into.begin() + offset);
        return ok();
    }
    std::optional<std::vector<uint8_t>> read_bank(uint8_t page) const override {
        const std::span<const uint8_t> from = model().model_page(page);
        if (from.empty()) return std::nullopt;
        return std::vector<uint8_t>(from.begin(), from.end());
    }
    bool is_ram_address(uint16_t address) const override {
        const std::optional<uint8_t> page = page_at(address);
        return page && *page < kFirstClassicRomPage;
    }
    std::optional<uint8_t> page_at(uint16_t address) const override { return model().model_page_at(address); }
    PagedMemory* paged_memory() override { return this; }

    // ---- DebugAccess
    using debugger::DebugAccess::port_in;  // the debugger's read, beside the bus's port_in(port, t)
    uint16_t reg(debugger::RegisterId id) const override { return read_register(id); }
    uint8_t mem(uint32_t address) const override { return model().mem_read(uint16_t(address)); }
    uint8_t flag(debugger::FlagId id) const override {
        static constexpr uint8_t bits[6] = {7, 6, 4, 2, 1, 0};
        return id < 6 ? uint8_t((cpu.registers.af >> bits[id]) & 1) : 0;
    }
    std::vector<uint32_t> history() const override { return history_ring.entries(); }
    bool iff1() const override { return cpu.registers.iff1; }
    bool iff2() const override { return cpu.registers.iff2; }
    uint8_t im() const override { return uint8_t(cpu.registers.interrupt_mode); }

    // ---- savestate pieces: each model's payload record (its visit list) gives the order
    // The shared fields as a save writes them; `blocks` is the model's trap queue.
    ClassicCommon saved_common(const std::deque<spectrum::TapBlock>& blocks) const {
        return ClassicCommon{CpuState{cpu, int_line, bus_clock}, ula, raster, blocks, joystick, kempston,
                             uint8_t(joystick_interface), access_t_state};
    }
    // The payload record written and wrapped in the container with this model's marker.
    template <class Payload>
    Result<std::vector<uint8_t>> save_payload(bool compress, const Payload& record) const {
        std::vector<uint8_t> payload;
        TRY(codec::encode_into(payload, record));
        return savestate_encode(savestate_marker(model().kind()), payload, compress);
    }
    // The container opened with this model's marker and its payload read into the record.
    template <class Payload>
    Status load_payload(std::span<const uint8_t> bytes, Payload&& record) const {
        const SavestatePayload payload = TRY(savestate_decode(bytes, savestate_marker(model().kind())));
        codec::Decoder d(payload);
        return read_payload(d, record);
    }
    Status check_common(const ClassicCommon& s) const {
        return machines::check_common(s, video_timing_for(timing), timing.frame_t_states());
    }
    // Installs decoded fields that passed check_common. The breakpoints, history, symbol
    // tables, beeper, sample ring, capture and picture stay; the picture is redrawn at
    // the next frame end. The trap queue is the model's to install.
    void install_common(ClassicCommon&& s) {
        cpu = s.cpu.core;
        int_line = s.cpu.int_active;
        bus_clock = s.cpu.frame_ts;
        access_t_state = s.access_t_state;
        ula.border = s.port.border;
        ula.mic = s.port.mic;
        ula.ear_out = s.port.ear_out;
        ula.ear_in = s.port.ear_in;
        ula.rows = s.port.rows;
        // The frame's logs start afresh from the restored border.
        ula.begin_frame_logs();
        raster = s.raster;
        frame_complete = false;
        joystick = s.joystick;
        kempston = s.kempston;
        joystick_interface = ClassicInterface(s.joystick_interface);
        pending_hit = debugger::NO_HIT;
    }

    // ---- snapshot application
    // The registers of a snapshot: WZ 0, interrupt mode 3 taken as 2, not halted; back at
    // an instruction boundary when PC moved.
    void apply_snapshot_registers(const spectrum::SnapshotRegisters& s) {
        z80::Z80Registers& r = cpu.registers;
        const uint16_t old_pc = r.pc;
        r.pc = s.pc, r.sp = s.sp, r.af = s.af, r.bc = s.bc, r.de = s.de, r.hl = s.hl;
        r.af_alt = s.af_alt, r.bc_alt = s.bc_alt, r.de_alt = s.de_alt, r.hl_alt = s.hl_alt;
        r.ix = s.ix, r.iy = s.iy, r.i = s.i, r.r = s.r, r.wz = 0;
        r.interrupt_mode = z80::InterruptMode(s.im >= 2 ? 2 : s.im);
        r.iff1 = s.iff1;
        r.iff2 = s.iff2;
        cpu.set_halted(false);
        if (r.pc != old_pc) to_instruction_boundary();
    }
    // A loaded program starts a fresh frame: bus clock 0, raster at its origin, frame 0.
    void restart_frame(uint8_t border) {
        bus_clock = 0;
        access_t_state = 0;
        raster = spectrum::UlaRaster{};
        raster.timing = video_timing_for(timing);
        frame_complete = false;
        ula.border = border & 7;
        ula.begin_frame_logs();
    }

protected:
    ClassicMachine() {
        static_assert(ClassicModel<Model>, "a classic model supplies its memory map and every hook it opts into");
        use_timing(kClassicTiming48k);
        ula.begin_frame_logs();
    }

    Model& model() { return static_cast<Model&>(*this); }
    const Model& model() const { return static_cast<const Model&>(*this); }

private:
    // The display line of the cycle in progress, for the events.
    uint16_t event_line() const { return uint16_t(access_t_state / timing.line_t_states % timing.lines); }
    void note_port(ScriptEventKind kind, HookMask hook, uint16_t port, uint8_t v) {
        if ((hook_mask_ & hook) && io_watch_.passes(port) && events_.size() < kMaxEvents)
            events_.push_back(ScriptEvent(kind).put8(1, v).put16(2, port).put16(4, event_line()));
    }
    // The 8 KiB page at each slot of the address space (kNoPage where nothing is).
    std::array<uint8_t, 8> slot_pages() const {
        std::array<uint8_t, 8> pages{};
        for (size_t s = 0; s < 8; ++s)
            pages[s] = std::optional<uint8_t>(model().model_page_at(uint16_t(s * kClassicPageBytes))).value_or(kNoPage);
        return pages;
    }
    // A slot that a port write paged anew, as the paging ports' events (source 1).
    void note_paging(const std::array<uint8_t, 8>& before) {
        if (!(hook_mask_ & hook::on_paging)) return;
        const std::array<uint8_t, 8> after = slot_pages();
        for (uint8_t s = 0; s < 8; ++s)
            if (after[s] != before[s] && events_.size() < kMaxEvents)
                events_.push_back(ScriptEvent(ScriptEventKind::Paging)
                                      .put8(1, s)
                                      .put8(2, after[s])
                                      .put8(3, 1)
                                      .put16(4, last_fetch_)
                                      .put16(6, event_line()));
    }
    // A frame's worth of events at most, so a program hammering a watched port in a
    // frame nobody takes the events of cannot grow the queue without end.
    static constexpr size_t kMaxEvents = 1 << 16;
    HookMask hook_mask_ = 0;
    IoWatch io_watch_;
    std::vector<ScriptEvent> events_;
    bool script_watch_ = false;  // some port or paging hook is defined
    uint16_t last_fetch_ = 0;    // the last opcode fetch's address, while script_watch_

    bool access_watch_ = false;  // set by arm_access_watch() at the start of each run
    uint32_t frame_t_states_ = kClassicTiming48k.frame_t_states();  // timing's, kept by use_timing()
    static constexpr uint32_t kDelaySlack = 1024;
    std::vector<uint8_t> delays_;  // the ULA's delay at each bus clock of a frame and a little past it
    uint32_t first_delay_ = 0, last_delay_ = 0;  // the first and last bus clock of a frame with a delay
    uint32_t quiet_until_ = 0;                   // past the last delay, quiet up to here

    struct PictureSource {
        std::array<uint8_t, 0x1B00> screen{};  // bitmap and attributes as the frame ended
        uint8_t page = 0;
        std::vector<spectrum::BorderEvent> border;
        std::vector<spectrum::AttrEvent> attrs;
        uint32_t frame = 0;
        spectrum::UlaPlusPalette ulaplus;
    };
    PictureSource picture_source_;
    mutable std::vector<uint8_t> picture_ = std::vector<uint8_t>(kClassicPictureBytes, 0);
    mutable bool picture_stale_ = false;
};

}  // namespace korvale::machines
