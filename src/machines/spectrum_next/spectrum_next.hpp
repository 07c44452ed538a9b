// The ZX Spectrum Next: the Z80N on the Next's bus, the physical memory behind the MMU
// and its overlays, the NextREG file, the devices of the next library wired to ports and
// NextREGs, and the frame clock (spectrum_next.cpp). The methods are spread over the
// folder's files by area: io, nextreg, lifecycle, interrupts, compositor, audio, media.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <utility>

#include "base/error.hpp"
#include "debugger/debug_access.hpp"
#include "machines/capabilities.hpp"
#include "machines/host_side.hpp"
#include "machines/machine.hpp"
#include "machines/spectrum_next/audio.hpp"
#include "machines/spectrum_next/compositor.hpp"
#include "machines/spectrum_next/debug_api.hpp"
#include "machines/spectrum_next/dot_command.hpp"
#include "machines/spectrum_next/instruction_hooks.hpp"
#include "machines/spectrum_next/media.hpp"
#include "machines/tape_deck.hpp"
#include "next/devices.hpp"
#include "next/im2.hpp"
#include "next/memory.hpp"
#include "next/palettes.hpp"
#include "next/timing.hpp"
#include "spectrum/ay.hpp"
#include "spectrum/dac.hpp"
#include "spectrum/tape_player.hpp"
#include "spectrum/ula_port.hpp"
#include "spectrum/video.hpp"
#include "z80/state.hpp"

