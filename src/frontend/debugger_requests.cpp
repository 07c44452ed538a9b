/*
 * Carries out what the user asks of the debugger from the desktop interface: pausing, stepping,
 * breakpoints, memory and disassembly views, symbol files and typed commands.
 * apply_debugger_request takes the pending request out of the shared interface state;
 * run_debugger_request checks who holds control, acts on the machine and the debug session, and
 * writes the outcome back for display. The interface lock is taken in short stretches, because
 * helpers called on the way take it themselves. Stepping over a call runs whole frames inside the
 * request and serves remote debugger requests between them.
 */
#include "frontend/debugger_requests.hpp"

#include <type_traits>

#include <fmt/format.h>

#include "base/log.hpp"
#include "debugger/annotations.hpp"
#include "debugger/breakpoints.hpp"
#include "debugger/sld_load.hpp"
#include "frontend/debug_channels.hpp"
#include "frontend/debugger_view.hpp"
#include "debug_service/context.hpp"
#include "debug_service/hdp/control.hpp"
#include "debug_service/run_to.hpp"
#include "frontend/stops.hpp"
#include "frontend/user_requests.hpp"
#include "machines/debug_target.hpp"
#include "platform/stop_signal.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::frame_loop";
// Where a symbol file's outcome is told, as at start-up.
constexpr std::string_view kRunLog = "frontend::run";
using D = DebuggerRequest;

// Tells which requests need the control gate to be open. The kinds listed here are the exceptions,
// so a newly added kind is gated until it is named. A Command passes too, and goes on to the HDP
// command service under the name "desktop".
bool mutating(const DebuggerRequest& r) {
    return !std::holds_alternative<D::ShowMemory>(r.value) && !std::holds_alternative<D::DisassembleAt>(r.value) &&
           !std::holds_alternative<D::ScrollDisassembly>(r.value) && !std::holds_alternative<D::Command>(r.value);
}

// Does nothing when already paused, so a series of steps pauses and arms only once.
void pause_and_arm(FrameLoop& loop) {
    if (loop.debug_session.paused) return;
    loop.debug_session.pause();
    loop.machine->set_breakpoints_armed(true);
}

// Must run before the machine moves: the state recorded here is the one a later StepBack returns
// to.
void push_step_back(FrameLoop& loop) {
    machines::MachineDebugTarget target(*loop.machine);
    debugger::push_step_back(loop.debug_session, target);
}

// The views after a step, and the status line with them, which says where it stands.
void publish_view(FrameLoop& loop) {
    // One lock covers both writes, so the interface never sees new views with an old status. The
    // status takes its pc from the shared registers, hence the order.
    UiLock l = loop.ui.lock();
    publish_paused_view(*l, *loop.machine);
    l->debugger_status = paused_at(*loop.machine, l->registers.pc);
}

// The flag makes the interface redraw; without it the new text could wait for some other change.
void set_status(FrameLoop& loop, std::string text) {
    UiLock l = loop.ui.lock();
    l->debugger_status = std::move(text);
    l->memory_view_updated = true;
}

// Runs the called routine to its return, through breakpoints that do not stand, for at
// most the frame bound; the user interface can still end the program meanwhile. The
// status to show when it did not come back; none when it did.
std::optional<std::string> step_over_call(FrameLoop& loop, uint16_t target) {
    machines::Machine& m = *loop.machine;
    debugger::DebugSession& session = loop.debug_session;
    m.step();  // off the call itself, where a breakpoint of the user's could hold it
    (void)m.take_break_hit();
    // The step alone may already have reached the target, and then there is nothing left to run.
    if (m.pc() == target) return std::nullopt;
    // A temporary breakpoint at the return address ends the run. If it cannot be set, the request
    // amounts to the single step already made, and the reason goes to the log only.
    const Result<uint16_t> id = m.add_breakpoint(debugger::pc_spec(target));
    if (!id) {
        logging::warn(kTarget, "step over: {}", id.error().to_string());
        return std::nullopt;
    }
    m.set_breakpoints_armed(true);
    bool returned = false;
    // Each pass covers about one frame, so a routine that never returns is given up after
    // kStepOverFrameLimit passes.
    for (uint32_t frames = 0; frames < kStepOverFrameLimit && !returned; ++frames) {
        m.run_frame_hooked();
        // One frame can bring many hits that do not stand. The count keeps a hit that recurs
        // without end from trapping the loop here.
        for (uint32_t stops = 0; stops < 1'000'000; ++stops) {
            const debugger::BreakpointHit hit = m.take_break_hit();
            if (!debugger::is_hit(hit)) break;
            const uint16_t hit_id = debugger::hit_id(hit);
            // The temporary breakpoint stands without being asked about. For another one of the
            // kinds tested here the session decides; without debug access the hit stands as well.
            bool stands = true;
            if (hit_id != *id && debugger::spec_kind(hit) <= 7)
                if (const debugger::DebugAccess* access = m.as_debug_access())
                    stands = session.resolve_breakpoint_hit(hit_id, *access).stands;
            // A breakpoint of the user's that stands also ends the run as returned. The machine
            // then stays at that breakpoint, and the ordinary paused status tells where.
            if (stands) {
                returned = true;
                break;
            }
            // For the two kinds tied to the pc, the instruction is stepped over first, or the same
            // breakpoint would hit again at once. If that step crossed into a new frame, the outer
            // loop takes over, so that the frame bound and the stop checks still apply; otherwise
            // the rest of the frame is run.
            const uint32_t frame = m.frame_count();
            const uint8_t kind = debugger::spec_kind(hit);
            if (kind == uint8_t(debugger::BreakpointKind::Pc) || kind == uint8_t(debugger::BreakpointKind::PagedPc))
                m.step();
            (void)m.take_break_hit();
            if (m.frame_count() != frame) break;
            m.run_frame_hooked();
        }
        // Catches a frame that ends exactly on the target with no hit reported.
        if (m.pc() == target) returned = true;
        if (!returned && (platform::stop_requested() || loop.ui.lock()->close_requested)) break;
        // Keeps remote debuggers answered during a long routine. Once the routine is back, their
        // requests wait for the loop's next service.
        if (!returned) (void)service_debug_requests(loop);
    }
    // Reached from every way out of the loop, so the temporary breakpoint never outlives the step.
    // It has no session description, and ClearBreakpoints would not find it.
    m.remove_breakpoint(*id);
    if (returned) return std::nullopt;
    return fmt::format("step over: no return to ${:04X} after {} frames; paused at ${:04X}", target,
                       kStepOverFrameLimit, m.pc());
}

}  // namespace

