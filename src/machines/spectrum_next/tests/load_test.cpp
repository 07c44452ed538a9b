// Programs and snapshots loaded into a running Next: files built here, on a Next with a
// blank boot ROM, checked through the machine's registers, slots and SRAM.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "machines/spectrum_next/snapshots.hpp"
#include "machines/spectrum_next/tests/fixture.hpp"
#include "spectrum/snapshot.hpp"
#include "spectrum/video.hpp"
#include "test_support/nex_writer.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using testing::bare;
using Bytes = std::vector<uint8_t>;

// 8K pages by slot, where bank n is pages 2n and 2n + 1: ROM (0xFF) at 0x0000, then bank 5 (0x0A,
// 0x0B), bank 2 (0x04, 0x05) and bank 0 (0x00, 0x01).
constexpr std::array<uint8_t, 8> kDefaultMap{0xFF, 0xFF, 0x0A, 0x0B, 0x04, 0x05, 0x00, 0x01};

// The map in use, and below it the same map as NextREGs 0x50-0x57 hold it. A load has to set both,
// so the tests compare them separately.
std::array<uint8_t, 8> slots(const SpectrumNext& m) { return m.map.slots; }
std::array<uint8_t, 8> slot_regs(const SpectrumNext& m) {
    std::array<uint8_t, 8> r{};
    for (size_t k = 0; k < 8; ++k) r[k] = m.map.nextreg.regs[0x50 + k];
    return r;
}
// Reads SRAM directly, whatever is mapped. Bank 0 starts 0x40000 into the SRAM, so bank 5 is at
// 0x40000 + 5 * 0x4000 = 0x54000. By 8K pages the same rule reads (32 + page) * 0x2000.
uint8_t bank_byte(const SpectrumNext& m, uint32_t bank, uint32_t offset = 0) {
    return m.map.ram[0x40000 + bank * 0x4000 + offset];
}

// Low byte first, as the Z80 and these file formats store words. The caller must have sized the
// file to hold both bytes.
void put16(Bytes& f, size_t at, uint16_t v) { f[at] = uint8_t(v), f[at + 1] = uint8_t(v >> 8); }

// The 27-byte SNA header: SP points at the pushed PC of a 48K file.
void sna_header(Bytes& f, uint16_t sp, uint8_t border) {
    f[0] = 0x3F;              // I
    put16(f, 13, 0x1234);     // BC
    put16(f, 21, 0xA5C3);     // AF
    put16(f, 23, sp);
    f[19] = 0x04;             // IFF2
    f[25] = 2;                // IM
    f[26] = border;
}

// PC 0x8000 (a NOP there), SP 0xFF00 once PC is popped; marks at the start of each bank.
Bytes sna48() {
    Bytes f(spectrum::kSna48Size, 0);
    sna_header(f, 0xFEFE, 4);
    const size_t ram = 27;
    // The pushed PC, low byte first: 0x00 and 0x80 make 0x8000. Popping two bytes from 0xFEFE
    // leaves SP at 0xFF00. The 48K RAM image starts at address 0x4000, hence the subtraction.
    f[ram + 0xFEFE - 0x4000] = 0x00, f[ram + 0xFEFF - 0x4000] = 0x80;
    f[ram + 0x0000] = 0x55;  // 0x4000: bank 5
    f[ram + 0x4001] = 0x22;  // 0x8001: bank 2 (0x8000 holds the NOP)
    f[ram + 0x8000] = 0xC0;  // 0xC000: bank 0
    return f;
}

// Banks 5, 2, then the paged one, PC, 0x7FFD, TR-DOS, then the other five; bank n is
// marked with 0x10 + n.
Bytes sna128(uint8_t port_7ffd, uint16_t pc) {
    // The paged bank must be other than 5 and 2. Those two are stored anyway, so only then do
    // three banks before the paging bytes and five after them make up the eight the file has room
    // for.
    Bytes f(spectrum::kSna128Size, 0);
    sna_header(f, 0xF000, 1);
    const uint8_t paged = port_7ffd & 7;
    size_t at = 27;
    // Marks the first byte of the bank at the current position and steps over its 16K; the rest
    // stays zero.
    auto bank = [&](uint8_t n) {
        f[at] = uint8_t(0x10 + n);
        at += 0x4000;
    };
    bank(5), bank(2), bank(paged);
    put16(f, at, pc);
    f[at + 2] = port_7ffd;
    // Past the PC's two bytes, the port value and the TR-DOS byte, which stays 0.
    at += 4;
    for (uint8_t n = 0; n < 8; ++n)
        if (n != 2 && n != 5 && n != paged) bank(n);
    return f;
}

