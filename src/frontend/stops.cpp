#include "frontend/stops.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "debugger/breakpoints.hpp"
#include "frontend/debugger_view.hpp"
#include "debug_service/dzrp/handle.hpp"
#include "platform/stop_signal.hpp"
#include "spectrum/audio_capture.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::frame_loop";
// A frame whose breakpoints never stand is still finished, however many times they fire;
// past this many the rest of the frame waits for the next iteration.
constexpr uint32_t kMaxFrameContinuations = 1'000'000;

bool is_execution_stop(debugger::BreakpointHit hit) {
    const uint8_t kind = debugger::spec_kind(hit);
    return kind == uint8_t(debugger::BreakpointKind::Pc) || kind == uint8_t(debugger::BreakpointKind::PagedPc);
}

struct Stop {
    std::string reason;
    StopCode code = StopCode::Breakpoint;
    std::string dzrp_text;
    uint8_t dzrp_reason = kDzrpStop;
    std::optional<uint16_t> id;  // breakpoint kinds only
    bool temporary = false;      // the end of a step over, a run-to or a step out
    std::optional<std::string> assertion;
    std::optional<debugger::AssertInfo> assert_info;
    uint8_t slot = 0;  // a flash boot's
};

}  // namespace

void publish_pause(FrameLoop& loop, std::string_view text, uint8_t dzrp_reason, StopCode code,
                   std::optional<uint16_t> breakpoint_id, uint8_t slot,
                   std::optional<debugger::hdp::AssertionReport> assertion) {
    const machines::Machine& m = *loop.machine;
    const uint16_t pc = m.pc();
    loop.debug.dzrp_events.send(
        DzrpNotification{std::string(text), pc, dzrp_reason, debug_service::dzrp::dzrp_page_byte(m, pc)});
    loop.debug.hdp_events.send(StoppedEvent{pc, code, breakpoint_id, m.frame_count(), slot, source_position(m, pc),
                                            std::move(assertion)});
}

void set_script_watches(FrameLoop& loop) {
    const ScriptHost& script = *loop.script_host;
    if (!script.loaded()) {
        loop.machine->set_io_watch(machines::HookMask{}, 0, machines::IoWatch{});
        return;
    }
    loop.machine->set_io_watch(script.hook_mask(), script.mem_watch(), script.io_watch());
}