// Gives the address at which the disassembly begins after scrolling by n lines, forward when
// positive and back when negative. Instructions differ in length, so lines have to be decoded and
// counted rather than computed.
uint16_t scroll_disassembly_start(const machines::Machine& m, uint16_t start, int32_t n) {
    if (n > 0) {
        const std::vector<machines::DisassemblyEntry> lines = m.disassemble(start, size_t(n) + 1);
        if (lines.empty()) return start;
        return lines[std::min<size_t>(size_t(n), lines.size() - 1)].address;
    }
    if (n == 0) return start;
    // Widened before negating, since the lowest int32_t has no positive counterpart.
    const uint64_t back_lines = uint64_t(-int64_t(n));
    // Goes back four bytes for each line and 24 more, which gives the decoding room to fall into
    // step with the real instructions. Scrolling one line back from $8000 gives 28 bytes, so
    // decoding starts at $7FE4; near the bottom of memory it starts at 0.
    const uint16_t back = back_lines >= 16384 ? 65535 : uint16_t(std::min<uint64_t>(4 * back_lines + 24, 65535));
    const uint16_t from = start > back ? uint16_t(start - back) : 0;
    const std::vector<machines::DisassemblyEntry> lines = m.disassemble(from, size_t(back) + 8);
    size_t i = 0;
    while (i < lines.size() && lines[i].address < start) ++i;
    const size_t j = i < back_lines ? 0 : size_t(i - back_lines);
    return j < lines.size() ? lines[j].address : from;
}

void apply_debugger_request(FrameLoop& loop) {
    // The lock is a temporary that ends with this statement. It must be free before the request
    // runs, because the handlers lock the same state again.
    std::optional<DebuggerRequest> request = take(loop.ui.lock()->debugger_request);
    if (request) run_debugger_request(loop, *request);
}