// A .nex file with banks given as (number, mark), its header fields set.
Bytes nex_file(uint16_t pc, uint16_t sp, uint8_t border, uint8_t port_ff, uint8_t entry_bank,
               const std::vector<std::pair<uint8_t, uint8_t>>& banks) {
    // Starts as the 512-byte header alone; the banks are appended after it.
    Bytes f(512, 0);
    f[0] = 'N', f[1] = 'e', f[2] = 'x', f[3] = 't', f[4] = 'V', f[5] = '1', f[6] = '.', f[7] = '2';
    f[11] = border;
    put16(f, 12, sp);
    put16(f, 14, pc);
    f[138] = port_ff;
    f[139] = entry_bank;
    // The reader takes the banks in the order 5, 2, 0, 1, 3, 4, 6, 7, ...
    std::vector<std::pair<uint8_t, uint8_t>> ordered;
    for (uint8_t n : {5, 2, 0, 1, 3, 4})
        for (const auto& b : banks)
            if (b.first == n) ordered.push_back(b);
    // Banks from 6 up keep the order the caller gave, so the caller has to list them ascending.
    for (const auto& b : banks)
        if (b.first >= 6) ordered.push_back(b);
    for (const auto& [n, mark] : ordered) {
        // One presence flag per bank number from offset 18 on, so bank 9 sets byte 27.
        f[18 + n] = 1;
        // An index and not a pointer, because the resize may move the vector's storage.
        const size_t at = f.size();
        f.resize(at + 0x4000, 0);
        f[at] = mark;
    }
    return f;
}

// The size may be larger than the data; the loader fills the difference with zeros.
struct TxiRegionSpec {
    uint16_t address, size;
    Bytes data;
};

// One TXI image: a 17-byte header, a 7-byte entry per region, then the regions' bytes.
Bytes txi_image(uint16_t entry, std::optional<std::pair<uint16_t, uint8_t>> page,
                const std::vector<TxiRegionSpec>& regions) {
    Bytes f(17 + 7 * regions.size(), 0);
    f[0] = 'T', f[1] = 'X', f[2] = 'I', f[3] = 0, f[4] = 3;
    put16(f, 9, entry);
    // The page's address and number. With no page the number is 0xFF and the address is left at 0.
    put16(f, 11, page ? page->first : 0);
    f[13] = page ? page->second : 0xFF;
    f[14] = uint8_t(regions.size());
    for (size_t i = 0; i < regions.size(); ++i) {
        const size_t e = 17 + 7 * i;
        // The stored byte count comes first and the size in memory second. They are separate
        // fields, so a test can claim a region of 0x100 bytes and supply four.
        put16(f, e + 1, uint16_t(regions[i].data.size()));
        put16(f, e + 3, regions[i].size);
        put16(f, e + 5, regions[i].address);
        // The data goes to the end of the file in the order of the entries, after the whole table.
        f.insert(f.end(), regions[i].data.begin(), regions[i].data.end());
    }
    // The total length can be filled in only now that the data is appended. One region of four
    // bytes gives 17 + 7 + 4 = 28. The field has 16 bits, so an image must stay below 64K.
    put16(f, 7, uint16_t(f.size()));
    return f;
}

// Turns success into a text as well, so one comparison covers both outcomes and a failure prints
// the message.
std::string err(const Status& s) { return s ? std::string("ok") : s.error().to_string(); }

