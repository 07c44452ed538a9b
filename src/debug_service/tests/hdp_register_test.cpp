// The reg command through the gate on the fake machine.
#include <gtest/gtest.h>

#include <string>

#include "debug_service/tests/hdp_rig.hpp"

namespace korvale::debug_service::hdp {
namespace {

using testing::HdpRig;
namespace reg = debugger::reg;

// Checks the reg command by sending lines through the rig and comparing the reply text with the
// register values held by the fake's access object. Reading, writing and refusing have a test
// each. Writes and refusals run in loops with a fresh rig per case, so no value leaks from one
// line into the next. The fake's call log stays empty for reads and refusals, even though the
// tests set registers directly, because set_reg on the access object is not logged.
TEST(HdpRegister, DumpNamesEveryPair) {
    HdpRig rig;
    // The values all differ, so two swapped registers in the dump would show.
    const uint16_t values[] = {0x1234, 0x2345, 0x3456, 0x4567, 0x5678, 0x6789, 0x789A, 0x89AB, 0x9ABC, 0xABCD, 0xBCDE, 0xCDEF};
    const debugger::RegisterId ids[] = {reg::AF, reg::BC, reg::DE, reg::HL, reg::IX, reg::IY,
                                        reg::SP, reg::PC, reg::AF2, reg::BC2, reg::DE2, reg::HL2};
    for (size_t i = 0; i < std::size(ids); ++i) rig.machine.access.set_reg(ids[i], values[i]);
    rig.machine.access.set_reg(reg::I, 0x3F);
    rig.machine.access.set_reg(reg::R, 0x07);
    EXPECT_EQ(rig.line("reg"), HdpReply::ok("af=1234 bc=2345 de=3456 hl=4567 ix=5678 iy=6789 sp=789A pc=89AB "
                                            "af'=9ABC bc'=ABCD de'=BCDE hl'=CDEF i=3F r=07"));
    // A single read pads to four digits even for an 8-bit register, so 3F comes back as 003F where
    // the dump prints 3F. The name is echoed as typed.
    EXPECT_EQ(rig.line("reg i").text, "i = 003F");
    EXPECT_EQ(rig.line("reg AF'").text, "AF' = 9ABC");
    EXPECT_EQ(rig.line("reg af2").text, "af2 = 9ABC");
    EXPECT_EQ(rig.line("reg hl = 5").text, "hl = 4567");  // the second word is hl alone: a read
    EXPECT_TRUE(rig.machine.calls.empty());
}

TEST(HdpRegister, SetsAndEchoesWhatWasStored) {
    struct Case { const char* line; const char* reply; debugger::RegisterId id; uint16_t stored; };
    // Plain digits are hex and # marks decimal, so #255 is stored as 00FF. A 0x prefix and a
    // leading plus are accepted too, and words after the value are ignored.
    const Case cases[] = {
        {"reg HL=8000", "HL = 8000", reg::HL, 0x8000},
        {"reg hl=#255", "hl = 00FF", reg::HL, 0x00FF},
        {"reg sp=0xFFFF", "sp = FFFF", reg::SP, 0xFFFF},
        {"reg bc'=1", "bc' = 0001", reg::BC2, 1},
        {"reg de2=+2", "de2 = 0002", reg::DE2, 2},
        {"reg i=FF", "i = 00FF", reg::I, 0xFF},
        {"reg R=#127", "R = 007F", reg::R, 0x7F},
        {"reg iy=12 extra words", "iy = 0012", reg::IY, 0x12},
    };
    for (const auto& c : cases) {
        HdpRig rig;
        EXPECT_EQ(rig.line(c.line), HdpReply::ok(c.reply)) << c.line;
        EXPECT_EQ(rig.machine.access.regs[c.id], c.stored) << c.line;
    }
    HdpRig rig;
    rig.line("reg af=A5C3");
    EXPECT_EQ(rig.machine.access.regs[reg::A], 0xA5);  // the fake keeps the halves in step
    EXPECT_EQ(rig.line("reg hl=1234").text, "hl = 1234");
    EXPECT_EQ(rig.line("reg hl").text, "hl = 1234");
}

TEST(HdpRegister, RefusesNamesAndValuesItCannotStore) {
    struct Case { const char* line; HdpReply reply; };
    // Overflow is reported in hex whatever the input base: #65536 is named as 10000.
    const Case cases[] = {
        {"reg a=1", HdpReply::usage("unknown register 'a'")},
        {"reg =5", HdpReply::usage("unknown register ''")},
        {"reg IFF1", HdpReply::usage("unknown register 'IFF1'")},
        {"reg pc=zz", HdpReply::usage("error: pc: 'zz' is not a number (hex, or # for decimal)")},
        {"reg pc=", HdpReply::usage("error: pc: '' is not a number (hex, or # for decimal)")},
        {"reg pc=$0x10", HdpReply::usage("error: pc: '$0x10' is not a number (hex, or # for decimal)")},
        {"reg hl=12345", HdpReply::usage("error: hl: 12345 does not fit in 16 bits (at most FFFF)")},
        {"reg hl=#65536", HdpReply::usage("error: hl: 10000 does not fit in 16 bits (at most FFFF)")},
        {"reg i=1FF", HdpReply::usage("error: i: 1FF does not fit in 8 bits (at most FF)")},
        {"reg R=100", HdpReply::usage("error: R: 100 does not fit in 8 bits (at most FF)")},
    };
    for (const auto& c : cases) {
        HdpRig rig;
        // Nonzero starting values expose a truncated write: 12345 cut to 16 bits would turn hl
        // from 1111 into 2345.
        rig.machine.access.set_reg(reg::PC, 0x4000);
        rig.machine.access.set_reg(reg::HL, 0x1111);
        rig.machine.access.set_reg(reg::I, 0x22);
        EXPECT_EQ(rig.line(c.line), c.reply) << c.line;
        EXPECT_TRUE(rig.machine.calls.empty()) << c.line;
        // Comparing the whole dump also catches a refused value that landed in a different
        // register.
        EXPECT_EQ(rig.line("reg").text, "af=0000 bc=0000 de=0000 hl=1111 ix=0000 iy=0000 sp=0000 pc=4000 "
                                        "af'=0000 bc'=0000 de'=0000 hl'=0000 i=22 r=00") << c.line;
    }
}

}  // namespace
}  // namespace korvale::debug_service::hdp
