// One test on a real Next built with the blank boot ROM: tiny bodies written as bytes,
// run to their halt, their checks and their failure texts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/hash.hpp"
#include "base/log.hpp"
#include "frontend/script_host.hpp"
#include "frontend/test_runner.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"

namespace korvale::frontend {
namespace {

namespace sn = machines::spectrum_next;
using Bytes = std::vector<uint8_t>;
using C = TestCommand;
using L = SpanLocation;

// The page in each 8 KiB slot, with 0xFF standing for ROM. Slot 4 holds page 4, so CPU $8000 is
// physical 0x8000 and the two kinds of address agree there, which the memory checks below rely on.
const Bytes kSlots = {0xFF, 0xFF, 10, 11, 4, 5, 0, 1};

// Each call builds a separate machine, so no memory, mapping or register can carry over from one
// case to the next.
std::unique_ptr<sn::SpectrumNext> blank_next() {
    return std::make_unique<sn::SpectrumNext>(Bytes(8192, 0xFF), false, next::Board::Ks3, next::RamConfig::FourMb);
}

// The body goes to $8000, in RAM under kSlots, with the stack at $FF00 and interrupts off. The
// limit of 1000 T-states ends a body that never halts.
TestCase make_test(Bytes body, std::vector<TestCommand> commands = {}, uint64_t limit = 1000) {
    TestCase t;
    t.name = "t";
    t.file = "t.s";
    t.line = 7;
    t.address = 0x8000;
    t.body = std::move(body);
    t.state = RawState{0xFF00, kSlots, false};
    t.commands = std::move(commands);
    t.cycle_limit = limit;
    return t;
}

// The failures of the test on a fresh machine, or its error as the one text.
std::vector<std::string> outcome(const TestCase& t, ScriptHost* script = nullptr, sn::SpectrumNext* on = nullptr) {
    // Owns the machine made here when the caller passes none. It is declared outside the condition
    // so that it lives until the run is over.
    std::unique_ptr<sn::SpectrumNext> own;
    if (!on) own = blank_next(), on = own.get();
    // The false says that the machine was not restored from a ready state, so the test's own slots
    // are applied.
    Result<TestReport> r = run_test(*on, t, false, script);
    // A test that could not be run gives one text with a prefix, while a test that ran gives its
    // list of failures. The prefix keeps the two apart in the tables, and an empty list means a
    // pass.
    if (!r) return {"error: " + r.error().to_string()};
    return r->failures;
}

// LD A,5 takes 7 T-states and HALT 4, so this body costs 11.
const Bytes kLdA5Halt = {0x3E, 0x05, 0x76};

// Set-up commands take effect before the body wherever they stand in the list: the check of HL
// comes before the init_reg that sets 0x4243, and still reads 16963.
TEST(TestExecution, RegisterChecksReadTheHaltedCpu) {
    struct Case {
        const char* what;
        Bytes body;
        std::vector<TestCommand> commands;
        std::vector<std::string> failures;
    };
    // Register names are matched without regard to case. Setting A to 0x1234 keeps the low byte,
    // 0x34 or 52, and leaves F at 0x12. An expected value is not cut down in the same way: 0x105
    // stays 261 and cannot match the 5 in A.
    const Case cases[] = {
        {"LD A,5 then HALT", kLdA5Halt, {{C::AssertReg{"a", 5}}}, {}},
        {"a wrong expectation, named in capitals", kLdA5Halt, {{C::AssertReg{"a", 6}}},
         {"assert_reg A: expected 6, got 5"}},
        {"an 8-bit register never holds more than 255", kLdA5Halt, {{C::AssertReg{"a", 0x105}}},
         {"assert_reg A: expected 261, got 5"}},
        {"init_reg of A keeps F", {0x76},
         {{C::InitReg{"AF", 0xAB12}}, {C::InitReg{"A", 0x1234}}, {C::AssertReg{"f", 0x12}}, {C::AssertReg{"a", 0x33}}},
         {"assert_reg A: expected 51, got 52"}},
        {"every failing check is reported, in order", kLdA5Halt,
         {{C::AssertReg{"Hl", 1}}, {C::InitReg{"hl", 0x4243}}, {C::AssertReg{"sp", 0xFF00}}, {C::AssertReg{"l", 0}}},
         {"assert_reg HL: expected 1, got 16963", "assert_reg L: expected 0, got 67"}},
        {"pc cannot be named", kLdA5Halt, {{C::InitReg{"PC", 0}}},
         {"error: register `pc` is not one a test can name"}},
        {"nor i", kLdA5Halt, {{C::InitReg{"i", 0}}}, {"error: register `i` is not one a test can name"}},
        {"an unknown register in an assertion replaces the failures found before it", kLdA5Halt,
         {{C::AssertReg{"a", 9}}, {C::AssertReg{"ixh", 0}}}, {"error: register `ixh` is not one a test can name"}},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(make_test(c.body, c.commands)), c.failures) << c.what;
}

TEST(TestExecution, CountsTStatesAndStopsAtTheLimit) {
    // HALT is 4 T-states and LD A,n 7: the halt is looked for before each step, so the
    // step that halts is counted, and the limit is checked before the halt.
    struct Case {
        const char* what;
        Bytes body;
        uint64_t limit;
        std::vector<TestCommand> commands;
        // When the limit ends the run this is the limit itself, not the sum of the steps: a 4
        // T-state HALT under a limit of 3 reports 3.
        uint64_t t_states;
        std::vector<std::string> failures;
    };
    const std::string loop = "test `t` did not halt within 1000 T-states";
    // assert_cycles is an upper bound, so 4 taken against 4 passes and 11 against 10 fails. Once
    // the limit is hit, the timeout is the sole failure: the loop's wrong expectation for A adds
    // no second text.
    const Case cases[] = {
        {"a lone HALT", {0x76}, 1000, {{C::AssertCycles{4}}}, 4, {}},
        {"LD A,5; HALT", kLdA5Halt, 1000, {{C::AssertCycles{10}}}, 11, {"assert_cycles: expected at most 10, took 11"}},
        {"the halting step passes the limit", {0x76}, 3, {}, 3, {"test `t` did not halt within 3 T-states"}},
        {"a limit of 0", {0x76}, 0, {}, 0, {"test `t` did not halt within 0 T-states"}},
        {"an endless loop; its assertions are not checked", {0x18, 0xFE}, 1000, {{C::AssertReg{"a", 1}}}, 1000, {loop}},
        {"init_cycle_limit replaces the test's limit", {0x76}, 1000, {{C::InitCycleLimit{2}}}, 2,
         {"test `t` did not halt within 2 T-states"}},
        {"the last init_cycle_limit holds", {0x18, 0xFE}, 5, {{C::InitCycleLimit{2}}, {C::InitCycleLimit{1000}}}, 1000,
         {loop}},
    };
    for (const Case& c : cases) {
        auto m = blank_next();
        // Called directly because outcome() returns the texts alone and would drop the T-state
        // count.
        Result<TestReport> r = run_test(*m, make_test(c.body, c.commands, c.limit), false, nullptr);
        ASSERT_TRUE(r) << c.what << ": " << r.error().to_string();
        EXPECT_EQ(r->failures, c.failures) << c.what;
        EXPECT_EQ(r->t_states, c.t_states) << c.what;
    }
}

TEST(TestExecution, MemoryAssertionsDescribeTheirFirstDifference) {
    // The body stores 11 22 33 44 at $9000 and halts.
    const Bytes body = {0x21, 0x00, 0x90,  // LD HL,$9000
                        0x36, 0x11, 0x23, 0x36, 0x22, 0x23, 0x36, 0x33, 0x23, 0x36, 0x44, 0x76};
    struct Case {
        const char* what;
        MemSpan span;
        std::string failure;  // empty: the check passes
    };
    // The first number counts all differing bytes, the second the length of the first unbroken run
    // of them. Bytes 1 and 2 form one run of 2; bytes 1 and 3 are also 2 in total, but the first
    // run is 1 long. A single-byte check prints decimal, so 0x34 against 0x33 reads 52 and 51.
    const Case cases[] = {
        {"all four", {MemSpan::Bytes{{L::Address{0x9000}}, {0x11, 0x22, 0x33, 0x44}}}, ""},
        {"bytes 1 and 2 differ", {MemSpan::Bytes{{L::Address{0x9000}}, {0x11, 0x00, 0x00, 0x44}}},
         "assert_mem: 2 of 4 bytes differ\nfirst at offset 1 (0x9001) for 2 bytes\nexpected 0x00, got 0x22"},
        {"bytes 1 and 3 differ", {MemSpan::Bytes{{L::Address{0x9000}}, {0x11, 0x00, 0x33, 0x00}}},
         "assert_mem: 2 of 4 bytes differ\nfirst at offset 1 (0x9001) for 1 bytes\nexpected 0x00, got 0x22"},
        {"one byte", {MemSpan::Byte{0x9002, 0x34}}, "assert_mem at $9002: expected 52, got 51"},
        // Slot 4 holds page 4, so $9000 is physical 0x8000 + 0x1000.
        {"read back physically", {MemSpan::Bytes{{L::Phys{0x9001}}, {0x22, 0x33}}}, ""},
        {"a physical difference", {MemSpan::Bytes{{L::Phys{0x8FFF}}, {0x00, 0x11, 0x23}}},
         "assert_mem: 1 of 3 bytes differ\nfirst at offset 2 (phys 0x009001) for 1 bytes\nexpected 0x23, got 0x22"},
    };
    for (const Case& c : cases) {
        // A passing check has to yield no texts at all, so an empty failure becomes an empty list
        // and not a list with one empty string.
        std::vector<std::string> want;
        if (!c.failure.empty()) want.push_back(c.failure);
        EXPECT_EQ(outcome(make_test(body, {{C::AssertMem{c.span}}})), want) << c.what;
    }
    // A fill longer than the address space reads every address again on each lap; the
    // count is checked against a plain byte-by-byte walk of the machine's memory.
    {
        auto m = blank_next();
        // 0x20002 is two laps of 65536 addresses plus 2 bytes, 131074 in all. The four stored
        // bytes make up the first run, and the first two of them are met a third time at the end.
        const TestCase t = make_test(body, {{C::AssertMem{{MemSpan::Fill{{L::Address{0x9000}}, 0x00, 0x20002}}}}});
        // The machine is passed in so that it outlives the run and its memory can be walked
        // afterwards.
        const std::vector<std::string> failures = outcome(t, nullptr, m.get());
        uint64_t differing = 0;
        // The cast to 16 bits makes the walk wrap from $FFFF to $0000, just as the checked span
        // does.
        for (uint32_t i = 0; i < 0x20002; ++i) differing += m->map.peek(uint16_t(0x9000 + i)) != 0;
        EXPECT_EQ(failures, std::vector<std::string>{fmt::format(
                                "assert_mem: {} of 131074 bytes differ\nfirst at offset 0 (0x9000) for 4 bytes\n"
                                "expected 0x00, got 0x11",
                                differing)});
    }
    // The checksum is CRC-32C over the four bytes the body stores. The CPU and the physical
    // address 0x9000 reach the same bytes, so both forms compute the same value; flipping the
    // lowest bit forces the mismatch.
    const uint32_t crc = base::crc32c(Bytes{0x11, 0x22, 0x33, 0x44});
    EXPECT_EQ(outcome(make_test(body, {{C::AssertChecksum{{L::Address{0x9000}}, 4, crc}}})),
              std::vector<std::string>{});
    EXPECT_EQ(outcome(make_test(body, {{C::AssertChecksum{{L::Phys{0x9000}}, 4, crc ^ 1}}})),
              std::vector<std::string>{fmt::format("assert_checksum: expected ${:08X}, got ${:08X}", crc ^ 1, crc)});
}

TEST(TestExecution, SetUpWritesReachMemoryThroughTheSlots) {
    // LD A,($E000); LD B,A; LD A,($9000); HALT: the body reads what the set-up wrote.
    const Bytes body = {0x3A, 0x00, 0xE0, 0x47, 0x3A, 0x00, 0x90, 0x76};
    auto m = blank_next();
    // Physical addresses divide into 8 KiB pages: 0x2000 is the start of page 1, and 0x100000 is
    // the start of page 0x80, which no slot of this test maps. B must end with the byte from $E000
    // and A with the one from $9000.
    const TestCase t = make_test(body, {
                                           {C::InitMem{{MemSpan::Byte{0x9000, 0x5A}}}},
                                           // Page 1's first byte is CPU $E000 under slot 7.
                                           {C::InitMem{{MemSpan::Bytes{{L::Phys{0x2000}}, {0xC3}}}}},
                                           // Far away, in page 0x80; slot 7 is put back after it.
                                           {C::InitMem{{MemSpan::Fill{{L::Phys{0x100000}}, 0xEE, 3}}}},
                                           {C::AssertReg{"b", 0xC3}},
                                           {C::AssertReg{"a", 0x5A}},
                                           {C::AssertMem{{MemSpan::Fill{{L::Phys{0x100000}}, 0xEE, 3}}}},
                                       });
    EXPECT_EQ(outcome(t, nullptr, m.get()), std::vector<std::string>{});
    // The decoded slot table and the register that mirrors it, 0x50 plus 7, must both show page 1
    // again. A leftover page in either would change what the body reads at $E000.
    EXPECT_EQ(m->map.slots[7], 1);
    EXPECT_EQ(m->map.nextreg.regs[0x57], 1);
    EXPECT_EQ(m->map.slots[4], 4);
}

TEST(TestExecution, BytesThatCannotBePlacedFailTheTest) {
    // Slot 4 mapped to ROM: a body or set-up byte there would vanish and the test would
    // run whatever the memory held.
    Bytes rom_slots = kSlots;
    rom_slots[4] = 0xFF;
    // The two bytes straddle a slot border: $7FFF is still RAM in slot 3, while $8000 falls in the
    // ROM of slot 4. The error names the byte that failed, not the start of the body.
    TestCase body_in_rom = make_test({0x00, 0x76});
    body_in_rom.state.slots = rom_slots;
    body_in_rom.address = 0x7FFF;
    EXPECT_EQ(outcome(body_in_rom),
              std::vector<std::string>{
                  "error: test `t`: its body's byte at $8000 falls in ROM or beyond the RAM and cannot be placed"});

    // Of the four bytes, $7FFE and $7FFF can be placed and $8000 is the first that cannot.
    TestCase init_in_rom = make_test({0x76}, {{C::InitMem{{MemSpan::Fill{{L::Address{0x7FFE}}, 1, 4}}}}});
    init_in_rom.state.slots = rom_slots;
    // Moved to slot 3, which is RAM, so that the body itself can be placed and the set-up write is
    // what fails.
    init_in_rom.address = 0x6000;
    EXPECT_EQ(outcome(init_in_rom),
              std::vector<std::string>{
                  "error: init_mem: the byte for $8000 falls in ROM or beyond the RAM and cannot be placed"});
}

TEST(TestExecution, AnnotationsAreCheckedBeforeTheRunAndActedOnAtTheirAddress) {
    // LD B,2; loop: DJNZ loop; HALT. Offset 2 (the DJNZ) is reached twice.
    const Bytes body = {0x06, 0x02, 0x10, 0xFE, 0x76};
    auto with = [&](std::vector<RawAnnotation> annotations) {
        TestCase t = make_test(body);
        t.annotations = std::move(annotations);
        return t;
    };
    struct Case {
        const char* what;
        std::vector<RawAnnotation> annotations;
        std::vector<std::string> failures;
    };
    // B is 2 on the first visit to the DJNZ and 1 on the second. The check for 2 therefore fails
    // once, the check for 9 fails twice, and the texts come in the order of the visits. Malformed
    // annotations give an error instead of failures.
    const Case cases[] = {
        {"two assertions at one address, each time it is reached",
         {{"a.s", 3, 2, "!assert b == 2"}, {"a.s", 4, 2, "  !assert b == 9, \"b counts down\""}},
         {"assert failed at a.s:4 — b counts down (b == 9)", "assert failed at a.s:3 (b == 2)",
          "assert failed at a.s:4 — b counts down (b == 9)"}},
        {"a call without a script, once per visit", {{"a.s", 5, 2, "!debug probe"}},
         {"a.s:5: debug calls `probe` and no --script is loaded", "a.s:5: debug calls `probe` and no --script is loaded"}},
        {"a message is only logged", {{"a.s", 5, 0, "!debug \"starting\""}}, {}},
        {"no operand", {{"a.s", 6, 0, "!debug"}}, {"error: a.s:6: debug has no operand"}},
        {"no condition", {{"a.s", 6, 0, "!assert , \"why\""}}, {"error: a.s:6: assert has no condition"}},
        {"another keyword", {{"a.s", 1, 0, "!assert b == 2"}, {"a.s", 6, 0, "!watch b == 1"}},
         {"error: a.s:6: `!watch` is not an annotation a test body can carry"}},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(with(c.annotations)), c.failures) << c.what;

    // Only the start is compared, since the rest is the expression parser's own wording.
    const std::vector<std::string> bad = outcome(with({{"a.s", 6, 0, "!assert b =="}}));
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_TRUE(bad[0].starts_with("error: a.s:6: assert does not parse: ")) << bad[0];

    logging::CaptureSink log;
    EXPECT_EQ(outcome(with({{"a.s", 5, 0, "!debug \"starting\""}})), std::vector<std::string>{});
    std::vector<std::string> logged;
    // Other parts of the program may log during the run too, so the records are narrowed to the
    // runner's own target.
    for (const logging::Record& r : log.records())
        if (r.target == "frontend::test_runner") logged.push_back(r.message);
    EXPECT_EQ(logged, std::vector<std::string>{"a.s:5 — starting"});
}

TEST(TestExecution, DebugCallsRunTheNamedScriptFunction) {
    std::unique_ptr<ScriptHost> host = make_script_host();
    ASSERT_TRUE(host->load("fn probe() { print(\"probed\"); }", "t.rhai"));
    TestCase t = make_test({0x06, 0x02, 0x10, 0xFE, 0x76});
    // Offset 2 is the DJNZ, reached twice, so the script function must print twice.
    t.annotations = {{"a.s", 5, 2, "!debug probe"}};
    logging::CaptureSink log;
    EXPECT_EQ(outcome(t, host.get()), std::vector<std::string>{});
    std::vector<std::string> prints;
    for (const std::string& m : log.messages())
        if (m.find("probed") != std::string::npos) prints.push_back(m);
    EXPECT_EQ(prints.size(), 2u);
}

TEST(TestExecution, StartStateAndKeptMapping) {
    // A fresh machine takes the test's slots; one restored from a ready state keeps its own.
    TestCase t = make_test({0x76}, {{C::AssertReg{"sp", 0xFF00}}});
    // Pages 20 and 21 differ from those of the ready machine below, so slot 4 tells whose mapping
    // was used.
    t.state.slots = {0xFF, 0xFF, 10, 11, 20, 21, 0, 1};
    auto fresh = blank_next();
    EXPECT_EQ(outcome(t, nullptr, fresh.get()), std::vector<std::string>{});
    EXPECT_EQ(fresh->map.slots[4], 20);

    auto ready = blank_next();
    set_mmu_slots(*ready, Bytes{0xFF, 0xFF, 10, 11, 4, 5, 0, 1});
    // The restored machine begins with its CPU halted, and the test on it must still come out
    // without failures.
    ready->set_halted(true);
    // With true, the mapping is kept but the rest of the start state still applies: the test
    // checks that SP is $FF00. The body is written through the kept slot 4, so $8000 reads back
    // the HALT.
    Result<TestReport> r = run_test(*ready, t, true, nullptr);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->failures, std::vector<std::string>{});
    EXPECT_EQ(ready->map.slots[4], 4);
    EXPECT_EQ(ready->map.nextreg.regs[0x54], 4);
    EXPECT_EQ(ready->map.peek(0x8000), 0x76);

    TestCase nowhere = make_test({0x76});
    // A test without an address is one whose body found no place, and it is reported as an error
    // instead of being put at some default.
    nowhere.address.reset();
    EXPECT_EQ(outcome(nowhere), std::vector<std::string>{"error: test `t` does not fit below $10000"});
}

}  // namespace
}  // namespace korvale::frontend
