// The frame loop calling a real script's hooks on a fake Next whose frames hand back
// early with queued events and stops, as the Next's hooked frame does.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>

#include "base/log.hpp"
#include "debugger/breakpoints.hpp"
#include "frontend/frame_loop.hpp"
#include "frontend/script_host.hpp"
#include "frontend/tests/fake_clock.hpp"
#include "debug_service/tests/fake_machine.hpp"
#include "platform/stop_signal.hpp"

namespace korvale::frontend {
namespace {

using testing::FakeClock;
using debug_service::testing::FakeMachine;
using K = machines::ScriptEventKind;

machines::ScriptEvent port_write(uint16_t port, uint8_t value) {
    return machines::ScriptEvent(K::IoWrite).put8(1, value).put16(2, port).put16(4, 100);
}

struct HookRig {
    FakeClock clock;
    FakeMachine* machine;
    FrameLoop loop;
    logging::CaptureSink log{logging::Level::Info};

    explicit HookRig(std::string_view script, std::vector<FakeMachine::EarlyReturn> early = {})
        : HookRig(std::make_unique<FakeMachine>(), script, std::move(early)) {}
    HookRig(std::unique_ptr<FakeMachine> m, std::string_view script, std::vector<FakeMachine::EarlyReturn> early)
        : machine(m.get()), loop(UiSharedHandle::create(), std::move(m), clock) {
        machine->become_next();
        machine->early_returns = std::move(early);
        loop.script_host = make_script_host();
        EXPECT_TRUE(loop.script_host->load(script, "t.rhai"));
    }
    void iterate(size_t n) {
        FramePacer pacer = start_pacing(loop);
        for (size_t i = 0; i < n; ++i) ASSERT_TRUE(frame_loop_iteration(loop, pacer));
    }
    // What the script printed, in order.
    std::vector<std::string> printed() const {
        std::vector<std::string> out;
        for (const std::string& m : log.messages(logging::Level::Info))
            if (m.starts_with("\t[script] ")) out.push_back(m.substr(10));
        return out;
    }
    bool logged(std::string_view text) const {
        const std::vector<std::string> all = log.messages();
        return std::any_of(all.begin(), all.end(), [&](const std::string& m) { return m.find(text) != std::string::npos; });
    }
};

// A busy watched port costs hook calls, not frames: the events of the frame's early
// returns are dispatched as they come, the frame goes on, and on_frame and the pacing
// come once per finished frame.
TEST(ScriptHooks, EventHooksRunWithinTheFrameAndOnFrameOncePerFrame) {
    HookRig rig(R"(
        watch_io(0xFE);
        fn on_io_write(port, value) { print(`io ${port} ${value} ${frame()}`); }
        fn on_frame(f) { print(`frame ${f}`); }
    )",
                {{{port_write(0xFE, 1), port_write(0xFE, 2)}}, {{port_write(0xFE, 3)}}});
    rig.iterate(2);
    EXPECT_EQ(rig.printed(), (std::vector<std::string>{"io 254 1 0", "io 254 2 0", "io 254 3 0", "frame 1",
                                                       "io 254 1 1", "io 254 2 1", "io 254 3 1", "frame 2"}));
    EXPECT_EQ(rig.machine->frames, 2u);
    EXPECT_EQ(rig.clock.sleeps.size(), 2u);
    EXPECT_EQ(rig.machine->traces.hook_mask, machines::hook::on_io_write);
}

// The order of one frame's hooks with their arguments: the events and the stop as the
// frame meets them, then on_frame. on_breakpoint's commands run in order, and its
// "continue" lets the same frame go on past the breakpoint.
TEST(ScriptHooks, ABreakpointHookThatContinuesLetsTheFrameGoOn) {
    const debugger::BreakpointHit hit = debugger::pc_spec(0x8000) | uint64_t(7) << 48;
    HookRig rig(R"(
        watch_io(0xFE);
        fn on_io_write(port, value) { print(`io ${port} ${value}`); }
        fn on_breakpoint(id, pc) { print(`bp ${id} ${pc.to_hex()}`); ["bp add pc 8000", "continue"] }
        fn on_frame(f) { print(`frame ${f}`); }
    )",
                {{{port_write(0xFE, 1)}}, {{}, hit}, {{port_write(0xFE, 2)}}});
    rig.machine->access.set_reg(debugger::reg::PC, 0x8000);
    rig.iterate(1);
    EXPECT_EQ(rig.printed(), (std::vector<std::string>{"io 254 1", "bp 7 8000", "io 254 2", "frame 1"}));
    EXPECT_TRUE(rig.logged("script> bp add pc 8000 -> bp #1 added"));
    EXPECT_TRUE(rig.logged("script> continue -> running"));
    EXPECT_FALSE(rig.loop.debug_session.paused);
    EXPECT_EQ(rig.machine->steps, 1u);  // the instruction it stopped before
    ASSERT_EQ(rig.machine->breakpoints.size(), 1u);
    EXPECT_EQ(debugger::spec_address(rig.machine->breakpoints.at(1)), 0x8000);
    EXPECT_EQ(rig.machine->frames, 1u);
}

