#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "core_fixture.hpp"
#include "z80/flat_bus.hpp"

namespace korvale::z80 {
namespace {

using testing::Machine;

// T-states of one instruction on a bus without waits.
TEST(Core, InstructionLengths) {
    struct Case {
        const char* what;
        std::initializer_list<uint8_t> bytes;
        uint32_t t;
    };
    const Case cases[] = {
        {"NOP", {0x00}, 4},
        {"LD A,(nn)", {0x3A, 0x00, 0x80}, 13},
        {"LD (IX+5),n", {0xDD, 0x36, 0x05, 0x12}, 19},
        {"DDCB BIT", {0xDD, 0xCB, 0x05, 0x46}, 20},
        {"DDCB SET", {0xDD, 0xCB, 0x05, 0xC6}, 23},
        {"DD DD 21 nn", {0xDD, 0xDD, 0x21, 0x34, 0x12}, 18},
        {"INC (IX+d)", {0xDD, 0x34, 0x01}, 23},
        {"EX (SP),HL", {0xE3}, 19},
        {"CALL nn", {0xCD, 0x00, 0x80}, 17},
        {"CALL NZ not taken (Z set by default F)", {0xC4, 0x00, 0x80}, 10},
        {"RET Z taken", {0xC8}, 11},
        {"DJNZ B=1", {0x10, 0x05}, 8},
        {"BIT 3,(HL)", {0xCB, 0x5E}, 12},
        {"SET 3,(HL)", {0xCB, 0xDE}, 15},
        {"ED no-op", {0xED, 0x00}, 8},
        {"Z80N opcode on a plain Z80", {0xED, 0x23}, 8},
        {"DD ED keeps the prefix's 4 T", {0xDD, 0xED, 0x6A}, 19},
        {"LD A,I", {0xED, 0x57}, 9},
        {"RLD", {0xED, 0x6F}, 18},
        {"LDI", {0xED, 0xA0}, 16},
    };
    for (const Case& c : cases) {
        Machine m(c.bytes);
        m.s().af = 0xFF40;  // Z set
        m.s().bc = 0x0101;
        EXPECT_EQ(m.step(), c.t) << c.what;
    }
}

TEST(Core, CycleLogAndLatches) {
    Machine m({0x3A, 0x00, 0x28});  // LD A,(0x2800)
    m.s().i = 0x3F;
    m.bus.memory[0x2800] = 0x99;
    m.step();
    m.core.close_cycle();
    const std::vector<RecordedCycle> want = {
        {CycleKind::OpcodeFetch, 0x0000, 0, 4, 0},
        {CycleKind::MemoryRead, 0x0001, 0, 3, 4},
        {CycleKind::MemoryRead, 0x0002, 0, 3, 7},
        {CycleKind::MemoryRead, 0x2800, 0, 3, 10},
    };
    EXPECT_EQ(m.bus.cycles, want);
    EXPECT_EQ(m.s().address, 0x2800);
    EXPECT_EQ(m.s().wz, 0x2801);
    EXPECT_EQ(m.bus.clock, 13u);

    // BIT n,(HL) takes flag bits 5 and 3 from the high byte of WZ.
    Machine b({0x3A, 0x00, 0x28, 0xCB, 0x5E});
    b.step();
    b.step();
    EXPECT_EQ(b.s().af & 0x28, 0x28);

    // After a bare opcode fetch the latch holds the refresh address: I and R as they
    // were before the fetch counted.
    Machine n({0x00});
    n.s().i = 0x3F;
    n.s().r = 0x80 | 0x7F;
    n.step();
    EXPECT_EQ(n.s().r, 0x80);  // bit 7 kept, low seven bits wrap
    EXPECT_EQ(n.s().address, 0x3FFF);
}

// The processor's own T-states reach a bus that asks for them as `Internal` cycles at
// the address the chip drives; a bus without the hook sees the same lengths.
TEST(Core, OwnTStatesAreInternalCyclesWithTheirAddress) {
    using K = CycleKind;
    struct Case {
        const char* what;
        std::initializer_list<uint8_t> bytes;
        std::vector<RecordedCycle> want;
    };
    // I = 0x45, R = 0x10, SP = 0xFFF0, B = 2.
    const Case cases[] = {
        {"INC BC", {0x03}, {{K::OpcodeFetch, 0x0000, 0, 4, 0}, {K::Internal, 0x4510, 0, 2, 4}}},
        {"PUSH BC",
         {0xC5},
         {{K::OpcodeFetch, 0x0000, 0, 4, 0},
          {K::Internal, 0x4510, 0, 1, 4},
          {K::MemoryWrite, 0xFFEF, 0x02, 3, 5},
          {K::MemoryWrite, 0xFFEE, 0x00, 3, 8}}},
        {"LD A,I: the refresh address of the second fetch",
         {0xED, 0x57},
         {{K::OpcodeFetch, 0x0000, 0, 4, 0}, {K::OpcodeFetch, 0x0001, 0, 4, 4}, {K::Internal, 0x4511, 0, 1, 8}}},
        {"DJNZ taken: IR, then the displacement's address",
         {0x10, 0xFE},
         {{K::OpcodeFetch, 0x0000, 0, 4, 0},
          {K::Internal, 0x4510, 0, 1, 4},
          {K::MemoryRead, 0x0001, 0, 3, 5},
          {K::Internal, 0x0001, 0, 5, 8}}},
    };
    for (const Case& c : cases) {
        Machine m(c.bytes);
        m.s().i = 0x45;
        m.s().r = 0x10;
        m.s().bc = 0x0200;
        const uint32_t t = m.step();
        m.core.close_cycle();
        EXPECT_EQ(m.bus.cycles, c.want) << c.what;
        EXPECT_EQ(m.bus.clock, t) << c.what;

        FlatBus flat;
        std::copy(c.bytes.begin(), c.bytes.end(), flat.memory.begin());
        Z80Core<FlatBus> plain(flat);
        plain.s.bc = 0x0200;
        EXPECT_EQ(plain.step(), t) << c.what;
    }
}

TEST(Core, WaitsAddToEveryCycle) {
    Machine m({0x3A, 0x00, 0x80});
    m.bus.waits_per_cycle = 2;
    EXPECT_EQ(m.step(), 13u + 8u);
}

TEST(Core, RefreshCountsEveryPrefix) {
    struct Case {
        const char* what;
        std::initializer_list<uint8_t> bytes;
        uint8_t r;
    };
    const Case cases[] = {
        {"plain", {0x00}, 1},
        {"ED xx", {0xED, 0x44}, 2},
        {"DD CB d op (operation byte is no fetch)", {0xDD, 0xCB, 0x00, 0x06}, 2},
        {"DD DD 21", {0xDD, 0xDD, 0x21, 0, 0}, 3},
    };
    for (const Case& c : cases) {
        Machine m(c.bytes);
        m.step();
        EXPECT_EQ(m.s().r, c.r) << c.what;
    }
}

TEST(Core, IndexSubstitution) {
    {  // DD 26 n loads IXH; DD 66 d loads H; DD 74 d stores H.
        Machine m({0xDD, 0x26, 0x12, 0xDD, 0x66, 0x02, 0xDD, 0x74, 0x03});
        m.s().ix = 0x0000;
        m.step();
        EXPECT_EQ(m.s().ix, 0x1200);
        m.s().ix = 0x4000;
        m.bus.memory[0x4002] = 0x77;
        m.step();
        EXPECT_EQ(m.s().hl >> 8, 0x77);
        EXPECT_EQ(m.s().ix, 0x4000);
        m.step();
        EXPECT_EQ(m.bus.memory[0x4003], 0x77);
    }
    {  // DD CB d 06 writes memory only; DD CB d 00 also loads B.
        Machine m({0xDD, 0xCB, 0x01, 0x06, 0xDD, 0xCB, 0x01, 0x00});
        m.s().ix = 0x5000;
        m.s().bc = 0x0000;
        m.bus.memory[0x5001] = 0x81;
        m.step();
        EXPECT_EQ(m.bus.memory[0x5001], 0x03);
        EXPECT_EQ(m.s().bc, 0x0000);
        m.step();
        EXPECT_EQ(m.bus.memory[0x5001], 0x06);
        EXPECT_EQ(m.s().bc >> 8, 0x06);
    }
    {  // FD EB exchanges DE and HL, never IY.
        Machine m({0xFD, 0xEB});
        m.s().de = 0x1111;
        m.s().hl = 0x2222;
        m.s().iy = 0x3333;
        m.step();
        EXPECT_EQ(m.s().de, 0x2222);
        EXPECT_EQ(m.s().hl, 0x1111);
        EXPECT_EQ(m.s().iy, 0x3333);
    }
    {  // The chip drops DD in front of ED: ADC HL,HL works on HL.
        Machine m({0xDD, 0xED, 0x6A});
        m.s().hl = 0x1000;
        m.s().ix = 0x0100;
        m.s().af = 0x0001;
        m.step();
        EXPECT_EQ(m.s().hl, 0x2001);
        EXPECT_EQ(m.s().ix, 0x0100);
    }
}

TEST(Core, WzRules) {
    {  // JP cc not taken still loads WZ; DJNZ falling through leaves it.
        Machine m({0xC2, 0x34, 0x12, 0x10, 0x00});
        m.s().af = 0x0040;  // Z: NZ fails
        m.s().bc = 0x0100;
        m.s().wz = 0;
        m.step();
        EXPECT_EQ(m.s().pc, 3);
        EXPECT_EQ(m.s().wz, 0x1234);
        m.step();
        EXPECT_EQ(m.s().wz, 0x1234);
    }
    {  // IN A,(n): flags kept, WZ carries into the high byte.
        Machine m({0xDB, 0xFF});
        m.s().af = 0x12D7;
        m.bus.port_input.push_back(0x00);
        m.step();
        EXPECT_EQ(m.s().wz, 0x1300);
        EXPECT_EQ(m.s().af, 0x00D7);
    }
    {  // CALL cc reads its high operand byte in 4 T only when taken.
        for (bool taken : {false, true}) {
            Machine m({0xCC, 0x00, 0x80});
            m.s().af = taken ? 0x0040 : 0x0000;
            m.step();
            EXPECT_EQ(m.bus.cycles.at(2).base, taken ? 4u : 3u);
            EXPECT_EQ(m.s().wz, 0x8000);
        }
    }
}

TEST(Core, UndocumentedFlagsOfScfFollowQ) {
    struct Case {
        const char* what;
        std::initializer_list<uint8_t> bytes;
        UndocumentedFlags mode;
        uint8_t xy;
    };
    // A = 0; F = 0x28 before SCF. After a flag-writing instruction the chip takes A
    // alone; after one that leaves F (NOP) it takes A OR F.
    const Case cases[] = {
        {"after NOP, combined", {0x00, 0x37}, UndocumentedFlags::Combined, 0x28},
        {"after NOP, accumulator", {0x00, 0x37}, UndocumentedFlags::Accumulator, 0x00},
        {"after OR A, combined", {0xB7, 0x37}, UndocumentedFlags::Combined, 0x00},
    };
    for (const Case& c : cases) {
        Machine m(c.bytes);
        m.s().undocumented_flags = c.mode;
        m.s().af = 0x0028;
        m.step();
        m.s().af = uint16_t((m.s().af & 0xFF00) | 0x28);
        if (m.s().q) m.s().q = 0x28;
        m.step();
        EXPECT_EQ(m.s().af & 0x28, c.xy) << c.what;
    }
}

// A long run of prefixes ends steps before its instruction; the steps go on with it, the
// last prefix decides, and neither INT nor NMI is taken before the instruction ends, as
// after any prefix. Through the record's copies too, as a model that copies it out and
// in at every step runs it.
TEST(Core, LongPrefixRunsEndStepsButNoInstruction) {
    struct Case {
        const char* what;
        bool pairs;  // DD FD DD FD ..., else DD DD ...
        bool copied;
    };
    for (const Case& c : {Case{"DD run", false, false}, Case{"DD FD pairs", true, false},
                          Case{"DD run, copied out and in", false, true}}) {
        constexpr uint16_t kRun = 3000;
        Machine m({});
        for (uint16_t a = 0; a < kRun; ++a) m.bus.memory[a] = c.pairs && (a & 1) ? 0xFD : 0xDD;
        for (uint16_t a = kRun; a < kRun + 3; ++a) m.bus.memory[a] = std::array<uint8_t, 3>{0x21, 0x34, 0x12}[a - kRun];
        m.s().iff1 = m.s().iff2 = true;
        uint32_t t = 0;
        int steps = 0;
        for (; steps < 10 && m.s().pc < kRun + 3; ++steps) {
            if (c.copied) {
                Z80 record;
                m.core.close_cycle();
                copy_out(m.s(), record);
                m.s() = copy_in(record, true);
            } else {
                m.s().state |= exec_state::int_line | exec_state::nmi_requested;
            }
            if (c.copied) m.s().state |= exec_state::nmi_requested;
            t += m.step();
            if (m.s().pc < kRun) {
                ASSERT_FALSE(m.s().state & (exec_state::int_accepted | exec_state::nmi_accepted)) << c.what;
                ASSERT_NE(m.s().index, kNoIndex) << c.what;
            }
        }
        EXPECT_EQ(steps, 3) << c.what << ": 1,024 prefixes a step, then the rest and LD";
        EXPECT_EQ(t, kRun * 4 + 10) << c.what;
        EXPECT_EQ(m.s().index, kNoIndex) << c.what;
        EXPECT_EQ(c.pairs ? m.s().iy : m.s().ix, 0x1234) << c.what;
        EXPECT_NE(m.s().hl, 0x1234) << c.what;
        EXPECT_TRUE(m.s().state & exec_state::nmi_accepted) << c.what << ": taken once the instruction ended";
    }
}

// A model that keeps the working copy across steps settles it before each one instead of
// copying the record out and in: the two must agree, record for record, through what the
// copies would reset (the EI shadow, IM 2, indexed displacements, HALT, INT and NMI
// responses, SCF and CCF after a flag write).
TEST(Core, KeptWorkingCopyMatchesTheStepContract) {
    const std::vector<uint8_t> program = {
        0xED, 0x5E,              // IM 2
        0x3E, 0x12,              // LD A,0x12
        0xED, 0x47,              // LD I,A
        0xDD, 0x21, 0x00, 0x40,  // LD IX,0x4000
        0xDD, 0xCB, 0x02, 0xC6,  // SET 0,(IX+2)
        0xDD, 0x34, 0x01,        // INC (IX+1)
        0xFD, 0x21, 0x10, 0x40,  // LD IY,0x4010
        0xFD, 0x7E, 0x03,        // LD A,(IY+3)
        0xB7, 0x37, 0x3F,        // OR A; SCF; CCF
        0xFB, 0x00, 0x76,        // EI; NOP; HALT
        0x18, 0xE2,              // JR 0x0002
    };
    FlatBus contract_bus, kept_bus;
    for (FlatBus* b : {&contract_bus, &kept_bus}) {
        std::copy(program.begin(), program.end(), b->memory.begin());
        b->memory[0x12FF] = 0x00;  // the IM 2 vector: the handler at 0x2000
        b->memory[0x1300] = 0x20;
        b->memory[0x2000] = 0xFB;  // EI; RETI
        b->memory[0x2001] = 0xED;
        b->memory[0x2002] = 0x4D;
    }
    Z80 cpu;
    cpu.variant = CpuVariant::Z80n;
    Z80Core<FlatBus> kept(kept_bus, copy_in(cpu, false));
    for (uint32_t n = 0; n < 400; ++n) {
        const bool int_line = n % 9 < 3;
        if (n % 97 == 50) {
            cpu.request_nmi();
            kept.s.state |= exec_state::nmi_requested;
        }
        const uint32_t want = step(cpu, contract_bus, int_line);
        settle_between_steps(kept.s);
        if (int_line) kept.s.state |= exec_state::int_line;
        const uint32_t got = kept.step();
        kept.close_cycle();
        Z80 seen = cpu;
        copy_out(kept.s, seen);
        ASSERT_EQ(got, want) << "step " << n;
        ASSERT_EQ(seen, cpu) << "step " << n << " at " << cpu.registers.pc;
    }
    EXPECT_EQ(kept_bus.memory, contract_bus.memory);
}

}  // namespace
}  // namespace korvale::z80