TEST(NextLoadSnapshot, A48kSnaMapsBanks520WithRom3AndRunsOnAtItsPc) {
    auto m = bare();
    // The type may come with its dot and in capitals; other tests pass plain "sna".
    ASSERT_TRUE(m->load_program_bytes(".SNA", sna48()));
    EXPECT_EQ(slots(*m), kDefaultMap);
    EXPECT_EQ(slot_regs(*m), kDefaultMap);
    EXPECT_EQ(m->map.rom_bank, 3);
    EXPECT_EQ(bank_byte(*m, 5), 0x55);
    EXPECT_EQ(bank_byte(*m, 2, 1), 0x22);
    EXPECT_EQ(bank_byte(*m, 0), 0xC0);
    // The load has to leave the boot ROM and configuration mode, both of which belong to the
    // startup of a Next.
    EXPECT_FALSE(m->map.bootrom_active);
    EXPECT_FALSE(m->map.nr_03_config_mode);
    const z80::Z80Registers& r = m->cpu.registers;
    EXPECT_EQ(r.pc, 0x8000);
    // The file's SP is 0xFEFE; taking the PC off the stack adds two.
    EXPECT_EQ(r.sp, 0xFF00);
    EXPECT_EQ(r.af, 0xA5C3);
    EXPECT_EQ(r.bc, 0x1234);
    EXPECT_EQ(r.i, 0x3F);
    EXPECT_EQ(r.interrupt_mode, z80::InterruptMode::Mode2);
    EXPECT_TRUE(r.iff2);
    EXPECT_EQ(m->border, 4);
    // The CPU fetches at the new PC: the NOP there moves it on by one.
    m->step();
    EXPECT_EQ(m->pc(), 0x8001);
}

TEST(NextLoadSnapshot, RomBankAndTopBankFollowTheLockRegisters) {
    struct Case {
        // Two lock registers and the extra bank bits, set before the load, which has to take them
        // into account.
        uint8_t nr8c, nr8f, port_7ffd_hi;
        bool big;
        // slot6 is an 8K page, so bank 7 reads 14 and bank 15 reads 30; slot 7 must hold the page
        // after it.
        uint8_t rom_bank, slot6;
    };
    // Bits 4 and 5 of NextREG 0x8C choose the locked ROM: 0x10 gives 1, 0x20 gives 2 and 0x30
    // gives 3. With neither set, the 48K file gets ROM 3, and the 128K file gets ROM 1 from bit 4
    // of 0x17.
    const Case cases[] = {
        {0x00, 0, 0, false, 3, 0x00},  // 48K: ROM 3, bank 0
        {0x10, 0, 0, false, 1, 0x00},  // NextREG 0x8C bit 4 locks ROM 1
        {0x20, 0, 0, false, 2, 0x00},
        {0x00, 0, 0, true, 1, 14},     // 128K, 0x7FFD = 0x17: ROM 1, bank 7
        {0x30, 0, 0, true, 3, 14},
        {0x00, 2, 1, true, 1, 30},     // bank 7 + 8 from port_7ffd_hi
        {0x00, 3, 1, true, 1, 30},     // 0x7FFD bit 5 is 0 here
    };
    for (const Case& c : cases) {
        auto m = bare();
        m->map.nextreg.regs[0x8C] = c.nr8c;
        m->map.nextreg.regs[0x8F] = c.nr8f;
        m->map.paging.port_7ffd_hi = c.port_7ffd_hi;
        ASSERT_TRUE(m->load_program_bytes("sna", c.big ? sna128(0x17, 0x6000) : sna48()));
        EXPECT_EQ(m->map.rom_bank, c.rom_bank) << int(c.nr8c) << " " << c.big;
        EXPECT_EQ(m->map.slots[6], c.slot6) << int(c.nr8f);
        EXPECT_EQ(m->map.slots[7], c.slot6 + 1);
        EXPECT_EQ(m->map.nextreg.regs[0x56], c.slot6);
    }
}

TEST(NextLoadSnapshot, A128kSnaWith7ffd17MapsBank7WithRom1Unlocked) {
    auto m = bare();
    ASSERT_TRUE(m->load_program_bytes("sna", sna128(0x17, 0x6000)));
    EXPECT_EQ(m->map.slots[6], 14);
    EXPECT_EQ(m->map.slots[7], 15);
    EXPECT_EQ(m->map.rom_bank, 1);
    EXPECT_FALSE(m->map.paging.port_7ffd_locked);
    EXPECT_FALSE(m->map.paging.port_1ffd_rom_bit);
    // The mark is 0x10 + 7; that it equals the port value 0x17 is a coincidence of the numbers
    // chosen.
    EXPECT_EQ(m->mem(0xC000), 0x17) << "bank 7's mark";
    for (uint8_t n = 0; n < 8; ++n) EXPECT_EQ(bank_byte(*m, n), 0x10 + n) << "bank " << int(n);
    EXPECT_EQ(m->cpu.registers.pc, 0x6000);
    // Unlike in a 48K file, the PC has its own field here, so nothing is popped and SP stays as
    // the header gives it.
    EXPECT_EQ(m->cpu.registers.sp, 0xF000);
    EXPECT_EQ(m->border, 1);
}

