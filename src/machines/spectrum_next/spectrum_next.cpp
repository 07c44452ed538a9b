#include "machines/spectrum_next/spectrum_next.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "dez80/disassembler.hpp"
#include "machines/registers.hpp"
#include "machines/savestate_container.hpp"
#include "machines/spectrum_next/bus.hpp"
#include "next/timing.hpp"
#include "platform/bounded_read.hpp"
#include "platform/file.hpp"
#include "spectrum/snapshot.hpp"
#include "z80/core.hpp"

namespace korvale::machines::spectrum_next {
namespace {

constexpr std::string_view kLifecycle = "machines::spectrum_next::lifecycle";
constexpr std::string_view kBus = "machines::spectrum_next::bus";
constexpr std::string_view kFrame = "machines::spectrum_next::frame";

Error not_yet(std::string_view what) { return Error(fmt::format("{} is not available yet in this build", what)); }

}  // namespace

Result<std::vector<uint8_t>> load_boot_rom(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / "tbblue_loader.rom";
    auto bytes = platform::read_bounded(path, platform::kMaxRomFileBytes);
    if (!bytes)
        return Error(fmt::format("could not load the ZX Spectrum Next boot ROM from\n{}\n({})\n\nThe KS3 Next needs the "
                                 "v3.02.04 boot ROM (tbblue_loader.rom).",
                                 path.string(), bytes.error().to_string()));
    std::vector<uint8_t> image(next::kBootRomBytes, 0xFF);
    const size_t n = std::min<size_t>(bytes->size(), image.size());
    std::copy_n(bytes->begin(), n, image.begin());
    logging::info(kLifecycle, "loaded tbblue_loader.rom ({} bytes)", n);
    return image;
}

SpectrumNext::SpectrumNext(std::span<const uint8_t> boot_rom, bool bootrom_active, Board board, RamConfig config)
    : map(config, board), flash(board) {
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

SpectrumNext::~SpectrumNext() = default;

// ---- resets

void SpectrumNext::next_hard_reset() {
    const z80::Z80Registers kept = cpu.registers;
    cpu = z80::Z80{};
    cpu.variant = z80::CpuVariant::Z80n;
    z80::Z80Registers& r = cpu.registers;
    r.bc = kept.bc, r.de = kept.de, r.hl = kept.hl, r.bc_alt = kept.bc_alt, r.de_alt = kept.de_alt;
    r.hl_alt = kept.hl_alt, r.ix = kept.ix, r.iy = kept.iy, r.wz = kept.wz;
    r.pc = 0, r.sp = 0xFFFF, r.af = 0xFFFF, r.af_alt = 0xFFFF;

    // The raster moves on by 256 pixel clocks on lines of 456.
    ula.last_advance_from = uint32_t(ula.vc) * 456 + ula.hc;
    ula.timing = next::next_video_timing(2, false);
    ula.frame_complete = false;
    if (ula.hc < 200) {
        ula.hc = uint16_t(ula.hc + 256);
    } else {
        ula.hc = uint16_t(ula.hc - 200);
        if (++ula.vc > 310) ula.vc = 0, ++ula.frame, ula.frame_complete = true;
    }
    copper_last_vc = 0xFFFF;
    ula_port = spectrum::UlaPort{};
    border = 0;
    flash_boot.reset();

    next::nextregs_hard_reset(map.nextreg);
    map.reset_slots();
    map.divmmc = next::DivMmcPaging{};
    map.mf_enable = false;
    map.layer2 = next::Layer2Mapping{};
    map.nr_03_config_mode = true;
    map.nr_04_romram_bank = 0;
    map.bootrom_active = map.bootloader_rom[0] != 0xFF;
    divmmc.automap_hold_on = divmmc.automap_hold_off = divmmc.nmi_active = false;
    multiface.nmi_active = false;
    multiface.invisible = true;
    multiface.port_io_dly = false;
    frame_ts = 0;
    nr_03_machine_type = 3;
    nr_03_machine_timing = 3;
    timing_in_force = 2;
    nr_03_user_dt_lock = false;
    nr_05_joy0 = 1, nr_05_joy1 = 0;
    reset_request = nmi_pending = iotrap_cause = 0;
    stackless_retn_pending = false;
    stackless = StacklessOverride{};
    palettes = next::default_palettes();
    ctc = {};
    copper = next::Copper{};
    sprites = next::Sprites{};
    tilemap = next::Tilemap{};
    std::fill(picture.begin(), picture.end(), uint8_t(0));
}

void SpectrumNext::next_soft_reset() {
    next::NextRegs& nr = map.nextreg;
    nr.reset_type = uint8_t(((nr.reset_type >> 1) & 2) | ((nr.reset_type & 3) ? 1 : 0));
    nr.register_latch = 0x24;
    z80::Z80Registers& r = cpu.registers;
    const bool at_zero = r.pc == 0;
    r.pc = 0, r.sp = 0xFFFF, r.af = 0xFFFF, r.af_alt = 0xFFFF, r.i = 0, r.r = 0;
    r.interrupt_mode = z80::InterruptMode::Mode0, r.iff1 = r.iff2 = false;
    cpu.signals &= ~z80::signal::halted;
    if (!at_zero) {
        cpu.signals &= 0xE0006;
        cpu.finished_cycle = {};
        cpu.opened_cycle.reset();
    }
    ula.timing = next::next_video_timing(2, false);
    ula_port = spectrum::UlaPort{};
    border = 0;
    map.divmmc = next::DivMmcPaging{};
    map.mf_enable = false;
    map.reset_slots();
    frame_ts = 0;
    reset_request = nmi_pending = iotrap_cause = 0;
    stackless_retn_pending = false;
    map.bootrom_active = map.nr_03_config_mode && map.bootloader_rom[0] != 0xFF;
    palettes = next::default_palettes();
    std::fill(picture.begin(), picture.end(), uint8_t(0));
}

void SpectrumNext::reset(ResetKind kind) {
    const uint8_t nr06 = map.nextreg.regs[0x06];
    switch (kind) {
        case ResetKind::Hard: next_hard_reset(); break;
        case ResetKind::Soft: next_soft_reset(); break;
        case ResetKind::StepCpuSpeed:
            if (nr06 & 0x80) map.nextreg.regs[0x07] = uint8_t((map.nextreg.regs[0x07] & ~3) | ((map.nextreg.regs[0x07] + 1) & 3));
            break;
        case ResetKind::MultifaceNmi:
            if (nr06 & 0x08) nmi_pending |= 2;
            break;
        case ResetKind::DivMmcNmi:
            if ((nr06 & 0x10) && (map.nextreg.regs[0x83] & 1)) nmi_pending |= 1;
            break;
        default: break;  // the video switches come with the video registers
    }
}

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

void SpectrumNext::flash_boot_request(uint8_t slot) {
    logging::info(kBus, "flash boot: the guest reloads the FPGA from slot {}", slot);
    flash_boot = slot;
    // A flash boot replaces any pending watchpoint stop.
    pending_hit = debugger::NO_HIT;
    flash_boot_pending_action = true;
    if (hook_mask & hook::on_flash_boot) events.push_back(ScriptEvent(ScriptEventKind::FlashBoot).put8(1, slot));
}

void SpectrumNext::nextreg_write(uint8_t r, uint8_t v) {
    next::NextRegs& nr = map.nextreg;
    if (hook_mask & hook::on_nextreg)
        events.push_back(ScriptEvent(ScriptEventKind::NextReg).put8(1, r).put8(2, v).put16(4, event_line()));
    nr_pre = nr.regs[r];
    switch (r) {
        case 0x00: case 0x01: case 0x0E: case 0x0F: break;
        case 0x1C:
            for (uint8_t i = 0; i < 4; ++i)
                if (v & (1u << i)) nr.clip_idx[i] = 0;
            nr.regs[r] = v;
            break;
        case 0x18: case 0x19: case 0x1A: case 0x1B: {
            const uint8_t w = uint8_t(r - 0x18);
            next::ClipWindow& c = nr.clip[w];
            uint8_t* bytes[4] = {&c.x1, &c.x2, &c.y1, &c.y2};
            *bytes[nr.clip_idx[w]] = v;
            nr.clip_idx[w] = uint8_t((nr.clip_idx[w] + 1) & 3);
            nr.regs[r] = v;
            break;
        }
        default: nr.regs[r] = v; break;
    }

    switch (r) {
        case 0x03: {
            map.bootrom_active = false;
            if ((v & 0x88) == 0x80 && !nr_03_user_dt_lock) {
                const uint8_t t = (v >> 4) & 7;
                nr_03_machine_timing = t == 0 ? 1 : t >= 5 ? 3 : t;
            }
            if (v & 0x08) nr_03_user_dt_lock = !nr_03_user_dt_lock;
            const uint8_t type = v & 7;
            if (map.nr_03_config_mode && type >= 1 && type <= 4) nr_03_machine_type = type;
            if (type != 0) map.nr_03_config_mode = type == 7;
            if (nr_03_machine_timing & 4) nr.regs[0x05] &= uint8_t(~4);
            break;
        }
        case 0x04: map.nr_04_romram_bank = nr.board == Board::Ks3 ? v : uint8_t(v & 0x7F); break;
        case 0x05:
            nr_05_joy0 = uint8_t(((v >> 6) & 3) | ((v >> 1) & 4));
            nr_05_joy1 = uint8_t(((v >> 4) & 3) | ((v << 1) & 4));
            if (nr_03_machine_timing & 4) nr.regs[0x05] &= uint8_t(~4);
            break;
        case 0x10:
            if (map.nr_03_config_mode) {
                if (next::is_ks1(nr.board)) nr.core_id = v & 0x1F;
                else if (!(v & 0x10) && (v & 0x0F) != 0x0F) nr.core_id = v & 0x0F;
            }
            if (v & 0x80) flash_boot_request(nr.core_id);
            break;
        case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
            map.set_slot(uint8_t(r - 0x50), v, next::PagingSource::NextReg);
            break;
        case 0x8C:
            map.paging.altrom_en = v & 0x80;
            map.rebuild_paging(next::PagingWriter::NextReg8c);
            break;
        case 0x8E: {
            next::PagingPorts& p = map.paging;
            if (v & 0x08) p.port_7ffd_bank_lo = (v >> 4) & 7, p.port_dffd_bank_hi = v >> 7;
            if (!(v & 0x04)) p.port_7ffd_rom_bit = v & 1;
            p.port_1ffd_rom_bit = v & 2;
            p.port_1ffd_page = v & 1;
            p.port_1ffd_special = v & 4;
            map.rebuild_paging(next::PagingWriter::NextReg8e, v);
            break;
        }
        case 0x8F: map.rebuild_paging(next::PagingWriter::NextReg8f); break;
        case 0xC0:
            im2_mode = v & 1;
            im2_vector_base = (v & 1) ? uint8_t(v & 0xE0) : 0xFF;
            if (!(v & 0x08)) stackless_retn_pending = false;
            break;
        default: break;
    }
    if (!map.slot_changes.empty()) queue_slot_changes();
}

// ---- the frame clock

void SpectrumNext::next_frame_start() {
    ula_port.border = border;
    ula_port.begin_frame_logs();
    frame_clock = 0;
    frame_started = true;
}

uint32_t SpectrumNext::run_core_step() {
    NextBus bus{*this, frame_ts};
    z80::Z80Core<NextBus> core(bus, z80::copy_in(cpu, int_active));
    const uint32_t t = core.step();
    core.close_cycle();
    z80::copy_out(core.s, cpu);
    return t;
}

uint32_t SpectrumNext::next_cpu_step(uint32_t& clock) {
    speed_multiplier = 1u << std::min<uint32_t>(map.nextreg.regs[0x07] & 3, max_speed);
    // The interrupt sources come with their own subsystem; until then INT stays high.
    int_active = false;
    frame_ts = clock;
    event_clock = clock;
    if (history_ring.enabled()) history_ring.push(cpu.registers.pc, cpu.registers.sp);
    if (nmi_pending) {
        cpu.request_nmi();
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
    const uint32_t cpu_t = run_core_step();
    wait_t_states = mem_wait_count;
    const uint32_t s = cpu_t + wait_t_states + dma_stolen_t_states;
    last_step_extra = contention_t_states + wait_t_states;
    wait_t_states = dma_stolen_t_states = 0;
    int_hold = int_hold > s ? int_hold - s : 0;
    cpu_t_total += s;

    // The time advance: CPU T-states into base-clock T-states, two pixel clocks each.
    const uint32_t b = (s + turbo_acc) / speed_multiplier;
    turbo_acc = (s + turbo_acc) % speed_multiplier;
    clock += b;
    ula.frame_complete = false;
    const uint32_t line = uint32_t(ula.timing.hc_max) + 1;
    ula.last_advance_from = uint32_t(ula.vc) * line + ula.hc;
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
    timing_change_pending = false;
    return s;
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
    if (changed) ula.timing = next::next_video_timing(timing_in_force, hz60);
}

void SpectrumNext::next_frame_end(uint32_t frame_t_states) {
    frame_started = false;
    frame_clock = 0;
    frame_base_t += frame_t_states;
    timing_check();
    frame_ts = 0;
}

void SpectrumNext::log_boot_rom_message() {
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
    const uint32_t frame_t = ula.timing.frame_tstates();
    if (cpu.registers.pc == 0x0103) [[unlikely]]
        log_boot_rom_message();
    uint32_t clock = frame_clock;
    const uint32_t t = next_cpu_step(clock);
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
    bool reset_taken = false;
    for (;;) {
        if (stop_at_pc(cpu.registers.pc)) [[unlikely]]
            break;
        if (cpu.registers.pc == 0x0103) [[unlikely]]
            log_boot_rom_message();
        next_cpu_step(clock);
        if (reset_request) [[unlikely]] {
            const bool hard = reset_request & 2;
            reset_request = 0;
            hard ? next_hard_reset() : next_soft_reset();
            reset_taken = true;
            break;
        }
        if (action_pending()) [[unlikely]]
            break;
        if (stop_at_register_watch([this](debugger::RegisterId id) { return reg(id); })) [[unlikely]]
            break;
        if (!events.empty() || ula.frame_complete) break;
    }
    frame_clock = clock;
    // A completed frame is closed even when the loop also stops for a pending action or
    // queued events: left open, it would only close at the next wrap, two frames long.
    if (ula.frame_complete || reset_taken || (!action_pending() && events.empty())) next_frame_end(frame_t);
}

std::chrono::nanoseconds SpectrumNext::frame_duration() const {
    return std::chrono::nanoseconds(uint64_t(frame_t_states()) * 1'000'000'000ull / 3'500'000ull);
}

// ---- audio

spectrum::SampleConsumer SpectrumNext::set_audio_rate(uint32_t rate) {
    return open_audio(rate, std::max<size_t>(2048, size_t(rate) * 370 / 1000));
}

Result<spectrum::CaptureSummary> SpectrumNext::start_audio_capture(const std::filesystem::path&, uint8_t, uint32_t) {
    return not_yet("audio capture on the Next");
}

// ---- media that comes later

// A file that is no program of its kind is reported as what it is, before the loaders
// still to come are: a user learns nothing from a missing feature when the file was bad.
Status SpectrumNext::load_program_file(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = TRY(platform::read_bounded(path, platform::kMaxProgramFileBytes));
    return load_program_bytes(path.extension().string(), bytes);
}
Status SpectrumNext::load_program_bytes(std::string_view extension, std::span<const uint8_t> bytes) {
    while (extension.starts_with('.')) extension.remove_prefix(1);
    const std::string ext = text::to_lower(extension);
    if (ext == "sna" || ext == "z80") TRY(spectrum::parse_snapshot(ext, bytes));
    return not_yet("loading programs on the Next");
}
Result<std::vector<uint8_t>> SpectrumNext::save_state(bool) { return not_yet("the Next's savestate"); }
Status SpectrumNext::load_state(std::span<const uint8_t> bytes) {
    TRY(savestate_decode(bytes, marker::spectrum_next));
    return not_yet("the Next's savestate");
}
Status SpectrumNext::insert_tape(const std::filesystem::path&) { return not_yet("the Next's tape"); }
Status SpectrumNext::rewind_tape() { return not_yet("the Next's tape"); }
Status SpectrumNext::load_txi(const std::filesystem::path&) { return not_yet("loading TXI images"); }
Result<bool> SpectrumNext::open_pc_trace(const std::filesystem::path&) { return not_yet("the Next's PC trace"); }

// ---- memory and registers

std::vector<uint8_t> SpectrumNext::read_memory(uint16_t address, uint16_t length) const {
    std::vector<uint8_t> out(length);
    for (uint32_t i = 0; i < length; ++i) out[i] = map.peek(uint16_t(address + i));
    return out;
}

void SpectrumNext::write_memory(uint16_t address, std::span<const uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size() && i < 0x10000; ++i) map.write(uint16_t(address + i), bytes[i]);
}

uint8_t SpectrumNext::pmem(uint32_t page, uint32_t offset) const {
    const uint64_t at = uint64_t(page) * 0x2000 + (offset & 0x1FFF);
    return at < map.ram.size() ? map.ram[at] : 0xFF;
}

RegisterSnapshot SpectrumNext::registers() const { return register_snapshot(cpu); }

void SpectrumNext::set_register(uint8_t index, uint16_t value) {
    z80::Z80Registers& r = cpu.registers;
    uint16_t* const pairs[12] = {&r.pc, &r.sp, &r.af, &r.bc, &r.de, &r.hl, &r.ix, &r.iy,
                                 &r.af_alt, &r.bc_alt, &r.de_alt, &r.hl_alt};
    const uint16_t old_pc = r.pc;
    if (index < 12) *pairs[index] = value;
    else if (index == 12) r.i = uint8_t(value);
    else if (index == 13) r.r = uint8_t(value);
    else if (index == 14 && value <= 2) r.interrupt_mode = z80::InterruptMode(value);
    if (r.pc != old_pc) {
        cpu.finished_cycle = {};
        cpu.opened_cycle.reset();
        cpu.address = r.pc;
    }
}

std::vector<DisassemblyEntry> SpectrumNext::disassemble(uint16_t address, size_t count) const {
    std::vector<DisassemblyEntry> out;
    out.reserve(std::min<size_t>(count, 65536));
    uint16_t a = address;
    for (size_t i = 0; i < count && i < 65536; ++i) {
        const std::array<uint8_t, 4> bytes{map.peek(a), map.peek(uint16_t(a + 1)), map.peek(uint16_t(a + 2)),
                                           map.peek(uint16_t(a + 3))};
        dez80::DisassembledLine line = dez80::disassemble(bytes, true);
        out.push_back(DisassemblyEntry{a, std::move(line.bytes), std::move(line.text)});
        a = uint16_t(a + (line.length ? line.length : 1));
    }
    return out;
}

uint16_t SpectrumNext::reg(debugger::RegisterId id) const { return register_value(cpu, id); }

uint8_t SpectrumNext::flag(debugger::FlagId id) const {
    static constexpr uint8_t bits[6] = {7, 6, 4, 2, 1, 0};
    return id < 6 ? uint8_t((cpu.registers.af >> bits[id]) & 1) : 0;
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