// A stop that stands leaves the frame unfinished: its events still reach their hooks,
// on_frame waits for the frame's end after the debugger continues it.
TEST(ScriptHooks, AStopMidFrameHoldsOnFrameUntilTheFrameEnds) {
    const debugger::BreakpointHit hit = debugger::pc_spec(0x8000) | uint64_t(2) << 48;
    HookRig rig(R"(
        watch_io(0xFE);
        fn on_io_write(port, value) { print(`io ${value}`); }
        fn on_breakpoint(id, pc) { print(`bp ${id}`); }
        fn on_frame(f) { print(`frame ${f}`); }
    )",
                {{{port_write(0xFE, 1)}}, {{}, hit}, {{port_write(0xFE, 2)}}});
    rig.iterate(1);
    EXPECT_EQ(rig.printed(), (std::vector<std::string>{"io 1", "bp 2"}));
    EXPECT_TRUE(rig.loop.debug_session.paused);
    rig.loop.debug_session.paused = false;
    rig.iterate(1);
    EXPECT_EQ(rig.printed(), (std::vector<std::string>{"io 1", "bp 2", "io 2", "frame 1"}));
}

// A failing hook's report is logged; it is no command and is never run.
TEST(ScriptHooks, AFailingHooksReportIsLoggedAndNeverRun) {
    HookRig rig("fn on_frame(f) { throw \"boom\"; }");
    rig.iterate(2);
    // The second failure, a moment after the first, is counted rather than written again.
    const std::vector<std::string> errors = rig.log.messages(logging::Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("[script on_frame error: ")) << errors[0];
    EXPECT_NE(errors[0].find("boom"), std::string::npos) << errors[0];
    EXPECT_FALSE(rig.logged("script> "));
}

// A stop signal that comes while a hook loops ends the hook at once rather than after
// its whole operation budget, and the loop stops at its next look. The signal is sent
// from inside the hook: its print reaches a listening debugger's channel, whose waker
// runs on the hook's thread.
TEST(ScriptHooks, AStopSignalEndsALoopingHookAtOnce) {
    FakeClock clock;
    auto owned = std::make_unique<FakeMachine>();
    FakeMachine& machine = *owned;
    FrameLoop loop(UiSharedHandle::create(), std::move(owned), clock);
    debugger::hdp::DebugEventSender output{debugger::hdp::kScriptOutputCapacity};
    debugger::hdp::DebugEventReceiver listener = output.subscribe();
    loop.script_host = make_script_host(output);
    ASSERT_TRUE(loop.script_host->load(R"(fn on_frame(f) { print("spinning"); loop { } })", "t.rhai"));
    platform::install_stop_signals();
    auto signalled = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    listener.set_waker([signalled] {
        if (*signalled) return;
        *signalled = std::chrono::steady_clock::now();
        std::raise(SIGTERM);
    });
    logging::CaptureSink log{logging::Level::Error};
    FramePacer pacer = start_pacing(loop);
    const bool went_on = frame_loop_iteration(loop, pacer);
    const auto hook_over = std::chrono::steady_clock::now();
    const bool stopped = !frame_loop_iteration(loop, pacer);
    platform::clear_stop_signal();
    ASSERT_TRUE(*signalled) << "the hook printed";
    EXPECT_TRUE(went_on);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(machine.frames, 1u);
    const std::vector<std::string> errors = log.messages(logging::Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("[script on_frame error: interrupted: the program is stopping")) << errors[0];
    EXPECT_LT(std::chrono::duration<double>(hook_over - **signalled).count(), 1.0);
}

// The pc held for 51 frame ends in a row makes on_menu_idle due once; staying longer
// does not repeat it, and leaving and coming back starts a new count.
TEST(ScriptHooks, MenuIdleIsDueOnceForEachStayAtOnePc) {
    std::vector<uint16_t> pcs(151, 0x1234);
    pcs.push_back(0x1235);
    pcs.insert(pcs.end(), 51, 0x1234);
    MenuIdleState idle;
    std::vector<size_t> due;
    for (size_t i = 0; i < pcs.size(); ++i)
        if (idle.frame_ended_at(pcs[i])) due.push_back(i);
    EXPECT_EQ(due, (std::vector<size_t>{50, 202}));
}

}  // namespace
}  // namespace korvale::frontend