TEST(NextLoadSnapshot, PagingEventsForTheTopSlotsOnlyWhenTheyChange) {
    auto m = bare();
    m->set_io_watch(hook::on_paging, 0, {});
    ASSERT_TRUE(m->load_program_bytes("sna", sna48()));
    EXPECT_TRUE(m->take_io_events().empty()) << "bank 0 stays at 0xC000";
    // 0x13 pages bank 3, so slots 6 and 7 change from pages 0 and 1 to 6 and 7, with one event for
    // each slot.
    ASSERT_TRUE(m->load_program_bytes("sna", sna128(0x13, 0x6000)));
    const std::vector<ScriptEvent> events = m->take_io_events();
    ASSERT_EQ(events.size(), 2u);
}

TEST(NextLoadNex, PcZeroLeavesTheResetStateButSetsSpBorderAndBc) {
    auto m = bare();
    // A value neither the reset nor the file gives, so finding 0 later proves that the load reset
    // the CPU.
    m->cpu.registers.ix = 0x1111;
    ASSERT_TRUE(m->load_program_bytes("nex", nex_file(0, 0x7FF0, 3, 0x3E, 0, {{5, 0xA5}, {2, 0x2A}})));
    const z80::Z80Registers& r = m->cpu.registers;
    EXPECT_EQ(r.pc, 0);
    EXPECT_EQ(r.sp, 0x7FF0);
    // The entry bank is passed in C; it is 0 here, and BC reads 0x00FF.
    EXPECT_EQ(r.bc, 0x00FF);
    EXPECT_EQ(r.ix, 0) << "the CPU was reset";
    EXPECT_EQ(m->border, 3);
    EXPECT_EQ(m->port_ff, 0x00) << "no hi-res screen takes the header's colour";
    EXPECT_EQ(m->map.ram[0x54000], 0xA5) << "bank 5";
    EXPECT_EQ(m->map.ram[0x48000], 0x2A) << "bank 2";
    EXPECT_EQ(slots(*m), kDefaultMap);
    EXPECT_EQ(m->map.rom_bank, 3);
    EXPECT_TRUE(m->map.paging.port_1ffd_page);
    // The NextREG writes in the loader's list, through the write path.
    EXPECT_EQ(m->map.nextreg.regs[0x12], 0x09);
    EXPECT_EQ(m->map.nextreg.regs[0x14], 0xE3);
    EXPECT_EQ(m->map.nextreg.regs[0x42], 0x0F);
    EXPECT_EQ(m->map.nextreg.regs[0x4B], 0xE3);
}

TEST(NextLoadNex, EntryBankAtTheTopAndAPcThatRuns) {
    auto m = bare();
    // Entry bank 9 is pages 18 and 19, expected in slots 6 and 7. Its zero mark doubles as the NOP
    // that the step below runs.
    Bytes f = nex_file(0xC000, 0xBFF0, 0, 0, 9, {{9, 0x00}});  // a NOP at 0xC000
    ASSERT_TRUE(m->load_program_bytes("nex", f));
    EXPECT_EQ(m->map.slots[6], 18);
    EXPECT_EQ(m->map.slots[7], 19);
    EXPECT_EQ(m->map.nextreg.regs[0x57], 19);
    EXPECT_EQ(m->pc(), 0xC000);
    m->step();
    EXPECT_EQ(m->pc(), 0xC001);
}