namespace {

// What follows every hook call.
void hook_epilogue(FrameLoop& loop) {
    ScriptHost& script = *loop.script_host;
    script.flush_prints();
    const bool was_paused = loop.debug_session.paused;
    script.apply_requests(*loop.machine, loop.debug_session, loop.pending_machine_switch);
    if (!was_paused && loop.debug_session.paused) publish_pause(loop, "pause", kDzrpPause, StopCode::Pause);
}

// The hooks of the events the machine queued since the last look, each with its
// epilogue; without a script they are dropped. True when there was at least one.
bool dispatch_events(FrameLoop& loop) {
    machines::Machine& m = *loop.machine;
    const std::vector<machines::ScriptEvent> events = m.take_io_events();
    if (events.empty()) return false;
    if (!loop.script_host->loaded()) return true;
    const uint32_t frame = m.frame_count();
    for (const machines::ScriptEvent& event : events) {
        // A guest that makes thousands of watched accesses a frame, each a hook that runs
        // its whole budget, would hold the loop for minutes: a stop ends the dispatch.
        if (platform::stop_requested()) break;
        loop.script_host->call_event_hook(event, m, frame);
        hook_epilogue(loop);
    }
    return true;
}

Stop describe_stop(FrameLoop& loop, debugger::BreakpointHit hit, const debugger::BreakpointResolution& r) {
    debugger::DebugSession& session = loop.debug_session;
    const uint8_t kind = debugger::spec_kind(hit);
    Stop stop;
    if (kind <= 7) stop.id = debugger::hit_id(hit);
    stop.assert_info = r.assert;
    if (r.assert) {
        const debugger::AssertInfo& a = *r.assert;
        stop.assertion = debugger::fmt_assert_failure(a.site, a.claim, a.message);
        logging::warn(kTarget, "{}", *stop.assertion);
        stop.reason = "assertion";
        stop.code = StopCode::Assertion;
        stop.dzrp_text = *stop.assertion;
    } else if (kind == 9) {
        stop.reason = "flash_boot";
        stop.code = StopCode::FlashBoot;
        stop.slot = uint8_t(debugger::spec_page(hit));
        stop.dzrp_text = fmt::format("flash boot from slot {}", stop.slot);
    } else if (kind > 7) {
        // Machines raise no other stops today; one would be a step of their own.
        stop.reason = "step";
        stop.dzrp_text = "stopped";
    } else {
        stop.reason = session.is_watchpoint(*stop.id) ? "watchpoint" : "breakpoint";
        if (session.temporary_breakpoints.contains(*stop.id)) {
            // A `next`, `runto` or `finish` that arrived: the client asked for a step, and
            // the breakpoint that marked its end is gone once the stop is reported.
            stop.temporary = true;
            stop.reason = "step";
            stop.code = StopCode::Step;
            stop.dzrp_reason = kDzrpOther;
        } else {
            stop.dzrp_text = fmt::format("breakpoint {}", *stop.id);
        }
    }
    return stop;
}

void stop_at(FrameLoop& loop, const Stop& stop) {
    machines::Machine& m = *loop.machine;
    debugger::DebugSession& session = loop.debug_session;
    session.end_bounded_run(stop.reason);
    session.pause();
    session.set_stop_reason(stop.reason);
    uint16_t view_pc = 0;
    {
        UiLock l = loop.ui.lock();
        l->paused = true;
        refresh_debug_view(*l, m);
        view_pc = l->registers.pc;
        // The status says what stopped the machine and where, as a step's does.
        if (stop.assertion) l->debugger_status = *stop.assertion;
        else l->debugger_status = fmt::format("{}: {}", stop.reason, paused_at(m, view_pc));
    }
    publish_pause(loop, stop.dzrp_text, stop.dzrp_reason, stop.code, stop.temporary ? std::nullopt : stop.id,
                  stop.slot, stop.assert_info);
    if (stop.id) {
        loop.script_host->set_annotation(stop.assert_info);
        call_script_hook(loop, HookCall{"on_breakpoint", {*stop.id, view_pc}, {}});
    }
    for (const uint16_t id : session.take_temporary_breakpoints()) {
        m.remove_breakpoint(id);
        session.forget(id);
    }
}

// An execution breakpoint stops before its instruction and would stop there again: that
// instruction runs first. An access stop comes after the instruction that made the access.
StopOutcome step_past(machines::Machine& m, debugger::BreakpointHit hit) {
    if (!is_execution_stop(hit)) return StopOutcome::Resume;
    return step_off_stop(m) ? StopOutcome::FrameOver : StopOutcome::Resume;
}

}  // namespace

bool step_off_stop(machines::Machine& m) {
    const uint32_t frame = m.frame_count();
    m.step();
    (void)m.take_break_hit();
    return m.frame_count() != frame;
}

void call_script_hook(FrameLoop& loop, const HookCall& call) {
    if (!loop.script_host->loaded()) return;
    loop.script_host->call_hook(call, *loop.machine, loop.machine->frame_count());
    hook_epilogue(loop);
}

StopOutcome handle_stop_cause(FrameLoop& loop) {
    machines::Machine& m = *loop.machine;
    const debugger::BreakpointHit hit = m.take_break_hit();
    if (!debugger::is_hit(hit)) return StopOutcome::None;
    debugger::BreakpointResolution r;
    r.stands = true;
    if (debugger::spec_kind(hit) <= 7) {
        if (const debugger::DebugAccess* access = m.as_debug_access())
            r = loop.debug_session.resolve_breakpoint_hit(debugger::hit_id(hit), *access);
        for (const debugger::DebugItem& item : r.debug_items) {
            if (item.action.kind == debugger::DebugAction::Kind::Call)
                call_script_hook(loop, HookCall{item.action.text, {}, {}});
            else
                logging::info("frontend::hdp::events", "{} — {}", item.site, item.action.text);
        }
    }
    if (!r.stands) return step_past(m, hit);
    const Stop stop = describe_stop(loop, hit, r);
    stop_at(loop, stop);
    // A hook's commands (on_breakpoint returning "continue") may have let the machine
    // run on: the frame then goes on, past the instruction it stopped before.
    if (!loop.debug_session.paused) return step_past(m, hit);
    return StopOutcome::Stopped;
}

