// Conditions judged inside a real machine's frame run: what the frame loop sees of a
// breakpoint whose condition fails, holds, or fails with a debug item to report.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/log.hpp"
#include "debugger/breakpoints.hpp"
#include "debugger/condition.hpp"
#include "frontend/stops.hpp"
#include "frontend/tests/fake_clock.hpp"
#include "machines/spectrum16k.hpp"

namespace korvale::frontend {
namespace {

// DI; loop: INC A; JR loop — the breakpoint at the loop's head is met 4,368 times a frame.
std::unique_ptr<machines::Spectrum16K> looping_16k() {
    std::vector<uint8_t> rom(16384, 0);
    const uint8_t code[] = {0xF3, 0x3C, 0x18, 0xFD};
    std::copy(std::begin(code), std::end(code), rom.begin());
    auto m = machines::Spectrum16K::create(rom);
    EXPECT_TRUE(m);
    return std::move(*m);
}

TEST(FrameRunConditions, AFailingConditionCostsNoStopAndOneThatHoldsStopsWhereItDid) {
    struct Case { const char* what; const char* condition; bool debug_item; bool paused; size_t reports; };
    const Case cases[] = {
        {"never holds", "a == $100", false, false, 0},
        {"holds when A reaches 5", "a == 5", false, true, 0},
        // Handed back to the frame loop at every pass, to report the item each time.
        {"never holds, with a debug item", "a == $100", true, false, 4368},
    };
    for (const Case& c : cases) {
        testing::FakeClock clock;
        auto free_run = looping_16k();
        FrameLoop loop(UiSharedHandle::create(), looping_16k(), clock);
        machines::Machine& m = *loop.machine;
        const auto id = m.add_breakpoint(debugger::pc_spec(1));
        ASSERT_TRUE(id);
        m.set_breakpoints_armed(true);
        auto condition = debugger::Condition::compile(c.condition);
        ASSERT_TRUE(condition);
        loop.debug_session.set_condition(*id, std::move(*condition));
        if (c.debug_item)
            loop.debug_session.debug_items[*id] = {
                debugger::DebugItem{debugger::DebugAction{debugger::DebugAction::Kind::Text, "pass"}, "loop.asm:2"}};
        logging::CaptureSink logs;
        const FrameRun run = run_frame(loop);
        EXPECT_EQ(loop.debug_session.paused, c.paused) << c.what;
        const auto infos = logs.messages(logging::Level::Info);
        EXPECT_EQ(size_t(std::count(infos.begin(), infos.end(), "loop.asm:2 \u2014 pass")), c.reports) << c.what;
        if (c.paused) {
            EXPECT_FALSE(run.finished) << c.what;
            EXPECT_EQ(loop.debug_session.stop_reason, "breakpoint") << c.what;
            EXPECT_EQ(m.pc(), 1) << c.what;
            EXPECT_EQ(m.registers().af >> 8, 5) << c.what;
            continue;
        }
        // The frame ran through in the one iteration, to where a run with nothing armed ends.
        EXPECT_TRUE(run.finished) << c.what;
        free_run->run_frame_hooked();
        EXPECT_EQ(m.frame_count(), 1u) << c.what;
        EXPECT_EQ(m.registers(), free_run->registers()) << c.what;
        // The judge goes with the frame run: outside it every hit comes back again.
        m.run_frame_hooked();
        EXPECT_EQ(debugger::spec_address(m.take_break_hit()), 1) << c.what;
    }
}

}  // namespace
}  // namespace korvale::frontend