TEST(NextLoadNex, BanksBeyondTheSramOrPast111AreDropped) {
    const Bytes data(0x4000, 0x77);
    struct Case {
        Board board;
        uint8_t bank;
        bool lands;
    };
    // Bank 47 ends at 0x40000 + 48 * 0x4000 = 0x100000, and on the first board it is the last to
    // land. Bank 111 ends at 0x200000, and 112 and 255 lie past the highest number a .nex may use.
    const Case cases[] = {{Board::Ks1, 47, true}, {Board::Ks1, 48, false}, {Board::Ks1, 111, false},
                          {Board::Ks3, 111, true}, {Board::Ks3, 112, false}, {Board::Ks3, 255, false}};
    for (const Case& c : cases) {
        auto m = bare(c.board);
        const std::vector<uint8_t> before(m->map.ram.begin(), m->map.ram.end());
        // Built as an image in memory and handed straight to nex_load, since the file builder's
        // flag table cannot hold numbers such as 255.
        spectrum::NexImage nex;
        nex.banks.push_back({c.bank, data});
        // A good bank after the doubtful one shows that a dropped bank does not end the load.
        nex.banks.push_back({5, data});
        nex_load(*m, nex);
        EXPECT_EQ(m->map.ram[0x54000], 0x77);
        const uint64_t at = 0x40000 + uint64_t(c.bank) * 0x4000;
        if (c.lands) {
            // The last byte of the bank, so a bank that was cut short would fail.
            EXPECT_EQ(m->map.ram[at + 0x3FFF], 0x77) << int(c.bank);
        } else {
            // Only bank 5 changed.
            size_t changed = 0;
            for (size_t i = 0; i < before.size(); ++i) changed += before[i] != m->map.ram[i];
            // At most one bank's worth: a byte that already held 0x77 does not count as changed.
            EXPECT_LE(changed, 0x4000u) << int(c.bank);
        }
    }
}

spectrum::Rgb shown_at(const SpectrumNext& m, uint32_t line, uint32_t column) {
    // Three bytes a pixel, rows one after another. There is no bounds check, so line and column
    // must lie within the picture.
    const uint8_t* p = m.picture.data() + (size_t(line) * kPictureWidth + column) * 3;
    return spectrum::Rgb{p[0], p[1], p[2]};
}

// Every kind of loading screen shows in the frame after the load, with the file's
// palette when it has one: its top (or left) half and the rest in the two colours the
// test program gives them, in the border of the header.
TEST(NextLoadNex, ShowsEveryKindOfLoadingScreen) {
    // The index has three bits each of red, green and blue: 0x1C0 is full red and 0x007 full blue.
    const spectrum::Rgb red = spectrum::kRgb333[0x1C0], blue = spectrum::kRgb333[0x007];
    // Kept outside the loop: the first kind of screen with a plain border sets it, and the later
    // ones must show the same colour.
    std::optional<spectrum::Rgb> border;
    for (const test_support::NexScreenChoice& k : test_support::kNexScreens) {
        auto m = bare();
        test_support::NexProgram p;
        p.flags = k.flags, p.flags2 = k.flags2;
        ASSERT_TRUE(m->load_program_bytes("nex", test_support::nex_program(p))) << k.name;
        m->run_frame_hooked();
        const bool wide = k.flags2 == 1 || k.flags2 == 2;
        const bool hires = k.flags & 0x08;
        const uint32_t line0 = wide ? 128 : 40, line1 = wide ? 128 : 200;
        const uint32_t col0 = wide ? 100 : hires ? 64 : 320, col1 = wide ? 500 : hires ? 72 : 320;
        const spectrum::Rgb first = shown_at(*m, line0, col0), second = shown_at(*m, line1, col1);
        // Without a palette in the file the colours are whatever the machine's are (a
        // machine built here has no system that set them); with one, the file's.
        const bool palette = !(k.flags & 0x80) && (k.flags & 0x45);
        if (palette) {
            EXPECT_EQ(first, red) << k.name;
            EXPECT_EQ(second, blue) << k.name;
        } else if (!(k.flags & 0x80)) {
            EXPECT_NE(first, second) << k.name;
        }
        // The wide Layer 2 and the tilemap cover the border too, and LoRes's palette is
        // the ULA's, whose border colour the file's palette replaces.
        // In Timex hi-res the border is the paper colour that port 0xFF gives.
        if (hires) {
            EXPECT_NE(shown_at(*m, 2, 2), (spectrum::Rgb{0, 0, 0})) << k.name << ": the border";
        } else if (k.flags2 == 0 && !(palette && (k.flags & 0x04))) {
            if (!border) border = shown_at(*m, 2, 2);
            EXPECT_EQ(shown_at(*m, 2, 2), *border) << k.name << ": the border";
            EXPECT_NE(*border, (spectrum::Rgb{0, 0, 0})) << k.name;
        }
        EXPECT_EQ(m->layer2.enabled, bool(k.flags & 0x01) || wide) << k.name;
        EXPECT_EQ(m->layer2.resolution, k.flags2 == 1 ? 1 : k.flags2 == 2 ? 2 : 0) << k.name;
        EXPECT_EQ(m->lores.enabled, bool(k.flags & 0x04)) << k.name;
        // The low three bits of port 0xFF are the Timex screen mode: 6 for hi-res and 2 for
        // hi-colour. 0x16 also carries the hi-res colour, 2, in bits 3-5.
        EXPECT_EQ(m->port_ff, hires ? 0x16 : (k.flags & 0x10) ? 0x02 : (k.flags & 0x04) ? 0x03 : 0x00) << k.name;
        if (k.flags2 == 3) {
            EXPECT_EQ(m->map.nextreg.regs[0x6E], 0x20) << k.name;
        }
    }
}

