// Around each frame the loop connects the machine to the debuggers and the script: the
// script's watches before it; after it the stop the frame met (a pause with its
// notifications, or a breakpoint whose condition fails stepped past so the frame goes
// on), the script's frame and event hooks, the end of a bounded frame run, and a pause
// when an audio capture fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "debugger/hdp/events.hpp"
#include "frontend/frame_loop.hpp"

namespace korvale::frontend {

// Why the machine stopped, as HDP clients hear it.
using StopCode = debugger::hdp::StopReason;

// The DZRP break reasons.
inline constexpr uint8_t kDzrpOther = 0;  // a temporary breakpoint, the frame limit
inline constexpr uint8_t kDzrpPause = 1;
inline constexpr uint8_t kDzrpStop = 2;   // breakpoint, watchpoint, assertion, step, flash boot

// Tells both debug protocols' clients that the machine stopped at its PC.
// A flash boot names its slot, an assertion its report.
void publish_pause(FrameLoop& loop, std::string_view text, uint8_t dzrp_reason, StopCode code,
                   std::optional<uint16_t> breakpoint_id = std::nullopt, uint8_t slot = 0,
                   std::optional<debugger::hdp::AssertionReport> assertion = std::nullopt);

// The hook mask, memory watch and port watch of the loaded script, for the next frame.
void set_script_watches(FrameLoop& loop);

// Calls a script function, then writes what it printed and carries out what it queued;
// a pause it asked for is published once.
void call_script_hook(FrameLoop& loop, const HookCall& call);

// What the frame's stop cause, if any, came to.
enum class StopOutcome : uint8_t {
    None,      // the frame ended without one
    Stopped,   // the machine is paused
    Resume,    // stepped past mid-frame: the breakpoint did not stand, or a hook continued
    FrameOver, // stepping past it ended the frame
};
StopOutcome handle_stop_cause(FrameLoop& loop);

// Runs the instruction at the PC with no breakpoint looked at, as every run that leaves
// a stop or a pause does first: a breakpoint there would otherwise hold the machine
// where it stands. A hit the instruction raises is dropped. True when it ended the frame.
bool step_off_stop(machines::Machine& m);

struct FrameRun {
    bool finished = false;       // the frame reached its end (not so when it stopped mid-way)
    bool limit_reached = false;  // a bounded run reached its limit
};

// Runs the frame to its end, within a bound, across breakpoints that do not stop and the
// script events the machine queues, whose hooks are called as they come; a stop that
// pauses the machine leaves the frame unfinished. Counts the frames for a bounded run.
// `resuming`: the machine was paused or stopped when the iteration began, so it first
// steps off the instruction it stands at (step_off_stop).
FrameRun run_frame(FrameLoop& loop, bool resuming = false);

// After a finished frame: on_frame, then on_menu_idle after 50 frames at one PC.
void run_frame_hooks(FrameLoop& loop);

// The pause that a bounded run reaching its limit makes.
void publish_frame_limit(FrameLoop& loop);

// A capture that was running before the frame and now reports an error pauses the
// machine; a paused machine's capture is stopped with the stop reason.
void check_audio_capture(FrameLoop& loop, bool was_capturing);

}  // namespace korvale::frontend
