// The Next's physical memory and the CPU's 64 KiB view of it: eight 8 KiB MMU slots
// behind a cascade of overlays for the lowest 16 KiB (boot ROM, Multiface, divMMC,
// Layer 2 mapping, configuration mode, alternative ROM) and a Layer 2 mapping that can
// cover 0x0000-0xBFFF. The map owns the register file, since paging and the overlays
// read and mirror NextREGs on every change.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <optional>
#include <vector>

#include "next/nextregs.hpp"
#include "platform/large_buffer.hpp"

namespace korvale::next {

// The size of the physical memory, as its byte is saved.
enum class RamConfig : uint8_t { OneMb = 0, TwoMb = 1, FourMb = 2 };
inline constexpr std::string_view kRamConfigNames[] = {"OneMb", "TwoMb", "FourMb"};
constexpr std::span<const std::string_view> enum_names(RamConfig) { return kRamConfigNames; }

constexpr uint32_t ram_bytes(RamConfig c) { return uint32_t(1) << (20 + uint8_t(c)); }
// 8 KiB pages of SRAM (from 0x40000) and of the whole memory.
constexpr uint32_t sram_pages(RamConfig c) { return ram_bytes(c) / 0x2000 - 32; }
constexpr uint32_t absolute_pages(RamConfig c) { return ram_bytes(c) / 0x2000; }
constexpr RamConfig ram_for_board(Board b) {
    return b == Board::Ks1 ? RamConfig::OneMb : b == Board::Ks3 ? RamConfig::FourMb : RamConfig::TwoMb;
}

inline constexpr uint32_t kBootRomBytes = 8192;
inline constexpr uint32_t kSramBase = 0x40000;
inline constexpr uint32_t kMultifaceBase = 0x14000;
inline constexpr uint32_t kDivMmcRamBase = 0x20000;
inline constexpr uint8_t kFirstRomPage = 0xE0;
inline constexpr std::array<uint8_t, 8> kResetSlots{0xFF, 0xFF, 0x0A, 0x0B, 0x04, 0x05, 0x00, 0x01};

// The legacy paging ports' state (0x7FFD, 0xDFFD, 0x1FFD, 0xEFF7), also set by NextREG 0x8E.
struct PagingPorts {
    uint8_t port_7ffd_bank_lo = 0;  // bits 2:0
    bool shadow_screen = false;     // bit 3
    bool port_7ffd_rom_bit = false; // bit 4
    bool port_7ffd_locked = false;  // bit 5
    uint8_t port_7ffd_hi = 0;       // bits 7:6
    uint8_t port_dffd_bank_hi = 0;  // bits 3:0
    bool port_1ffd_special = false; // bit 0
    bool port_1ffd_page = false;    // bit 1
    bool port_1ffd_rom_bit = false; // bit 2
    bool port_eff7_reg_2 = false;
    bool port_eff7_reg_3 = false;
    bool altrom_en = false;

    template <class V>
    void visit(V& v) {
        v("port_7ffd_bank_lo", port_7ffd_bank_lo), v("shadow_screen", shadow_screen);
        v("port_7ffd_rom_bit", port_7ffd_rom_bit), v("port_7ffd_locked", port_7ffd_locked);
        v("port_7ffd_hi", port_7ffd_hi), v("port_dffd_bank_hi", port_dffd_bank_hi);
        v("port_1ffd_special", port_1ffd_special), v("port_1ffd_page", port_1ffd_page);
        v("port_1ffd_rom_bit", port_1ffd_rom_bit), v("port_eff7_reg_2", port_eff7_reg_2);
        v("port_eff7_reg_3", port_eff7_reg_3), v("altrom_en", altrom_en);
    }
};

// What the divMMC, the Multiface and Layer 2 contribute to the map; their devices own
// the rest of their state.
struct DivMmcPaging {
    bool conmem = false;
    bool mapram = false;
    uint8_t ram_bank = 0;  // 0-15
    uint8_t automap = 0;   // mapped when 1
    bool mapped() const { return conmem || automap == 1; }
};
struct Layer2Mapping {
    bool map_wr_en = false;
    bool map_rd_en = false;
    bool map_shadow = false;  // NextREG 0x13 in place of 0x12
    uint8_t segment = 0;      // 0-3; 3 maps 0x0000-0xBFFF
    uint8_t paging_offset = 0;
};

// Which paging state changed, so the rebuild runs the steps that writer runs.
enum class PagingWriter : uint8_t { Port7ffd, Port1ffd, PortDffd, PortEff7, NextReg8e, NextReg8f, NextReg8c };

// Where a slot's page came from, as the on_paging event reports it.
enum class PagingSource : uint8_t { NextReg = 0, Rebuild = 1, SlotPair = 2 };
struct SlotChange {
    uint8_t slot = 0;
    uint8_t page = 0;
    PagingSource source = PagingSource::NextReg;
};

// Where a CPU read finds its byte.
struct ReadSource {
    enum Kind : uint8_t { Physical, BootRom, LastRamRead, Absent } kind = Absent;
    uint32_t offset = 0;  // into the physical memory or the boot ROM image
    bool sram = false;    // an SRAM page through the MMU: the byte becomes last_ram_read
    friend bool operator==(const ReadSource&, const ReadSource&) = default;
};

// The CPU's view of the map, one entry per 8 KiB slot, with the inputs it was built
// from. A copy points into another map's memory, so it starts out of date.
struct PageView {
    // Each slot's memory as an address less the slot's start, so that CPU address `a`
    // finds its byte at `rd[a >> 13] + a` with no mask. Kept apart from `keep`, so that
    // each is one scaled load from the slot number.
    std::array<uintptr_t, 8> rd{};
    // Where the byte read is kept: last_ram_read for an SRAM page, `dropped` for any
    // other, so that a read stores it with no test. Of a type that nothing in the CPU's
    // state has, so that the store lets that state stay in registers.
    std::array<uint64_t*, 8> keep{};
    std::array<uintptr_t, 8> wr{};
    // In force for the writes, and for the reads while `reads_valid`; cleared by every
    // change of an input until the next refresh.
    bool valid = false;
    // Valid, and no slot reads last_ram_read (a byte for the whole slot, which the
    // cascade reads).
    bool reads_valid = false;
    bool reads_in_view = false;  // what a refresh of these entries puts in reads_valid
    // The entries were built for this map from `key`: a refresh that finds the same
    // inputs puts them back in force without building them again (most changes, such as
    // a palette NextREG, touch no input at all).
    bool built = false;
    std::array<uint64_t, 3> key{};
    const uint8_t* ram = nullptr;
    size_t ram_size = 0;
    const uint8_t* rom = nullptr;
    uint64_t dropped = 0;  // where a read not kept as last_ram_read goes
    std::array<uint8_t, 0x2000> sink{};  // where a dropped write goes

