#include "machines/spectrum_next/snapshots.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <variant>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"
#include "machines/tape_deck.hpp"
#include "platform/bounded_read.hpp"

namespace korvale::machines::spectrum_next {
namespace {

constexpr std::string_view kSnapshots = "machines::spectrum_next::snapshots";
constexpr uint32_t kBank16 = 0x4000;

// The CPU as power-on leaves it; the Next keeps its Z80N instruction set.
void cpu_power_on(z80::Z80& cpu) {
    cpu = z80::Z80{};
    cpu.variant = z80::CpuVariant::Z80n;
}

// Boot ROM and configuration mode off, so that the program's own mapping shows.
void leave_boot_state(SpectrumNext& m) {
    m.map.bootrom_active = false;
    m.map.nr_03_config_mode = false;
    m.map.invalidate_view();
}

// The ROM that NextREG 0x8C locks in place of `fallback`, when bit 5 or 4 is set.
uint8_t locked_rom_bank(const next::MemoryMap& map, uint8_t fallback) {
    const uint8_t alt = map.nextreg.regs[0x8C];
    return (alt & 0x30) ? uint8_t((alt >> 4) & 3) : fallback;
}

void apply_registers(z80::Z80& cpu, const spectrum::SnapshotRegisters& s) {
    z80::Z80Registers& r = cpu.registers;
    r.sp = s.sp, r.af = s.af, r.bc = s.bc, r.de = s.de, r.hl = s.hl;
    r.af_alt = s.af_alt, r.bc_alt = s.bc_alt, r.de_alt = s.de_alt, r.hl_alt = s.hl_alt;
    r.ix = s.ix, r.iy = s.iy, r.i = s.i, r.r = s.r, r.wz = 0;
    r.interrupt_mode = s.im == 0 ? z80::InterruptMode::Mode0 : s.im == 1 ? z80::InterruptMode::Mode1
                                                                          : z80::InterruptMode::Mode2;
    r.iff1 = s.iff1, r.iff2 = s.iff2;
    cpu.set_halted(false);
    // The reset left PC at 0, where it fetches already.
    cpu_jump_to(cpu, s.pc);
}

void copy_to_bank(next::MemoryMap& map, uint32_t bank, std::span<const uint8_t> data) {
    const uint64_t at = uint64_t(next::kSramBase) + uint64_t(bank) * kBank16;
    const size_t n = std::min<size_t>(data.size(), kBank16);
    // A bank beyond the SRAM (48-111 on a 1 MB machine) is dropped whole.
    if (at + kBank16 > map.ram.size()) return;
    std::copy_n(data.begin(), n, map.ram.begin() + ptrdiff_t(at));
}

// Writes one region byte by byte through the MMU, dropping what lands in ROM or
// beyond the SRAM.
void txi_write_region(next::MemoryMap& map, const spectrum::TxiRegion& region) {
    const bool one_mb = map.config == next::RamConfig::OneMb;
    for (uint32_t i = 0; i < region.size; ++i) {
        const uint32_t address = uint32_t(region.address) + i;
        if (address > 0xFFFF) break;
        const uint8_t page = map.slots[address >> 13];
        if (page >= next::kFirstRomPage || (one_mb && page >= 108)) continue;
        const uint64_t at = (uint64_t(page) + 32) * 0x2000 + (address & 0x1FFF);
        if (at >= map.ram.size()) continue;
        map.ram[at] = i < region.data.size() ? region.data[i] : 0;
    }
}

Status load_txi_bytes_into(SpectrumNext& m, std::span<const uint8_t> bytes, bool reset_map) {
    const std::vector<spectrum::TxiImage> images = TRY(spectrum::parse_txi(bytes));
    return next_load_txi(m, images, reset_map);
}

}  // namespace

void cpu_jump_to(z80::Z80& cpu, uint16_t pc) {
    if (cpu.registers.pc == pc) return;
    cpu.registers.pc = pc;
    cpu.signals &= z80::signal::halted | z80::signal::int_line | z80::signal::nmi_requested | z80::signal::ei_shadow |
                   z80::signal::nmi_accepted | z80::signal::int_accepted;
    cpu.opened_cycle.reset();
    cpu.finished_cycle = {};
    cpu.address = pc;
    cpu.machine_cycle = z80::MachineCycle::M1;
    cpu.t_state = 1;
    cpu.z80n_operand = 0;
    cpu.last_command.reset();
}

void set_default_memory_map(next::MemoryMap& map) {
    map.slots = next::kResetSlots;
    for (uint8_t k = 0; k < 8; ++k) map.nextreg.regs[0x50 + k] = next::kResetSlots[k];
    map.invalidate_view();
}

// ---- snapshots

void next_load_sna_z80(SpectrumNext& m, const spectrum::Snapshot& snapshot) {
    next::MemoryMap& map = m.map;
    leave_boot_state(m);
    cpu_power_on(m.cpu);
    m.held_start = {};
    const auto* s128 = std::get_if<spectrum::Snapshot128>(&snapshot);
    const auto* s48 = std::get_if<spectrum::Snapshot48>(&snapshot);
    if (s128) {
        for (uint32_t bank = 0; bank < 8; ++bank) {
            const size_t from = size_t(bank) * kBank16;
            if (from >= s128->ram.size()) break;
            copy_to_bank(map, bank, std::span(s128->ram).subspan(from));
        }
    } else {
        // 0x4000-0x7FFF, 0x8000-0xBFFF and 0xC000-0xFFFF are banks 5, 2 and 0.
        static constexpr uint32_t kBanks[3] = {5, 2, 0};
        for (size_t k = 0; k < 3; ++k) {
            const size_t from = k * kBank16;
            if (from >= s48->ram.size()) break;
            copy_to_bank(map, kBanks[k], std::span(s48->ram).subspan(from));
        }
    }
    set_default_memory_map(map);

    const uint8_t p = s128 ? s128->port_7ffd : 0x10;
    next::PagingPorts& pg = map.paging;
    pg.port_7ffd_bank_lo = p & 7;
    pg.port_dffd_bank_hi = 0;
    pg.shadow_screen = p & 0x08;
    // A 48K program sees no 128K paging: the port stays locked, as on the 48K itself.
    pg.port_7ffd_locked = s128 ? bool(p & 0x20) : true;
    pg.port_7ffd_rom_bit = s128 ? bool(p & 0x10) : true;
    pg.port_1ffd_rom_bit = !s128;
    map.rom_bank = locked_rom_bank(map, uint8_t(2 * pg.port_1ffd_rom_bit + pg.port_7ffd_rom_bit));

    uint8_t bank = p & 7;
    const uint8_t nr8f = map.nextreg.regs[0x8F] & 3;
    if (nr8f == 2) bank = uint8_t(bank | (pg.port_7ffd_hi & 3) << 3);
    else if (nr8f == 3 && !pg.port_eff7_reg_2) bank = uint8_t(bank | (pg.port_7ffd_hi & 3) << 3 | (p & 0x20));
    map.set_slot(6, uint8_t(2 * bank), next::PagingSource::Rebuild);
    map.set_slot(7, uint8_t(2 * bank + 1), next::PagingSource::Rebuild);
    if (pg.port_1ffd_special) map.mmu_from_bank_paging();
    if (!map.slot_changes.empty()) m.queue_slot_changes();

    // The snapshot's own machine: 3.5 MHz, its model's display timing and memory
    // contention, as the system's snapshot loader starts one (a booted system runs at
    // 28 MHz with the +3's timing and no contention).
    m.nextreg_write(0x07, 0x00);
    m.nextreg_write(0x03, uint8_t(0x80 | (s128 ? 2 : 1) << 4));
    m.nextreg_write(0x08, uint8_t(map.nextreg.regs[0x08] & 0x3F));

    apply_registers(m.cpu, s128 ? static_cast<const spectrum::SnapshotRegisters&>(*s128) : *s48);
    m.border = (s128 ? s128->border : s48->border) & 7;
    m.map.invalidate_view();
}

// ---- .nex programs

namespace {

constexpr uint8_t kLayer2FirstPalette = 0x10, kTilemapFirstPalette = 0x30, kUlaFirstPalette = 0x00;

// Bytes into the SRAM from 16K bank `bank` on, across the banks that follow; what would
// lie beyond the SRAM is dropped.
void copy_to_banks(next::MemoryMap& map, uint32_t bank, uint32_t offset, std::span<const uint8_t> data) {
    const uint64_t at = uint64_t(next::kSramBase) + uint64_t(bank) * kBank16 + offset;
    if (at >= map.ram.size()) return;
    const size_t n = size_t(std::min<uint64_t>(data.size(), map.ram.size() - at));
    std::copy_n(data.begin(), n, map.ram.begin() + ptrdiff_t(at));
}

// 256 palette entries of two bytes each (RRRGGGBB, then the low blue bit) into the
// palette NextREG 0x43 selects with `select`, through the NextREG writes a program uses.
void write_palette(SpectrumNext& m, uint8_t select, std::span<const uint8_t> palette) {
    m.nextreg_write(0x43, select);
    m.nextreg_write(0x40, 0);
    for (size_t k = 0; k + 1 < palette.size(); k += 2) {
        m.nextreg_write(0x44, palette[k]);
        m.nextreg_write(0x44, palette[k + 1]);
    }
    m.nextreg_write(0x43, 0);
}

// Layer 2 on, as a write of 2 to port 0x123B leaves it: shown, and its CPU mapping off.
void layer2_on(SpectrumNext& m) {
    next::Layer2Mapping& l = m.map.layer2;
    l.map_wr_en = l.map_rd_en = l.map_shadow = false;
    l.segment = 0;
    m.layer2.enabled = true;
}

void layer2_clip(SpectrumNext& m, uint8_t x2, uint8_t y2) {
    m.nextreg_write(0x1C, 0x01);
    for (const uint8_t v : {uint8_t(0), x2, uint8_t(0), y2}) m.nextreg_write(0x18, v);
}

// The loading screens as the system's loader shows them: each into the memory its layer
// shows, with its palette when the file carries one, and that layer turned on.
void show_loading_screens(SpectrumNext& m, const spectrum::NexImage& nex) {
    const spectrum::NexHeader& h = nex.header;
    next::MemoryMap& map = m.map;
    const uint8_t layer2_bank = map.nextreg.regs[0x12] & 0x7F;
    auto halves = [&](std::span<const uint8_t> d) {
        copy_to_banks(map, 5, 0, d.first(std::min<size_t>(d.size(), 6144)));
        if (d.size() > 6144) copy_to_banks(map, 5, 0x2000, d.subspan(6144));
    };
    for (const spectrum::NexScreen& s : nex.screens) {
        switch (s.kind) {
            case spectrum::NexScreenKind::Layer2:
            case spectrum::NexScreenKind::Layer2_320:
            case spectrum::NexScreenKind::Layer2_640: {
                const bool wide = s.kind != spectrum::NexScreenKind::Layer2;
                if (!nex.palette.empty()) write_palette(m, kLayer2FirstPalette, nex.palette);
                copy_to_banks(map, layer2_bank, 0, s.data);
                m.nextreg_write(0x70, s.kind == spectrum::NexScreenKind::Layer2_320   ? 0x10
                                      : s.kind == spectrum::NexScreenKind::Layer2_640 ? 0x20
                                                                                       : 0x00);
                wide ? layer2_clip(m, 159, 255) : layer2_clip(m, 255, 191);
                layer2_on(m);
                break;
            }
            case spectrum::NexScreenKind::Ula: copy_to_banks(map, 5, 0, s.data); break;
            case spectrum::NexScreenKind::LoRes:
                if (!nex.palette.empty()) write_palette(m, kUlaFirstPalette, nex.palette);
                halves(s.data);
                m.nextreg_write(0x15, uint8_t(map.nextreg.regs[0x15] | 0x80));
                m.port_ff = 0x03;  // as the system's loader leaves the port for LoRes
                break;
            case spectrum::NexScreenKind::TimexHiRes:
                halves(s.data);
                m.port_ff = uint8_t((h.timex_hires_colour & 0x38) | 0x06);
                break;
            case spectrum::NexScreenKind::TimexHiColour:
                halves(s.data);
                m.port_ff = 0x02;
                break;
            case spectrum::NexScreenKind::Tilemap:
                if (!nex.palette.empty()) write_palette(m, kTilemapFirstPalette, nex.palette);
                copy_to_banks(map, 5, 0, s.data);
                m.nextreg_write(0x6C, h.tilemap_settings[1]);
                m.nextreg_write(0x6E, h.tilemap_settings[2]);
                m.nextreg_write(0x6F, h.tilemap_settings[3]);
                m.nextreg_write(0x6B, h.tilemap_settings[0]);
                break;
            case spectrum::NexScreenKind::Unknown: break;  // refused before the load
        }
    }
}

// The copper code a file carries, into the copper's memory from its start and run from
// the top of every frame.
void start_copper_code(SpectrumNext& m, std::span<const uint8_t> code) {
    m.nextreg_write(0x62, 0x00);
    m.nextreg_write(0x61, 0x00);
    for (const uint8_t b : code) m.nextreg_write(0x60, b);
    m.nextreg_write(0x62, 0xC0);
}

}  // namespace

std::optional<std::string> nex_unsupported(const spectrum::NexImage& nex) {
    const spectrum::NexHeader& h = nex.header;
    const unsigned version = spectrum::nex_version(h);
    if (version > 13)
        return fmt::format("it is a format V{}.{} file, and Korvale loads .nex files up to V1.3", version / 10,
                           version % 10);
    for (const spectrum::NexScreen& s : nex.screens)
        if (s.kind == spectrum::NexScreenKind::Unknown)
            return fmt::format("its loading screen of type {} (second screen flags) is of no kind Korvale knows",
                               h.screen_flags2);
    return std::nullopt;
}

void release_held_start(SpectrumNext& m) {
    // A reset, a debugger or another load that moved the CPU on takes precedence.
    if (!m.cpu.halted() || m.cpu.registers.pc != m.held_start.pc) return;
    m.cpu.set_halted(false);
}

void nex_load(SpectrumNext& m, const spectrum::NexImage& nex) {
    next::MemoryMap& map = m.map;
    const spectrum::NexHeader& h = nex.header;
    leave_boot_state(m);
    cpu_power_on(m.cpu);
    m.held_start = {};
    static constexpr std::pair<uint8_t, uint8_t> kRegisters[] = {
        {0x12, 0x09}, {0x13, 0x0C}, {0x14, 0xE3}, {0x15, 0x01}, {0x16, 0x00}, {0x17, 0x00}, {0x2D, 0x00},
        {0x32, 0x00}, {0x33, 0x00}, {0x42, 0x0F}, {0x43, 0x00}, {0x4A, 0x00}, {0x4B, 0xE3},
    };
    for (const auto& [reg, value] : kRegisters) m.nextreg_write(reg, value);
    m.border = h.border & 7;
    // The header's hi-res colour goes to port 0xFF with a hi-res screen only.
    m.port_ff = 0;
    show_loading_screens(m, nex);

    std::vector<uint8_t> loaded;
    for (const spectrum::NexBank& b : nex.banks) {
        if (b.bank >= spectrum::kNexBanks) continue;
        copy_to_bank(map, b.bank, b.data);
        loaded.push_back(b.bank);
    }
    if (!nex.copper.empty()) start_copper_code(m, nex.copper);

    set_default_memory_map(map);
    next::PagingPorts& pg = map.paging;
    pg.port_7ffd_bank_lo = 0;
    pg.port_dffd_bank_hi = 0;
    pg.shadow_screen = false;
    pg.port_7ffd_rom_bit = true;
    pg.port_7ffd_locked = false;
    pg.port_1ffd_rom_bit = true;
    pg.port_1ffd_special = false;
    pg.port_1ffd_page = true;
    map.rom_bank = locked_rom_bank(map, 3);
    m.nextreg_write(0x56, uint8_t(2 * h.entry_bank));
    m.nextreg_write(0x57, uint8_t(2 * h.entry_bank + 1));

    // The registers the system's loader leaves a program: the system variables at IY for
    // the ROM's routines, interrupt mode 1 with interrupts off, and BC the (absent) file
    // handle.
    z80::Z80Registers& r = m.cpu.registers;
    r.sp = h.sp;
    r.iy = 0x5C3A;
    r.interrupt_mode = z80::InterruptMode::Mode1;
    cpu_jump_to(m.cpu, h.pc);
    r.bc = 0x00FF;
    if (h.pc != 0 && h.start_delay != 0) {
        // The loading screen stays up for the delay before the program runs.
        m.cpu.set_halted(true);
        r.iff1 = r.iff2 = false;
        m.held_start = {h.start_delay, h.pc};
    }
    m.map.invalidate_view();

    std::sort(loaded.begin(), loaded.end());
    logging::info(kSnapshots, ".nex loaded: PC={:04X} SP={:04X} entry_bank={} border={} screen={:02X} banks=[{}]", h.pc,
                  h.sp, h.entry_bank, h.border, h.screen_flags, fmt::join(loaded, ", "));
}

// ---- .txi images

Status txi_check_bounds(const spectrum::TxiImage& image) {
    for (size_t i = 0; i < image.regions.size(); ++i) {
        const spectrum::TxiRegion& r = image.regions[i];
        if (uint32_t(r.address) + r.size > 0x10000)
            return Error(fmt::format("region {} at ${:04X} runs past $FFFF", i, r.address));
    }
    return ok();
}

Status txi_check_page_slot(const spectrum::TxiImage& image) {
    if (!image.page) return ok();
    const uint32_t slot = image.page_address / 0x2000;
    for (size_t i = 0; i < image.regions.size(); ++i) {
        const spectrum::TxiRegion& r = image.regions[i];
        if (r.size == 0) continue;
        const uint32_t first = r.address / 0x2000, last = (uint32_t(r.address) + r.size - 1) / 0x2000;
        if (first != slot || last != slot)
            return Error(fmt::format("region {} at ${:04X} lies outside slot {}, which page {} is mapped into", i,
                                     r.address, slot, *image.page));
    }
    return ok();
}

Status txi_check_rom(const spectrum::TxiImage& image, std::span<const uint8_t, 8> slot_pages) {
    for (size_t i = 0; i < image.regions.size(); ++i) {
        const spectrum::TxiRegion& r = image.regions[i];
        if (r.size == 0) continue;
        const uint32_t first = r.address / 0x2000, last = (uint32_t(r.address) + r.size - 1) / 0x2000;
        for (uint32_t slot = first; slot <= last && slot < 8; ++slot)
            if (slot_pages[slot] >= next::kFirstRomPage)
                return Error(fmt::format("region {} at ${:04X} covers slot {}, which holds ROM", i, r.address, slot));
    }
    return ok();
}

Status next_load_txi(SpectrumNext& m, std::span<const spectrum::TxiImage> images, bool reset_map) {
    if (images.empty()) return Error("the .txi holds no image");
    next::MemoryMap& map = m.map;
    if (reset_map) set_default_memory_map(map);
    for (size_t n = 0; n < images.size(); ++n) {
        const spectrum::TxiImage& image = images[n];
        const auto checked = [&]() -> Status {
            TRY(txi_check_bounds(image));
            TRY(txi_check_page_slot(image));
            if (image.page) {
                map.set_slot(uint8_t(image.page_address / 0x2000), *image.page, next::PagingSource::NextReg);
                if (!map.slot_changes.empty()) m.queue_slot_changes();
            }
            return txi_check_rom(image, std::span<const uint8_t, 8>(map.nextreg.regs.data() + 0x50, 8));
        }();
        if (!checked) return checked.error().context(fmt::format("txi image {}", n));
        for (const spectrum::TxiRegion& r : image.regions) txi_write_region(map, r);
    }
    // A .nex program still held for its start delay gives way to these images.
    if (m.held_start.frames != 0) m.cpu.set_halted(false), m.held_start = {};
    cpu_jump_to(m.cpu, images.front().entry);
    return ok();
}

// ---- the Machine operations

Status SpectrumNext::load_program_file(const std::filesystem::path& path) {
    const std::string ext = file_extension_lower(path);
    if (ext == "nex" || ext == "txi") {
        auto bytes = platform::read_bounded(path, platform::kMaxProgramFileBytes);
        if (!bytes)
            return Error(fmt::format("reading {}: {}", path.string(), bytes.error().root_cause().message()));
        if (ext == "txi") {
            Status loaded = load_txi_bytes_into(*this, *bytes, false);
            if (!loaded) return Error(fmt::format("{}: {}", path.string(), loaded.error().to_string()));
            return ok();
        }
        auto nex = spectrum::load_nex(*bytes);
        if (!nex) return Error(fmt::format("{}: {}", path.string(), nex.error().message()));
        if (const std::optional<std::string> why = nex_unsupported(*nex))
            return Error(fmt::format("{}: Korvale cannot load this .nex: {}", path.string(), *why));
        nex_load(*this, *nex);
        return ok();
    }
    const spectrum::Snapshot snapshot = TRY(spectrum::load_snapshot_path(path));
    next_load_sna_z80(*this, snapshot);
    return ok();
}

Status SpectrumNext::load_program_bytes(std::string_view extension, std::span<const uint8_t> bytes) {
    while (extension.starts_with('.')) extension.remove_prefix(1);
    const std::string ext = text::to_lower(extension);
    if (ext == "nex") {
        const spectrum::NexImage nex = TRY(spectrum::load_nex(bytes));
        if (const std::optional<std::string> why = nex_unsupported(nex))
            return Error(fmt::format("Korvale cannot load this .nex: {}", *why));
        nex_load(*this, nex);
        return ok();
    }
    if (ext == "txi") return load_txi_bytes_into(*this, bytes, false);
    if (auto s128 = spectrum::parse_snapshot_128k(ext, bytes)) {
        next_load_sna_z80(*this, spectrum::Snapshot(std::move(*s128)));
        return ok();
    }
    spectrum::Snapshot48 s48 = TRY(spectrum::parse_snapshot_48k(ext, bytes));
    next_load_sna_z80(*this, spectrum::Snapshot(std::move(s48)));
    return ok();
}

Status SpectrumNext::load_txi_bytes(std::span<const uint8_t> bytes, bool reset_map) {
    return load_txi_bytes_into(*this, bytes, reset_map);
}

Status SpectrumNext::load_txi(const std::filesystem::path& path) {
    auto bytes = platform::read_bounded(path, platform::kMaxProgramFileBytes);
    if (!bytes) return Error(fmt::format("reading {}: {}", path.string(), bytes.error().root_cause().message()));
    return load_txi_bytes(*bytes, false);
}

}  // namespace korvale::machines::spectrum_next
