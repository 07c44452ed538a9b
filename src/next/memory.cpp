/*
 * Turns a CPU address into a place in memory by walking the overlays in priority order, with one
 * cascade for reads and another for writes. The paging methods work out slot pages and the ROM
 * bank from the legacy port state and pass pages to set_slot, which mirrors them into NextREGs
 * 0x50-0x57. Each change of a slot or the ROM bank puts the flattened view out of force, so
 * accesses walk the cascades until a refresh. rebuild_view then asks both cascades once per slot
 * and stores the answers as addresses.
 */
#include "next/memory.hpp"

namespace korvale::next {

MemoryMap::MemoryMap(RamConfig c, Board board, bool with_ram) : config(c), ram(with_ram ? ram_bytes(c) : 0, 0) {
    // The board goes in first, because the hard reset derives NextREG 0x0F from it.
    nextreg.board = board;
    nextregs_hard_reset(nextreg);
}

// The 16 KiB Layer 2 bank behind `a`, counted from the start of SRAM; callers add 16 because SRAM
// starts at 16 × 0x4000. From 0x4000 up the address picks the step, below that the segment does,
// and segment 3 counts as 0. With base 8 and no offset, 0x8000 gives step 2 and bank 10, so
// physical 26 × 0x4000 = 0x68000.
uint8_t MemoryMap::layer2_bank(uint16_t a) const {
    const uint8_t base = nextreg.regs[layer2.map_shadow ? 0x13 : 0x12];
    const uint8_t step = a >= 0x4000 ? uint8_t(a >> 14) : layer2.segment < 3 ? layer2.segment : 0;
    return uint8_t((layer2.paging_offset + base + step) & 0x7F);
}

// The first overlay that matches wins, so the order of the tests is the priority.
ReadSource MemoryMap::read_source(uint16_t a) const {
    const uint8_t s = uint8_t(a >> 13);
    const uint32_t o = a & 0x1FFF;
    if (a <= 0x3FFF) {
        // The offset is within 8 KiB, so the image appears in both slot 0 and slot 1.
        if (bootrom_active) return ReadSource{ReadSource::BootRom, o, false};
        if (mf_enable) return physical(kMultifaceBase + a);
        if (divmmc.mapped() && (nextreg.regs[0x83] & 1)) {
            // With MAPRAM, page 0x13 is 0x26000, the same bytes as divMMC RAM bank 3 (0x20000 + 3
            // × 0x2000).
            if (a < 0x2000) return physical(uint64_t(divmmc.mapram ? 0x13 : 0x08) * 0x2000 + o);
            return physical(kDivMmcRamBase + uint64_t(divmmc.ram_bank) * 0x2000 + o);
        }
        if (layer2.map_rd_en) return physical((uint64_t(layer2_bank(a)) + 16) * 0x4000 + (a & 0x3FFF));
        // This and the alternative ROM replace only a slot that holds 0xFF; any other page there
        // stays visible.
        if (nr_03_config_mode && slots[s] == 0xFF)
            return physical((uint64_t(nr_04_romram_bank) * 2 + s) * 0x2000 + o);
        if ((nextreg.regs[0x8C] & 0xC0) == 0x80 && slots[s] == 0xFF)
            return physical((12 + 2 * uint64_t(altrom_number()) + s) * 0x2000 + o);
    } else if (layer2.map_rd_en && layer2.segment == 3 && a <= 0xBFFF) {
        return physical((uint64_t(layer2_bank(a)) + 16) * 0x4000 + (a & 0x3FFF));
    }
    return mmu_source(a);
}

// The map without overlays. Page 0x0A reads from 0x40000 + 0x14000 = 0x54000. Pages from 0xE0 up
// mean the current ROM bank in slots 0-1 and no memory above them.
ReadSource MemoryMap::mmu_source(uint16_t a) const {
    const uint8_t s = uint8_t(a >> 13);
    const uint32_t o = a & 0x1FFF;
    const uint8_t p = slots[s];
    if (p < kFirstRomPage) return physical(kSramBase + uint64_t(p) * 0x2000 + o, /*sram=*/true);
    if (a <= 0x3FFF) return physical(uint64_t(rom_bank) * 0x4000 + s * 0x2000u + o);
    return ReadSource{ReadSource::LastRamRead, 0, false};
}

// Not a mirror of read_source: an active boot ROM hides reads from the Multiface and divMMC but
// leaves their writes in place, while it does hold back Layer 2 and configuration mode.
std::optional<uint32_t> MemoryMap::write_target(uint16_t a) const {
    const uint8_t s = uint8_t(a >> 13);
    const uint32_t o = a & 0x1FFF;
    auto bounded = [this](uint64_t at) -> std::optional<uint32_t> {
        if (at >= ram.size()) return std::nullopt;
        return uint32_t(at);
    };
    if (a <= 0x3FFF) {
        if (mf_enable) {
            if (a < 0x2000) return std::nullopt;
            // Multiface and divMMC offsets stay below 0x40000, inside even the 1 MB size, so they
            // skip the bound.
            return kMultifaceBase + a;
        }
        if (divmmc.mapped() && (nextreg.regs[0x83] & 1)) {
            // The divMMC ROM, and RAM bank 3 while MAPRAM makes it the ROM, are read-only.
            if (a < 0x2000 || (divmmc.mapram && divmmc.ram_bank == 3)) return std::nullopt;
            return kDivMmcRamBase + uint32_t(divmmc.ram_bank) * 0x2000 + o;
        }
        if (layer2.map_wr_en && !bootrom_active)
            return bounded((uint64_t(layer2_bank(a)) + 16) * 0x4000 + (a & 0x3FFF));
        if (!bootrom_active && nr_03_config_mode && slots[s] == 0xFF)
            return bounded((uint64_t(nr_04_romram_bank) * 2 + s) * 0x2000 + o);
        // Both top bits must be set for writes to reach the alternative ROM; reads need bit 7
        // alone.
        if ((nextreg.regs[0x8C] & 0xC0) == 0xC0 && slots[s] == 0xFF)
            return bounded((12 + 2 * uint64_t(altrom_number()) + s) * 0x2000 + o);
    } else if (layer2.map_wr_en && layer2.segment == 3 && a <= 0xBFFF && !bootrom_active) {
        return bounded((uint64_t(layer2_bank(a)) + 16) * 0x4000 + (a & 0x3FFF));
    }
    const uint8_t p = slots[s];
    if (p >= kFirstRomPage) return std::nullopt;
    return bounded(kSramBase + uint64_t(p) * 0x2000 + o);
}

namespace {
// What a slot of no memory reads, a whole slot of it.
constexpr std::array<uint8_t, 0x2000> kOpenBusPage = [] {
    std::array<uint8_t, 0x2000> p{};
    p.fill(0xFF);
    return p;
}();
}  // namespace

void MemoryMap::rebuild_view() {
    // Every overlay and the MMU map whole 8 KiB slots, so the first byte's source gives
    // the slot's.
    view.reads_in_view = true;
    for (uint32_t k = 0; k < 8; ++k) {
        const uint16_t a = uint16_t(k << 13);
        const ReadSource s = read_source(a);
        // An SRAM page past the end of the memory still updates last_ram_read, with the open bus's
        // 0xFF, just as read_exact does.
        view.keep[k] = s.sram ? &last_ram_read : &view.dropped;
        const uint8_t* at = kOpenBusPage.data();
        switch (s.kind) {
            case ReadSource::Physical: at = ram.data() + s.offset; break;
            case ReadSource::BootRom: at = bootloader_rom.data() + s.offset; break;
            case ReadSource::LastRamRead: view.reads_in_view = false; break;
            default: break;
        }
        view.rd[k] = reinterpret_cast<uintptr_t>(at) - a;
        const std::optional<uint32_t> to = write_target(a);
        // A dropped write gets a real address in the sink, so write() needs no test for it.
        view.wr[k] = reinterpret_cast<uintptr_t>(to ? ram.data() + *to : view.sink.data()) - a;
    }
    // The buffer addresses are kept with the inputs because the entries point into those buffers
    // and would dangle if one moved.
    view.key = view_inputs();
    view.ram = ram.data();
    view.ram_size = ram.size();
    view.rom = bootloader_rom.data();
    view.valid = view.built = true;
    view.reads_valid = view.reads_in_view;
}

void MemoryMap::set_slot(uint8_t slot, uint8_t page, PagingSource source) {
    slot &= 7;
    nextreg.regs[0x50 + slot] = page;
    // Compared before the store below, so writing the page a slot already holds is not reported.
    if (note_slot_changes && slots[slot] != page) slot_changes.push_back(SlotChange{slot, page, source});
    slots[slot] = page;
    invalidate_view();
}

void MemoryMap::mmu_set_slot_pair(uint8_t k, uint8_t page) {
    set_slot(k, page, PagingSource::SlotPair);
    set_slot(uint8_t(k + 1), uint8_t(page + 1), PagingSource::SlotPair);
}

void MemoryMap::mmu_from_bank_paging() {
    // The +3's all-RAM layouts by 0x1FFD bits 2:1, as 16 KiB banks for slots 0-1 .. 6-7.
    static constexpr std::array<std::array<uint8_t, 4>, 4> kBanks{{{0, 1, 2, 3}, {4, 5, 6, 7}, {4, 5, 6, 3}, {4, 7, 6, 3}}};
    // With both bits set the row is 4, 7, 6, 3, giving pages 8, 9, 14, 15, 12, 13, 6, 7.
    const auto& banks = kBanks[(paging.port_1ffd_rom_bit ? 2 : 0) | (paging.port_1ffd_page ? 1 : 0)];
    for (uint8_t pair = 0; pair < 4; ++pair) mmu_set_slot_pair(uint8_t(pair * 2), uint8_t(banks[pair] * 2));
}

void MemoryMap::rebuild_paging(PagingWriter writer, uint8_t written) {
    const bool top = writer != PagingWriter::NextReg8c &&
                     (writer != PagingWriter::NextReg8e || (written & 0x0C) != 0);
    const bool rom = writer == PagingWriter::Port7ffd || writer == PagingWriter::Port1ffd ||
                     writer == PagingWriter::NextReg8e || writer == PagingWriter::NextReg8f ||
                     writer == PagingWriter::NextReg8c;
    const bool low = writer == PagingWriter::Port7ffd || writer == PagingWriter::Port1ffd ||
                     writer == PagingWriter::PortDffd || writer == PagingWriter::PortEff7 ||
                     writer == PagingWriter::NextReg8e;
    if (top) {
        const uint8_t mode = nextreg.regs[0x8F] & 3;
        uint32_t bank;
        if (mode == 2 || (mode == 3 && !paging.port_eff7_reg_2)) {
            bank = uint32_t(paging.port_7ffd_hi) << 3 | paging.port_7ffd_bank_lo;
            // Here the lock bit serves as bank bit 5: high bits 1, low bits 3 and the lock set
            // make bank 43, pages 86 and 87.
            if (mode == 3) bank |= uint32_t(paging.port_7ffd_locked) << 5;
        } else {
            bank = uint32_t(paging.port_dffd_bank_hi) << 3 | paging.port_7ffd_bank_lo;
        }
        set_slot(6, uint8_t(bank * 2), PagingSource::Rebuild);
        set_slot(7, uint8_t(bank * 2 + 1), PagingSource::Rebuild);
        // Runs after slots 6 and 7 are set, since the all-RAM layout replaces all eight; the low
        // step below is skipped so as not to undo it.
        if (paging.port_1ffd_special) mmu_from_bank_paging();
    }
    if (rom) {
        const uint8_t alt = nextreg.regs[0x8C];
        // Non-zero lock bits override the ports: 0x20 in NextREG 0x8C selects ROM bank 2.
        rom_bank = (alt & 0x30) ? uint8_t((alt >> 4) & 3)
                                : uint8_t(uint8_t(paging.port_1ffd_rom_bit) << 1 | uint8_t(paging.port_7ffd_rom_bit));
    }
    // Needed for a NextREG 0x8C write, which sets no slot and so would leave the old ROM bank in
    // view.
    invalidate_view();
    if (low && !paging.port_1ffd_special) {
        const uint8_t page = paging.port_eff7_reg_3 ? 0x00 : 0xFF;
        set_slot(0, page, PagingSource::Rebuild);
        set_slot(1, uint8_t(page | 1), PagingSource::Rebuild);
    }
}

// Writes the slots directly, so no change is noted for the event, and has to mirror the registers
// itself.
void MemoryMap::reset_slots() {
    slots = kResetSlots;
    for (uint8_t k = 0; k < 8; ++k) nextreg.regs[0x50 + k] = kResetSlots[k];
    rom_bank = 0;
    paging = PagingPorts{};
    invalidate_view();
}

}  // namespace korvale::next
