// The classic models' 8 KiB pages as the debugger reaches them: which page each part of
// the address space is, writes that stay inside RAM pages, and breakpoints qualified by
// a page that stop only where that page is mapped.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "debugger/breakpoints.hpp"
#include "machines/spectrum128k.hpp"
#include "machines/spectrum16k.hpp"
#include "machines/spectrum48k.hpp"

namespace korvale::machines {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads the address space as eight 8 KiB slots and checks which page stands in each, first as a
// map, then through writes by page, then through a breakpoint tied to a page. RAM bank b is pages
// 2b and 2b + 1, so bank 5 is pages 10 and 11, and ROM pages count from 16. A port write to 0x7FFD
// changes the map on the 128K, and the tests compare what is seen before and after it.
std::array<std::optional<uint8_t>, 8> pages_of(const Machine& m) {
    std::array<std::optional<uint8_t>, 8> out;
    for (uint32_t slot = 0; slot < 8; ++slot) out[slot] = m.page_at(uint16_t(slot * 0x2000));
    return out;
}

TEST(ClassicPages, EachPartOfTheAddressSpaceIsAPage) {
    const Bytes rom(16384, 0xC9);
    auto m16 = Spectrum16K::create(rom);
    auto m48 = Spectrum48K::create(rom);
    auto m128 = Spectrum128K::create(rom, Bytes(16384, 0xC3));
    ASSERT_TRUE(m16 && m48 && m128);
    using P = std::optional<uint8_t>;
    const P none;
    EXPECT_EQ(pages_of(**m16), (std::array<P, 8>{16, 17, 10, 11, none, none, none, none}));
    EXPECT_EQ(pages_of(**m48), (std::array<P, 8>{16, 17, 10, 11, 4, 5, 0, 1}));
    EXPECT_EQ(pages_of(**m128), (std::array<P, 8>{16, 17, 10, 11, 4, 5, 0, 1}));
    (*m128)->write_port(0x7FFD, 0x13);  // bank 3 at 0xC000, ROM 1
    // 0x13 holds the bank in its low three bits (3, so pages 6 and 7) and the ROM in bit 4 (ROM 1,
    // so pages 18 and 19); the four middle slots do not move.
    EXPECT_EQ(pages_of(**m128), (std::array<P, 8>{18, 19, 10, 11, 4, 5, 6, 7}));
    EXPECT_TRUE((*m128)->is_ram_address(0xC000));
    EXPECT_FALSE((*m128)->is_ram_address(0x0000));
}

TEST(ClassicPages, WritesLandInRamPagesOnly) {
    const Bytes rom(16384, 0xC9);
    auto m48 = Spectrum48K::create(rom);
    auto m128 = Spectrum128K::create(rom, Bytes(16384, 0xC3));
    ASSERT_TRUE(m48 && m128);
    Machine& a = **m48;
    // Page 10 starts at 0x4000, so offset 0x1FFE is address 0x5FFE, and the two bytes fill the
    // page exactly to its end.
    EXPECT_TRUE(a.write_bank_at(10, 0x1FFE, Bytes{1, 2}));
    EXPECT_EQ(a.read_memory(0x5FFE, 2), (Bytes{1, 2}));
    // Page 1 is the upper half of bank 0, mapped at 0xE000-0xFFFF.
    EXPECT_TRUE(a.write_bank(1, Bytes(0x2000, 7)));
    EXPECT_EQ(a.read_memory(0xFFFF, 1), Bytes{7});
    // A write that is accepted gives an empty string, which then fails the comparison with the
    // expected message.
    const auto refusal = [&](uint8_t page, uint16_t offset, const Bytes& bytes) {
        const Status written = a.write_bank_at(page, offset, bytes);
        return written ? std::string() : written.error().to_string();
    };
    EXPECT_EQ(refusal(10, 0x1FFF, Bytes{1, 2}), "2 bytes at offset 8191 run past the 8 KiB page 10");
    EXPECT_EQ(refusal(16, 0, Bytes{1}), "page 16 is ROM and takes no writes");
    EXPECT_EQ(refusal(2, 0, Bytes{1}), "the ZX Spectrum 48K has no page 2");
    EXPECT_FALSE(a.write_bank(4, Bytes(100, 1))) << "a whole page or nothing";
    EXPECT_EQ(a.read_bank(17), Bytes(0x2000, 0xC9));
    EXPECT_EQ(a.read_bank(3), std::nullopt);

    Machine& b = **m128;
    EXPECT_TRUE(b.write_bank_at(7, 0x0100, Bytes{9}));  // bank 3, not mapped now
    // Page 7 would show at 0xE000, but bank 0 is still mapped there, so the byte just written must
    // not appear until the port write below pages bank 3 in.
    EXPECT_EQ(b.read_memory(0xE100, 1), Bytes{0});
    b.write_port(0x7FFD, 3);
    EXPECT_EQ(b.read_memory(0xE100, 1), Bytes{9});
    EXPECT_EQ(b.read_bank(19), Bytes(0x2000, 0xC3)) << "ROM 1's upper half";
    EXPECT_EQ(b.read_bank(20), std::nullopt) << "the 128K has two ROMs";
}

// JR $ at 0xC000 in banks 3 and 4: a breakpoint on bank 3's page stops only while bank 3
// is paged in there.
TEST(ClassicPages, APageBreakpointStopsWhereItsPageIsMapped) {
    auto built = Spectrum128K::create(Bytes(16384, 0), Bytes(16384, 0));
    ASSERT_TRUE(built);
    Spectrum128K& m = **built;
    // Pages 6 and 8 are the lower halves of banks 3 and 4. With the same loop in both, the program
    // counter is 0xC000 whichever bank is in, and only the page can tell the two runs apart.
    ASSERT_TRUE(m.write_bank_at(6, 0, Bytes{0x18, 0xFE}));
    ASSERT_TRUE(m.write_bank_at(8, 0, Bytes{0x18, 0xFE}));
    const auto id = m.add_breakpoint(debugger::paged_pc_spec(6, 0xC000));
    ASSERT_TRUE(id);
    m.set_breakpoints_armed(true);
    m.set_register(0, 0xC000);

    m.write_port(0x7FFD, 4);
    m.run_frame_hooked();
    EXPECT_FALSE(debugger::is_hit(m.take_break_hit())) << "bank 4 is mapped";
    // The loop has kept the program counter at 0xC000, so paging is all that changes between the
    // two runs.
    m.write_port(0x7FFD, 3);
    m.run_frame_hooked();
    const debugger::BreakpointHit hit = m.take_break_hit();
    ASSERT_TRUE(debugger::is_hit(hit));
    EXPECT_EQ(debugger::hit_id(hit), *id);
    EXPECT_EQ(m.pc(), 0xC000);
}

}  // namespace
}  // namespace korvale::machines