namespace {

// While a frame runs, a breakpoint whose condition fails is passed over inside the
// machine's run rather than handed back here to be stepped past.
class JudgedInRun {
public:
    JudgedInRun(machines::Machine& m, debugger::DebugSession& session) : m_(m), filter_(session) {
        m_.set_hit_filter(&filter_);
    }
    ~JudgedInRun() { m_.set_hit_filter(nullptr); }
    JudgedInRun(const JudgedInRun&) = delete;
    JudgedInRun& operator=(const JudgedInRun&) = delete;

private:
    machines::Machine& m_;
    debugger::ConditionFilter filter_;
};

}  // namespace

FrameRun run_frame(FrameLoop& loop, bool resuming) {
    machines::Machine& m = *loop.machine;
    const JudgedInRun judged(m, loop.debug_session);
    const uint32_t start = m.frame_count();
    if (resuming) {
        const bool frame_over = step_off_stop(m);
        (void)dispatch_events(loop);
        if (frame_over || loop.debug_session.paused)
            return FrameRun{frame_over, loop.debug_session.count_frame(m.frame_count())};
    }
    m.run_frame_hooked();
    for (uint32_t n = 0;; ++n) {
        // The machine hands back a frame early for a stop and for queued script events:
        // both are dealt with here and the same frame goes on, so that a busy watched
        // port costs hook calls, not frame periods.
        const StopOutcome stop = handle_stop_cause(loop);
        const bool had_events = dispatch_events(loop);
        if (loop.debug_session.paused || m.frame_count() != start) break;
        if (stop == StopOutcome::None && !had_events) break;
        if (platform::stop_requested()) break;
        if (n == kMaxFrameContinuations) {
            logging::warn(kTarget, "frame {} was still not finished after {} continuations; it goes on in the next "
                                   "iteration",
                          m.frame_count(), kMaxFrameContinuations);
            break;
        }
        m.run_frame_hooked();
    }
    const bool finished = m.frame_count() != start;
    return FrameRun{finished, loop.debug_session.count_frame(m.frame_count())};
}

void run_frame_hooks(FrameLoop& loop) {
    if (!loop.script_host->loaded()) return;
    machines::Machine& m = *loop.machine;
    call_script_hook(loop, HookCall{"on_frame", {m.frame_count()}, {}});
    const uint16_t pc = m.pc();
    if (loop.menu_idle.frame_ended_at(pc)) call_script_hook(loop, HookCall{"on_menu_idle", {pc}, {}});
}

void publish_frame_limit(FrameLoop& loop) {
    loop.debug_session.pause();
    loop.debug_session.set_stop_reason("frame_limit");
    publish_pause(loop, "frame limit", kDzrpOther, StopCode::FrameLimit);
    UiLock l = loop.ui.lock();
    l->paused = true;
    refresh_debug_view(*l, *loop.machine);
}

void check_audio_capture(FrameLoop& loop, bool was_capturing) {
    machines::Machine& m = *loop.machine;
    debugger::DebugSession& session = loop.debug_session;
    if (was_capturing) {
        const std::optional<spectrum::CaptureSummary> status = m.audio_capture_status();
        if (status && status->error) {
            session.pause();
            session.set_stop_reason("audio_error");
        }
    }
    if (session.paused && m.audio_capture_running()) (void)m.stop_audio_capture(session.stop_reason);
}

}  // namespace korvale::frontend