// The program starts with the registers the system's loader leaves it, and after the
// frames of its start delay, the loading screen up in the meantime.
TEST(NextLoadNex, StartsWithTheSystemsRegistersAfterItsDelay) {
    auto m = bare();
    test_support::NexProgram p;
    p.flags = 0x02;
    // Three frames of delay: the loop below sees the CPU held at the entry point after the first
    // two, and the third frame releases it.
    p.start_delay = 3;
    ASSERT_TRUE(m->load_program_bytes("nex", test_support::nex_program(p)));
    const z80::Z80Registers& r = m->cpu.registers;
    EXPECT_EQ(r.iy, 0x5C3A);
    EXPECT_EQ(r.sp, 0xBFF0);
    EXPECT_EQ(r.interrupt_mode, z80::InterruptMode::Mode1);
    EXPECT_EQ(r.bc, 0x00FF);
    for (int frame = 0; frame < 2; ++frame) {
        m->run_frame_hooked();
        EXPECT_TRUE(m->cpu.halted()) << "frame " << frame;
        EXPECT_EQ(m->pc(), 0x8000);
    }
    m->run_frame_hooked();
    EXPECT_FALSE(m->cpu.halted());
    m->run_frame_hooked();
    EXPECT_EQ(m->pc(), 0x8000) << "the program's loop runs";
    EXPECT_FALSE(m->cpu.halted());
    // A load in the meantime takes over from a held start.
    ASSERT_TRUE(m->load_program_bytes("nex", test_support::nex_program(p)));
    ASSERT_TRUE(m->load_program_bytes("sna", sna48()));
    // Four frames are more than the delay of three, so a start still pending from the .nex would
    // have shown by now.
    for (int frame = 0; frame < 4; ++frame) m->run_frame_hooked();
    EXPECT_FALSE(m->cpu.halted());
}

TEST(NextLoadNex, RefusesWhatItCannotShowNamingIt) {
    test_support::NexProgram p;
    Bytes newer = test_support::nex_program(p);
    // The digits of the version text, turning it into V1.4, one past the newest the loader takes.
    newer[6] = '.', newer[7] = '4';
    test_support::NexProgram wide;
    wide.flags = 0x40, wide.flags2 = 1;
    Bytes unknown_screen = test_support::nex_program(wide);
    // Changed after the file is built, as the builder has to lay out a screen of a kind it knows.
    unknown_screen[152] = 7;  // a kind of no known size, up to the banks offset
    auto m = bare();
    EXPECT_EQ(err(m->load_program_bytes("nex", newer)),
              "Korvale cannot load this .nex: it is a format V1.4 file, and Korvale loads .nex files up to V1.3");
    EXPECT_EQ(err(m->load_program_bytes("nex", unknown_screen)),
              "Korvale cannot load this .nex: its loading screen of type 7 (second screen flags) is of no kind "
              "Korvale knows");
    test_support::TempFolder tmp;
    const auto path = tmp.bytes("new.nex", newer);
    // Loading from a file puts the path in front of the same message that the bytes gave.
    EXPECT_EQ(err(m->load_program_file(path)), path.string() +
                                                     ": Korvale cannot load this .nex: it is a format V1.4 file, and "
                                                     "Korvale loads .nex files up to V1.3");
}

// A snapshot runs on the machine of its model: 3.5 MHz, that model's display timing,
// contention on, and the 48K's paging locked.
TEST(NextLoadSnapshot, RunsOnTheMachineOfItsModel) {
    for (const bool big : {false, true}) {
        auto m = bare();
        // The machine starts from settings a snapshot must undo: a higher CPU speed, another
        // timing in bits 6-4 of NextREG 0x03, and bits 7 and 6 of NextREG 0x08 both set.
        m->nextreg_write(0x07, 0x03);
        m->nextreg_write(0x03, 0xB0);
        m->nextreg_write(0x08, 0xDE);
        ASSERT_TRUE(m->load_program_bytes("sna", big ? sna128(0x07, 0x6000) : sna48()));
        m->run_frame_hooked();
        EXPECT_EQ(m->map.nextreg.cpu_speed, 0) << big;
        EXPECT_EQ(m->nextreg_read(0x03) & 0x70, big ? 0x20 : 0x10) << big;
        // Bit 7 reads as set while 0x7FFD is unlocked, and bit 6 while contention is off. So a
        // 128K file leaves 0x80 and a 48K file 0x00.
        EXPECT_EQ(m->nextreg_read(0x08) & 0xC0, big ? 0x80 : 0x00) << big << ": 0x7FFD locked, contention on";
    }
}

