/*
 * Checks where a CPU address leads in the memory map, for reads and for writes, and how paging
 * changes move it. The table tests set fields of a fresh MemoryMap directly and ask read_source or
 * write_target for an offset into ram, without moving a byte. The paging tests fill in the port
 * fields and call rebuild_paging, which turns them into slots and a ROM bank. The last tests
 * compare the view that refresh_overlay_flag settles for read and write with the answer worked out
 * from the fields.
 */
#include "next/memory.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

namespace korvale::next {
namespace {

using Setup = std::function<void(MemoryMap&)>;

// The setup runs on a map fresh from its constructor, which starts in configuration mode with the
// boot ROM off, so a case that wants the plain ROM has to clear nr_03_config_mode.
struct ReadCase {
    std::string what;
    RamConfig config;
    Setup setup;
    uint16_t address;
    ReadSource expected;
};

// The sram flag marks a read through an MMU slot, the kind that is kept in last_ram_read; overlays
// and ROM reach the same ram array with the flag clear.
ReadSource phys(uint32_t offset, bool sram = false) { return {ReadSource::Physical, offset, sram}; }
ReadSource boot(uint32_t offset) { return {ReadSource::BootRom, offset, false}; }
// A slot page past the end still counts as an SRAM read, so its 0xFF replaces the remembered byte;
// an overlay past the end leaves that byte alone.
constexpr ReadSource kAbsentSram{ReadSource::Absent, 0, true};
constexpr ReadSource kAbsent{ReadSource::Absent, 0, false};
constexpr ReadSource kLastRead{ReadSource::LastRamRead, 0, false};

TEST(NextMemory, ReadsFindTheirByteThroughTheOverlaysInOrder) {
    // Offsets follow from fixed bases in ram. MMU page p lies at 0x40000 + p * 0x2000, so page 95
    // gives 0xFE000, the last 8 KiB of 1 MB, and page 96 is absent. ROM bank r starts at r *
    // 0x4000, divMMC RAM bank b at 0x20000 + b * 0x2000, and Layer 2 bank n at (n + 16) * 0x4000,
    // which puts bank 48 at 0x100000, just past 1 MB.
    const ReadCase cases[] = {
        {"boot ROM at 0x0000", RamConfig::TwoMb, [](MemoryMap& m) { m.bootrom_active = true; }, 0x0123, boot(0x0123)},
        {"boot ROM seen twice", RamConfig::TwoMb, [](MemoryMap& m) { m.bootrom_active = true; }, 0x2123, boot(0x0123)},
        {"boot ROM above the Multiface", RamConfig::TwoMb,
         [](MemoryMap& m) { m.bootrom_active = m.mf_enable = true; }, 0x2000, boot(0)},
        {"Multiface RAM", RamConfig::TwoMb, [](MemoryMap& m) { m.mf_enable = true; }, 0x2001, phys(0x16001)},
        {"divMMC ROM", RamConfig::TwoMb, [](MemoryMap& m) { m.divmmc.conmem = true; }, 0x0010, phys(0x10010)},
        {"divMMC MAPRAM bank 3 below 0x2000", RamConfig::TwoMb,
         [](MemoryMap& m) { m.divmmc.automap = 1, m.divmmc.mapram = true; }, 0x0010, phys(0x26010)},
        {"divMMC RAM bank 5", RamConfig::TwoMb, [](MemoryMap& m) { m.divmmc.conmem = true, m.divmmc.ram_bank = 5; },
         0x2010, phys(0x2A010)},
        {"divMMC off in NextREG 0x83", RamConfig::TwoMb,
         [](MemoryMap& m) { m.divmmc.conmem = true, m.nextreg.regs[0x83] = 0, m.nr_03_config_mode = false; }, 0x0010,
         phys(0x0010)},
        {"config mode bank 9", RamConfig::TwoMb, [](MemoryMap& m) { m.nr_04_romram_bank = 9; }, 0x2005,
         phys(19 * 0x2000 + 5)},
        {"config mode bank past 1 MB", RamConfig::OneMb, [](MemoryMap& m) { m.nr_04_romram_bank = 64; }, 0x0000,
         kAbsent},
        {"config mode yields to a RAM slot", RamConfig::TwoMb, [](MemoryMap& m) { m.slots[0] = 2; }, 0x0001,
         phys(0x44001, true)},
        {"altROM 1 by 0x7FFD", RamConfig::TwoMb,
         [](MemoryMap& m) {
             // 0x80 turns the alternative ROM on for reads. The 0x7FFD ROM bit picks number 1, in
             // the 8 KiB pages 14 and 15, and 0x2004 falls in the second of them.
             m.nr_03_config_mode = false, m.nextreg.regs[0x8C] = 0x80, m.paging.port_7ffd_rom_bit = true;
         },
         0x2004, phys(15 * 0x2000 + 4)},
        {"altROM 0 forced by 0x8C bit 4", RamConfig::TwoMb,
         [](MemoryMap& m) {
             // Bit 4 of 0x90 wins over the 0x7FFD ROM bit, so the read goes to page 12 and not to
             // page 14.
             m.nr_03_config_mode = false, m.nextreg.regs[0x8C] = 0x90, m.paging.port_7ffd_rom_bit = true;
         },
         0x0004, phys(12 * 0x2000 + 4)},
        {"altROM for writes only leaves reads on the ROM", RamConfig::TwoMb,
         [](MemoryMap& m) { m.nr_03_config_mode = false, m.nextreg.regs[0x8C] = 0xC0, m.rom_bank = 2; }, 0x0004,
         phys(0x8004)},
        {"Layer 2 segment 1", RamConfig::TwoMb,
         [](MemoryMap& m) { m.layer2.map_rd_en = true, m.layer2.segment = 1; }, 0x0100, phys((9 + 16) * 0x4000 + 0x100)},
        {"Layer 2 segment 1 leaves 0x4000 alone", RamConfig::TwoMb,
         [](MemoryMap& m) { m.layer2.map_rd_en = true, m.layer2.segment = 1; }, 0x4100, phys(0x40000 + 10 * 0x2000 + 0x100, true)},
        {"Layer 2 segment 3 at 0x8000, shadow bank", RamConfig::TwoMb,
         [](MemoryMap& m) { m.layer2.map_rd_en = true, m.layer2.segment = 3, m.layer2.map_shadow = true; }, 0x8100,
         phys((11 + 2 + 16) * 0x4000 + 0x100)},
        {"Layer 2 bank past 1 MB", RamConfig::OneMb,
         [](MemoryMap& m) { m.layer2.map_rd_en = true, m.nextreg.regs[0x12] = 48; }, 0x0000, kAbsent},
        {"ROM page in slot 3 gives the last SRAM read", RamConfig::TwoMb, [](MemoryMap& m) { m.slots[3] = 0xE0; },
         0x6000, kLastRead},
        {"ROM page in slot 0 shows rom_bank", RamConfig::TwoMb,
         [](MemoryMap& m) { m.nr_03_config_mode = false, m.rom_bank = 3; }, 0x2001, phys(0xE001)},
        {"page 95 on 1 MB", RamConfig::OneMb, [](MemoryMap& m) { m.slots[4] = 95; }, 0x8000, phys(0xFE000, true)},
        {"page 96 on 1 MB", RamConfig::OneMb, [](MemoryMap& m) { m.slots[4] = 96; }, 0x8000, kAbsentSram},
        {"page 223 on 2 MB", RamConfig::TwoMb, [](MemoryMap& m) { m.slots[4] = 223; }, 0x8000, phys(0x1FE000, true)},
    };
    for (const ReadCase& c : cases) {
        MemoryMap m(c.config, Board::Ks2);
        c.setup(m);
        EXPECT_EQ(m.read_source(c.address), c.expected) << c.what;
    }
}

TEST(NextMemory, SramReadsFeedTheRomPageOfAnUpperSlot) {
    MemoryMap m(RamConfig::OneMb, Board::Ks1);
    m.ram[0x40000 + 5 * 0x2000 + 7] = 0x5A;
    m.slots[3] = 0xE0;
    EXPECT_EQ(m.read(0x6000), 0xFF);  // nothing read from SRAM yet
    // This read returns the byte at offset 0x4A007 and also leaves it for the ROM page in slot 3
    // to show.
    EXPECT_EQ(m.read(0xA007), 0x5A);  // slot 5 holds page 5
    EXPECT_EQ(m.peek(0x6000), 0x5A);
    m.slots[4] = 96;
    EXPECT_EQ(m.read(0x8000), 0xFF);  // beyond 1 MB, and remembered as read
    EXPECT_EQ(m.read(0x6000), 0xFF);
    m.write(0x6000, 1);  // a ROM page ignores writes
    m.write(0x8000, 1);  // and so does the memory that is not there
    EXPECT_EQ(m.read(0x8000), 0xFF);
}

TEST(NextMemory, DebuggerPeeksLeaveTheLastSramReadAlone) {
    MemoryMap m(RamConfig::TwoMb, Board::Ks2);
    // Slot 2 holds page 10 after a reset, so this byte appears at 0x4000. Had the peek been
    // remembered, the read at 0x6000 would give 0x11.
    m.ram[0x40000 + 10 * 0x2000] = 0x11;
    m.slots[3] = 0xE0;
    EXPECT_EQ(m.peek(0x4000), 0x11);
    EXPECT_EQ(m.read(0x6000), 0xFF);
}

struct WriteCase {
    std::string what;
    Setup setup;
    uint16_t address;
    std::optional<uint32_t> expected;
};

TEST(NextMemory, WritesLandWhereTheWritePathSends) {
    // A configuration bank is 16 KiB, so bank 4 at 0x2001 lands in its second page, 9. Layer 2
    // starts from bank 8, and segment 3 lays three 16 KiB banks over 0x0000 to 0xBFFF: the last
    // byte belongs to bank 10, while 0xC000 falls through to slot 6 with page 0, at 0x40000.
    const WriteCase cases[] = {
        {"boot ROM active: ROM slot ignores", [](MemoryMap& m) { m.bootrom_active = true; }, 0x0000, std::nullopt},
        {"config mode bank 4", [](MemoryMap& m) { m.nr_04_romram_bank = 4; }, 0x2001, 9 * 0x2000 + 1},
        {"Multiface ROM ignores", [](MemoryMap& m) { m.mf_enable = true; }, 0x1000, std::nullopt},
        {"Multiface RAM", [](MemoryMap& m) { m.mf_enable = true; }, 0x3000, 0x17000},
        {"divMMC ROM ignores", [](MemoryMap& m) { m.divmmc.conmem = true; }, 0x0000, std::nullopt},
        {"MAPRAM bank 3 is read-only", [](MemoryMap& m) { m.divmmc.conmem = m.divmmc.mapram = true, m.divmmc.ram_bank = 3; },
         0x2000, std::nullopt},
        {"MAPRAM bank 4 is writable",
         [](MemoryMap& m) { m.divmmc.conmem = m.divmmc.mapram = true, m.divmmc.ram_bank = 4; }, 0x2000, 0x28000},
        {"Layer 2 segment 1 at 0x0000 shows its second 16 KiB",
         [](MemoryMap& m) { m.layer2.map_wr_en = true, m.layer2.segment = 1; }, 0x0010, (9 + 16) * 0x4000 + 0x10},
        {"Layer 2 segment 1 leaves 0x8000 to the MMU",
         [](MemoryMap& m) { m.layer2.map_wr_en = true, m.layer2.segment = 1; }, 0x8010, 0x48010},
        {"Layer 2 segment 3 covers 0xBFFF",
         [](MemoryMap& m) { m.layer2.map_wr_en = true, m.layer2.segment = 3; }, 0xBFFF, (8 + 2 + 16) * 0x4000 + 0x3FFF},
        {"Layer 2 segment 3 stops at 0xC000",
         [](MemoryMap& m) { m.layer2.map_wr_en = true, m.layer2.segment = 3; }, 0xC000, 0x40000},
        {"Layer 2 mapping waits for the boot ROM to go",
         [](MemoryMap& m) { m.layer2.map_wr_en = true, m.layer2.segment = 3, m.bootrom_active = true; }, 0x8000,
         0x48000},
        {"altROM writes", [](MemoryMap& m) { m.nr_03_config_mode = false, m.nextreg.regs[0x8C] = 0xE0; }, 0x2000,
         15 * 0x2000},
        {"ROM page in slot 5", [](MemoryMap& m) { m.slots[5] = 0xFF; }, 0xA000, std::nullopt},
    };
    for (const WriteCase& c : cases) {
        MemoryMap m(RamConfig::TwoMb, Board::Ks2);
        c.setup(m);
        EXPECT_EQ(m.write_target(c.address), c.expected) << c.what;
    }
}

TEST(NextMemory, PlusThreeLayoutsAndTheirSlotsAfterwards) {
    struct Case {
        bool rom_bit, page;
        std::array<uint8_t, 8> slots;
    };
    // Slots hold 8 KiB pages, two for each 16 KiB bank: the rows are banks 0 1 2 3, 4 5 6 7, 4 5 6
    // 3 and 4 7 6 3.
    const Case cases[] = {
        {false, false, {0, 1, 2, 3, 4, 5, 6, 7}},
        {false, true, {8, 9, 10, 11, 12, 13, 14, 15}},
        {true, false, {8, 9, 10, 11, 12, 13, 6, 7}},
        {true, true, {8, 9, 14, 15, 12, 13, 6, 7}},
    };
    for (const Case& c : cases) {
        MemoryMap m(RamConfig::TwoMb, Board::Ks2);
        m.paging.port_1ffd_special = true;
        m.paging.port_1ffd_rom_bit = c.rom_bit;
        m.paging.port_1ffd_page = c.page;
        m.rebuild_paging(PagingWriter::Port1ffd);
        EXPECT_EQ(m.slots, c.slots) << c.rom_bit << c.page;
        for (uint8_t k = 0; k < 8; ++k) EXPECT_EQ(m.nextreg.regs[0x50 + k], c.slots[k]);
    }
    // Leaving the special configuration rebuilds slots 0, 1, 6 and 7 only.
    MemoryMap m(RamConfig::TwoMb, Board::Ks2);
    m.paging.port_1ffd_special = m.paging.port_1ffd_rom_bit = m.paging.port_1ffd_page = true;
    m.rebuild_paging(PagingWriter::Port1ffd);
    m.paging.port_1ffd_special = false;
    m.rebuild_paging(PagingWriter::Port1ffd);
    // Slots 2 to 5 keep banks 7 and 6 from the special layout, the low pair goes back to ROM and
    // the top pair to bank 0. The 0x1FFD ROM bit, still set, now counts as 2 in the ROM number.
    EXPECT_EQ(m.slots, (std::array<uint8_t, 8>{0xFF, 0xFF, 14, 15, 12, 13, 0, 1}));
    EXPECT_EQ(m.rom_bank, 2);
}

// Mode 0 joins 0xDFFD above the three low bits, 1 * 8 + 7 = 15. Mode 2 keeps only the 7. Mode 3
// takes bit 5 of 0x7FFD as a bank bit, 32 + 7 = 39, unless bit 2 of 0xEFF7 is set, which gives 15
// again.
TEST(NextMemory, TopBankByMappingMode) {
    struct Case {
        uint8_t mode;
        bool eff7_bit2;
        uint8_t bank;
    };
    // 0x7FFD = 0x27 (bits 2:0 = 7, bit 5 set) with 0xDFFD = 1.
    const Case cases[] = {{0, false, 15}, {2, false, 7}, {3, false, 39}, {3, true, 15}};
    for (const Case& c : cases) {
        MemoryMap m(RamConfig::FourMb, Board::Ks3);
        m.nextreg.regs[0x8F] = c.mode;
        m.paging.port_7ffd_bank_lo = 7;
        // This field supplies bit 5 to the bank number in mode 3; rebuild_paging itself runs even
        // with it set.
        m.paging.port_7ffd_locked = true;
        m.paging.port_dffd_bank_hi = 1;
        m.paging.port_eff7_reg_2 = c.eff7_bit2;
        m.rebuild_paging(PagingWriter::NextReg8f);
        EXPECT_EQ(m.slots[6], c.bank * 2) << int(c.mode);
        EXPECT_EQ(m.slots[7], c.bank * 2 + 1) << int(c.mode);
        EXPECT_EQ(m.slots[0], 0xFF) << "0x8F leaves the low slots";
    }
}

TEST(NextMemory, RebuildRunsTheStepsOfItsWriter) {
    MemoryMap m(RamConfig::TwoMb, Board::Ks2);
    m.paging.port_7ffd_bank_lo = 3;
    m.paging.port_7ffd_rom_bit = true;
    m.paging.port_eff7_reg_3 = true;
    // This writer recomputes the ROM bank alone: bank 3 and the RAM at 0x0000 asked for above wait
    // for a writer that rebuilds the slots.
    m.rebuild_paging(PagingWriter::NextReg8c);
    EXPECT_EQ(m.slots, kResetSlots);
    EXPECT_EQ(m.rom_bank, 1);
    m.nextreg.regs[0x8C] = 0x20;  // the lock forces ROM 2
    // Now the top pair becomes bank 3, from page 6, and port_eff7_reg_3 puts pages 0 and 1 in the
    // low slots.
    m.rebuild_paging(PagingWriter::PortDffd);
    EXPECT_EQ(m.rom_bank, 1) << "0xDFFD leaves the ROM bank";
    EXPECT_EQ(m.slots[6], 6);
    EXPECT_EQ(m.slots[0], 0x00);
    EXPECT_EQ(m.slots[1], 0x01);
    m.rebuild_paging(PagingWriter::NextReg8e, 0x02);
    EXPECT_EQ(m.rom_bank, 2);
}

TEST(NextMemory, SlotChangesAreNotedInOrderWithTheirSource) {
    MemoryMap m(RamConfig::TwoMb, Board::Ks2);
    m.note_slot_changes = true;
    m.paging.port_7ffd_bank_lo = 1;
    m.paging.port_eff7_reg_3 = true;
    m.rebuild_paging(PagingWriter::Port7ffd);
    m.mmu_set_slot_pair(2, 0x0A);  // unchanged: no note
    m.mmu_set_slot_pair(4, 0xFF);
    ASSERT_EQ(m.slot_changes.size(), 6u);
    // The rebuild changes the top pair first, bank 1 as pages 2 and 3, and then the low pair. The
    // slot pair call adds 4 and 5, whose second page is 0xFF + 1 = 0x00.
    const uint8_t slots[] = {6, 7, 0, 1, 4, 5};
    const uint8_t pages[] = {2, 3, 0, 1, 0xFF, 0x00};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(m.slot_changes[i].slot, slots[i]);
        EXPECT_EQ(m.slot_changes[i].page, pages[i]);
        EXPECT_EQ(m.slot_changes[i].source, i < 4 ? PagingSource::Rebuild : PagingSource::SlotPair);
    }
    EXPECT_EQ(m.nextreg.regs[0x55], 0x00) << "page + 1 wraps";
}

// The settled view gives what the exact path gives, whichever paging input changed since
// the last refresh, for reads (with the last-read cell) and for writes. Each change is
// the only difference from the state the view was settled on.
TEST(NextMemory, SettledViewFollowsEveryPagingInput) {
    using Change = std::function<void(MemoryMap&)>;
    const Change boot = [](MemoryMap& m) { m.bootrom_active = true; };
    const Change config = [](MemoryMap& m) { m.bootrom_active = false; };
    const Change plain = [](MemoryMap& m) { m.bootrom_active = m.nr_03_config_mode = false; };
    // Each entry has a name, the state to settle on and the one change. The base has to make the
    // changed input matter: the divMMC bank, for example, shows only with CONMEM already on.
    const std::tuple<std::string, Change, Change> changes[] = {
        {"boot ROM off", boot, [](MemoryMap& m) { m.bootrom_active = false; }},
        {"configuration mode off", config, [](MemoryMap& m) { m.nr_03_config_mode = false; }},
        {"configuration bank", config, [](MemoryMap& m) { m.nr_04_romram_bank = 5; }},
        {"Multiface", config, [](MemoryMap& m) { m.mf_enable = true; }},
        {"divMMC CONMEM", config, [](MemoryMap& m) { m.divmmc.conmem = true; }},
        {"divMMC bank", [](MemoryMap& m) { m.bootrom_active = false, m.divmmc.conmem = true; },
         [](MemoryMap& m) { m.divmmc.ram_bank = 6; }},
        {"divMMC MAPRAM", [](MemoryMap& m) { m.bootrom_active = false, m.divmmc.automap = 1; },
         [](MemoryMap& m) { m.divmmc.mapram = true; }},
        {"divMMC off in NextREG 0x83", [](MemoryMap& m) { m.bootrom_active = false, m.divmmc.automap = 1; },
         [](MemoryMap& m) { m.nextreg.regs[0x83] &= 0xFE; }},
        {"Layer 2 reads", plain, [](MemoryMap& m) { m.layer2.map_rd_en = true; }},
        {"Layer 2 writes", plain, [](MemoryMap& m) { m.layer2.map_wr_en = true; }},
        {"Layer 2 segment", [](MemoryMap& m) { m.bootrom_active = false, m.layer2.map_rd_en = m.layer2.map_wr_en = true; },
         [](MemoryMap& m) { m.layer2.segment = 3; }},
        {"Layer 2 offset", [](MemoryMap& m) { m.bootrom_active = false, m.layer2.map_rd_en = true; },
         [](MemoryMap& m) { m.layer2.paging_offset = 2; }},
        {"Layer 2 bank", [](MemoryMap& m) { m.bootrom_active = false, m.layer2.map_wr_en = true; },
         [](MemoryMap& m) { m.nextreg.regs[0x12] = 30; }},
        {"Layer 2 shadow", [](MemoryMap& m) { m.bootrom_active = false, m.layer2.map_rd_en = true, m.nextreg.regs[0x13] = 20; },
         [](MemoryMap& m) { m.layer2.map_shadow = true; }},
        {"alternative ROM", [](MemoryMap& m) { m.bootrom_active = false, m.nextreg.regs[0x8C] = 0x80; },
         [](MemoryMap& m) { m.nextreg.regs[0x8C] = 0xC0; }},
        {"alternative ROM's number", [](MemoryMap& m) { m.bootrom_active = false, m.nextreg.regs[0x8C] = 0x80; },
         [](MemoryMap& m) { m.paging.port_7ffd_rom_bit = true; }},
        {"ROM bank", [](MemoryMap& m) { m.bootrom_active = false, m.layer2.map_wr_en = true, m.nr_03_config_mode = false; },
         [](MemoryMap& m) { m.rom_bank = 2; }},
        {"a slot", boot, [](MemoryMap& m) { m.slots[4] = 40; }},
        {"a slot past the memory", boot, [](MemoryMap& m) { m.slots[3] = 200; }},
        {"a ROM page in an upper slot", boot, [](MemoryMap& m) { m.slots[5] = 0xE0; }},
    };
    for (const auto& [what, base, change] : changes) {
        MemoryMap m(RamConfig::OneMb, Board::Ks1);
        // The pattern repeats every 256 bytes and is mixed with the 8 KiB page number, so one
        // offset gives a different byte in each page: 0x11 holds 0x77 in page 0 and 0x72 in page
        // 5. A read from the wrong page then shows.
        for (size_t i = 0; i < m.ram.size(); ++i) m.ram[i] = uint8_t(i * 7 ^ i >> 13);
        for (size_t i = 0; i < m.bootloader_rom.size(); ++i) m.bootloader_rom[i] = uint8_t(i ^ 0xA5);
        base(m);
        // Settling here and reading once puts the old view in use, so a refresh that misses the
        // change below would answer from the base state.
        m.refresh_overlay_flag();
        (void)m.read(0x0000);
        change(m);
        m.refresh_overlay_flag();
        // The stride is a little under 4 KiB: 17 addresses, at least two in each 8 KiB slot, at
        // different offsets.
        for (uint32_t a = 0x0011; a < 0x10000; a += 0x0FF1) {
            // The peek and the saved cell come before the read, because read may overwrite
            // last_ram_read, which a ROM page in an upper slot returns.
            const uint8_t expected = m.peek(uint16_t(a));
            const uint8_t last = m.last_ram_read;
            EXPECT_EQ(m.read(uint16_t(a)), expected) << what << " at " << a;
            EXPECT_EQ(m.last_ram_read, m.read_source(uint16_t(a)).sram ? expected : last) << what << " at " << a;
        }
        // Nine addresses touch each slot at least once. The value is the old byte plus one, so a
        // write that does not land is noticed, even from 0xFF, which becomes 0x00.
        for (uint32_t a = 0x0022; a < 0x10000; a += 0x1FE3) {
            const std::optional<uint32_t> at = m.write_target(uint16_t(a));
            const uint8_t before = at ? m.ram[*at] : 0;
            m.write(uint16_t(a), uint8_t(before + 1));
            if (at) {
                EXPECT_EQ(m.ram[*at], uint8_t(before + 1)) << what << " writing " << a;
            }
        }
    }
}

// A copied map reads and writes its own memory, not the one its view was settled on.
TEST(NextMemory, CopiedMapUsesItsOwnMemory) {
    MemoryMap m(RamConfig::OneMb, Board::Ks1);
    m.bootrom_active = false;
    m.layer2.map_rd_en = m.layer2.map_wr_en = true;
    m.refresh_overlay_flag();
    const uint32_t at = *m.write_target(0x0100);
    m.ram[at] = 1;
    // Copied after the settling and not refreshed: a view that still pointed into m would make the
    // copy read 1 and write into m.
    MemoryMap copy = m;
    copy.ram[at] = 2;
    EXPECT_EQ(copy.read(0x0100), 2);
    copy.write(0x0100, 3);
    EXPECT_EQ(copy.ram[at], 3);
    EXPECT_EQ(m.read(0x0100), 1);
}

}  // namespace
}  // namespace korvale::next
