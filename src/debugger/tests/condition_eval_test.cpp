/*
 * These tests compile condition strings and evaluate them against a fake machine, comparing the
 * printed value or the full error text. The larger table shares one fixture that fills registers,
 * memory, ports and two symbol sources, and smaller tests use a bare FakeAccess to reach cases the
 * fixture hides. Compiling comes first and looks up no symbols, so an unknown name shows up only
 * on evaluation. The last test covers holds, which turns an evaluation error into false plus a
 * logged warning.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "debugger/condition.hpp"
#include "debugger/tests/fake_access.hpp"

namespace korvale::debugger {
namespace {

using testing::FakeAccess;

Symbols labels() {
    auto s = load_sld({{"t.sld",
                        "f|1||0|-1|0|Z|pages.size:8192,pages.count:224,slots.count:8\n"
                        "f|2||0|40|49168|L|,MyLabel\n"
                        "f|3||0|-1|32768|L|,Unpaged\n"
                        "f|4||0|-1|-1|L|,Minus,,+equ\n"}});
    // A load failure is recorded here but does not stop the test, which carries on with empty
    // Symbols, so later cases then fail on unknown names.
    EXPECT_TRUE(s) << (s ? "" : s.error().to_string());
    return s ? std::move(*s) : Symbols{};
}

// `access` keeps pointers to the sibling members `sld` and `exports`, so a Machine must stay where
// it was built; a copy would still point into the first object.
struct Machine {
    FakeAccess access;
    Symbols sld = labels();
    SymbolExport exports;

    Machine() {
        access.regs[reg::A] = 0x12;
        access.regs[reg::HL] = 0x4000;
        access.flags[flag::Z] = 1;
        // Two bytes on either side of the 64 KiB wrap: 0x34 + 0x12 * 256 = 4660, which
        // mem[$FFFF:2] must give.
        access.memory[0xFFFF] = 0x34;
        access.memory[0x0000] = 0x12;
        access.memory[0x2345] = 0x99;
        access.memory[0xC010] = 0x77;
        access.memory[0x4000] = 0xAB;
        access.ports[0x00FE] = 0xBF;
        access.sld_tables = &sld;
        // Export values are hexadecimal, so 6000 is 24576. MyLabel is also in the SLD with another
        // value: 49168 shows that the SLD won, while 4369 (0x1111) would mean the export did.
        EXPECT_TRUE(exports.add_text("e", "Exported\t6000\nMyLabel\t1111\n"));
        access.exports = &exports;
    }
};

// The two failure prefixes keep a compile error from passing where an evaluation error is
// expected.
std::string eval(const FakeAccess& access, const char* text) {
    auto c = Condition::compile(text);
    if (!c) return "compile: " + c.error().to_string();
    auto v = c->evaluate(access);
    return v ? fmt::format("{}", *v) : "error: " + v.error().to_string();
}

TEST(ConditionEval, ValuesOfTheLanguage) {
    Machine m;
    // The size sets the limit in the error text. A two-byte read at 0x1FFFFE just fits and gives
    // 0x01 + 0x02 * 256 = 513; one byte higher it would cross 0x200000.
    m.access.physical.assign(0x200000, 0);
    m.access.physical[0x1FFFFE] = 0x01;
    m.access.physical[0x1FFFFF] = 0x02;
    m.access.physical[40 * 8192 + 0x10] = 0x5A;
    // mem[MyLabel] yields 0x77, and phys then uses that as a plain address, so this byte (66) is
    // the nested result.
    m.access.physical[0x77] = 0x42;
    struct Case { const char* text; const char* outcome; };
    // Arithmetic is unsigned and 32 bits wide: -1 > 0 holds because -1 is 4294967295, and a shift
    // by 32 must give 0. An error's byte is where the offending operand starts, so 1 / (a - a)
    // reports 5, the first a inside the parentheses.
    const Case cases[] = {
        {"a", "18"},
        {"hl", "16384"},
        {"fz + fc", "1"},
        {"mem[$FFFF:2]", "4660"},  // 0xFFFF is the low byte, then 0x0000
        {"mem[$12345]", "153"},    // CPU addresses wrap at 64 KiB
        {"mem[hl]", "171"},
        {"phys[$1FFFFE:2]", "513"},
        {"phys[$1FFFFF:2]", "error: physical address 0x1fffff is past the end of memory (0x200000) at byte 5"},
        {"phys[MyLabel]", "90"},  // page 40 * 8192 + 0x0010
        {"mem[MyLabel]", "119"},  // CPU address 0xC010
        {"MyLabel", "49168"},     // the SLD table wins over the export
        {"Exported", "24576"},
        {"Minus", "4294967295"},
        {"phys[Minus]", "error: 'Minus' is a constant and has no physical address at byte 5"},
        {"phys[Unpaged]", "error: 'Unpaged' has no address at byte 5"},
        {"phys[Exported]", "error: 'Exported' came from a symbol export, which records no page; load an SLD at byte 5"},
        {"phys[mem[MyLabel]]", "66"},  // a nested mem index is back in normal mode
        {"NoSuchName == 1", "error: unknown symbol 'NoSuchName' at byte 0"},
        {"mylabel", "error: unknown symbol 'mylabel' at byte 0"},
        {"1 / (a - a)", "error: division by zero at byte 5"},
        {"7 % (a - a)", "error: remainder by zero at byte 5"},
        {"7 / 2 + 7 % 2", "4"},
        {"0 && 1 / 0", "0"},
        {"1 || 1 / 0", "1"},
        {"2 && 3", "1"},
        {"0 || 0", "0"},
        {"-1 > 0", "1"},
        {"1 << 32", "0"},
        {"1 << 31", "2147483648"},
        {"$80000000 >> 31", "1"},
        {"$80000000 >> 32", "0"},
        {"4294967295 + 2", "1"},
        {"0 - 1", "4294967295"},
        {"$10000 * $10000", "0"},
        {"~0", "4294967295"},
        {"!5 + !0", "1"},
        {"6 & 3 | 8 ^ 1", "11"},
        {"a == 18 && a != 1 && a < 19 && a <= 18 && a > 17 && a >= 18", "1"},
        {"port[$fe]", "191"},
        {"port[$fd]", "error: port 0x00fd is not exposed on this machine at byte 5"},
        {"port[$10000]", "error: a port address is 0 to 65535, not 65536 at byte 5"},
        {"nr[7]", "255"},
        {"nrraw[a]", "255"},
        {"nr[a + 300]", "error: a nextreg index is 0 to 255, not 318 at byte 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(m.access, c.text), c.outcome) << c.text;
}

TEST(ConditionEval, ClassicMachinesHaveNoPhysicalMemory) {
    FakeAccess access;
    EXPECT_EQ(eval(access, "phys[0]"), "error: this machine has no physical memory to address at byte 5");
    EXPECT_EQ(eval(access, "MyLabel"), "error: unknown symbol 'MyLabel' at byte 0");  // no tables at all
}

TEST(ConditionEval, NextRegistersComputedAndRaw) {
    FakeAccess access;
    access.classic = false;
    // The two stores hold different values so that a mix-up shows: 3 * 10 + 1 is 31, while swapped
    // reads would give 13.
    access.nextregs[0x07] = 3;
    access.nextregs_raw[0x07] = 1;
    EXPECT_EQ(eval(access, "nr[7] * 10 + nrraw[7]"), "31");
}

TEST(ConditionEval, HoldsWarnsOnEveryFailedEvaluation) {
    FakeAccess access;
    access.regs[reg::A] = 5;
    auto yes = Condition::compile("a == 5");
    auto bad = Condition::compile("NoSuchName == 1");
    ASSERT_TRUE(yes && bad);
    // The sink has to exist before the first holds call, since it is there to capture what those
    // calls log.
    logging::CaptureSink log;
    EXPECT_TRUE(yes->holds(access));
    EXPECT_FALSE(bad->holds(access));
    EXPECT_FALSE(bad->holds(access));
    const std::string line = "condition 'NoSuchName == 1' could not be evaluated: unknown symbol 'NoSuchName' at byte 0";
    // Two failed calls give two identical lines, so repeats are not merged, and the successful
    // call adds none.
    EXPECT_EQ(log.messages(logging::Level::Warn), (std::vector<std::string>{line, line}));
    EXPECT_EQ(log.records().at(0).target, "debugger::condition");
}

}  // namespace
}  // namespace korvale::debugger
