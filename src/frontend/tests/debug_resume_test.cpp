// Running on from a stop, as debuggers drive it: the frame loop of a real machine on
// its own thread, the debug servers on loopback and a client for each protocol. Every
// resume leaves the instruction it stood at before the next stop can come.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "frontend/frame_loop.hpp"
#include "frontend/tests/fake_clock.hpp"
#include "debug_service/tests/fake_machine.hpp"
#include "debug_service/tests/hdp_real_rig.hpp"
#include "frontend/tests/served_loop.hpp"

namespace korvale::frontend {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::Dzrp;
using testing::Hdp;
using testing::ServedLoop;

constexpr uint16_t kFramesVariable = 0x5C78;  // the 48K ROM's interrupt counts frames here

TEST(ResumeFromStop, HdpRunsOnFromABreakpointOnA48K) {
    auto machine = debug_service::testing::booted_48k();
    if (!machine) GTEST_SKIP() << "no roms/48.rom in the test data (set KORVALE_TESTDATA)";
    ServedLoop served(std::move(machine));
    ASSERT_TRUE(served.loop);
    Hdp hdp(served.hdp_port);
    ASSERT_TRUE(hdp.client.connected());

    // The 48K ROM's interrupt routine: 0038 PUSH AF ... 004A CALL 02BF, 004D POP DE.
    EXPECT_EQ(hdp.ask("bp add pc 0038"), "bp #1 added");
    EXPECT_EQ(hdp.stop(), "*stopped pc=0038 reason=bp id=1");
    const uint32_t frame = hdp.frame();
    EXPECT_EQ(hdp.ask("c"), "running");
    EXPECT_EQ(hdp.stop(), "*stopped pc=0038 reason=bp id=1");
    EXPECT_EQ(hdp.frame(), frame + 1) << "the next stop is the next frame's interrupt";
    EXPECT_TRUE(hdp.ask("runframes 5").starts_with("{\"active\":true,"));
    EXPECT_EQ(hdp.stop(), "*stopped pc=0038 reason=bp id=1");
    EXPECT_EQ(hdp.frame(), frame + 2) << "the breakpoint ends the bounded run a frame later";

    // A step over the call that a breakpoint holds comes back from the call.
    EXPECT_EQ(hdp.ask("bp clear"), "all breakpoints cleared");
    const std::string added = hdp.ask("bp add pc 004A");
    ASSERT_TRUE(added.starts_with("bp #") && added.ends_with(" added")) << added;
    const std::string id = added.substr(4, added.size() - 10);
    const std::string at_bp = "*stopped pc=004A reason=bp id=" + id;
    EXPECT_EQ(hdp.ask("c"), "running");
    EXPECT_EQ(hdp.stop(), at_bp);
    const uint32_t at_call = hdp.frame();
    EXPECT_TRUE(hdp.ask("next").starts_with("running to 004D (temp bp #"));
    EXPECT_EQ(hdp.stop(), "*stopped pc=004D reason=step");
    EXPECT_EQ(hdp.frame(), at_call);
    EXPECT_EQ(hdp.ask("bp list"), "#" + id + " pc 004A") << "the temporary breakpoint went with its stop";

    // A run to an address from the breakpoint gets there too.
    EXPECT_EQ(hdp.ask("c"), "running");
    EXPECT_EQ(hdp.stop(), at_bp);
    EXPECT_EQ(hdp.frame(), at_call + 1);
    EXPECT_TRUE(hdp.ask("runto 004D").starts_with("running to 004D (temp bp #"));
    EXPECT_EQ(hdp.stop(), "*stopped pc=004D reason=step");
}

uint16_t frames_variable(Dzrp& dzrp) {
    const std::optional<Bytes> r = dzrp.read_mem(kFramesVariable, 2);
    return r && r->size() == 2 ? uint16_t((*r)[0] | (*r)[1] << 8) : 0;
}

Bytes continue_block(uint8_t mode) { return {0, 0, 0, 0, 0, 0, mode, 0, 0, 0, 0}; }

TEST(ResumeFromStop, DzrpContinueRunsOnFromABreakpointOnA48K) {
    auto machine = debug_service::testing::booted_48k();
    if (!machine) GTEST_SKIP() << "no roms/48.rom in the test data (set KORVALE_TESTDATA)";
    ServedLoop served(std::move(machine));
    ASSERT_TRUE(served.loop);
    Dzrp dzrp(served.dzrp_port);
    ASSERT_TRUE(dzrp.client.connected());

    const std::optional<Bytes> init = dzrp.ask(1, {2, 2, 0, 't', 0});
    ASSERT_TRUE(init && init->size() > 5);
    EXPECT_EQ(Bytes(init->begin(), init->begin() + 5), (Bytes{0, 2, 2, 0, 2})) << "protocol 2.2.0, a 48K";
    EXPECT_EQ(dzrp.ask(40, {0x4A, 0x00}), (Bytes{1, 0}));  // a breakpoint at 004A, the CALL of the interrupt

    // Mode 0 from the pause, then twice from the breakpoint: each stop a frame later.
    std::optional<uint16_t> frames;
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(dzrp.ask(6, continue_block(0)), Bytes{}) << k;
        const auto stop = dzrp.pause();
        ASSERT_TRUE(stop) << k;
        EXPECT_EQ(stop->pc, 0x004A) << k;
        EXPECT_EQ(stop->reason, 2) << k;
        EXPECT_EQ(stop->text, "breakpoint 1") << k;
        const uint16_t now = frames_variable(dzrp);
        if (frames) {
            EXPECT_EQ(now, uint16_t(*frames + 1)) << k;
        }
        frames = now;
    }
    // Mode 1 (step over) on the CALL the breakpoint holds: back after the call.
    EXPECT_EQ(dzrp.ask(6, continue_block(1)), Bytes{});
    const auto over = dzrp.pause();
    ASSERT_TRUE(over);
    EXPECT_EQ(over->pc, 0x004D);
    EXPECT_EQ(over->reason, 0);
    EXPECT_EQ(frames_variable(dzrp), *frames);
}

// The loop's own part, the same whatever the model: a run after a stop or a pause steps
// off the instruction at the PC before it runs the frame; a run that never stopped does not.
TEST(ResumeFromStop, TheFirstRunAfterAPauseStepsOffItsInstruction) {
    testing::FakeClock clock;
    auto owned = std::make_unique<debug_service::testing::FakeMachine>();
    debug_service::testing::FakeMachine& m = *owned;
    FrameLoop loop(UiSharedHandle::create(), std::move(owned), clock);
    // What the machine was told to run, and nothing else it was told.
    const auto runs = [&] {
        std::vector<std::string> out;
        for (const std::string& c : m.calls)
            if (c == "step" || c == "run_frame_hooked") out.push_back(c);
        m.calls.clear();
        return out;
    };
    FramePacer pacer = start_pacing(loop);
    ASSERT_TRUE(frame_loop_iteration(loop, pacer));
    EXPECT_EQ(runs(), (std::vector<std::string>{"run_frame_hooked"}));

    loop.debug_session.pause();
    ASSERT_TRUE(frame_loop_iteration(loop, pacer));
    EXPECT_EQ(runs(), std::vector<std::string>{});
    loop.debug_session.paused = false;  // as `c` leaves it
    ASSERT_TRUE(frame_loop_iteration(loop, pacer));
    ASSERT_TRUE(frame_loop_iteration(loop, pacer));
    EXPECT_EQ(runs(), (std::vector<std::string>{"step", "run_frame_hooked", "run_frame_hooked"}));
}

}  // namespace
}  // namespace korvale::frontend