TEST(NextLoadTxi, RegionBoundsPageSlotAndRom) {
    struct Case {
        const char* what;
        Bytes file;
        std::string error;  // empty: loads
    };
    const Bytes four{1, 2, 3, 4};
    // 0xFF00 + 0x100 is 0x10000, just past the last address, so that size fits and 0x101 does not.
    // The empty region passes over ROM because it writes nothing. Page 20 sits in slot 5,
    // 0xA000-0xBFFF, so two bytes at 0xBFFF reach into slot 6.
    const Case cases[] = {
        {"ends at $FFFF", txi_image(0x8000, {}, {{0xFF00, 0x100, four}}), ""},
        {"one byte over", txi_image(0x8000, {}, {{0xFF00, 0x101, four}}),
         "txi image 0: region 0 at $FF00 runs past $FFFF"},
        {"over ROM", txi_image(0x8000, {}, {{0x9000, 4, four}, {0x1000, 4, four}}),
         "txi image 0: region 1 at $1000 covers slot 0, which holds ROM"},
        {"empty over ROM", txi_image(0x8000, {}, {{0x0000, 0, {}}}), ""},
        {"outside its page's slot", txi_image(0x8000, std::pair<uint16_t, uint8_t>{0xA000, 20}, {{0xBFFF, 2, {}}}),
         "txi image 0: region 0 at $BFFF lies outside slot 5, which page 20 is mapped into"},
        {"no image", Bytes{}, "the .txi holds no image"},
    };
    for (const Case& c : cases) {
        auto m = bare();
        // Address 0x9000 is in slot 4, page 4, at offset 0x1000. The "over ROM" case has a good
        // region there ahead of the bad one, and the byte must survive: the regions of an image
        // are checked before the first is written.
        m->map.ram[(32 + 4) * 0x2000 + 0x1000] = 0xEE;  // 0x9000: bank 2
        const Status s = m->load_program_bytes("txi", c.file);
        EXPECT_EQ(err(s), c.error.empty() ? "ok" : c.error) << c.what;
        if (!c.error.empty()) {
            EXPECT_EQ(m->map.ram[(32 + 4) * 0x2000 + 0x1000], 0xEE) << c.what << ": written";
        }
    }
}

TEST(NextLoadTxi, WritesRegionsZeroFilledMapsItsPageAndJumps) {
    auto m = bare();
    // Slot 7 holds page 1 and starts at 0xE000, so 0xFF04 is offset 0x1F04. It is the first byte
    // after the four the region supplies.
    m->map.ram[(32 + 1) * 0x2000 + 0x1F04] = 0xEE;  // 0xFF04, to be zero-filled
    Bytes f = txi_image(0xFF00, {}, {{0xFF00, 0x100, {0xAA, 0xBB, 0xCC, 0xDD}}});
    const Bytes paged = txi_image(0x1234, std::pair<uint16_t, uint8_t>{0xA000, 20}, {{0xA010, 2, {7, 8}}});
    // A .txi may hold several images one after another. The second brings its own page and an
    // entry of 0x1234, which must not replace the first one's.
    f.insert(f.end(), paged.begin(), paged.end());
    ASSERT_TRUE(m->load_program_bytes("TXI", f));
    EXPECT_EQ(m->read_memory(0xFF00, 5), (Bytes{0xAA, 0xBB, 0xCC, 0xDD, 0x00}));
    EXPECT_EQ(m->map.slots[5], 20);
    EXPECT_EQ(m->map.nextreg.regs[0x55], 20);
    // The region's address 0xA010 lies 0x10 into slot 5, so the data lands 0x10 into page 20.
    EXPECT_EQ(m->map.ram[(20 + 32) * 0x2000 + 0x10], 7);
    EXPECT_EQ(m->pc(), 0xFF00) << "the first image's entry";
    EXPECT_EQ(m->map.rom_bank, 0) << "the .txi loader leaves the rest of the machine alone";
}

