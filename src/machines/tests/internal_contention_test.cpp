// The 16K's contention of the processor's own T-states (the address it leaves on the bus
// while it works inside: I x 256 + R after an M1, the displacement's address of a jump,
// the stack, the destination of a block copy) against the published 48K breakdowns:
// each instruction as the list of addresses it drives, with the T-states each holds, and
// the published rule for charging them.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "machines/spectrum16k.hpp"

namespace korvale::machines {
namespace {

// One entry of a breakdown: `count` times `length` T-states with `address` on the bus,
// each delayed by the ULA when the address is in 0x4000-0x7FFF ("ir:1 x7").
struct On {
    uint16_t address;
    uint32_t length;
    uint32_t count = 1;
};

// The published 48K rule: the first contended T-state is 14,335 after INT opens, then
// 128 of each 224-T-state line for 192 lines, delays 6,5,4,3,2,1,0,0 in steps of 8.
uint32_t published_length(const std::vector<On>& breakdown, uint32_t start, uint32_t first_contended) {
    constexpr uint32_t kPattern[8] = {6, 5, 4, 3, 2, 1, 0, 0};
    auto delay = [&](uint32_t t) -> uint32_t {
        if (t < first_contended) return 0;
        const uint32_t u = t - first_contended;
        if (u / 224 >= 192 || u % 224 >= 128) return 0;
        return kPattern[u % 8];
    };
    uint32_t t = start;
    for (const On& e : breakdown)
        for (uint32_t k = 0; k < e.count; ++k) {
            if ((e.address & 0xC000) == 0x4000) t += delay(t);
            t += e.length;
        }
    return t - start;
}

constexpr uint16_t kRom = 0x0100;   // uncontended code
constexpr uint16_t kRam = 0x6000;   // contended code
constexpr uint16_t kIr40 = 0x4000;  // I = 0x40: the refresh address is contended
constexpr uint16_t kIr00 = 0x0000;

struct Case {
    const char* what;
    uint16_t at;
    std::vector<uint8_t> code;
    std::function<void(z80::Z80Registers&)> setup;
    std::vector<On> breakdown;
    int steps = 1;
};

std::vector<Case> cases() {
    auto regs = [](uint8_t i, uint16_t sp = 0x8000) {
        return [=](z80::Z80Registers& r) {
            r.i = i;
            r.sp = sp;
        };
    };
    const uint16_t pc = kRom, ram = kRam;
    return {
        {"INC BC (I = 0x40)", pc, {0x03}, regs(0x40), {{pc, 4}, {kIr40, 1, 2}}},
        {"LD SP,HL (I = 0x7F)", pc, {0xF9}, regs(0x7F), {{pc, 4}, {0x7F00, 1, 2}}},
        {"DEC SP in contended code (I = 0)", ram, {0x3B}, regs(0x00), {{ram, 4}, {kIr00, 1, 2}}},
        {"LD A,I", pc, {0xED, 0x57}, regs(0x40), {{pc, 4}, {pc + 1, 4}, {kIr40, 1}}},
        {"LD R,A", pc, {0xED, 0x4F}, regs(0x40), {{pc, 4}, {pc + 1, 4}, {kIr40, 1}}},
        {"PUSH BC, stack contended", pc, {0xC5}, regs(0x00, 0x6002),
         {{pc, 4}, {kIr00, 1}, {0x6001, 3}, {0x6000, 3}}},
        {"PUSH BC, I = 0x40", pc, {0xC5}, regs(0x40, 0x8002), {{pc, 4}, {kIr40, 1}, {0x8001, 3}, {0x8000, 3}}},
        {"PUSH IX in contended code", ram, {0xDD, 0xE5}, regs(0x40, 0x6002),
         {{ram, 4}, {ram + 1, 4}, {kIr40, 1}, {0x6001, 3}, {0x6000, 3}}},
        {"RST 38", pc, {0xFF}, regs(0x40, 0x6002), {{pc, 4}, {kIr40, 1}, {0x6001, 3}, {0x6000, 3}}},
        {"RET NZ not taken", pc, {0xC0},
         [](z80::Z80Registers& r) {
             r.i = 0x40;
             r.af = 0x0040;
         },
         {{pc, 4}, {kIr40, 1}}},
        {"RET NZ taken", pc, {0xC0},
         [](z80::Z80Registers& r) {
             r.i = 0x40;
             r.af = 0x0000;
             r.sp = 0x6000;
         },
         {{pc, 4}, {kIr40, 1}, {0x6000, 3}, {0x6001, 3}}},
        {"ADD HL,BC", pc, {0x09}, regs(0x40), {{pc, 4}, {kIr40, 1, 7}}},
        {"JR taken in contended code", ram, {0x18, 0xFE}, regs(0x00), {{ram, 4}, {ram + 1, 3}, {ram + 1, 1, 5}}},
        {"JR NZ taken in contended code", ram, {0x20, 0xFE},
         [](z80::Z80Registers& r) { r.af = 0x0000; },
         {{ram, 4}, {ram + 1, 3}, {ram + 1, 1, 5}}},
        {"DJNZ taken in contended code", ram, {0x10, 0xFE},
         [](z80::Z80Registers& r) {
             r.i = 0x40;
             r.bc = 0x0200;
         },
         {{ram, 4}, {kIr40, 1}, {ram + 1, 3}, {ram + 1, 1, 5}}},
        {"LD B,3; DJNZ $ in contended code (the whole loop)", ram, {0x06, 0x03, 0x10, 0xFE}, regs(0x40),
         {{ram, 4}, {ram + 1, 3},
          {ram + 2, 4}, {kIr40, 1}, {ram + 3, 3}, {ram + 3, 1, 5},
          {ram + 2, 4}, {kIr40, 1}, {ram + 3, 3}, {ram + 3, 1, 5},
          {ram + 2, 4}, {kIr40, 1}, {ram + 3, 3}},
         4},
        {"CALL nn in contended code", ram, {0xCD, 0x00, 0x01}, regs(0x00, 0x6102),
         {{ram, 4}, {ram + 1, 3}, {ram + 2, 3}, {ram + 2, 1}, {0x6101, 3}, {0x6100, 3}}},
        {"EX (SP),HL", pc, {0xE3}, regs(0x00, 0x6000),
         {{pc, 4}, {0x6000, 3}, {0x6001, 3}, {0x6001, 1}, {0x6001, 3}, {0x6000, 3}, {0x6000, 1, 2}}},
        {"LD A,(IX+5) in contended code", ram, {0xDD, 0x7E, 0x05},
         [](z80::Z80Registers& r) { r.ix = 0x8000; },
         {{ram, 4}, {ram + 1, 4}, {ram + 2, 3}, {ram + 2, 1, 5}, {0x8005, 3}}},
        {"LDIR repeating into contended memory", pc, {0xED, 0xB0},
         [](z80::Z80Registers& r) {
             r.hl = 0x8000;
             r.de = 0x6000;
             r.bc = 2;
         },
         {{pc, 4}, {pc + 1, 4}, {0x8000, 3}, {0x6000, 3}, {0x6000, 1, 2}, {0x6000, 1, 5}}},
        {"INI (I = 0x40, port 0x90FF)", pc, {0xED, 0xA2},
         [](z80::Z80Registers& r) {
             r.i = 0x40;
             r.bc = 0x90FF;
             r.hl = 0x6000;
         },
         {{pc, 4}, {pc + 1, 4}, {kIr40, 1}, {0x90FF, 4}, {0x6000, 3}}},
    };
}

std::unique_ptr<Spectrum16K> make(const Case& c) {
    std::vector<uint8_t> rom(16384, 0);
    if (c.at < 0x4000) std::copy(c.code.begin(), c.code.end(), rom.begin() + c.at);
    auto m = Spectrum16K::create(rom);
    EXPECT_TRUE(m);
    if (!m) return nullptr;
    auto s = std::move(*m);
    if (c.at >= 0x4000) s->write_memory(c.at, c.code);
    s->cpu.registers.pc = c.at;
    if (c.setup) c.setup(s->cpu.registers);
    return s;
}

// Every start from 8 T-states before the first contended T-state of line 64 to 16 after,
// and across the end of its contended stretch, so that each entry meets every delay.
std::vector<uint32_t> starts(uint32_t first) {
    std::vector<uint32_t> s;
    for (uint32_t t = first - 8; t <= first + 16; ++t) s.push_back(t);
    for (uint32_t t = first + 118; t <= first + 130; ++t) s.push_back(t);
    return s;
}

TEST(InternalContention, MatchesThePublishedBreakdowns) {
    for (const Case& c : cases()) {
        auto probe = make(c);
        ASSERT_TRUE(probe);
        const uint32_t first = probe->timing.int_start + 14'335;
        for (uint32_t start : starts(first)) {
            auto m = make(c);
            m->bus_clock = start;
            for (int i = 0; i < c.steps; ++i) m->step();
            EXPECT_EQ(m->bus_clock - start, published_length(c.breakdown, start, first))
                << c.what << ", starting " << int(start - first) << " T-states from the first contended one";
        }
    }
}

// A few totals worked by hand, which pin the rule above as well.
TEST(InternalContention, HandWorkedFigures) {
    struct Figure {
        const char* what;
        uint8_t i;
        std::vector<uint8_t> code;
        int offset;  // start, from the first contended T-state
        uint32_t t;
    };
    // INC BC from -4: fetch to 0, IR waits 6, then 1 at 7 (no wait): 4 + 6 + 1 + 1.
    // INC BC from -3: IR at 1 waits 5 (to 6), next at 7 waits 0: 4 + 5 + 2.
    // ADD HL,BC from -4: IR x7 at 0 (6), 7, 8 (6), 15, 16 (6), 23, 24 (6): 4 + 24 + 7.
    // PUSH BC with I = 0x40 from -4: IR at 0 waits 6, the pushes to 0x8000 none: 4 + 7 + 6.
    const Figure figures[] = {
        {"INC BC", 0x40, {0x03}, -4, 12},
        {"INC BC", 0x40, {0x03}, -3, 11},
        {"INC BC, I = 0x3F", 0x3F, {0x03}, -4, 6},
        {"ADD HL,BC", 0x40, {0x09}, -4, 35},
        {"PUSH BC", 0x40, {0xC5}, -4, 17},
    };
    for (const Figure& f : figures) {
        Case c{f.what, kRom, f.code, [&](z80::Z80Registers& r) {
                   r.i = f.i;
                   r.sp = 0x8002;
               }, {}};
        auto m = make(c);
        ASSERT_TRUE(m);
        const uint32_t start = uint32_t(int(m->timing.int_start + 14'335) + f.offset);
        m->bus_clock = start;
        m->step();
        EXPECT_EQ(m->bus_clock - start, f.t) << f.what << " from " << f.offset;
    }
}

// A cycle the record still holds open (a restored or hand-set processor) is charged before
// the step, so the step's cycles meet the contention at their true time: INC BC from -8
// behind 4 open T-states is INC BC from -4 (12 T-states), and the record comes out closed.
TEST(InternalContention, OpenCycleInTheRecordCountsBeforeTheStep) {
    Case c{"INC BC", kRom, {0x03}, [](z80::Z80Registers& r) { r.i = 0x40; }, {}};
    auto m = make(c);
    ASSERT_TRUE(m);
    const uint32_t start = m->timing.int_start + 14'335 - 8;
    m->bus_clock = start;
    m->cpu.finished_cycle = {z80::BusCycle{z80::CycleKind::MemoryRead, 0x0000, 0}, 4};
    m->step();
    EXPECT_EQ(m->bus_clock - start, 4u + 12u);
    EXPECT_FALSE(m->cpu.finished_cycle.cycle);
    EXPECT_EQ(m->cpu.registers.pc, kRom + 1);
}

// The interrupt response: the acknowledge's last T-state holds I x 256 + R, so with I in
// 0x40-0x7F (where IM 2 tables often sit) it is contended like the one of PUSH; the
// acknowledge itself is not.
TEST(InternalContention, Mode2ResponseWithIInContendedMemory) {
    Case c{"IM 2 response", kRom, {0x00}, [](z80::Z80Registers& r) {
               r.i = 0x40;
               r.sp = 0x8002;
               r.interrupt_mode = z80::InterruptMode::Mode2;
           }, {}};
    const std::vector<On> breakdown = {
        {kRom, 6}, {kIr40, 1}, {0x8001, 3}, {0x8000, 3}, {0x40FF, 3}, {0x4100, 3}};
    auto probe = make(c);
    ASSERT_TRUE(probe);
    const uint32_t first = probe->timing.int_start + 14'335;
    for (uint32_t start : starts(first)) {
        auto m = make(c);
        m->ram[0x00FF] = 0x34;  // the vector at 0x40FF
        m->ram[0x0100] = 0x12;
        m->cpu.signals |= z80::signal::int_accepted;
        m->bus_clock = start;
        m->step();
        EXPECT_EQ(m->cpu.registers.pc, 0x1234);
        EXPECT_EQ(m->bus_clock - start, published_length(breakdown, start, first))
            << "starting " << int(start - first) << " T-states from the first contended one";
    }
}

}  // namespace
}  // namespace korvale::machines
