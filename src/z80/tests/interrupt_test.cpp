/*
 * Checks how the Z80 core accepts and answers INT and NMI, one step at a time. Acceptance shows in
 * the signals when a step ends, and the response, with its pushes and jump, is the whole of the
 * next step. So the tests step once to reach acceptance, check the signal, then step again and
 * look at PC, the pushed address, the T-states and the recorded cycles. Further tests compare
 * skipped HALT fetches with stepped ones, check that a copied record runs on identically, and pin
 * the record's field and enum names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "z80/core.hpp"
#include "z80/flat_bus.hpp"
#include "z80/idle_fetch.hpp"
#include "z80/recording_bus.hpp"

namespace korvale::z80 {
namespace {

// A model's view: the record, the bus, and the INT level handed to each step.
struct Model {
    RecordingBus bus;
    Z80 cpu;
    // SP starts at 0x9000, so a response pushes to 0x8FFF and 0x8FFE, clear of the small programs
    // and handlers near address 0.
    explicit Model(std::initializer_list<uint8_t> program, uint16_t at = 0) {
        uint16_t a = at;
        for (uint8_t b : program) bus.memory[a++] = b;
        cpu.registers.pc = at;
        cpu.registers.sp = 0x9000;
    }
    uint32_t step(bool int_line = false) { return z80::step(cpu, bus, int_line); }
    // Reads the word on top of the stack, low byte first. It is the return address only right
    // after a response, before anything else moves SP.
    uint16_t pushed() const { return uint16_t(bus.memory[cpu.registers.sp] | bus.memory[cpu.registers.sp + 1] << 8); }
    bool accepted_int() const { return cpu.signals & signal::int_accepted; }
    bool accepted_nmi() const { return cpu.signals & signal::nmi_accepted; }
};

// INT is high throughout. The step of EI ends with the shadow set and accepts nothing, the step of
// NOP clears the shadow and ends with acceptance, and the third step is the response. It pushes 2,
// the address after EI and NOP.
TEST(Interrupts, EiShadowDelaysAcceptanceByOneInstruction) {
    Model m({0xFB, 0x00, 0x00});  // EI; NOP
    m.cpu.registers.interrupt_mode = InterruptMode::Mode1;
    m.step(true);
    EXPECT_TRUE(m.cpu.signals & signal::ei_shadow);
    EXPECT_FALSE(m.accepted_int());
    m.step(true);
    EXPECT_FALSE(m.cpu.signals & signal::ei_shadow);
    EXPECT_TRUE(m.accepted_int());
    EXPECT_FALSE(m.cpu.registers.iff1);
    EXPECT_EQ(m.step(true), 13u);
    EXPECT_EQ(m.cpu.registers.pc, 0x0038);
    EXPECT_EQ(m.cpu.registers.wz, 0x0038);
    EXPECT_EQ(m.pushed(), 0x0002);
}

// The bus sees the acknowledge as one 7-T cycle at PC, followed by the two pushes.
TEST(Interrupts, AcknowledgeIsOneCycleOfSeven) {
    // Mode 1 takes 7 for the acknowledge and 3 for each push, 13 in all. Mode 2 adds two vector
    // reads of 3 each, which makes 19.
    for (auto [mode, total] : {std::pair{InterruptMode::Mode1, 13u}, {InterruptMode::Mode2, 19u}}) {
        Model m({0x00}, 0x1234);
        m.cpu.registers.interrupt_mode = mode;
        m.cpu.registers.i = 0x45;
        m.cpu.set_interrupts_enabled(true);
        // The NOP at 0x1234 has to run first, because acceptance comes at the end of an
        // instruction. That is why the acknowledge appears at 0x1235.
        m.step(true);
        ASSERT_TRUE(m.accepted_int());
        // Drops the NOP's cycles so that index 0 is the acknowledge.
        m.bus.cycles.clear();
        const uint32_t start = m.bus.clock;
        EXPECT_EQ(m.step(), total);
        ASSERT_GE(m.bus.cycles.size(), 3u);
        const RecordedCycle& ack = m.bus.cycles[0];
        EXPECT_EQ(ack.kind, CycleKind::InterruptAcknowledge);
        EXPECT_EQ(ack.address, 0x1235);
        EXPECT_EQ(ack.base, 7u);
        EXPECT_EQ(ack.start, start);
        EXPECT_EQ(m.bus.cycles[1].kind, CycleKind::MemoryWrite);
        EXPECT_EQ(m.bus.cycles[1].start, start + 7);
    }
}

// Each EI sets the shadow anew, so no step in the run ends without one. Sixteen opcodes for
// sixteen steps keep the run from reaching other memory.
TEST(Interrupts, RepeatedEiNeverAccepts) {
    Model m({});
    for (int i = 0; i < 16; ++i) m.bus.memory[i] = 0xFB;
    for (int i = 0; i < 16; ++i) {
        m.step(true);
        EXPECT_FALSE(m.accepted_int()) << i;
    }
}

// IFF1 is clear here, so the high INT line cannot end the HALT. PC already stands past the opcode
// and stays there, while each idle fetch costs 4 T-states and counts R once.
TEST(Interrupts, HaltIdlesWithoutEnabledInterrupts) {
    Model m({0x76});
    m.step(true);
    ASSERT_TRUE(m.cpu.halted());
    for (int i = 0; i < 3; ++i) {
        const uint8_t r = m.cpu.registers.r;
        EXPECT_EQ(m.step(true), 4u);
        EXPECT_TRUE(m.cpu.halted());
        EXPECT_EQ(m.cpu.registers.pc, 1);
        EXPECT_EQ(m.cpu.registers.r, uint8_t(r + 1));
    }
}

// The idle fetches in closed form against the core stepping them: the refresh register
// wraps in its low seven bits and keeps bit 7, across counts of every size.
TEST(Interrupts, IdleFetchesInClosedFormMatchTheSteps) {
    struct Case { uint8_t r; uint32_t n; };
    // R also counts the HALT and the first idle fetch before the n compared ones. So 0xFE with 3
    // ends at 0x83: the low seven bits go from 0x7E by 5 to 0x83, wrap to 0x03, and bit 7 stays
    // set.
    const Case cases[] = {{0x00, 1}, {0x7F, 1}, {0xFE, 3}, {0x80, 127}, {0x35, 128}, {0xC1, 1000}, {0x7E, 70'001}};
    for (const Case& c : cases) {
        FlatBus bus;
        bus.memory[0] = 0xF3, bus.memory[1] = 0x76;  // DI; HALT
        Z80Core<FlatBus> stepped(bus), skipped(bus);
        for (Z80Core<FlatBus>* core : {&stepped, &skipped}) {
            core->s.state |= exec_state::z80n;
            core->step();
            core->s.i = 0x3C;
            core->s.r = c.r;
            core->step();
            ASSERT_TRUE(idle_fetching(core->s));
            // Both cores take this one the long way, so the skip starts from the state an idle
            // fetch leaves and not from the one HALT leaves.
            core->step();  // the first idle fetch
        }
        for (uint32_t i = 0; i < c.n; ++i) stepped.step();
        repeat_idle_fetches(skipped.s, c.n);
        const std::string at = "R " + std::to_string(c.r) + ", " + std::to_string(c.n) + " fetches";
        EXPECT_EQ(skipped.s.r, stepped.s.r) << at;
        EXPECT_EQ(skipped.s.address, stepped.s.address) << at;
        EXPECT_EQ(skipped.s.step_t_states, stepped.s.step_t_states) << at;
        EXPECT_EQ(skipped.s.pc, stepped.s.pc) << at;
        EXPECT_EQ(skipped.s.state, stepped.s.state) << at;
        EXPECT_EQ(skipped.s.q, stepped.s.q) << at;
        // The skip must leave the core still idling, so that stepping or skipping can go on from
        // there.
        EXPECT_TRUE(idle_fetching(skipped.s)) << at;
    }
}

TEST(Interrupts, Mode2ReadsTheVectorTable) {
    Model m({0x00});
    m.cpu.registers.interrupt_mode = InterruptMode::Mode2;
    m.cpu.registers.i = 0x80;
    m.cpu.set_interrupts_enabled(true);
    m.bus.memory[0x80FF] = 0x34;
    m.bus.memory[0x8100] = 0x12;
    m.step(true);
    ASSERT_TRUE(m.accepted_int());
    m.bus.accesses.clear();
    EXPECT_EQ(m.step(), 19u);
    EXPECT_EQ(m.cpu.registers.pc, 0x1234);
    // Two pushes, then two reads: the acknowledge adds no entry to the access list, so the vector
    // bytes are at indexes 2 and 3.
    ASSERT_EQ(m.bus.accesses.size(), 4u);
    EXPECT_EQ(m.bus.accesses[2].address, 0x80FF);
    EXPECT_EQ(m.bus.accesses[3].address, 0x8100);
    EXPECT_EQ(m.bus.cycles.back().kind, CycleKind::MemoryRead);
}

TEST(Interrupts, NmiDuringHaltReturnsPastTheHalt) {
    Model m({0x76});
    // IFF1 and IFF2 differ on purpose: if acceptance copied IFF1 into IFF2, the last check would
    // find IFF2 set.
    m.cpu.registers.iff1 = true;
    m.cpu.registers.iff2 = false;  // IFF2 keeps its own value through the NMI
    m.step();
    m.cpu.request_nmi();
    m.step();  // idle fetch, then acceptance
    ASSERT_TRUE(m.accepted_nmi());
    EXPECT_FALSE(m.cpu.registers.iff1);
    EXPECT_EQ(m.step(), 11u);
    EXPECT_FALSE(m.cpu.halted());
    EXPECT_EQ(m.cpu.registers.pc, 0x0066);
    // The pushed address is the one after HALT, so a return from the handler does not halt again.
    EXPECT_EQ(m.pushed(), 0x0001);
    EXPECT_FALSE(m.cpu.registers.iff2);
}

// With both pending at the end of the NOP, NMI wins and clears IFF1, which holds off the INT line
// although it stays high. IFF2 keeps the old enable until RETN brings it back.
TEST(Interrupts, NmiBeforeIntAndRetnRestoresIff1) {
    Model m({0x00});
    m.cpu.set_interrupts_enabled(true);
    m.cpu.registers.interrupt_mode = InterruptMode::Mode1;
    m.bus.memory[0x0066] = 0x00;  // NOP
    m.bus.memory[0x0067] = 0xED;  // RETN
    m.bus.memory[0x0068] = 0x45;
    m.cpu.request_nmi();
    m.step(true);
    EXPECT_TRUE(m.accepted_nmi());
    EXPECT_FALSE(m.accepted_int());
    m.step(true);  // the response
    EXPECT_EQ(m.cpu.registers.pc, 0x0066);
    m.step(true);  // NOP: IFF1 is clear, so no INT yet
    EXPECT_FALSE(m.accepted_int());
    EXPECT_TRUE(m.cpu.registers.iff2);
    m.step(true);  // RETN copies IFF2 into IFF1; INT is taken after it
    EXPECT_EQ(m.cpu.registers.pc, 0x0001);
    EXPECT_TRUE(m.accepted_int());
}

TEST(Interrupts, RecordBetweenStepsIsIdleAndRestoresExactly) {
    Model m({0xFB, 0x00, 0x3A, 0x00, 0x80});
    m.step(true);
    const Z80& c = m.cpu;
    EXPECT_EQ(c.machine_cycle, MachineCycle::M1);
    EXPECT_EQ(c.t_state, 1);
    EXPECT_EQ(c.clock_edge, ClockEdge::Falling);
    EXPECT_EQ(c.instruction_set, InstructionSet::Base);
    EXPECT_EQ(c.machine_cycles, 1);
    EXPECT_EQ(c.resumed_cycle, 1);
    EXPECT_FALSE(c.opened_cycle);
    EXPECT_FALSE(c.finished_cycle.cycle);  // charged and closed by the step
    EXPECT_EQ(c.finished_cycle.t_states, 4u);
    EXPECT_EQ(c.registers.r, 1);
    EXPECT_EQ(c.address, 0x0000);  // the refresh address of EI's fetch: R before it counted

    // A copy taken between steps runs on identically, acceptance included.
    Model twin({});
    // Memory and the record are all the twin is given, so the equality below shows that no other
    // state carries over between steps.
    twin.bus.memory = m.bus.memory;
    twin.cpu = m.cpu;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m.step(true), twin.step(true));
        EXPECT_EQ(m.cpu, twin.cpu);
    }
}

// Visitor that keeps the names in the order of the visit and ignores the values.
struct FieldNames {
    std::vector<std::string> names;
    template <class T> void operator()(const char* n, T&) { names.emplace_back(n); }
};

TEST(Record, NamesArePrinted) {
    EXPECT_EQ(enum_name(CycleKind::InterruptAcknowledge), "InterruptAcknowledge");
    EXPECT_EQ(enum_name(AluOp::None), "None");
    // These counts and the field count below are fixed numbers, so adding an enumerator or a field
    // means updating them here.
    EXPECT_EQ(enum_count<AluOp>(), 16u);
    EXPECT_EQ(enum_count<Z80nCommand>(), 25u);
    EXPECT_EQ(enum_from_name<MachineCycle>("IndexAddition"), MachineCycle::IndexAddition);
    // A value outside the enum yields a placeholder name.
    EXPECT_EQ(enum_name(InterruptMode(7)), "?");

    // The field list names every field once, in declaration order.
    FieldNames v;
    Z80 cpu;
    cpu.visit(v);
    // Stops the test on a wrong count, so that index 5 below is known to exist.
    ASSERT_EQ(v.names.size(), 29u);
    EXPECT_EQ(v.names.front(), "opened_cycle");
    EXPECT_EQ(v.names[5], "registers");
    EXPECT_EQ(v.names.back(), "last_command");
}

}  // namespace
}  // namespace korvale::z80
