/*
 * Runs short Z80 programs from 0x8000 through run_frame_hooked and checks what the per-instruction
 * hooks see: esxDOS calls with their results, and breakpoints on an address, a page or a register.
 * Trace tests compare the captured log lines. Breakpoint tests add a breakpoint, arm the set, run,
 * and take the hit, which clears it for the next run. A stopped machine resumes from the same PC,
 * so several tests call the run again to see what the second stop does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "debugger/breakpoints.hpp"
#include "machines/spectrum_next/tests/fixture.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using namespace testing;
using debugger::BreakpointKind;
using logging::Level;

// Log targets that lines_of filters by: the call trace is logged under the first, the breakpoint
// messages under the second.
constexpr std::string_view kHooks = "machines::spectrum_next::instruction_hooks";
constexpr std::string_view kFrame = "machines::spectrum_next::frame";

// A bare Next with interrupts off running `code` from 0x8000 (page 4), the stack in page 5
// and, when given, `low` at 0x0000 in RAM page 0x20 mapped over the ROM.
std::unique_ptr<SpectrumNext> running(const std::vector<uint8_t>& code, const std::vector<uint8_t>& low = {}) {
    auto m = bare();
    m->write_memory(0x8000, code);
    // The page must be mapped before the write, so that the bytes land in RAM page 0x20, where the
    // CPU will fetch them.
    if (!low.empty()) {
        EXPECT_TRUE(m->set_mmu_slot(0, 0x20));
        m->write_memory(0x0000, low);
    }
    // The stack grows down from near the top of page 5, well away from the code in page 4.
    m->set_register(1, 0xBFF0);  // SP
    m->set_register(0, 0x8000);  // PC
    return m;
}

// Keeps the messages of one target in the order they were logged, so that a whole sequence can be
// compared at once.
std::vector<std::string> lines_of(const logging::CaptureSink& log, std::string_view target) {
    std::vector<std::string> out;
    for (const logging::Record& r : log.records())
        if (r.target == target) out.push_back(r.message);
    return out;
}

// The esxDOS entry as software sees it: the call number is skipped and the call returns
// with carry set, which every call but M_P3DOS reports as an error.
const std::vector<uint8_t> kCarryHandler = [] {
    std::vector<uint8_t> low(0x10, 0x00);
    // RST 8 at 0x8005 pushes 0x8006, the address of the call number; the handler raises it to
    // 0x8007 so that RET lands on the next instruction. The two exchanges leave the caller's HL as
    // it was, and neither they nor INC HL touch the flags.
    const uint8_t handler[] = {0xE3, 0x23, 0xE3, 0x37, 0xC9};  // EX (SP),HL; INC HL; EX (SP),HL; SCF; RET
    std::copy(std::begin(handler), std::end(handler), low.begin() + 8);
    return low;
}();

TEST(NextInstructionHooks, TheEsxdosTraceLogsCallsAndTheirResults) {
    std::vector<uint8_t> code = {
        0x21, 0x00, 0x81,  // LD HL,0x8100
        0x3E, 0x01,        // LD A,1
        0xCF, 0x9A,        // F_OPEN
        0xCF, 0x94,        // M_P3DOS
        0xCF, 0x9D,        // F_READ
        0xCF, 0x8A,        // a gap in the names
        0xCF, 0x80,        // below the first name
        0xCF, 0x7F,        // no call: the byte has bit 7 clear
        0x18, 0xFE,        // JR $
    };
    // Pads the program to 256 bytes so that the name starts at 0x8100, the address loaded into HL.
    code.resize(0x100, 0x00);
    for (char c : std::string("GAME.NEX")) code.push_back(uint8_t(c));
    code.push_back(0x00);
    auto m = running(code, kCarryHandler);
    m->set_register(3, 0x1234);  // BC
    m->set_register(4, 0x5678);  // DE
    m->set_register(6, 0x9ABC);  // IX
    ASSERT_TRUE(m->enable_esxdos_trace());
    logging::CaptureSink log(Level::Info);
    m->run_frame_hooked();

    const std::string in = "[in A=01 BC=1234 DE=5678 HL=8100 IX=9ABC";
    // The name quoted for F_OPEN is the text at HL, not at IX, which holds 0x9ABC. Both results
    // come from the same handler with carry set, yet 94 reads ok where the others read ERR. The
    // last RST 8, with 0x7F, still runs the handler but adds no line.
    const std::vector<std::string> expected = {
        "[esxdos] f0     9A:F_OPEN       -> A=01 BC=1234 DE=5678 HL=8100 IX=9ABC \"GAME.NEX\"",
        "[esxdos] f0     9A:F_OPEN       <- ERR A=01 BC=1234 DE=5678 HL=8100   " + in + " \"GAME.NEX\"]",
        "[esxdos] f0     94:M_P3DOS      -> A=01 BC=1234 DE=5678 HL=8100 IX=9ABC",
        "[esxdos] f0     94:M_P3DOS      <- ok  A=01 BC=1234 DE=5678 HL=8100   " + in + "]",
        "[esxdos] f0     9D:F_READ       -> A=01 BC=1234 DE=5678 HL=8100 IX=9ABC",
        "[esxdos] f0     9D:F_READ       <- ERR A=01 BC=1234 DE=5678 HL=8100   " + in + "]",
        "[esxdos] f0     8A:esx?         -> A=01 BC=1234 DE=5678 HL=8100 IX=9ABC",
        "[esxdos] f0     8A:esx?         <- ERR A=01 BC=1234 DE=5678 HL=8100   " + in + "]",
        "[esxdos] f0     80:esx?         -> A=01 BC=1234 DE=5678 HL=8100 IX=9ABC",
        "[esxdos] f0     80:esx?         <- ERR A=01 BC=1234 DE=5678 HL=8100   " + in + "]",
    };
    EXPECT_EQ(lines_of(log, kHooks), expected);
    // Each call found its return, so nothing is left waiting.
    EXPECT_TRUE(m->esxdos.pending.empty());
}

TEST(NextInstructionHooks, TheSixtyFifthPendingCallPushesOutTheOldest) {
    // A handler that makes a call of its own until B runs out: 65 calls are pending at once.
    std::vector<uint8_t> low(0x20, 0x00);
    // Call n enters with B = 66 - n and leaves DEC B at 65 - n, so the 65th call reaches zero. JR
    // Z then skips the two bytes of the nested call, and the calls unwind one after the other, the
    // innermost first.
    const uint8_t handler[] = {0x05, 0x28, 0x02, 0xCF, 0x9B,  // DEC B; JR Z,+2; F_CLOSE
                               0xE3, 0x23, 0xE3, 0xC9};       // EX (SP),HL; INC HL; EX (SP),HL; RET
    std::copy(std::begin(handler), std::end(handler), low.begin() + 8);
    auto m = running({0x06, 0x41, 0xCF, 0x9B, 0x18, 0xFE}, low);  // LD B,65; F_CLOSE; JR $
    m->enable_esxdos_trace();
    logging::CaptureSink log(Level::Info);
    m->run_frame_hooked();
    const std::vector<std::string> lines = lines_of(log, kHooks);
    const auto returns = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find(" <- ") != std::string::npos;
    });
    // With room for 64 pending calls, the 65th entry drops the first, so 65 entries are logged but
    // only 64 returns.
    EXPECT_EQ(lines.size() - size_t(returns), 65u);
    EXPECT_EQ(returns, 64);
    // The first call is the only one entered with B = 0x41; the nested ones start at 0x40 and go
    // down, so this text in a return line can only belong to the first.
    for (const std::string& l : lines)
        EXPECT_FALSE(l.find(" <- ") != std::string::npos && l.find("[in A=FF BC=41") != std::string::npos)
            << "the first call was pushed out: " << l;
    EXPECT_TRUE(m->esxdos.pending.empty());
}

// NOP; NOP; JR 0x8000
const std::vector<uint8_t> kLoop = {0x00, 0x00, 0x18, 0xFC};

TEST(NextInstructionHooks, APcBreakpointStopsBeforeItsInstructionAndLetsItRunOnce) {
    auto m = running(kLoop);
    const uint16_t id = *m->add_breakpoint(debugger::pc_spec(0x8000));
    m->set_breakpoints_armed(true);
    // PC already stands on the breakpoint, so this run stops before executing a single
    // instruction.
    m->run_frame_hooked();
    EXPECT_EQ(m->pc(), 0x8000);
    const debugger::BreakpointHit hit = m->take_break_hit();
    EXPECT_EQ(debugger::spec_kind(hit), uint8_t(BreakpointKind::Pc));
    EXPECT_EQ(debugger::hit_id(hit), id);
    EXPECT_EQ(m->take_break_hit(), debugger::NO_HIT);

    // Captured only from here on, so the message of the first stop is not among the expected
    // lines.
    logging::CaptureSink log(Level::Debug);
    const uint64_t before = m->cycles();
    m->run_frame_hooked();
    EXPECT_EQ(m->pc(), 0x8000) << "once round the loop and stopped again";
    // Two NOPs of 4 T-states and a taken JR of 12: exactly one round. Without the skip the run
    // would stop at 0x8000 again with no time passed.
    EXPECT_EQ(m->cycles() - before, 4u + 4u + 12u);
    EXPECT_EQ(debugger::hit_id(m->take_break_hit()), id);
    EXPECT_EQ(lines_of(log, kFrame),
              (std::vector<std::string>{"bp: skip-once consumed at $8000", "bp: FIRE at $8000 (page 4, off $0000)"}));
}

TEST(NextInstructionHooks, AfterAStopAStepAndAContinueStopAtTheNextBreakpoint) {
    auto m = running(kLoop);
    const uint16_t first = *m->add_breakpoint(debugger::pc_spec(0x8000));
    const uint16_t second = *m->add_breakpoint(debugger::pc_spec(0x8001));
    m->set_breakpoints_armed(true);
    m->run_frame_hooked();
    EXPECT_EQ(debugger::hit_id(m->take_break_hit()), first);
    m->step();
    ASSERT_EQ(m->pc(), 0x8001);
    // The stop at 0x8000 earns no skip at 0x8001: the second breakpoint fires before its
    // instruction runs.
    m->run_frame_hooked();
    EXPECT_EQ(m->pc(), 0x8001);
    EXPECT_EQ(debugger::hit_id(m->take_break_hit()), second);
}

TEST(NextInstructionHooks, PagedBreakpointsMatchThePageMappedAtPc) {
    auto m = running({});
    // The same loop sits at offset 0 of all three pages, so slot 4 can be remapped in the middle
    // of a round and the CPU still finds the same instructions.
    for (uint8_t page : {4, 5, 7}) ASSERT_TRUE(m->write_bank_at(page, 0, kLoop));
    const uint16_t by_address = *m->add_breakpoint(debugger::pc_spec(0x8000));
    const uint16_t by_page = *m->add_breakpoint(debugger::paged_pc_spec(5, 0x0000));
    m->set_breakpoints_armed(true);

    // Page 4 at 0x8000: only the address can match.
    m->run_frame_hooked();
    EXPECT_EQ(debugger::hit_id(m->take_break_hit()), by_address);

    m->remove_breakpoint(by_address);
    m->step();
    ASSERT_TRUE(m->set_mmu_slot(4, 7));
    m->set_register(0, 0x8000);
    m->run_frame_hooked();
    EXPECT_FALSE(debugger::is_hit(m->take_break_hit())) << "page 7 is not page 5";
    EXPECT_EQ(m->watch_entries(), (std::vector<std::pair<uint8_t, uint16_t>>{{7, 0x0000}}));

    ASSERT_TRUE(m->set_mmu_slot(4, 5));
    // The finished frame may have left PC anywhere in the loop; the run goes on until PC is back
    // at 0x8000, now offset 0 of page 5.
    m->run_frame_hooked();
    const debugger::BreakpointHit hit = m->take_break_hit();
    EXPECT_EQ(debugger::spec_kind(hit), uint8_t(BreakpointKind::PagedPc));
    EXPECT_EQ(debugger::hit_id(hit), by_page);
    EXPECT_EQ(m->pc(), 0x8000);
}

TEST(NextInstructionHooks, ARegisterWatchFiresOnItsRisingEdgeOnly) {
    // A becomes 0x10 at the first load, stays so at the second, turns to 0x11 and returns to 0x10
    // at the fourth. The condition turns true twice, with PC at 0x8002 and 0x8008.
    auto m = running({0x3E, 0x10, 0x3E, 0x10, 0x3E, 0x11, 0x3E, 0x10, 0x18, 0xFE});  // A = 10 10 11 10; JR $
    const uint16_t id =
        *m->add_breakpoint(debugger::reg_watch_spec(debugger::reg::A, debugger::WatchCompare::Equal, 0x10));
    m->set_breakpoints_armed(true);
    m->run_frame_hooked();
    EXPECT_EQ(m->pc(), 0x8002) << "after the step that made A 0x10";
    const debugger::BreakpointHit hit = m->take_break_hit();
    EXPECT_EQ(debugger::spec_kind(hit), uint8_t(BreakpointKind::RegWatch));
    EXPECT_EQ(debugger::hit_id(hit), id);
    m->run_frame_hooked();
    EXPECT_EQ(m->pc(), 0x8008) << "only once A has been something else";
    EXPECT_EQ(debugger::hit_id(m->take_break_hit()), id);
    const uint32_t frame = m->frame_count();
    m->run_frame_hooked();
    EXPECT_FALSE(debugger::is_hit(m->take_break_hit()));
    EXPECT_EQ(m->frame_count(), frame + 1) << "a watch that stays true lets the frame finish";
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
