// runto and finish through the gate on the fake machine: the one-shot breakpoints they
// arm, and that nothing armed that way outlives the next stop, pause, step or reset.
#include <gtest/gtest.h>

#include <string>

#include "debugger/breakpoints.hpp"
#include "debug_service/hdp/run_to.hpp"
#include "debug_service/tests/hdp_rig.hpp"

namespace korvale::debug_service::hdp {
namespace {

using testing::HdpRig;

// Follows one-shot breakpoints from arming to removal. Arming puts a breakpoint on the machine, a
// description in the session and the id in temporary_breakpoints, then resumes; draining uses that
// set to tell one-shots from ordinary breakpoints. The fake does not run to the address, so the
// tests inspect what was armed and bring on the stop themselves, by calling the drain or by
// sending a command that stops.
TEST(HdpRunTo, ArmsAOneShotBreakpointAndResumes) {
    struct Case { const char* line; uint16_t address; const char* label; };
    // Numbers are hex unless marked with #. The address keeps the low 16 bits while the label
    // keeps the whole number, so 12345 arms 2345 under the label runto 12345. A symbol is labelled
    // with its address, not its name.
    const Case cases[] = {
        {"runto 8000", 0x8000, "runto 8000"},
        {"runto #32768", 0x8000, "runto 8000"},
        {"run $8000", 0x8000, "runto 8000"},
        {"runto 12345", 0x2345, "runto 12345"},
        {"runto beef", 0xBEEF, "runto BEEF"},  // a number wins over the symbol beef
        {"RUNTO loop", 0x6020, "runto 6020"},
    };
    for (const auto& c : cases) {
        HdpRig rig;
        ASSERT_TRUE(rig.machine.exports.add_text("t.sym", "loop\t6020\nbeef\t1234\n"));
        // Paused and disarmed beforehand, so the checks below show that the command armed and
        // resumed.
        rig.session.pause();
        rig.machine.armed = false;
        EXPECT_EQ(rig.line(c.line), HdpReply::ok(fmt::format("running to {:04X} (temp bp #1)", c.address))) << c.line;
        EXPECT_EQ(rig.machine.breakpoints.at(1), debugger::pc_spec(c.address)) << c.line;
        EXPECT_TRUE(rig.machine.armed) << c.line;
        EXPECT_EQ(rig.session.descriptions.at(1).address, c.address) << c.line;
        EXPECT_EQ(rig.session.descriptions.at(1).label, c.label) << c.line;
        EXPECT_TRUE(rig.session.temporary_breakpoints.contains(1)) << c.line;
        EXPECT_FALSE(rig.session.paused) << c.line;
        EXPECT_EQ(rig.session.stop_reason, "") << c.line;
    }
    // An address that cannot be resolved is refused before anything is armed, and the session
    // stays paused.
    for (const char* line : {"runto", "runto nowhere"}) {
        HdpRig rig;
        rig.session.pause();
        EXPECT_EQ(rig.line(line), HdpReply::usage("usage: runto <addr|symbol>")) << line;
        EXPECT_TRUE(rig.machine.calls.empty()) << line;
        EXPECT_TRUE(rig.session.paused) << line;
    }
}

TEST(HdpRunTo, FinishRunsToTheInnermostReturnAddress) {
    HdpRig rig;
    rig.session.pause();
    EXPECT_EQ(rig.line("finish"),
              HdpReply::failed("call stack empty (enable debugging before the call to step out of it)"));
    EXPECT_TRUE(rig.session.paused);
    EXPECT_TRUE(rig.machine.calls.empty());
    // The innermost return address comes first, so finish picks 8123 and not 9000.
    rig.machine.traces.stack = {0x8123, 0x9000};
    EXPECT_EQ(rig.line("fin now"), HdpReply::ok("running to 8123 (temp bp #1)"));
    EXPECT_EQ(rig.session.descriptions.at(1).label, "finish 8123");
    EXPECT_FALSE(rig.session.paused);
}

TEST(HdpRunTo, TheFirstStopDrainsEveryOneShot) {
    HdpRig rig;
    // Takes id 1, which leaves 2 and 3 for the one-shots and gives the drain something it must
    // keep.
    rig.line("bp add pc 7000");
    EXPECT_EQ(rig.line("runto 8000").text, "running to 8000 (temp bp #2)");
    EXPECT_EQ(rig.line("runto 8000").text, "running to 8000 (temp bp #3)");  // a second one of its own
    EXPECT_EQ(rig.session.temporary_breakpoints.size(), 2u);
    EXPECT_EQ(rig.line("bp list").text, "#1 pc 7000\n#2 runto 8000\n#3 runto 8000");

    drain_temporary_breakpoints(rig.ctx.target, rig.session);  // as the frame loop does after a stop
    EXPECT_TRUE(rig.session.temporary_breakpoints.empty());
    EXPECT_EQ(rig.line("bp list").text, "#1 pc 7000");
    EXPECT_EQ(rig.machine.breakpoints.size(), 1u);
}

TEST(HdpRunTo, PauseStepAndResetDrainThemToo) {
    // The ordinary breakpoint is #1 and the runto is #2. On this rig next has nothing to run over,
    // so it steps, and the empty set afterwards shows that it armed no one-shot of its own.
    for (const char* line : {"pause", "s", "next", "reset"}) {
        HdpRig rig;
        rig.line("bp add pc 7000");
        rig.line("runto 8000");
        rig.line(line);
        EXPECT_TRUE(rig.session.temporary_breakpoints.empty()) << line;
        EXPECT_FALSE(rig.session.descriptions.contains(2)) << line;
        EXPECT_FALSE(rig.machine.breakpoints.contains(2)) << line;
        EXPECT_TRUE(rig.machine.breakpoints.contains(1)) << line;  // an ordinary breakpoint stays
        // A later resume has nothing left of the runto that could fire.
        EXPECT_EQ(rig.line("c").text, "running") << line;
        EXPECT_FALSE(rig.machine.breakpoints.contains(2)) << line;
    }
}

}  // namespace
}  // namespace korvale::debug_service::hdp