    PageView() = default;
    PageView(const PageView&) {}
    PageView& operator=(const PageView&) {
        valid = reads_valid = built = false;
        return *this;
    }
};

class MemoryMap {
public:
    // `with_ram` false leaves `ram` empty, for a map whose RAM comes whole from elsewhere
    // (a savestate's decoding): zeroing megabytes there would be thrown away.
    MemoryMap(RamConfig config, Board board, bool with_ram = true);

    // ---- state (public for the machine, its savestate and the developer views)
    RamConfig config;
    // On huge pages: its megabytes are zeroed as the machine is built, and a start should
    // not wait for them to be faulted in 4 KiB at a time.
    platform::LargeBytes ram;
    std::array<uint8_t, 8> slots = kResetSlots;
    uint8_t rom_bank = 0;
    NextRegs nextreg;
    PagingPorts paging;
    DivMmcPaging divmmc;
    bool mf_enable = false;
    Layer2Mapping layer2;
    std::vector<uint8_t> bootloader_rom = std::vector<uint8_t>(kBootRomBytes, 0xFF);
    bool bootrom_active = false;
    bool nr_03_config_mode = true;
    uint8_t nr_04_romram_bank = 0;
    bool rom_overlay_active = true;
    // Always a byte's value, in the view's type (PageView::ReadPage::keep).
    uint64_t last_ram_read = 0xFF;
    // While set, every slot change is noted in slot_changes for the on_paging event.
    bool note_slot_changes = false;
    std::vector<SlotChange> slot_changes;

    // ---- the CPU's view
    ReadSource read_source(uint16_t a) const;
    // A CPU read: the overlays, then the MMU; an SRAM byte becomes last_ram_read.
    [[gnu::always_inline]] inline uint8_t read(uint16_t a) {
        if (view.reads_valid) [[likely]]
            return read_in_view(a);
        return read_exact(a);
    }
    // Whether the view is in force for the reads (and so for the writes), and a read
    // while it is.
    bool view_serves_reads() const { return view.reads_valid; }
    [[gnu::always_inline]] inline uint8_t read_in_view(uint16_t a) {
        // In the pointers' width: the compiler then shifts the address once, where a
        // 16-bit shift would need its result widened again.
        const uintptr_t at = a, k = at >> 13;
        const uint8_t v = *reinterpret_cast<const uint8_t*>(view.rd[k] + at);
        *view.keep[k] = v;
        return v;
    }
    // The cascade walked for the one address, while the view is out of date.
    [[gnu::noinline]] uint8_t read_exact(uint16_t a) {
        const ReadSource s = rom_overlay_active ? read_source(a) : mmu_source(a);
        const uint8_t v = byte_at(s);
        if (s.sram) last_ram_read = v;
        return v;
    }
    // The same byte for a debugger: last_ram_read is left alone. It reads the state as
    // it stands, not the view the last opcode fetch settled.
    uint8_t peek(uint16_t a) const { return byte_at(read_source(a)); }
    // Where a CPU write lands: a physical offset, or none when it is dropped.
    std::optional<uint32_t> write_target(uint16_t a) const;
    void write(uint16_t a, uint8_t v) {
        if (view.valid) [[likely]] {
            const uintptr_t at = a;
            *reinterpret_cast<uint8_t*>(view.wr[at >> 13] + at) = v;
            return;
        }
        if (const std::optional<uint32_t> at = write_target(a)) ram[*at] = v;
    }
    // The cached overlay flag and the per-slot view of the whole map, so that a read or
    // a write finds its byte in one step. Recomputed at the opcode fetch after a change,
    // and at once after each port or NextREG access inside an instruction; the view is
    // rebuilt only when one of its inputs differs.
    void refresh_overlay_flag() {
        const uint8_t alt = nextreg.regs[0x8C];
        rom_overlay_active = bootrom_active || mf_enable || divmmc.conmem || divmmc.automap != 0 || layer2.map_rd_en ||
                             layer2.map_wr_en || nr_03_config_mode || (alt & 0xC0) == 0x80;
        refresh_view();
        view_dirty = false;
    }
    // Every writer of an input of the map calls this: each access takes the exact path
    // until the next refresh, which the next opcode fetch makes.
    void invalidate_view() {
        rom_overlay_active = true;
        view.valid = view.reads_valid = false;
        view_dirty = true;
    }
    bool view_dirty = true;

