// Run control through the gate: resume, pause, steps and the step-back history, reset,
// bounded frame runs and machine switches, on the fake machine and on a real 48K.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "debug_service/hdp/run_control.hpp"
#include "debug_service/run_to.hpp"
#include "debug_service/tests/hdp_real_rig.hpp"
#include "debug_service/tests/hdp_rig.hpp"
#include "machines/debug_target.hpp"
#include "machines/machine_kind.hpp"
#include "machines/spectrum48k.hpp"
#include "test_support/testdata.hpp"

namespace korvale::debug_service::hdp {
namespace {

using machines::MachineKind;
using testing::HdpRig;

// Sends run-control commands through the gate and checks the reply, the session's state and the
// machine's state after them. Resuming commands such as c and next only clear the pause and arm
// breakpoints; no frame runs until a test calls run_frame_hooked itself and collects the hit. Most
// tests use the fake, whose saved state is its step count, so the effect of a step back can be
// read as a number. The last three repeat breakpoints, step back and a damaged snapshot on a real
// 48K.
size_t count_calls(const HdpRig& rig, std::string_view call) {
    return size_t(std::count(rig.machine.calls.begin(), rig.machine.calls.end(), call));
}

TEST(HdpRunControl, ResumePauseAndStepsKeepTheHistory) {
    HdpRig rig;
    // Disarmed first, so that the check after pause shows the command doing the arming.
    rig.machine.armed = false;
    EXPECT_EQ(rig.line("c"), HdpReply::ok("running"));
    EXPECT_FALSE(rig.session.paused);
    EXPECT_EQ(rig.session.stop_reason, "");

    EXPECT_EQ(rig.line("pause"), HdpReply::ok("paused pc=0000"));
    EXPECT_TRUE(rig.session.paused);
    EXPECT_TRUE(rig.machine.armed);
    EXPECT_EQ(rig.session.step_history.size(), 1u);  // a pause takes a snapshot too

    EXPECT_EQ(rig.line("s 0").text, "pc=0000");  // pauses and arms, steps nothing
    // A word that is no count is refused, and steps nothing.
    for (const char* line : {"s x", "s -1", "step 4294967296"})
        EXPECT_EQ(rig.line(line), HdpReply::usage("usage: step [count]")) << line;
    EXPECT_EQ(rig.line("sb -1"), HdpReply::usage("usage: stepback [count]"));
    EXPECT_EQ(rig.line("s").text, "pc=0001");
    EXPECT_EQ(rig.session.stop_reason, "step");
    // The step count is 1 here and the history holds two snapshots: one from the pause and one
    // from the single step. The zero count and the refused words added none.
    const uint32_t before = rig.machine.steps;
    const size_t history = rig.session.step_history.size();
    EXPECT_EQ(rig.line("step 3").text, "pc=0004");
    EXPECT_EQ(rig.session.step_history.size(), history + 3);

    // Five snapshots are held and nine are asked for. The request is refused as a whole, without
    // going back as far as it could, so the history keeps its length.
    EXPECT_EQ(rig.line("sb 9"), HdpReply::failed("no earlier state in history"));
    EXPECT_EQ(rig.session.step_history.size(), history + 3);
    // Going back three takes the last three of five snapshots and lands on the one saved before
    // step 3 began, at step count 1. The program counter stays at 0004 because the fake restores
    // its step count and not its registers.
    EXPECT_EQ(rig.line("sb 3").text, "stepped back; pc=0004 (2 states left)");  // the fake's state is its step count
    EXPECT_EQ(rig.machine.steps, before);
    EXPECT_EQ(rig.session.stop_reason, "reverse_step");
    EXPECT_EQ(rig.line("stepback 0").text, "stepped back; pc=0004 (1 states left)");  // 0 acts as 1
    EXPECT_EQ(rig.machine.steps, 0u);
}

TEST(HdpRunControl, HugeStepCountsAreRefusedAndOnlyTheLastStepsAreSaved) {
    HdpRig rig;
    EXPECT_EQ(rig.line("s 4000000000"), HdpReply::failed("error: step count 4000000000 exceeds 1000000"));
    EXPECT_EQ(rig.line("s 1000001"), HdpReply::failed("error: step count 1000001 exceeds 1000000"));
    // The bound is tested before anything else happens: no machine call is made and the session is
    // not even paused.
    EXPECT_TRUE(rig.machine.calls.empty());
    EXPECT_FALSE(rig.session.paused);

    EXPECT_EQ(rig.line("s 1000").text, "pc=03E8");
    EXPECT_EQ(rig.machine.steps, 1000u);
    // Of 1000 steps, the last 256 are preceded by a save, which is as many snapshots as the
    // history then holds. The oldest one is therefore from step count 1000 - 256 = 744, the value
    // reached at the end of this test.
    EXPECT_EQ(count_calls(rig, "save_state"), 256u);
    ASSERT_EQ(rig.session.step_history.size(), 256u);
    // The newest snapshot is the one before the last step, the oldest before step 745.
    EXPECT_EQ(rig.line("sb").text, "stepped back; pc=03E8 (255 states left)");
    EXPECT_EQ(rig.machine.steps, 999u);
    EXPECT_EQ(rig.line("sb 255").text, "stepped back; pc=03E8 (0 states left)");
    EXPECT_EQ(rig.machine.steps, 744u);
}

TEST(HdpRunControl, FailedSnapshotsAreReported) {
    HdpRig rig;
    rig.machine.fail_save = true;
    EXPECT_EQ(rig.line("s 2").text, "pc=0002");  // the step goes on without its snapshot
    EXPECT_TRUE(rig.session.step_history.empty());
    // A state of the fake is four bytes long, so this three-byte entry is refused on load and the
    // step count stays at 2.
    rig.session.step_history.push_back({1, 2, 3});
    EXPECT_EQ(rig.line("sb"), HdpReply::failed("stepback load error: not a savestate of this machine"));
    EXPECT_EQ(rig.machine.steps, 2u);
}

TEST(HdpRunControl, ResetRepliesItsFixedJsonAndClearsWhatItNames) {
    HdpRig rig;
    // State that reset has to undo is first given a value a fresh rig does not have; without that,
    // the checks below would pass with no reset at all.
    rig.machine.start_capture("out.wav");
    rig.line("runto 8000");
    // Leaves a switch pending, recorded both in pending_switch and in the session, and reset has
    // to cancel both records.
    rig.line("machine 128");
    rig.session.step_history.push_back({0, 0, 0, 0});
    rig.session.injected_input.active = true;
    rig.session.injected_mouse.dx = 5;
    rig.machine.pending_hit = 0x1234;
    rig.machine.armed = false;

    // The cleared list in the reply is shorter than what reset undoes: the pending switch, the
    // pending hit and the audio capture also end, as the checks below show.
    EXPECT_EQ(rig.line("reset"),
              HdpReply::ok(R"({"cleared":["temporary_breakpoints","step_history","injected_input"],"paused":true,)"
                           R"("preserved":["controller","breakpoints","watchpoints","symbols","maps","script",)"
                           R"("mounted_media"],"reset":true})"));
    EXPECT_TRUE(rig.session.paused);
    EXPECT_EQ(rig.session.stop_reason, "reset");
    // The map is empty because its one entry came from runto. An ordinary breakpoint would
    // survive, as the preserved list says.
    EXPECT_TRUE(rig.machine.breakpoints.empty());
    EXPECT_TRUE(rig.session.descriptions.empty());
    EXPECT_TRUE(rig.session.step_history.empty());
    EXPECT_FALSE(rig.session.injected_input.active);
    EXPECT_EQ(rig.session.injected_mouse.dx, 0);
    EXPECT_FALSE(rig.pending_switch);
    EXPECT_EQ(rig.session.machine_switch.state, debugger::MachineSwitch::Cancelled);
    EXPECT_EQ(rig.session.machine_switch.message, "machine switch cancelled by reset");
    EXPECT_EQ(rig.machine.pending_hit, debugger::NO_HIT);
    EXPECT_TRUE(rig.machine.armed);
    EXPECT_FALSE(rig.machine.audio_capture_running());
    EXPECT_EQ(rig.machine.capture->reason, "reset");
    const auto reset_at = std::find(rig.machine.calls.begin(), rig.machine.calls.end(), "hard_reset");
    EXPECT_NE(reset_at, rig.machine.calls.end());

    // Emptying the log limits the next check to the refused line: an extra word makes reset do
    // nothing.
    rig.machine.calls.clear();
    EXPECT_EQ(rig.line("reset now"), HdpReply::usage("usage: reset"));
    EXPECT_TRUE(rig.machine.calls.empty());
}

TEST(HdpRunControl, RunframesTakesOneDecimalCountWithinTheBound) {
    const std::string usage = "usage: runframes <count in decimal, 0..100000>";
    struct Case { const char* line; HdpReply reply; bool paused_after; };
    // A count of 0 is finished at once, with the reason frame_limit and the session still paused.
    // A larger count resumes and reports a null reason with nothing executed yet, start and end
    // both being the current frame, 7. Exceeding the bound fails with its own message, while
    // 4294967296, one past the 32-bit range, is not taken as a count at all and gets the usage
    // text.
    const Case cases[] = {
        {"runframes 0",
         HdpReply::ok(R"({"active":false,"end_frame":7,"executed":0,"reason":"frame_limit","requested":0,"start_frame":7})"),
         true},
        {"runframes +25",
         HdpReply::ok(R"({"active":true,"end_frame":7,"executed":0,"reason":null,"requested":25,"start_frame":7})"),
         false},
        {"runframes 100000", HdpReply::ok(R"({"active":true,"end_frame":7,"executed":0,"reason":null,"requested":100000,"start_frame":7})"), false},
        {"runframes 100001", HdpReply::failed("error: frame bound exceeds 100000"), true},
        {"runframes 4294967296", HdpReply::usage(usage), true},
        {"runframes $10", HdpReply::usage(usage), true},
        {"runframes 0x10", HdpReply::usage(usage), true},
        {"runframes -1", HdpReply::usage(usage), true},
        {"runframes +", HdpReply::usage(usage), true},
        {"runframes 10 20", HdpReply::usage(usage), true},
        {"runframes", HdpReply::usage(usage), true},
    };
    for (const auto& c : cases) {
        HdpRig rig;
        // Starting paused makes paused_after show whether the line resumed the machine.
        rig.session.pause();
        rig.machine.frames = 7;
        EXPECT_EQ(rig.line(c.line), c.reply) << c.line;
        EXPECT_EQ(rig.session.paused, c.paused_after) << c.line;
    }
    HdpRig rig;
    // An unfinished bounded run blocks a second one. The pause then ends it and leaves its reason
    // in bounded_run, where it can still be read.
    rig.line("runframes 5");
    EXPECT_EQ(rig.line("runframes 5"), HdpReply::failed("error: bounded frame execution already active"));
    EXPECT_EQ(rig.line("pause").text, "paused pc=0000");
    EXPECT_EQ(rig.session.bounded_run->reason, "pause");
    rig.machine.frames = 3;
    EXPECT_EQ(rig.line("frame"), HdpReply::ok("frame 3"));
}

TEST(HdpRunControl, MachineIdsAndSwitches) {
    struct Case { const char* word; std::optional<MachineKind> kind; };
    // Case and surrounding blanks are ignored, but the rest must match in full, so 48kk is
    // refused. The plus sign belongs to the plus models: +3 and 3 mean the same, while +48 names
    // nothing.
    const Case cases[] = {
        {"16", MachineKind::Spectrum16K},     {"16K", MachineKind::Spectrum16K},  {"48", MachineKind::Spectrum48K},
        {" 48k\t", MachineKind::Spectrum48K}, {"128", MachineKind::Spectrum128K}, {"128k", MachineKind::Spectrum128K},
        {"2a", MachineKind::SpectrumPlus2A},  {"+2A", MachineKind::SpectrumPlus2A}, {"Plus2A", MachineKind::SpectrumPlus2A},
        {"3", MachineKind::SpectrumPlus3},    {"+3", MachineKind::SpectrumPlus3}, {"PLUS3", MachineKind::SpectrumPlus3},
        {"next", MachineKind::SpectrumNext},  {"NEXT", MachineKind::SpectrumNext},
        {"", std::nullopt},                   {"spectrum", std::nullopt},         {"48kk", std::nullopt},
        {"+48", std::nullopt},                {"plus", std::nullopt},             {"2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(machines::parse_machine_text(c.word), c.kind) << c.word;

    HdpRig rig;
    EXPECT_EQ(rig.line("machine"), HdpReply::ok("machine 48k (ZX Spectrum 48K)"));
    EXPECT_EQ(rig.line("machine spectrum"),
              HdpReply::usage("unknown machine 'spectrum'; one of: 16k, 48k, 128k, plus2a, plus3, next"));
    EXPECT_FALSE(rig.pending_switch);
    // The first word after the command decides and the rest is ignored. The command does not
    // change the model itself; it leaves the request in pending_switch and its id in the session.
    EXPECT_EQ(rig.line("machine +3 now please"), HdpReply::ok("machine -> plus3 (next frame)"));
    EXPECT_EQ(rig.pending_switch, MachineKind::SpectrumPlus3);
    EXPECT_EQ(rig.session.machine_switch.target, "plus3");
    EXPECT_EQ(rig.line("machine 48k"), HdpReply::failed("error: machine switch already pending"));
    EXPECT_EQ(rig.pending_switch, MachineKind::SpectrumPlus3);
    // Ends the switch by hand in both places that record it, after which a new request is
    // accepted.
    rig.session.machine_switch.complete();
    rig.pending_switch.reset();
    EXPECT_EQ(rig.line("machine 48"), HdpReply::ok("machine -> 48k (next frame)"));  // the model running, like any other

    rig.machine.model = MachineKind::SpectrumPlus3;
    EXPECT_EQ(rig.line("machine").text, "machine plus3 (ZX Spectrum +3)");
}

TEST(HdpRunControl, NextRunsOverACallAndStepsAnythingElse) {
    HdpRig rig;
    rig.session.pause();
    rig.machine.access.set_reg(debugger::reg::PC, 0x8000);
    // CALL 9000 with the address stored low byte first. It is three bytes long, so execution comes
    // back at 8000 + 3 = 8003, where the temporary breakpoint goes.
    const uint8_t call[] = {0xCD, 0x00, 0x90};
    std::copy(std::begin(call), std::end(call), rig.machine.access.memory.begin() + 0x8000);
    rig.machine.listing[0x8000] = {0x8000, "CD 00 90", "call $9000"};  // compared in upper case
    EXPECT_EQ(rig.line("next"), HdpReply::ok("running to 8003 (temp bp #1)"));
    EXPECT_FALSE(rig.session.paused);
    EXPECT_EQ(rig.session.stop_reason, "");  // running: no step reason
    EXPECT_EQ(rig.machine.breakpoints.at(1), debugger::pc_spec(0x8003));
    EXPECT_EQ(rig.session.descriptions.at(1).label, "next 8003");
    EXPECT_TRUE(rig.session.temporary_breakpoints.contains(1));

    struct Case { const char* bytes; const char* text; std::vector<uint8_t> code; std::optional<uint16_t> target; };
    // Calls, restarts, DJNZ and the repeating block instructions go on to the following
    // instruction when done, so the target is the address plus the length: ED B0 at 8000 gives
    // 8002. A plain load needs no run, and a jump does not come back, so a breakpoint behind it
    // might not be reached; both give no target.
    const Case cases[] = {
        {"FF", "RST $38", {0xFF}, 0x8001},
        {"10 FE", "DJNZ $8000", {0x10, 0xFE}, 0x8002},
        {"ED B0", "LDIR", {0xED, 0xB0}, 0x8002},
        {"ED BB", "OTDR", {0xED, 0xBB}, 0x8002},
        {"3E 01", "LD A, $01", {0x3E, 0x01}, std::nullopt},
        {"C3 00 80", "JP $8000", {0xC3, 0x00, 0x80}, std::nullopt},
    };
    for (const auto& c : cases) {
        HdpRig r;
        std::copy(c.code.begin(), c.code.end(), r.machine.access.memory.begin() + 0x8000);
        r.machine.listing[0x8000] = {0x8000, c.bytes, c.text};
        // The address is passed in and the program counter is left alone, so the answer depends on
        // the argument.
        EXPECT_EQ(step_over_target(r.machine, 0x8000), c.target) << c.text;
    }

    HdpRig ld;
    ld.machine.listing[0] = {0, "3E 01", "LD A, $01"};
    // With no target, next acts as a single step: it pauses, saves one snapshot and arms nothing.
    // The reply says 0001 although the instruction has two bytes, because the fake's step adds one
    // to the program counter.
    EXPECT_EQ(ld.line("next"), HdpReply::ok("pc=0001"));
    EXPECT_TRUE(ld.session.paused);
    EXPECT_EQ(ld.session.step_history.size(), 1u);
    EXPECT_TRUE(ld.machine.breakpoints.empty());
}

// ---- a real 48K

TEST(HdpRunControl, OnA48kBreakpointStepAndStepOver) {
    REQUIRE_REAL_48K(rig);
    // The Z80 enters 0038 on a mode 1 interrupt, so running a frame with interrupts enabled
    // reaches this breakpoint.
    EXPECT_EQ(rig.line("bp add pc 0038"), HdpReply::ok("bp #1 added"));
    EXPECT_EQ(rig.line("c"), HdpReply::ok("running"));
    rig.machine->run_frame_hooked();  // what the frame loop does while running
    const auto hit = rig.machine->take_break_hit();
    ASSERT_TRUE(debugger::is_hit(hit));
    EXPECT_EQ(debugger::hit_id(hit), 1);
    EXPECT_EQ(rig.machine->pc(), 0x0038);

    EXPECT_EQ(rig.line("s"), HdpReply::ok("pc=0039"));  // PUSH AF
    // Through the interrupt routine to its CALL of the keyboard scan.
    for (int i = 0; i < 32 && rig.machine->pc() != 0x004A; ++i) rig.line("s");
    // The loop gives up after 32 steps, so this stops the test if the CALL was not reached. That
    // instruction is three bytes long, which puts the target at 004D.
    ASSERT_EQ(rig.machine->pc(), 0x004A);
    EXPECT_EQ(rig.line("next"), HdpReply::ok("running to 004D (temp bp #2)"));
    EXPECT_EQ(rig.session.descriptions.at(2).label, "next 004D");
    // The called routine runs here until it returns. Hit id 2 shows that the temporary breakpoint
    // stopped the machine and not the ordinary one at 0038.
    rig.machine->run_frame_hooked();
    const auto back = rig.machine->take_break_hit();
    ASSERT_TRUE(debugger::is_hit(back));
    EXPECT_EQ(debugger::hit_id(back), 2);
    EXPECT_EQ(rig.machine->pc(), 0x004D);
}

TEST(HdpRunControl, OnA48kStepBackRestoresTheMachine) {
    REQUIRE_REAL_48K(rig);
    rig.line("pause");
    // Read after the pause, these match the snapshot saved before the first of the three steps.
    // Going back three restores that one and leaves the pause's own snapshot, hence one state
    // left.
    const auto regs = rig.machine->registers();
    EXPECT_TRUE(rig.line("s 3").text.starts_with("pc="));
    // Shows that the steps moved the machine; otherwise the comparison after stepping back would
    // prove nothing.
    EXPECT_NE(rig.machine->registers().pc, regs.pc);
    EXPECT_EQ(rig.line("sb 3").text, fmt::format("stepped back; pc={:04X} (1 states left)", regs.pc));
    EXPECT_EQ(rig.machine->registers(), regs);
}

TEST(HdpRunControl, OnA48kACorruptSnapshotLeavesTheMachineAsItWas) {
    REQUIRE_REAL_48K(rig);
    rig.line("s 5");
    auto& newest = rig.session.step_history.back();
    newest.resize(newest.size() / 2);  // cut short inside its compressed payload
    // Registers and the 49152 bytes from 4000 to FFFF are taken just before the load, so a load
    // that failed halfway through would show as a difference.
    const auto regs = rig.machine->registers();
    const auto ram = rig.machine->read_memory(0x4000, 0xC000);
    const HdpReply reply = rig.line("sb");
    EXPECT_EQ(reply.outcome, HdpOutcome::Failed);
    EXPECT_TRUE(reply.text.starts_with("stepback load error: ")) << reply.text;
    EXPECT_EQ(rig.machine->registers(), regs);
    EXPECT_EQ(rig.machine->read_memory(0x4000, 0xC000), ram);
    // Five steps saved five snapshots, and the failed load dropped the damaged one. Were it kept,
    // the next sb would meet it again and the older four could not be reached.
    EXPECT_EQ(rig.session.step_history.size(), 4u);
    EXPECT_TRUE(rig.line("sb").text.starts_with("stepped back; "));  // the older ones still load
}

}  // namespace
}  // namespace korvale::debug_service::hdp
