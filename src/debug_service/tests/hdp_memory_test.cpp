// mem, nr, state, isr, sym and ft through the gate on the fake machine.
#include <gtest/gtest.h>

#include <string>

#include "debugger/sld.hpp"
#include "debug_service/tests/hdp_rig.hpp"
#include "test_support/testdata.hpp"

namespace korvale::debug_service::hdp {
namespace {

using testing::HdpMachineRig;
using testing::HdpRig;
namespace reg = debugger::reg;

// "AAAA  bb bb ...\n" for len bytes from start of a memory where each byte is its
// address's low byte.
std::string dump_of(uint32_t start, uint32_t len) {
    // Addresses are not wrapped at FFFF although the bytes are: from FFF8 the second line is
    // headed 10008, while its first byte is 08. A length of 0 gives an empty text.
    std::string out;
    for (uint32_t at = 0; at < len; at += 16) {
        out += fmt::format("{:04X} ", start + at);
        // The smaller bound cuts the last line short: for 20 bytes the second line runs from 16 to
        // 19. The space before each byte and the one after the address make the gap of two.
        for (uint32_t i = at; i < std::min(len, at + 16); ++i) out += fmt::format(" {:02X}", (start + i) & 0xFF);
        out += '\n';
    }
    return out;
}

TEST(HdpMemory, DumpLengthsAndLineAddresses) {
    HdpRig rig;
    // Gives the memory the pattern dump_of assumes, the cast keeping the low byte of each address.
    for (size_t i = 0; i < rig.machine.access.memory.size(); ++i) rig.machine.access.memory[i] = uint8_t(i);
    rig.machine.exports.by_name["buf"] = 0x8000;
    struct Case { const char* line; std::string reply; };
    // Addresses are read as hex but lengths as decimal unless marked: 20 gives 20 bytes and $20
    // gives 32. A length over 4096 is cut to that, as 5000 shows, and not refused.
    const Case cases[] = {
        {"mem 8000", dump_of(0x8000, 16)},
        {"mem 8000 20", dump_of(0x8000, 20)},  // the length is decimal
        {"mem 8000 $20", dump_of(0x8000, 32)},
        {"mem 8000 5000", dump_of(0x8000, 4096)},
        {"mem 8000 3", "8000  00 01 02\n"},
        {"mem 8000 0", ""},
        {"mem buf 17", dump_of(0x8000, 17)},
        {"mem FFF8 20", dump_of(0xFFF8, 20)},  // the second line is 10008, its bytes from 0000
    };
    for (const auto& c : cases) EXPECT_EQ(rig.line(c.line), HdpReply::ok(c.reply)) << c.line;
    // A length that is there but is no count is refused, not read as the default.
    for (const char* line : {"mem 8000 x", "mem 0 -1", "mem 0 4294967296", "mem 0 #10"})
        EXPECT_EQ(rig.line(line), HdpReply::usage("usage: mem <addr|symbol> [len] | mem write <addr|symbol> <byte...>"))
            << line;
    // Written out in full, so that a mistake in dump_of cannot hide the same mistake in the reply.
    EXPECT_EQ(rig.line("mem FFF8 20").text, "FFF8  F8 F9 FA FB FC FD FE FF 00 01 02 03 04 05 06 07\n10008  08 09 0A 0B\n");
    EXPECT_TRUE(rig.machine.calls.empty());
}

// All bytes of a line are read before the first is written, so a typing error late in the line
// leaves memory untouched.
TEST(HdpMemory, WriteRefusesTheWholeLineOnABadByte) {
    HdpRig rig;
    rig.machine.exports.by_name["buf"] = 0x9000;
    // Bytes are hex without a mark, and the word write is taken in either case.
    EXPECT_EQ(rig.line("mem WRITE 8000 de ad"), HdpReply::ok("wrote 2 byte(s) @ 8000"));
    EXPECT_EQ(rig.machine.access.memory[0x8000], 0xDE);
    EXPECT_EQ(rig.machine.access.memory[0x8001], 0xAD);
    EXPECT_EQ(rig.line("mem write buf $01 0x02").text, "wrote 2 byte(s) @ 9000");
    EXPECT_EQ(rig.machine.access.memory[0x9001], 0x02);
    // Forgets the two good writes, so that the check for no calls below speaks for the refused
    // lines alone.
    rig.machine.calls.clear();

    const std::string general = "usage: mem <addr|symbol> [len] | mem write <addr|symbol> <byte...>";
    struct Case { const char* line; HdpReply reply; };
    // A bad byte after a good one is named in the error, but a line with no good byte at its start
    // gets the usage text, as "DE zz AD" and "zz" show. Which usage text depends on how far the
    // line was understood: with a valid address it says <addr>, without one <addr|symbol>.
    const Case cases[] = {
        {"mem write 8000 DE zz AD", HdpReply::usage("error: mem write: 'zz' is not a byte (hex 00-FF); nothing written")},
        {"mem write 8000 11 1FF", HdpReply::usage("error: mem write: '1FF' is not a byte (hex 00-FF); nothing written")},
        {"mem write 8000 zz", HdpReply::usage("usage: mem write <addr> <byte...>")},
        {"mem write 8000", HdpReply::usage("usage: mem write <addr> <byte...>")},
        {"mem write", HdpReply::usage("usage: mem write <addr|symbol> <byte...>")},
        {"mem write nosuch 01", HdpReply::usage("usage: mem write <addr|symbol> <byte...>")},
        {"mem", HdpReply::usage(general)},
        {"mem nosuch", HdpReply::usage(general)},
    };
    for (const auto& c : cases) EXPECT_EQ(rig.line(c.line), c.reply) << c.line;
    EXPECT_TRUE(rig.machine.calls.empty());
    // Still the byte from the first write. Had 1FF been cut to its low byte, FF would be here.
    EXPECT_EQ(rig.machine.access.memory[0x8001], 0xAD);
}

TEST(HdpMemory, WriteToTheRomOfARealMachineChangesNothingThere) {
    KORVALE_REQUIRE_48K_ROM(boot);
    auto made = testing::hdp_rig_48k(boot.path);
    // The rig is dereferenced on the next line, so the test has to stop here without one.
    ASSERT_TRUE(made);
    HdpMachineRig& rig = *made;
    const uint8_t before = rig.machine->read_memory(0, 1)[0];
    // The reply counts the bytes sent, not those that changed: it says 2 although ROM keeps its
    // contents.
    EXPECT_EQ(rig.line("mem write 0 01 02").text, "wrote 2 byte(s) @ 0000");
    EXPECT_EQ(rig.machine->read_memory(0, 1)[0], before);
    // The same command on RAM does take effect, so the unchanged byte above is due to the ROM and
    // not to a write that does nothing.
    EXPECT_EQ(rig.line("mem write 4000 5A").text, "wrote 1 byte(s) @ 4000");
    EXPECT_EQ(rig.line("mem 4000 1").text, "4000  5A\n");
}

TEST(HdpMemory, RegistersNextRegsAndInterruptState) {
    HdpRig rig;
    auto& a = rig.machine.access;
    // Every register pair gets its own value, so two swapped fields in the reply would show.
    a.set_reg(reg::PC, 0x8123), a.set_reg(reg::SP, 0xFF00), a.set_reg(reg::AF, 0x1234), a.set_reg(reg::BC, 0x5678);
    a.set_reg(reg::DE, 0x9ABC), a.set_reg(reg::HL, 0xDEF0), a.set_reg(reg::IX, 0x1111), a.set_reg(reg::IY, 0x2222);
    // Only IFF2 is set, and the reply has iff=02: the field is a set of bits in which IFF2 counts
    // 2, not a plain on or off.
    a.set_reg(reg::I, 0x3F), a.set_reg(reg::IM, 2), a.set_reg(reg::IFF2, 1);
    EXPECT_EQ(rig.line("state ignored words").text,
              "pc=8123 sp=FF00 af=1234 bc=5678 de=9ABC hl=DEF0 ix=1111 iy=2222 i=3F im=2 iff=02");
    EXPECT_EQ(rig.line("isr").text, "in_isr=false (pc=8123)");
    rig.machine.traces.isr = true;
    EXPECT_EQ(rig.line("ISR").text, "in_isr=true (pc=8123)");

    EXPECT_EQ(rig.line("nr 7").text, "nr 07 = FF (raw FF)");  // a classic model answers FF
    rig.machine.become_next();
    // The value read and the raw one are kept apart and made to differ, so the reply shows which
    // is which.
    a.nextregs[0x07] = 0x03, a.nextregs_raw[0x07] = 0x13;
    EXPECT_EQ(rig.line("nr 7").text, "nr 07 = 03 (raw 13)");
    // The number is hex without a mark: 107 is 0x107, whose low byte is 07.
    EXPECT_EQ(rig.line("nr 107").text, "nr 07 = 03 (raw 13)");  // the low 8 bits
    EXPECT_EQ(rig.line("nr #7").text, "nr 07 = 03 (raw 13)");
    const HdpReply usage = HdpReply::usage("usage: nr <reg>  (hex, e.g. nr 7 / nr 22 / nr c0)");
    EXPECT_EQ(rig.line("nr"), usage);
    EXPECT_EQ(rig.line("nr zz"), usage);
}

// A symbol is an address from the SLD tables, a constant from them, or an export of the machine,
// looked up in the tables first and by exact case.
TEST(HdpMemory, SymbolsInTheirThreeForms) {
    HdpRig rig;
    debugger::Symbols sld;
    sld.model.page_size = 8192;
    auto add = [&](std::string name, debugger::SymbolKind kind) -> debugger::SymbolInfo& {
        auto& info = sld.symbols[name];
        info.name = name, info.kind = kind;
        return info;
    };
    auto& main = add("main", debugger::SymbolKind::make_address(0xC010, 10));
    main.flags = {"code", "entry"}, main.pos = {"game.asm", 12, std::nullopt};
    add("LIVES", debugger::SymbolKind::make_constant(-3));
    add("both", debugger::SymbolKind::make_address(0x6000, std::nullopt));
    // The machine keeps a pointer to the local tables, so the page size changed further down takes
    // effect without setting them again.
    rig.machine.access.sld_tables = &sld;
    // The two sources give different addresses for "both", 6000 and 7000, so the reply tells which
    // was used.
    rig.machine.exports.by_name = {{"both", 0x7000}, {"export", 0x5B00}};

    struct Case { const char* line; HdpReply reply; };
    // Bank and physical address appear only for a symbol with a bank: "both" has none and shows
    // its address alone. Constants are printed as signed decimals.
    const Case cases[] = {
        // 10 * 8192 + (C010 mod 8192) = 0x14010
        {"sym main", HdpReply::ok("main addr=C010 bank=10 phys=014010 traits=code,entry at=game.asm:12")},
        {"sym LIVES", HdpReply::ok("LIVES value=-3 constant")},
        {"sym both", HdpReply::ok("both addr=6000")},  // the SLD entry wins over the export
        {"sym export", HdpReply::ok("export addr=5B00")},
        {"sym MAIN", HdpReply::usage("sym: unknown symbol: MAIN")},
        {"sym", HdpReply::usage("usage: sym <name>")},
    };
    for (const auto& c : cases) EXPECT_EQ(rig.line(c.line), c.reply) << c.line;

    // A physical address past 32 bits is left out rather than cut.
    sld.model.page_size = 0x80000000;
    // 10 * 0x80000000 is 0x500000000, which needs more than 32 bits. The bank and the other fields
    // stay.
    EXPECT_EQ(rig.line("sym main").text, "main addr=C010 bank=10 traits=code,entry at=game.asm:12");
}

TEST(HdpMemory, FrameTimesWithTwoDecimalsAndTheirClear) {
    using std::chrono::microseconds;
    HdpRig rig;
    EXPECT_EQ(rig.line("ft").text, "no frames recorded yet");
    rig.session.frame_times.record(microseconds(10'000));
    // The mean of 10.000 and 25.005 is 17.5025, shown as 17.50, and 25.005 is shown as 25.00. Of
    // the two, this frame alone is over 20 ms.
    rig.session.frame_times.record(microseconds(25'005));
    const std::string summary =
        "frames 2 of 2 seen \u2014 mean 17.50ms p99 25.00ms worst 25.00ms; 1 over the 20.00ms budget";
    EXPECT_EQ(rig.line("ft").text, summary);
    // A word that is not understood does not stop the report, and the frames must still be there
    // afterwards.
    EXPECT_EQ(rig.line("frametimes CLEAR").text, summary);  // only lower-case clear clears
    EXPECT_EQ(rig.line("ft clear").text, "frame times cleared");
    EXPECT_EQ(rig.line("ft").text, "no frames recorded yet");
    // The reply says 1 of 1, so clearing also resets the count of frames seen and not just the
    // stored times.
    rig.session.frame_times.record(microseconds(5'000));
    EXPECT_EQ(rig.line("ft").text,
              "frames 1 of 1 seen \u2014 mean 5.00ms p99 5.00ms worst 5.00ms; 0 over the 20.00ms budget");
}

}  // namespace
}  // namespace korvale::debug_service::hdp
