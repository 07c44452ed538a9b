/*
 * Runs Z80 programs of one instruction on a test machine and compares the T-states returned by
 * step(), the registers, memory and the recorded bus traffic with fixed expectations. The tests
 * seed registers after the Machine is built and before the first step(), since that call already
 * executes the instruction. Tests of extension opcodes go through z80n(), which switches the
 * extensions on; those that need a plain Z80 build a Machine directly.
 */
#include <gtest/gtest.h>

#include "core_fixture.hpp"

namespace korvale::z80 {
namespace {

using testing::Machine;

// Serves as both input and expectation. As input, pc is ignored, because the start address is a
// separate argument of z80n().
struct Regs {
    uint16_t af = 0, bc = 0, de = 0, hl = 0, pc = 0, sp = 0xFFF0;
};

Machine z80n(std::initializer_list<uint8_t> program, const Regs& r, uint16_t at = 0) {
    Machine m(program, at);
    // OR keeps whatever other state bits the Machine starts with.
    m.s().state |= exec_state::z80n;
    m.s().af = r.af;
    m.s().bc = r.bc;
    m.s().de = r.de;
    m.s().hl = r.hl;
    m.s().sp = r.sp;
    return m;
}

TEST(Z80n, Results) {
    struct Case {
        const char* what;
        // The list does not own its bytes. They live as long as the cases array, so a Case copied
        // out of this scope would dangle.
        std::initializer_list<uint8_t> bytes;
        Regs in;
        Regs want;  // pc is the advance; fields compared: af bc de hl
        uint32_t t;
    };
    // A register left out of the expectation must end as 0, flags included. TEST n: F0 & 0F is 0,
    // so F becomes 54 (Z, H, P/V) and the old carry goes, while A stays. BSLA uses five bits of B:
    // 10 hex shifts by 16 and empties DE. PIXELDN steps from the last line of a character row,
    // 4700, to the next row, 4020. PIXELAD with D=FF, E=08: 4000 + 1800 + 0700 + 00E0 + 1 = 5FE1.
    // SETAE: 80 >> 3 = 10.
    const Case cases[] = {
        {"SWAPNIB", {0xED, 0x23}, {.af = 0x1200}, {.af = 0x2100, .pc = 2}, 8},
        {"MIRROR A", {0xED, 0x24}, {.af = 0x0100}, {.af = 0x8000, .pc = 2}, 8},
        {"TEST n", {0xED, 0x27, 0x0F}, {.af = 0xF001}, {.af = 0xF054, .pc = 3}, 11},
        {"BSLA", {0xED, 0x28}, {.bc = 0x0400, .de = 0x0101}, {.bc = 0x0400, .de = 0x1010, .pc = 2}, 8},
        {"BSLA B bit 4", {0xED, 0x28}, {.bc = 0x1000, .de = 0x0101}, {.bc = 0x1000, .pc = 2}, 8},
        {"BSRA", {0xED, 0x29}, {.bc = 0x0400, .de = 0x8000}, {.bc = 0x0400, .de = 0xF800, .pc = 2}, 8},
        {"BSRL", {0xED, 0x2A}, {.bc = 0x0400, .de = 0x8000}, {.bc = 0x0400, .de = 0x0800, .pc = 2}, 8},
        {"BSRF B=4", {0xED, 0x2B}, {.bc = 0x0400, .de = 0x8000}, {.bc = 0x0400, .de = 0xF800, .pc = 2}, 8},
        {"BRLC", {0xED, 0x2C}, {.bc = 0x0400, .de = 0x8001}, {.bc = 0x0400, .de = 0x0018, .pc = 2}, 8},
        {"MUL D,E", {0xED, 0x30}, {.de = 0x1010}, {.de = 0x0100, .pc = 2}, 8},
        {"ADD HL,A", {0xED, 0x31}, {.af = 0x8001, .hl = 0x00FF}, {.af = 0x8000, .hl = 0x017F, .pc = 2}, 8},
        {"ADD BC,A clears C only", {0xED, 0x33}, {.af = 0x10FF}, {.af = 0x10FE, .bc = 0x0010, .pc = 2}, 8},
        {"ADD DE,nn", {0xED, 0x35, 0x34, 0x12}, {.de = 0x0001}, {.de = 0x1235, .pc = 4}, 16},
        {"PIXELDN", {0xED, 0x93}, {.hl = 0x4700}, {.hl = 0x4020, .pc = 2}, 8},
        {"PIXELAD", {0xED, 0x94}, {.de = 0xFF08}, {.de = 0xFF08, .hl = 0x5FE1, .pc = 2}, 8},
        {"SETAE", {0xED, 0x95}, {.de = 0x0003}, {.af = 0x1000, .de = 0x0003, .pc = 2}, 8},
        {"LDWS D=FF", {0xED, 0xA5}, {.de = 0xFF00, .hl = 0x8000}, {.af = 0x0051, .de = 0x0000, .hl = 0x8001, .pc = 2}, 14},
    };
    for (const Case& c : cases) {
        // A fresh machine for each row, so no flags or memory carry over to the next.
        Machine m = z80n(c.bytes, c.in);
        EXPECT_EQ(m.step(), c.t) << c.what;
        EXPECT_EQ(m.s().pc, c.want.pc) << c.what;
        EXPECT_EQ(m.s().af, c.want.af) << c.what;
        EXPECT_EQ(m.s().bc, c.want.bc) << c.what;
        EXPECT_EQ(m.s().de, c.want.de) << c.what;
        EXPECT_EQ(m.s().hl, c.want.hl) << c.what;
    }
}

// The bytes are those of SWAPNIB, which would turn A from 12 into 21 with the extensions on.
TEST(Z80n, PlainZ80TreatsExtensionsAsNoOps) {
    Machine m({0xED, 0x23});
    m.s().af = 0x1200;
    EXPECT_EQ(m.step(), 8u);
    EXPECT_EQ(m.s().af, 0x1200);
}

TEST(Z80n, NextRegAndPush) {
    {
        Machine m = z80n({0xED, 0x91, 0x07, 0x03}, {});
        EXPECT_EQ(m.step(), 20u);
        // ASSERT stops the test here, as indexing an empty list below would be undefined.
        ASSERT_EQ(m.bus.commands.size(), 1u);
        EXPECT_EQ(m.bus.commands[0].first, Z80nCommand::NextRegWrite);
        // The value sits in the high byte and the register number in the low one: 07 03 gives
        // 0307.
        EXPECT_EQ(m.bus.commands[0].second, 0x0307);
        EXPECT_EQ(m.s().pc, 4);
    }
    {
        Machine m = z80n({0xED, 0x92, 0x07}, {.af = 0x0200});
        EXPECT_EQ(m.step(), 17u);
        EXPECT_EQ(m.bus.commands.at(0).second, 0x0207);
        EXPECT_EQ(m.s().pc, 3);
    }
    {
        // This operand is stored high byte first, unlike the other 16-bit immediates: 12 34 pushes
        // 1234.
        Machine m = z80n({0xED, 0x8A, 0x12, 0x34}, {.sp = 0x9000});
        EXPECT_EQ(m.step(), 23u);
        EXPECT_EQ(m.s().sp, 0x8FFE);
        EXPECT_EQ(m.bus.memory[0x8FFE], 0x34);
        EXPECT_EQ(m.bus.memory[0x8FFF], 0x12);
        EXPECT_EQ(m.s().pc, 4);
    }
    {  // JP (C) at 0x8000 with port value 5.
        // The port value supplies address bits from 6 up, 5 << 6 = 0140, and the start at 8000
        // shows that the top bits of PC are kept.
        Machine m = z80n({0xED, 0x98}, {}, 0x8000);
        m.bus.port_input.push_back(0x05);
        EXPECT_EQ(m.step(), 13u);
        EXPECT_EQ(m.s().pc, 0x8140);
    }
}

// Every Z80N instruction with an immediate operand leaves it in the record; the others
// leave the last one standing.
TEST(Z80n, OperandOfTheLastCommand) {
    struct Case {
        const char* what;
        std::initializer_list<uint8_t> bytes;
        uint16_t operand;
    };
    const Case cases[] = {
        {"NEXTREG n,n", {0xED, 0x91, 0x07, 0x03}, 0x0307},
        {"NEXTREG n,A", {0xED, 0x92, 0x15}, 0x4215},
        {"TEST n", {0xED, 0x27, 0x0F}, 0x000F},
        {"ADD HL,nn", {0xED, 0x34, 0x34, 0x12}, 0x1234},
        {"ADD DE,nn", {0xED, 0x35, 0xCD, 0xAB}, 0xABCD},
        {"ADD BC,nn", {0xED, 0x36, 0x01, 0x80}, 0x8001},
        {"PUSH nn", {0xED, 0x8A, 0x12, 0x34}, 0x1234},
        {"SWAPNIB", {0xED, 0x23}, 0x5A5A},
        {"ADD HL,A", {0xED, 0x31}, 0x5A5A},
    };
    for (const Case& c : cases) {
        Machine m = z80n(c.bytes, {.af = 0x4200, .sp = 0x9000});
        // A marker that instructions without an immediate must leave untouched.
        m.s().z80n_operand = 0x5A5A;
        m.step();
        EXPECT_EQ(m.s().z80n_operand, c.operand) << c.what;
    }
}

TEST(Z80n, LdirxSkipsBytesEqualToA) {
    Machine m = z80n({0xED, 0xB4}, {.af = 0x5500, .bc = 0x0003, .de = 0x9000, .hl = 0x8000});
    m.bus.memory[0x8000] = 0x11;
    m.bus.memory[0x8001] = 0x55;
    m.bus.memory[0x8002] = 0x33;
    // A skipped byte must leave this value in place, though DE still advances past it.
    m.bus.memory[0x9001] = 0xEE;
    // Each step() is one iteration: 21 T-states while BC is still nonzero, 16 for the last.
    EXPECT_EQ(m.step(), 21u);
    EXPECT_EQ(m.step(), 21u);
    EXPECT_EQ(m.step(), 16u);
    EXPECT_EQ(m.bus.memory[0x9000], 0x11);
    EXPECT_EQ(m.bus.memory[0x9001], 0xEE);  // skipped
    EXPECT_EQ(m.bus.memory[0x9002], 0x33);
    EXPECT_EQ(m.s().de, 0x9003);
    EXPECT_EQ(m.s().bc, 0x0000);
    EXPECT_EQ(m.s().pc, 2);
}

TEST(Z80n, BlockIoEdgeCases) {
    {  // INIR with B = 1: one transfer, no repeat.
        Machine m({0xED, 0xB2});
        m.s().bc = 0x0110;
        m.s().hl = 0x8000;
        m.bus.port_input.push_back(0x42);
        EXPECT_EQ(m.step(), 16u);
        EXPECT_EQ(m.s().bc, 0x0010);
        EXPECT_EQ(m.bus.memory[0x8000], 0x42);
        // Index 2 follows the two opcode fetches.
        EXPECT_EQ(m.bus.accesses.at(2).address, 0x0110);  // read with the old B
    }
    {  // OUTI sends with B already decremented.
        Machine m({0xED, 0xA3});
        m.s().bc = 0x0510;
        m.s().hl = 0x8000;
        EXPECT_EQ(m.step(), 16u);
        EXPECT_EQ(m.bus.accesses.back().kind, RecordedAccess::PortOut);
        EXPECT_EQ(m.bus.accesses.back().address, 0x0410);
    }
}

}  // namespace
}  // namespace korvale::z80