namespace korvale::machines::spectrum_next {

using next::Board;
using next::RamConfig;
using next::ram_for_board;

struct CoreRun;  // the core kept across the steps of a run (bus.hpp)

inline constexpr uint32_t kPictureWidth = 640;
inline constexpr uint32_t kPictureHeight = 256;

// The entry of the boot ROM's print routine: a run that reaches it while the boot ROM
// is mapped logs the message it was called with.
inline constexpr uint16_t kBootRomPrintEntry = 0x0103;

// The 8 KiB boot ROM image from `tbblue_loader.rom` in the folder: shorter files are
// padded with 0xFF, longer ones cut.
Result<std::vector<uint8_t>> load_boot_rom(const std::filesystem::path& folder);

class SpectrumNext final : public Machine,
                           public NextDebugReads,
                           public HostSide,
                           public NextDevices,
                           public UartPort,
                           public SdCardHost,
                           public PagedMemory,
                           public DebugTraces,
                           public DeveloperViews,
                           public NextInput {
public:
    // `boot_rom` is the 8 KiB image (shorter is padded with 0xFF); `bootrom_active` says
    // whether it starts mapped. The board and the RAM size are not checked against
    // each other.
    // A machine built only to decode a savestate into leaves its flash image and its RAM
    // empty (`with_memory` false): the load keeps the live machine's image and takes the
    // RAM from the file, so making megabytes there would be thrown away.
    SpectrumNext(std::span<const uint8_t> boot_rom, bool bootrom_active, Board board, RamConfig config,
                 bool with_memory = true);
    ~SpectrumNext() override;

    // ---- state (public for tests, savestates and the developer views)
    z80::Z80 cpu;
    bool int_active = false;
    next::MemoryMap map;
    spectrum::UlaPort ula_port;
    spectrum::UlaRaster ula;
    uint8_t border = 0;

    // frame loop
    bool frame_started = false;
    uint32_t frame_clock = 0;
    uint32_t frame_ts = 0;
    uint64_t frame_base_t = 0;
    uint64_t cpu_t_total = 0;
    uint32_t speed_multiplier = 1;
    uint32_t turbo_acc = 0;
    uint32_t int_hold = 0;
    uint32_t wait_t_states = 0;
    uint32_t dma_stolen_t_states = 0;
    uint32_t last_step_extra = 0;

    // machine configuration through NextREGs 0x03 and 0x05
    uint8_t timing_in_force = 3;
    uint8_t nr_03_machine_timing = 3;
    uint8_t nr_03_machine_type = 3;
    bool nr_03_user_dt_lock = false;
    bool hz60 = false;
    uint8_t nr_pre = 0;
    uint8_t nr_05_joy0 = 1, nr_05_joy1 = 0;
    bool timing_change_pending = false;
    uint8_t reset_request = 0;
    uint8_t nmi_pending = 0;
    bool nr02_gen_mf_nmi = false, nr02_gen_divmmc_nmi = false;
    uint8_t iotrap_cause = 0;
    bool stackless_retn_pending = false;
    uint8_t im2_mode = 0;
    uint8_t im2_vector_base = 0xFF;
    std::optional<uint8_t> flash_boot;
    bool flash_boot_pending_action = false;
    uint16_t copper_last_vc = 0xFFFF;
    // The two copper lines raster line `key`'s vc can show (before and after the line's
    // switch point), for the timing and NextREG 0x64 folded into the key.
    struct CopperLines {
        uint32_t key = UINT32_MAX;
        uint16_t early = 0, late = 0;
    } copper_lines;
    // The raster position (vc << 16 | hc) before which every step's end finds the copper
    // held by the WAIT it stands at, on the raster line it last ran on; 0 when the next
    // step's end must look. Not saved: a load looks again.
    uint32_t copper_due = 0;

    // devices in their reset state
    next::DivMmc divmmc;
    next::Multiface multiface;
    next::Ctc ctc;
    next::Copper copper;
    next::Sprites sprites;
    next::Tilemap tilemap;
    next::Layer2 layer2;
    next::LoRes lores;
    next::AyChips ay;
    spectrum::Dac dac;
    next::UartPair uarts;
    next::I2cRtc i2c;
    next::SpiBus spi;
    FlashMedia flash_media;  // the flash's image file; host state, not saved
    next::ZxnDma dma;
    next::Mouse mouse;
    next::Palettes palettes;
    next::RegisterTimeline timeline;

    // the tape: its edges, what it was read from, and the base-clock T-state count of
    // completed frames (`frame_base_t`) at its insertion
    spectrum::TapePlayer tape;
    std::optional<std::string> tape_label;
    std::optional<std::filesystem::path> tape_path;
    bool tape_playing = false;
    uint64_t tape_started_at = 0;

    // the per-instruction trace file and the interrupts raised (line, ULA, CTC); not saved
    PcTrace pc_trace;
    std::array<uint64_t, 3> interrupts_raised{};
    // The daisy chain's diagnostic counts: its updates and the skipped ones; the updates
    // made while it was not idle and while a source was requesting.
    std::array<uint64_t, 2> im2_steps{}, im2_busy_steps{};

    // sound: the output rate, the beeper, the gains and the per-source files (audio.cpp)
    AudioMixer mixer;
    // The AY chips run by catch-up: the base-clock T-states of the steps they have not yet
    // been run for, and the longest step such a run takes with the samples and state that
    // running them after every step gives. Not saved: a save catches up first.
    uint64_t ay_pending = 0;
    uint32_t ay_step_limit = 0;
    // The speaker bits (port 0xFE's EAR and MIC, the tape input) may have changed since
    // the beeper last took them.
    bool beeper_stale = true;

    // interrupt sources and the IM2 daisy chain
    next::Im2DaisyChain im2;
    bool prev_int = false;
    bool line_condition = false;  // as the last sampling found them
    bool ula_request = false;
    bool source_active = false;
    bool im2_reti_seen = false;  // a RETI since the chain's last update
    bool im2_quiet = true;       // the chain was idle after its last update
    uint8_t cpu_im = 0;          // the CPU's interrupt mode at the step's start
    // The core's working copy while a run or a step holds it; the record `cpu` may lag behind it.
    const z80::Z80Exec* live_core = nullptr;
    uint8_t ack_vector = 0xFF;   // the data bus byte of the acknowledge in progress
    // The stack pointer inside the interrupt handler entered while breakpoints were armed.
    std::optional<uint16_t> isr_marker;
    bool interrupt_taken = false;  // in the step in progress

    // ports
    uint8_t port_ff = 0;
    uint8_t port_bf3b_ulap_mode = 0;   // 0-3
    uint8_t port_bf3b_ulap_index = 0;  // 0-63
    bool turbosound_en = false;
    // The two joysticks, active high: bit 0 right, 1 left, 2 down, 3 up, 4 fire,
    // 5 fire 2, 6 A, 7 start.
    std::array<uint8_t, 2> joystick{};
    uint16_t extended_key_bits = 0;  // the extra keys held, for NextREG 0xB0 and 0xB1
    next::ClipWindow ula_clip{};
    uint8_t ula_clip_idx = 0;
    // How far the beam is ahead of the step's raster at the I/O cycle in progress, in
    // pixel clocks; 0 outside a CPU step.
    uint32_t beam_ahead = 0;
    std::vector<uint8_t> picture = std::vector<uint8_t>(size_t(kPictureWidth) * kPictureHeight * 3, 0);
    Compositor compositor;

    // settings from the front end
    uint8_t max_speed = 3;
    bool mem_wait = true;
    bool im2_daisy = true;
    VideoOutput output = VideoOutput::Vga;

    // the dot command started last, polled through probe_nextreg_at_pc (dot_command.cpp)
    DotCommandRun dot_command;
    // A loaded .nex program held, halted with its loading screen up, for the frames of
    // its start delay (snapshots.cpp); it starts once they have run, unless anything
    // else moved the CPU on in the meantime.
    struct HeldStart {
        uint16_t frames = 0;
        uint16_t pc = 0;
    } held_start;

    // script hooks
    HookMask hook_mask = 0;
    MemWatch mem_watch;
    IoWatch io_watch;
    std::vector<ScriptEvent> events;

    // ---- the zxnDMA's transfers (dma_engines.cpp); the register file is `dma`
    next::DmaStream dma_stream;
    next::DmaHeld dma_held;
    next::DmaLog dma_log;     // not saved
    bool dma_moving = false;  // an engine is moving a byte
    // A byte written to the DMA port whose low byte is `lo` (0x6B or 0x0B).
    void dma_port_write(uint8_t lo, uint8_t v);
    // What a read of the DMA port gives; a streamed transfer shows its live counter and
    // addresses.
    uint8_t dma_port_value() const;
    // A real read of the DMA port moves its read sequence on.
    void dma_read_effect(bool zxn_port);
    // Starts the transfer an enable asked for.
    void dma_burst_step();
    // NextREGs 0xCC/0xCD let an interrupt break into a transfer and one is there.
    bool dma_interrupt_breaks_in() const;
    // The CPU executes in this step: the DMA does not hold the bus, or an interrupt
    // breaks in.
    bool dma_lets_cpu_run() const { return !dma_held.active || dma_interrupt_breaks_in(); }
    // Before the CPU's step: a deferred start, then the held transfer's bytes.
    uint32_t dma_step_first(uint32_t& clock);
    // The streamed transfer's bytes due by the frame T-state `t`.
    void dma_run(uint32_t t);
    // The held transfer's bytes, each ticking the devices; gives the CPU T-states used.
    uint32_t dma_burst_loop(uint32_t& clock);

    // instruction hooks and the machine operations (instruction_hooks, machine_ops, presented)
    EsxdosTrace esxdos;
    // The breakpoint the hooked frame last stopped before; its next check there lets the
    // instruction run, and any other check or a single step forgets it.
    std::optional<uint16_t> skip_once_pc;
    // The frame's picture attributes as its end found them: NextREG 0x05 bits 2 and 0,
    // the machine timing and NextREG 0x09 bits 1:0 (the scanlines).
    struct PresentedAttributes {
        bool hz60 = false;
        bool scandoubler = true;
        uint8_t timing = 3;
        uint8_t scanlines = 0;
    } presented;
    // NextREG 0x09's scanline bits have been set since the hard reset (scanline_level).
    bool scanlines_set = false;
    // The host keyboard's half-rows and the extended keys' masks, 0 a key pressed; the
    // ULA reads their AND, or the rows alone while NextREG 0x68 bit 4 is set.
    std::array<uint8_t, 8> key_rows_base{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::array<uint8_t, 8> key_rows_ext{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

    // Whether the CTC counts and the UARTs have work, as the time advance last found
    // them; looked at again after anything that may change them (a port access, a
    // NextREG write other than to the picture's registers, a reset, a load, the serial
    // bridge) and at each frame's start. After a port access or such a write the speed,
    // the contention bit, the interrupt sources and the paging a stretch of steps between
    // events took as settled may have changed too, so the step takes the plain step's
    // whole ending.
    bool devices_recheck = true;
    // Something inside the time advance or a RETI may have changed what the steps between
    // events take as settled (the copper's writes as above, the CTC's service state).
    bool quiet_break = false;
    // Off, every step of a run takes the plain path; the two must leave the same machine.
    bool quiet_runs_enabled = true;
    // Off, a halted CPU inside a stretch fetches step by step instead of moving on in
    // closed form; the two must leave the same machine.
    bool halt_skips_enabled = true;
    // Idle fetches of a halted CPU taken in closed form since the machine was built.
    uint64_t halt_fetches_skipped = 0;
    bool ctc_counting = false;
    bool uarts_busy = false;
    bool mouse_moving = false;  // the mouse has motion or a button change to hand over
    // Inside the stretch whose steps can never be contended, the raster and the AY's count
    // stand at the frame clock `raster_at` and are brought up only where something reads
    // them: the ports and the NextREGs other than the picture's, which bring them to the
    // step's start.
    bool raster_lazy = false;
    uint32_t raster_at = 0;
    void raster_sync() {
        if (raster_lazy) [[unlikely]]
            raster_sync_now();
    }
    void raster_sync_now();
    void raster_catch_up(uint32_t to) {
        // Never backwards and never past a frame: a clock behind the raster would wrap
        // the unsigned difference into hours of raster and sound.
        if (to <= raster_at) return;
        const uint32_t b = std::min(to - raster_at, ula.timing.frame_tstates());
        raster_at = to;
        advance_raster(b);
        ay_pending += b;
    }

    // ---- the bus's helpers, reached by the core's bus on every cycle
    uint16_t last_fetch = 0;
    uint32_t event_clock = 0;  // the bus clock of the cycle in progress
    uint32_t mem_wait_count = 0;
    uint32_t contention_t_states = 0;
    bool contention_off = false;
    struct StacklessOverride {
        uint8_t selector = 0xFF;  // 1 hold the byte, 0 complete the capture
        uint8_t held = 0;
        bool popping = false;  // the RETN's pops read the saved address
        uint8_t pops = 0;
        uint16_t saved = 0;
    } stackless;

    // The one NextREG write path: the NEXTREG instructions, port 0x253B and the copper.
    void nextreg_write(uint8_t reg, uint8_t value);
    // What software reads from a NextREG: live values where the register shows them,
    // else the stored byte through its read-back mask. Changes nothing.
    uint8_t nextreg_read(uint8_t r) const;
    // NextREGs 0x1E/0x1F: the line counter the software sees, from the raster.
    uint16_t active_video_line() const;
    // The same counter for raster line `vc` at pixel clock `hc`.
    uint16_t video_line_at(uint16_t vc, uint16_t hc) const;
    bool line_interrupt_active() const;
    bool ula_interrupt_active() const;
    // The raster (vc, hc) at the cycle in progress: the step's raster plus `beam_ahead`.
    std::pair<uint16_t, uint16_t> beam() const;

    // Brings the picture up to the beam before a change that shows in it.
    // Most such writes land on a line already drawn: that case is one comparison.
    void catch_up() {
        if (next::render_line_past(frame_ts, ula.timing, timing_in_force, hz60, compositor.rendered_to)) [[unlikely]]
            compositor_render_lines(*this, compositor_beam_line(*this));
    }

    // ---- interrupts
    // Before each step: the line, ULA and CTC conditions into the INT input.
    void sample_interrupts() {
        if (interrupts_idle()) [[likely]] {
            line_condition = ula_request = source_active = int_active = prev_int = false;
            return;
        }
        sample_interrupts_full();
    }
    // Most steps: no line interrupt, no CTC request, no pulse held, a chain with nothing
    // to say, and the beam neither in the ULA's window nor across its point (also when the
    // frame wrapped during the step); the full sampling would find every line low and
    // change nothing else.
    bool interrupts_idle() const {
        const spectrum::VideoTiming& t = ula.timing;
        const uint32_t line = uint32_t(t.hc_max) + 1;
        const uint32_t p = uint32_t(ula.vc) * line + ula.hc, a = ula.last_advance_from;
        const uint32_t i = uint32_t(t.int_vc) * line + t.int_hc;
        if ((map.nextreg.regs[0x22] & 2) || int_hold != 0 || a > p || (p >= i && a < i + 32)) return false;
        if (im2_daisy && im2_mode ? cpu_im == 2 : im2.active_mask != 0) return false;
        return !ctc_raising();
    }
    // A CTC channel has an edge or an interrupt waiting for the sampling.
    bool ctc_raising() const {
        for (const next::CtcChannel& c : ctc.channel)
            if (c.request_edge || c.int_pending) return true;
        return false;
    }
    void sample_interrupts_full();
    next::Im2Requests im2_collect_requests() const;
    // Hardware IM2 mode with the chain in use: the bus cycles step it.
    bool im2_chain_in_use() const { return im2_daisy && (map.nextreg.regs[0xC0] & 1); }
    void im2_step(bool cpu_im2, bool cycle_a, bool cycle_b);
    // Right after the acknowledge cycle: which source is served, the CTC's in-service
    // bookkeeping, the vector, the event and the handler marker.
    void accept_interrupt(uint16_t pc, uint16_t sp);
    void interrupt_reti();
    // The divMMC automap and the Multiface paging during an opcode fetch's cycle, and
    // the RETN snoops on the fetched byte.
    void fetch_snoop(uint16_t a) {
        // Most fetches: no entry point can match (above the ROM, the divMMC off, or the
        // boot ROM in place), nothing is held, the map is settled and no event is wanted.
        // All such a fetch does is below.
        if (fetch_snoop_settled() && a != 0x0066 && (a >= 0x4000 || fetch_snoop_rom_quiet())) [[likely]] {
            if (fetch_snoop_clears_nmi()) divmmc.nmi_active = false;
            multiface.port_io_dly = false;
            return;
        }
        fetch_snoop_full(a);
    }
    // The fetch snoop's quick test, apart from the address.
    bool fetch_snoop_divmmc_off() const {
        const auto& regs = map.nextreg.regs;
        return !(regs[0x83] & 1) || !(regs[0x0A] & 0x10);
    }
    bool fetch_snoop_settled() const {
        return !divmmc.automap_hold_on && !divmmc.automap_hold_off && !map.view_dirty &&
               !(hook_mask & hook::on_divmmc) && !(fetch_snoop_divmmc_off() && map.divmmc.automap);
    }
    // No entry point below 0x4000 can match either.
    bool fetch_snoop_rom_quiet() const { return fetch_snoop_divmmc_off() || map.bootrom_active; }
    bool fetch_snoop_clears_nmi() const { return fetch_snoop_divmmc_off() || map.divmmc.automap; }
    void fetch_snoop_full(uint16_t a);
    void retn_snoop(uint8_t x) {
        // Outside an ED pair, any byte but ED leaves both flags as they are.
        if (x != 0xED && !divmmc.retn_seen_ed && !multiface.retn_seen_ed) [[likely]]
            return;
        retn_snoop_full(x);
    }
    void retn_snoop_full(uint8_t x);

    // ---- ports
    // The decode of a port read, without its side effect: byte 0 the effect kind (0xFF
    // none), byte 1 the value (with an effect, its argument), byte 2 with an effect the
    // value, byte 3 the decode test that answered (20 for the Multiface and ULA side).
    uint32_t next_port_in(uint16_t port) const;
    void apply_port_read_effect(uint8_t kind, uint8_t argument);
    // The ULA side: joysticks, mouse, the keyboard, port 0xFF and the floating bus.
    uint8_t next_ula_port_in(uint16_t port) const;
    // A real read (the CPU's IN, the zxnDMA, Machine::read_port): the decode, its effect
    // and the on_io_read event.
    uint8_t port_read(uint16_t port);
    // A real memory write through the map (the CPU's write cycle, the zxnDMA): the write
    // watchpoint, the on_mem_write event and the picture's catch-up come first.
    void memory_write(uint16_t a, uint8_t v);
    // The same past the watchpoint, for the CPU's bus, which checks it only while one is
    // armed; and past the event too, while no script wants it.
    void store_memory(uint16_t a, uint8_t v);
    void write_through(uint16_t a, uint8_t v);
    // The write decode for the CPU's OUT, the zxnDMA and Machine::write_port. The result
    // has bit n set for each decode step n that the write reached.
    uint32_t next_io_write(uint16_t port, uint8_t value);
    void flash_boot_request(uint8_t slot);
    uint16_t event_line() const;
    void queue_slot_changes();
    // The command a card has just taken in, card 0 first and one per exchange, as an
    // on_sd_command event; taking it leaves the card's record of it empty.
    void queue_sd_command();
    void next_hard_reset();
    void next_soft_reset();
    // Both resets: the raster 256 pixel clocks on, at the 128K's 50 Hz timing, and the
    // copper's last line forgotten.
    void reset_raster();
    // What both resets put back: sound, CTC, zxnDMA, copper, sprites, tilemap, LoRes, SPI.
    void next_reset_devices();
    // The divMMC and the Multiface back to idle, as both resets leave them.
    void reset_interfaces();
    // Puts an image into slot 0 or 1; `need_writable` refuses an image that can only be
    // read (a compressed one) when a writable card was asked for.
    Status attach_sd_slot(uint8_t slot, const std::filesystem::path& path, bool read_only, bool need_writable);
    // The configuration flash from an image file (written back unless read-only).
    Status attach_flash(const std::filesystem::path& path, bool read_only);
    // A read-only card over the bytes, which must be whole sectors.
    Status insert_sd_bytes(uint8_t slot, std::vector<uint8_t> bytes) override;

    // ---- the frame clock
    void next_frame_start();
    uint32_t next_cpu_step(uint32_t& clock, CoreRun& run);
    // Steps while nothing but the time advance has work between them; at least one.
    void quiet_steps(uint32_t& clock, CoreRun& run);
    // The stretch's steps from raster position `p0`, until the frame clock reaches `limit`
    // at the latest. `kLean`: the CTC, the UARTs and the tape have no work and the beeper
    // is settled, so that between the copper's due point and that limit a step's time
    // advance is the raster and the AY's count alone.
    // `kFree`: no step's cycle can be contended, and the raster is kept lazily.
    // `kShift`: the speed's shift where the stretch's speed is known, 0 where it is read.
    template <bool kLean, bool kFree, uint32_t kShift = 0>
    void quiet_run(uint32_t& clock, CoreRun& run, uint32_t p0, uint32_t limit);
    // What an opcode fetch can change besides the clock and `last_fetch`: the snoops'
    // flags, the divMMC's and the Multiface's paging, the map's settling and the queued
    // events. A halted CPU's fetch that leaves all of it as it found it leaves it so at
    // every later one.
    uint32_t fetch_effects() const {
        return uint32_t(divmmc.automap_hold_on) | uint32_t(divmmc.automap_hold_off) << 1 |
               uint32_t(divmmc.nmi_active) << 2 | uint32_t(divmmc.retn_seen_ed) << 3 |
               uint32_t(multiface.port_io_dly) << 4 | uint32_t(multiface.retn_seen_ed) << 5 |
               uint32_t(multiface.nmi_active) << 6 | uint32_t(multiface.invisible) << 7 |
               uint32_t(map.mf_enable) << 8 | uint32_t(map.view_dirty) << 9 | uint32_t(!events.empty()) << 10 |
               uint32_t(map.divmmc.automap & 3) << 11 | uint32_t(divmmc.reported) << 16;
    }
    // The CPU's speed from NextREG 0x07 within the configured limit, taken at each step's start.
    void settle_speed() {
        map.nextreg.cpu_speed = uint8_t(std::min<uint32_t>(map.nextreg.regs[0x07] & 3, max_speed));
        speed_multiplier = 1u << map.nextreg.cpu_speed;
    }
    // The time advance after `s` CPU T-states: the base clock, the raster and the devices.
    void tick_devices(uint32_t s, uint32_t& clock);
    void advance_devices(uint32_t b, uint32_t& clock);
    // The time advance's first part: the raster `b` base-clock T-states on.
    void advance_raster(uint32_t b);
    // The raster in pixel clocks from the frame's start.
    uint32_t raster_position() const { return uint32_t(ula.vc) * (uint32_t(ula.timing.hc_max) + 1) + ula.hc; }
    // The rest once the raster stands at the step's end: the copper, the devices, the sound.
    void advance_after_raster(uint32_t b, uint32_t& clock);
    // The frame clock from which, the raster standing at `p0` at clock `c0`, the copper's
    // next run is due (at `c0` when it is due already).
    uint32_t copper_due_clock(uint32_t c0, uint32_t p0) const {
        const uint32_t line = uint32_t(ula.timing.hc_max) + 1;
        const uint32_t p = (copper_due >> 16) * line + (copper_due & 0xFFFF);
        return p > p0 ? c0 + (p - p0 + 1) / 2 : c0;
    }
    // After the core's step of `cpu_t` T-states: the waits and the DMA's stolen T-states
    // added, the step's length counted; gives the length.
    uint32_t finish_core_step(uint32_t cpu_t);
    // The step's ending after the time advance: a timing change, a transfer taking the
    // bus; gives the T-states that transfer used.
    uint32_t step_tail(uint32_t& clock);
    void next_frame_end(uint32_t frame_t_states);
    void timing_check();
    // The copper's share of the time advance: `base_t` base-clock T-states have passed
    // and the raster stands at the step's end. The end of a frame always runs it, as the
    // position it waits for belongs to the frame it was set in.
    void copper_catch_up(uint32_t base_t, uint32_t clock) {
        if ((uint32_t(ula.vc) << 16 | ula.hc) < copper_due && !ula.frame_complete) [[likely]]
            return;
        copper_run(base_t, clock);
    }
    void copper_run(uint32_t base_t, uint32_t clock);
    // After a change to what the copper runs by other than the beam: its program or
    // control, NextREG 0x64, the timing, a reset or a load.
    void copper_retime() { copper_due = 0; }
    // The copper lines of the raster line the beam is on.
    const CopperLines& copper_lines_now();
    // Where the beam must get to before the copper, as it stands, can do more than
    // follow it.
    void copper_set_due();
    // ---- sound (audio.cpp)
    // The sources' clock from the video mode: the AY timing, the DAC's and the beeper's
    // buffers and a queued tape follow it.
    void audio_clock_rederive();
    // The time advance's share: `b` base-clock T-states have passed in the step that
    // began at `frame_ts`. Most steps only count for the AY; the beeper takes the speaker
    // bits after a step that may have changed them, stamped at that step's start.
    void audio_after_step(uint32_t b) {
        if (b <= ay_step_limit) [[likely]]
            ay_pending += b;
        else
            ay_long_step(b);
        if (beeper_stale) [[unlikely]]
            beeper_follow();
    }
    // Runs the AY chips for the steps counted so far: before anything that changes what
    // they make (a register, the chip type, a reset, their timing, a load) and before
    // anything that reads their state or their samples (the frame's end, a save, the
    // state view).
    void audio_catch_up();
    // After the chips' sample timing changed other than by running them.
    void ay_retime();
    // A step too long for the counted run to take exactly: it runs on its own.
    void ay_long_step(uint32_t b);
    void beeper_follow();
    // The frame's sound into the ring, the capture and the per-source files.
    void audio_frame_end(uint32_t frame_t_states);
    void close_wav_sources() { mixer.wav.reset(); }

    bool action_pending() const { return debugger::is_hit(pending_hit) || flash_boot_pending_action; }

    void apply_key_rows();

    // ---- instruction hooks, before each step of the hooked frame (instruction_hooks.cpp)
    // The esxDOS calls and returns, while the trace is on.
    void esxdos_hooks();
    // True when an execution breakpoint stops the frame before the instruction at PC.
    bool breakpoint_check();
    // The whole frame composed again with these layers and, when given, that 8 KiB page
    // of SRAM as the ULA screen; the machine's own picture is left as it was
    // (presented.cpp).
    FrameImage recomposed_picture(const LayerToggles& layers, std::optional<uint8_t> screen_page) const;

    // ---- Machine: identity
    std::string name() const override { return "ZX Spectrum Next"; }
    MachineKind kind() const override { return MachineKind::SpectrumNext; }
    std::vector<std::string> snapshot_extensions() const override { return {"nex", "sna", "snx", "z80"}; }

    // ---- Machine: running
    void run_frame_hooked() override;
    uint32_t step() override;
    void hard_reset() override { next_hard_reset(); }
    void reset(ResetKind kind) override;

    // ---- Machine: picture and timing
    std::span<const uint8_t> framebuffer() const override { return picture; }
    FrameSize frame_size() const override { return {kPictureWidth, kPictureHeight}; }
    FrameSize visible_frame_size() const override;
    void copy_presented_frame(std::vector<uint8_t>& buffer) const override;
    std::chrono::nanoseconds frame_duration() const override;
    uint32_t frame_t_states() const override { return ula.timing.frame_tstates(); }
    uint32_t frame_count() const override { return ula.frame; }
    FrameImage frame_image_with_layers(const LayerToggles& layers) const override {
        return recomposed_picture(layers, std::nullopt);
    }
    FrameImage frame_image() const override { return recomposed_picture(compositor.layers, std::nullopt); }
    uint32_t display_row_repeat() const override { return 2; }

    // ---- Machine: audio (audio.cpp)
    spectrum::SampleConsumer set_audio_rate(uint32_t rate) override;
    std::vector<std::string> audio_sources() const override { return {"mixed", "beeper", "ay", "dac"}; }
    Result<spectrum::CaptureSummary> start_audio_capture(const std::filesystem::path& path, uint8_t source,
                                                         uint32_t frame_limit) override;
    std::optional<spectrum::CaptureSummary> audio_capture_status() const override { return capture_summary(); }
    bool audio_capture_running() const override { return capture_running(); }
    std::optional<spectrum::CaptureSummary> stop_audio_capture(std::string_view reason) override {
        return finish_capture(reason);
    }

    // ---- Machine: input
    void set_key_rows(const std::array<uint8_t, 8>& rows) override;
    // Byte n of `flags` non-zero: bit n of the joystick.
    static uint8_t joystick_bits(uint64_t flags) {
        uint8_t j = 0;
        for (uint32_t n = 0; n < 8; ++n) j = uint8_t(j | (uint8_t(flags >> (8 * n)) != 0) << n);
        return j;
    }
    void set_joystick(uint64_t flags) override { joystick[0] = joystick_bits(flags); }

    // ---- Machine: programs and snapshots (snapshots.cpp), savestates (later)
    Status load_program_file(const std::filesystem::path& path) override;
    Status load_program_bytes(std::string_view extension, std::span<const uint8_t> bytes) override;
    Result<std::vector<uint8_t>> save_state(bool compress) override;
    Status load_state(std::span<const uint8_t> bytes) override;

    // ---- Machine: debugger
    const debugger::DebugAccess* as_debug_access() const override { return this; }
    void set_history_enabled(bool on) override { history_ring.set_enabled(on); }
    float cpu_mhz() const override;

    // ---- Machine: tape (media.cpp)
    // Whether the time advance has edges to play.
    bool tape_live() const { return tape_playing && !(tape.edges.empty() && tape.cursor.done); }
    // A tape that fails to read or parse leaves the inserted one as it was.
    Status insert_tape(const std::filesystem::path& path) override;
    // A tape started again resumes where it stopped: the time it stood still is not played.
    void set_tape_playing(bool on) override {
        if (on && !tape_playing) {
            const uint64_t now = frame_base_t + frame_clock;
            tape_started_at = now - std::min(now, tape.tape_time);
        }
        tape_playing = on;
    }
    Status rewind_tape() override;
    void set_tape_mode(TapeMode mode) override;
    std::optional<TapeMode> tape_mode() const override { return TapeMode::Edge; }
    std::optional<TapeProgress> tape_progress() const override { return player_progress(tape, tape_label); }
    // The time advance's share: the edges due by the frame clock `clock` set the EAR input.
    void tape_advance(uint32_t clock) {
        const uint64_t now = frame_base_t + clock;
        tape.advance(now > tape_started_at ? now - tape_started_at : 0);
        ula_port.ear_in = tape.level;
        beeper_stale = true;
    }
    std::optional<uint64_t> queued_tape_blocks() const override { return std::nullopt; }

    // ---- Machine: memory and registers
    std::vector<uint8_t> read_memory(uint16_t address, uint16_t length) const override;
    void write_memory(uint16_t address, std::span<const uint8_t> bytes) override;
    void set_interrupts_enabled(bool on) override { cpu.set_interrupts_enabled(on); }
    bool halted() const override { return cpu.halted(); }
    void set_halted(bool on) override { cpu.set_halted(on); }
    void set_iff(bool iff1_on, bool iff2_on) override {
        cpu.registers.iff1 = iff1_on;
        cpu.registers.iff2 = iff2_on;
    }
    uint16_t pc() const override { return cpu.registers.pc; }
    RegisterSnapshot registers() const override;
    void set_register(uint8_t index, uint16_t value) override;
    debugger::BreakpointHit take_break_hit() override {
        flash_boot_pending_action = false;
        return take_hit();
    }

    // ---- Machine: breakpoints and symbols
    Result<uint16_t> add_breakpoint(debugger::BreakpointSpec spec) override { return breakpoints.add(spec); }
    void remove_breakpoint(uint16_t id) override { breakpoints.remove(id); }
    void set_breakpoints_armed(bool on) override { breakpoints.set_armed(on); }
    void set_hit_filter(debugger::HitFilter* filter) override { breakpoints.set_filter(filter); }
    std::vector<DisassemblyEntry> disassemble(uint16_t address, size_t count) const override;
    Status load_symbols(const std::filesystem::path& path) override { return read_symbols(path); }
    Status load_sld(const std::vector<std::filesystem::path>& paths) override { return read_sld(paths); }
    const debugger::Symbols* sld() const override { return sld_view(); }
    const debugger::SymbolExport* symbols() const override { return symbols_view(); }

    // ---- capabilities
    NextDevices* next_devices() override { return this; }
    NextInput* next_input() override { return this; }
    UartPort* uart_port() override { return this; }
    SdCardHost* sd_card_host() override { return this; }
    PagedMemory* paged_memory() override { return this; }
    DebugTraces* debug_traces() override { return this; }
    DeveloperViews* developer_views() override { return this; }

    // ---- DeveloperViews (dev_views.cpp; the state as JSON in state_json.cpp)
    std::vector<uint8_t> sprite_attributes(uint8_t first, uint8_t count) const override;
    std::vector<uint8_t> sprite_patterns(uint8_t first, uint8_t count) const override;
    std::vector<uint8_t> sprite_palette() const override;
    uint64_t sprite_clip_and_control() const override;
    std::string layer_status() const override;
    std::optional<nlohmann::ordered_json> dev_view_json(std::string_view view) const override;
    std::string sprite_list_text() const override;
    std::optional<FrameImage> sprite_sheet_image() const override;
    std::string sprite_patterns_view(uint8_t first, uint8_t last) const override;
    std::string dma_log_text() const override;  // dma_engines.cpp
    std::string copper_text() const override;
    Result<void> set_layer_enabled(std::string_view layer, bool on) override;
    std::string set_layer_state(std::optional<std::string_view> layer, std::optional<bool> on) override;
    std::string overlays_text() const override;
    FrameImage bank_frame_image(uint8_t page) const override;
    nlohmann::ordered_json debug_state_json() const override;

    // ---- NextDevices
    uint32_t last_step_t_states() const override { return last_step_extra; }
    std::optional<uint8_t> visible_top_offset() const override;
    Status start_wav_sources(const std::optional<std::filesystem::path>& folder, uint32_t rate) override;
    void set_mix_levels(float beeper, float ay_level, float dac_level, float master) override {
        mixer.beeper_level = beeper, mixer.ay = ay_level, mixer.dac = dac_level, mixer.master = master;
    }
    Status load_txi(const std::filesystem::path& path) override;
    // The images of a .txi file's bytes; `reset_map` first restores the default map.
    Status load_txi_bytes(std::span<const uint8_t> bytes, bool reset_map);
    void set_max_speed(uint8_t speed) override;
    void set_mem_wait(bool on) override;
    void set_im2_daisy(bool on) override;
    void set_rtc_enabled(bool on) override { i2c.set_fitted(on); }
    void set_video_output(VideoOutput o) override { output = o == VideoOutput::Hdmi ? o : VideoOutput::Vga; }
    VideoOutput video_output() const override {
        return (map.nextreg.regs[0x11] & 6) == 0 ? output : VideoOutput::Vga;
    }
    // NextREG 0x09 bits 1:0 once a program, the scanline button or the user has set
    // them; the boot firmware writing the same level the reset left does not count.
    std::optional<uint8_t> scanline_level() const override {
        if (!scanlines_set) return std::nullopt;
        return uint8_t(map.nextreg.regs[0x09] & 3);
    }
    void set_scanline_level(uint8_t level) override {
        map.nextreg.regs[0x09] = uint8_t((map.nextreg.regs[0x09] & ~3) | (level & 3));
        scanlines_set = true;
    }
    // How the last dot command ended, once the stub has parked (dot_command.cpp).
    std::pair<uint8_t, uint8_t> probe_nextreg_at_pc() override;
    // The board this Next is (0 KS1 with 1 MB, 1 KS1 with 2 MB, 2 KS2, 3 KS3), not the
    // machine personality NextREG 0x03 selects: a switch rebuilds it, and the debuggers
    // and the status report name it.
    uint8_t next_machine_type() const override { return uint8_t(map.nextreg.board); }
    std::optional<uint8_t> flash_boot_request() const override { return flash_boot; }

    // ---- NextInput (machine_ops.cpp)
    void set_extended_key_rows(uint64_t rows) override;
    void set_joystick2(uint64_t flags) override { joystick[1] = joystick_bits(flags); }
    // Motion adds to the pending counts, each kept within ±1,024; the buttons are held.
    void mouse_input(int32_t dx, int32_t dy, int32_t wheel, uint8_t buttons) override {
        next::mouse_motion(mouse, dx, dy, wheel, buttons);
        // Also between the steps of an open frame: the next one looks again.
        devices_recheck = true;
    }
    void set_mouse_enabled(bool on) override { mouse.mouse_enabled = on; }
    void set_next_joystick_modes(uint8_t left, uint8_t right) override;
    void set_extended_key_bits(uint16_t bits) override { extended_key_bits = bits; }

    // ---- PagedMemory
    Status set_mmu_slot(uint8_t slot, uint8_t page) override;
    bool write_bank(uint8_t page, std::span<const uint8_t> bytes) override;
    Status write_bank_at(uint8_t page, uint16_t offset, std::span<const uint8_t> bytes) override;
    std::optional<std::vector<uint8_t>> read_bank(uint8_t page) const override;
    uint8_t read_port(uint16_t port) override {
        const uint8_t v = port_read(port);
        map.refresh_overlay_flag();
        return v;
    }
    void write_port(uint16_t port, uint8_t value) override {
        next_io_write(port, value);
        map.refresh_overlay_flag();
    }
    bool is_ram_address(uint16_t address) const override { return map.slots[address >> 13] < next::kFirstRomPage; }
    std::optional<uint8_t> page_at(uint16_t address) const override { return map.slots[address >> 13]; }

    // ---- UartPort (serial.cpp)
    void attach_uart_bridge(std::unique_ptr<EspEndpoint> endpoint) override;
    std::optional<SerialStatus> serial_status() const override;
    void inject_serial_fault(const SerialFault& fault) override;
    SerialFaultCounters serial_fault_counters() const override;
    // The device tick's share of the UARTs: `t` base-clock T-states have passed.
    void tick_uarts(uint32_t t);

    // ---- SdCardHost (media.cpp)
    Status attach_sd(uint8_t slot, const std::filesystem::path& path, bool read_only) override {
        return attach_sd_slot(slot, path, read_only, false);
    }
    Status mount_sd(uint8_t slot, const std::filesystem::path& path, bool read_only) override {
        return attach_sd_slot(slot, path, read_only, true);
    }
    nlohmann::ordered_json media_status_json() const override;
    void eject_sd(uint8_t slot) override;
    Result<std::string> place_on_sd(const std::filesystem::path& host_path, const SdPlaceOptions& options) override;
    Status run_dot_command(std::string_view directory, std::string_view command_line) override;  // dot_command.cpp
    // The machine back to the system as the dot command found it (dot_command.cpp).
    void resume_after_dot_command();
    Status reformat_sd(uint8_t slot) override;
    std::pair<std::optional<SdCardInfo>, std::optional<SdCardInfo>> sd_card_info() const override;
    Status check_sd_image(uint8_t slot, std::filesystem::path path) override;

    // ---- DebugTraces
    void set_io_watch(HookMask mask, uint64_t mem_watch_word, IoWatch ports) override;
    std::vector<ScriptEvent> take_io_events() override;
    std::vector<std::string> drain_esxdos_trace() override { return {}; }
    bool enable_esxdos_trace() override {
        esxdos.on = true;
        return true;
    }
    Result<bool> open_pc_trace(const std::filesystem::path& path) override { return pc_trace.open(path); }
    void set_pc_trace_range(uint32_t first, uint32_t last) override { pc_trace.set_range(first, last); }
    bool enable_pc_trace() override { return pc_trace.enable(); }
    std::vector<uint16_t> call_stack() const override;
    bool in_isr() const override { return isr_marker && cpu.registers.sp <= *isr_marker; }
    std::vector<std::pair<uint8_t, uint16_t>> watch_entries() const override {
        const auto& pairs = breakpoints.near_misses();
        return {pairs.begin(), pairs.end()};
    }

    // ---- DebugAccess (debug_api.cpp): reads that change nothing, not even the last-read cell
    uint16_t reg(debugger::RegisterId id) const override;
    uint8_t mem(uint32_t address) const override { return map.peek(uint16_t(address)); }
    uint8_t pmem(uint32_t page, uint32_t offset) const override;
    uint8_t sram(uint64_t page, uint16_t offset) const override;
    uint32_t phys_size() const override { return uint32_t(map.ram.size() - next::kSramBase); }
    uint8_t nr(uint8_t r) const override { return nextreg_read(r); }
    uint8_t nrraw(uint8_t r) const override { return map.nextreg.regs[r]; }
    uint8_t flag(debugger::FlagId id) const override;
    uint16_t scanline() const override;
    uint64_t cycles() const override { return cpu_t_total; }
    std::vector<uint32_t> history() const override { return history_ring.entries(); }
    uint64_t divmmc_paging() const override;
    uint64_t rom_paging() const override;
    bool iff1() const override { return cpu.registers.iff1; }
    bool iff2() const override { return cpu.registers.iff2; }
    uint8_t im() const override { return uint8_t(cpu.registers.interrupt_mode); }
    std::optional<uint8_t> port(uint16_t p) const override { return port_value(next_port_in(p)); }
    std::optional<uint8_t> port_in(uint16_t p) const override { return uint8_t(next_port_in(p) >> 8); }
    std::optional<uint8_t> port_written(uint16_t p) const override;
    uint64_t copper_indexes() const override;
    std::array<uint64_t, 3> interrupt_counts() const override { return interrupts_raised; }
    std::array<uint64_t, 2> im2_counter_a() const override { return im2_steps; }
    std::array<uint64_t, 2> im2_counter_b() const override { return im2_busy_steps; }
    debugger::Im2OpenSource im2_open_source() const override;

    // The value a packed decode result gives the reader.
    static uint8_t port_value(uint32_t decoded) {
        return uint8_t(decoded) == 0xFF ? uint8_t(decoded >> 8) : uint8_t(decoded >> 16);
    }

private:
    void nextreg_side_effects(uint8_t r, uint8_t v);
    void paging_port_update(next::PagingWriter writer);
    void log_boot_rom_message();
    uint32_t run_core_step(CoreRun& run);
};

}  // namespace korvale::machines::spectrum_next