    // ---- paging
    void set_slot(uint8_t slot, uint8_t page, PagingSource source);
    void mmu_set_slot_pair(uint8_t k, uint8_t page);
    void mmu_from_bank_paging();
    void rebuild_paging(PagingWriter writer, uint8_t written = 0);
    void reset_slots();

    // ---- pages for loaders and the debugger
    // The physical offset of SRAM page `page` at `offset`, or none beyond the memory.
    std::optional<uint32_t> sram_offset(uint32_t page, uint32_t offset) const {
        const uint64_t at = uint64_t(kSramBase) + uint64_t(page) * 0x2000 + offset;
        if (offset >= 0x2000 || at >= ram.size()) return std::nullopt;
        return uint32_t(at);
    }

private:
    PageView view;
    // Every input the read and write paths consult, packed.
    std::array<uint64_t, 3> view_inputs() const {
        uint64_t s = 0;
        std::memcpy(&s, slots.data(), sizeof s);
        const uint64_t flags = uint64_t(bootrom_active) | uint64_t(mf_enable) << 1 | uint64_t(divmmc.conmem) << 2 |
                               uint64_t(divmmc.mapram) << 3 | uint64_t(layer2.map_rd_en) << 4 |
                               uint64_t(layer2.map_wr_en) << 5 | uint64_t(layer2.map_shadow) << 6 |
                               uint64_t(nr_03_config_mode) << 7 | uint64_t(paging.port_7ffd_rom_bit) << 8 |
                               uint64_t(divmmc.automap) << 16 | uint64_t(divmmc.ram_bank) << 24 |
                               uint64_t(layer2.segment) << 32 | uint64_t(layer2.paging_offset) << 40 |
                               uint64_t(rom_bank) << 48 | uint64_t(nr_04_romram_bank) << 56;
        const uint8_t* r = nextreg.regs.data();
        const uint64_t regs = uint64_t(r[0x12]) | uint64_t(r[0x13]) << 8 | uint64_t(r[0x83]) << 16 | uint64_t(r[0x8C]) << 24;
        return {s, flags, regs};
    }
    void refresh_view() {
        const std::array<uint64_t, 3> k = view_inputs();
        if (view.built && view.key[0] == k[0] && view.key[1] == k[1] && view.key[2] == k[2] && view.ram == ram.data() &&
            view.ram_size == ram.size() && view.rom == bootloader_rom.data()) [[likely]] {
            view.valid = true;
            view.reads_valid = view.reads_in_view;
            return;
        }
        rebuild_view();
    }
    void rebuild_view();
    ReadSource mmu_source(uint16_t a) const;
    ReadSource physical(uint64_t at, bool sram = false) const {
        if (at >= ram.size()) return ReadSource{ReadSource::Absent, 0, sram};
        return ReadSource{ReadSource::Physical, uint32_t(at), sram};
    }
    uint8_t byte_at(const ReadSource& s) const {
        switch (s.kind) {
            case ReadSource::Physical: return ram[s.offset];
            case ReadSource::BootRom: return bootloader_rom[s.offset];
            case ReadSource::LastRamRead: return uint8_t(last_ram_read);
            default: return 0xFF;
        }
    }
    uint8_t layer2_bank(uint16_t a) const;
    // The alternative ROM's number, from NextREG 0x8C's lock bits or 0x7FFD's ROM bit.
    uint8_t altrom_number() const {
        const uint8_t alt = nextreg.regs[0x8C];
        return (alt & 0x30) ? uint8_t((alt >> 5) & 1) : uint8_t(paging.port_7ffd_rom_bit);
    }
};

}  // namespace korvale::next