TEST(NextLoadTxi, ImagesBeforeAFailingOneStayLoaded) {
    auto m = bare();
    Bytes f = txi_image(0x8000, {}, {{0x8000, 1, {0x42}}});
    const Bytes bad = txi_image(0x8000, {}, {{0x0100, 1, {0x43}}});
    f.insert(f.end(), bad.begin(), bad.end());
    EXPECT_EQ(err(m->load_program_bytes("txi", f)), "txi image 1: region 0 at $0100 covers slot 0, which holds ROM");
    // Checking goes image by image, so the first was already written when the second was refused.
    // A failed load can therefore leave memory changed.
    EXPECT_EQ(m->mem(0x8000), 0x42);
}

TEST(NextLoadTxi, ResetMapRestoresTheDefaultSlotsFirst) {
    auto m = bare();
    // ROM in slot 4, right where the image wants to write. A plain load respects the current map
    // and refuses.
    ASSERT_TRUE(m->set_mmu_slot(4, 0xFF));
    const Bytes f = txi_image(0x8000, {}, {{0x8000, 1, {0x42}}});
    EXPECT_EQ(err(m->load_program_bytes("txi", f)), "txi image 0: region 0 at $8000 covers slot 4, which holds ROM");
    // With true, the slots return to their defaults before the regions are checked, so page 4 is
    // back at 0x8000 and the same file loads.
    ASSERT_TRUE(m->load_txi_bytes(f, true));
    EXPECT_EQ(slots(*m), kDefaultMap);
    EXPECT_EQ(m->mem(0x8000), 0x42);
}

TEST(NextLoadFile, TheExtensionChoosesTheLoader) {
    test_support::TempFolder dir;
    const Bytes nex = nex_file(0, 0x7FF0, 2, 0, 0, {{5, 0x5A}});
    const Bytes txi = txi_image(0x8000, {}, {{0x8000, 1, {0x42}}});
    struct Case {
        const char* name;
        // References, so the byte vectors have to outlive the table.
        const Bytes& bytes;
        bool loads;
    };
    const Bytes sna = sna48();
    // Capitals make no difference. A file named just ".nex" is refused: std::filesystem takes a
    // leading dot as part of the name and sees no extension.
    const Case cases[] = {
        {"GAME.NEX", nex, true}, {"game.Txi", txi, true}, {".nex", nex, false},
        {"x.sna", sna, true},    {"x.SNA", sna, true},    {"noext", sna, false},
    };
    for (const Case& c : cases) {
        auto m = bare();
        const std::filesystem::path p = dir.bytes(c.name, c.bytes);
        EXPECT_EQ(bool(m->load_program_file(p)), c.loads) << c.name;
    }
}

TEST(NextLoadFile, ReadAndParseErrorsNameTheFile) {
    test_support::TempFolder dir;
    auto m = bare();
    const std::filesystem::path missing = dir.path() / "missing.nex";
    EXPECT_EQ(err(m->load_program_file(missing)), "reading " + missing.string() + ": No such file or directory");
    // 600 bytes are more than the 512-byte header, so it is the signature that fails and not the
    // length.
    const std::filesystem::path bad = dir.bytes("bad.nex", Bytes(600, 0));
    EXPECT_EQ(err(m->load_program_file(bad)), bad.string() + ": not a .nex file: missing 'Next' signature");
    // Five bytes end inside the 17-byte header. The message is checked up to the offset, and the
    // parser's own wording after it is left open.
    const std::filesystem::path txi = dir.bytes("bad.txi", Bytes{'T', 'X', 'I', 0, 3});
    const std::string e = err(m->load_program_file(txi));
    EXPECT_TRUE(e.starts_with(txi.string() + ": txi image at offset 0: ")) << e;
}

TEST(NextLoadFile, ASnaFileAsTheCommandLineLoadsIt) {
    test_support::TempFolder dir;
    const std::filesystem::path p = dir.bytes("x.sna", sna48());
    auto m = bare();
    ASSERT_TRUE(m->load_program_file(p));
    m->run_frame_hooked();
    EXPECT_EQ(slots(*m), kDefaultMap);
    EXPECT_EQ(m->registers().sp, 0xFF00);
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