void run_debugger_request(FrameLoop& loop, const DebuggerRequest& request) {
    debugger::DebugSession& session = loop.debug_session;
    // While another owner holds control, a gated request changes nothing, and the refusal shows in
    // both the status line and the console.
    if (mutating(request) && !control_gate_open(session)) {
        const std::string text = fmt::format("control held by {}", session.control.owner.value_or(""));
        UiLock l = loop.ui.lock();
        l->debugger_status = text;
        l->console_lines.push_back(text);
        l->memory_view_updated = true;  // else the refusal stays unseen until the next redraw
        return;
    }
    machines::Machine& m = *loop.machine;
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, D::Pause>) {
                session.pause();
                m.set_breakpoints_armed(true);
                {
                    // The block releases the interface lock before the pause is announced to the
                    // debugger clients.
                    UiLock l = loop.ui.lock();
                    publish_paused_view(*l, m);
                    publish_breakpoint_list(*l, session);
                    l->debugger_status = paused_at(m, l->registers.pc);
                }
                publish_pause(loop, "pause", kDzrpPause, StopCode::Pause);
            } else if constexpr (std::is_same_v<R, D::Continue>) {
                // Only flags change here and no instruction is run. Breakpoints stay armed.
                session.stop_reason.clear();
                session.paused = false;
                loop.ui.lock()->paused = false;
            } else if constexpr (std::is_same_v<R, D::Step>) {
                pause_and_arm(loop);
                push_step_back(loop);
                m.step();
                (void)m.take_break_hit();
                publish_view(loop);
            } else if constexpr (std::is_same_v<R, D::StepOver>) {
                pause_and_arm(loop);
                push_step_back(loop);
                std::optional<std::string> unfinished;
                // With no target there is no call to run through, and the request acts as a plain
                // step.
                if (const std::optional<uint16_t> target = debug_service::step_over_target(m, m.pc())) {
                    unfinished = step_over_call(loop, *target);
                    // Remote requests served during the run work on this same session, so the
                    // pause is set again rather than assumed.
                    session.pause();
                } else {
                    m.step();
                    (void)m.take_break_hit();
                }
                publish_view(loop);
                // Comes after publish_view, which writes the same status line and would replace
                // this message.
                if (unfinished) set_status(loop, std::move(*unfinished));
            } else if constexpr (std::is_same_v<R, D::StepBack>) {
                // With no history, or a state that fails to load, the reason is logged and the
                // views are published all the same.
                if (std::optional<std::vector<uint8_t>> snapshot = session.step_back(1); !snapshot)
                    logging::info(kTarget, "step-back: no earlier state in history");
                else if (Status loaded = m.load_state(*snapshot); !loaded)
                    logging::warn(kTarget, "step-back load error: {}", loaded.error().to_string());
                publish_view(loop);
            } else if constexpr (std::is_same_v<R, D::AddBreakpoint>) {
                const Result<uint16_t> id = m.add_breakpoint(debugger::pc_spec(r.address));
                if (!id) {
                    set_status(loop, fmt::format("breakpoint at ${:04X}: {}", r.address, id.error().to_string()));
                    return;
                }
                m.set_breakpoints_armed(true);
                // The description is what makes the breakpoint known to the session;
                // ClearBreakpoints goes by these entries.
                session.set_description(*id, r.address, fmt::format("PC ${:04X}", r.address));
                publish_breakpoint_list(*loop.ui.lock(), session);
            } else if constexpr (std::is_same_v<R, D::RemoveBreakpoint>) {
                // Machine and session each keep their own record of a breakpoint, so both have to
                // drop it.
                m.remove_breakpoint(r.id);
                session.forget(r.id);
                publish_breakpoint_list(*loop.ui.lock(), session);
            } else if constexpr (std::is_same_v<R, D::ShowMemory>) {
                UiLock l = loop.ui.lock();
                l->memory_view_address = r.address;
                const std::vector<uint8_t> bytes = m.read_memory(r.address, uint16_t(l->memory_view.size()));
                // A read shorter than the view leaves the remaining bytes as they were.
                std::copy_n(bytes.begin(), std::min(bytes.size(), l->memory_view.size()), l->memory_view.begin());
                l->memory_view_updated = true;
            } else if constexpr (std::is_same_v<R, D::LoadSymbols>) {
                machines::MachineDebugTarget target(m);
                // A failed load is only logged; arming goes on with whatever annotations the
                // target has.
                if (Status loaded = debugger::sld_load(target, {r.path}, std::nullopt); !loaded)
                    logging::error(kRunLog, "{}", loaded.error().to_string());
                debugger::sld_arm_annotations(target, session);
            } else if constexpr (std::is_same_v<R, D::DisassembleAt>) {
                UiLock l = loop.ui.lock();
                l->disassembly_anchor = r.address;
                l->disassembly = m.disassemble(r.address, kDebugViewLines);
                l->memory_view_updated = true;
            } else if constexpr (std::is_same_v<R, D::ScrollDisassembly>) {
                UiLock l = loop.ui.lock();
                // The first scroll starts from the pc, and later ones from the anchor stored
                // below, so they add up.
                const uint16_t start =
                    scroll_disassembly_start(m, l->disassembly_anchor.value_or(l->registers.pc), r.lines);
                l->disassembly_anchor = start;
                l->disassembly = m.disassemble(start, kDebugViewLines);
                l->memory_view_updated = true;
            } else if constexpr (std::is_same_v<R, D::ClearBreakpoints>) {
                for (const auto& [id, address, label] : debugger::collect_sorted_by_id(session.descriptions)) {
                    m.remove_breakpoint(id);
                    session.forget(id);
                }
                publish_breakpoint_list(*loop.ui.lock(), session);
            } else if constexpr (std::is_same_v<R, D::Command>) {
                // Compared after the command, so that only one which stops a running machine
                // announces a pause.
                const bool was_paused = session.paused;
                std::string reply;
                {
                    debug_service::CommandContext ctx(m, session, loop.pending_machine_switch);
                    ctx.script = loop.script_host.get();
                    reply = debug_service::hdp::serve(ctx, "desktop", r.text).text;
                }
                if (!was_paused && session.paused) publish_pause(loop, "pause", kDzrpPause, StopCode::Pause);
                UiLock l = loop.ui.lock();
                l->console_lines.push_back(fmt::format("> {}", r.text));
                if (!reply.empty()) l->console_lines.push_back(reply);
                // The status line has room for the first line only: "OK\r\nmore" gives "OK" once
                // the carriage return is dropped. An empty reply clears it.
                l->debugger_status = reply.substr(0, reply.find('\n'));
                if (!l->debugger_status.empty() && l->debugger_status.back() == '\r') l->debugger_status.pop_back();
                refresh_debug_view(*l, m);
                publish_breakpoint_list(*l, session);
            }
        },
        request.value);
}

}  // namespace korvale::frontend
