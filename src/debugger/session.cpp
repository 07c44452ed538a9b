/*
 * Keeps the debugger's stop state, bounded runs, step-back history and the tables keyed by
 * breakpoint id. A stop sets paused and stop_reason and ends an active bounded run, whose own
 * reason is kept apart. A breakpoint hit is judged from the condition, assert and debug item
 * tables together, and ConditionFilter uses the same judgement for hits inside the machine's run.
 */
#include "debugger/session.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.hpp"

namespace korvale::debugger {

void InjectedKeys::apply(std::array<uint8_t, 8>& key_rows) {
    if (!active) return;
    for (size_t i = 0; i < key_rows.size(); ++i) key_rows[i] &= rows[i];
    // The count drops after the masks are applied, so frames_left = 1 covers exactly this frame.
    // Active input with a count of 0 still applies once.
    if (frames_left > 0) --frames_left;
    if (frames_left == 0) active = false;
}

InjectedMouse InjectedMouse::take() {
    InjectedMouse out{std::clamp(dx, -32768, 32767), std::clamp(dy, -32768, 32767), std::clamp(wheel, -128, 127),
                      buttons};
    // Motion beyond the clamp is lost, not carried over: dx = 40000 yields 32767 and then 0. The
    // buttons stay as they are for later frames.
    dx = dy = wheel = 0;
    return out;
}

void DebugSession::set_condition(uint16_t id, Condition c) {
    conditions.insert_or_assign(id, std::move(c));
    // A new condition may warn again, even if the id's previous one already did.
    warned_.erase(id);
}

void DebugSession::set_description(uint16_t id, std::optional<uint16_t> address, std::string label) {
    descriptions.insert_or_assign(id, BreakpointDescription{address, std::move(label)});
}

void DebugSession::forget(uint16_t id) {
    conditions.erase(id);
    descriptions.erase(id);
    temporary_breakpoints.erase(id);
    watchpoints.erase(id);
    asserts.erase(id);
    debug_items.erase(id);
    warned_.erase(id);
}

std::vector<uint16_t> DebugSession::take_temporary_breakpoints() {
    std::vector<uint16_t> out(temporary_breakpoints.begin(), temporary_breakpoints.end());
    temporary_breakpoints.clear();
    return out;
}

void DebugSession::end_bounded_run(std::string_view reason) {
    // A run that has already ended keeps its first reason.
    if (bounded_run && bounded_run->active) {
        bounded_run->active = false;
        bounded_run->reason = std::string(reason);
    }
}

void DebugSession::pause() {
    end_bounded_run("pause");
    stop_reason = "pause";
    paused = true;
}

void DebugSession::reset() {
    reset_pending = true;
    // Ends the run before pause() does, so that its reason is "reset"; pause() then finds no
    // active run. The stop reason is set after pause() for the same cause, as pause() overwrites
    // it.
    end_bounded_run("reset");
    pause();
    stop_reason = "reset";
    step_history.clear();
    injected_input.active = false;
    injected_mouse = InjectedMouse{};
}

Status DebugSession::run_frames(uint32_t limit, uint32_t frame_count) {
    if (limit > BOUNDED_RUN_LIMIT) return Error(fmt::format("frame bound exceeds {}", BOUNDED_RUN_LIMIT));
    if (bounded_run && bounded_run->active) return Error("bounded frame execution already active");
    // Recorded as a run that has already finished. The check above comes first, so even a zero
    // limit cannot replace an active run.
    if (limit == 0) {
        bounded_run = BoundedRun{0, 0, frame_count, frame_count, false, "frame_limit"};
        paused = true;
        stop_reason = "frame_limit";
        return ok();
    }
    bounded_run = BoundedRun{limit, 0, frame_count, frame_count, true, std::nullopt};
    paused = false;
    stop_reason.clear();
    return ok();
}

bool DebugSession::count_frame(uint32_t frame_count) {
    if (!bounded_run || !bounded_run->active) return false;
    BoundedRun& run = *bounded_run;
    // Unsigned subtraction stays right when the frame counter wraps: from 4294967295 to 1 gives 2.
    // A call may thus count several frames, and done may pass the limit.
    const uint32_t step = frame_count - run.last_frame;
    run.done = run.done > UINT32_MAX - step ? UINT32_MAX : run.done + step;
    run.last_frame = frame_count;
    if (run.done < run.limit) return false;
    end_bounded_run("frame_limit");
    paused = true;
    stop_reason = "frame_limit";
    return true;
}

namespace {

// Beside the count: a Next's snapshot can take megabytes, and 256 of them gigabytes.
constexpr size_t kStepHistoryByteBudget = size_t{64} << 20;

}  // namespace

void DebugSession::push_step_back(std::vector<uint8_t> snapshot) {
    step_history.push_back(std::move(snapshot));
    size_t bytes = 0;
    for (const std::vector<uint8_t>& s : step_history) bytes += s.size();
    // The newest snapshot is kept even if it alone exceeds the budget. With three of 30 MiB the
    // total is 90 MiB, so the oldest goes and 60 MiB remain.
    while (step_history.size() > 1 && (step_history.size() > STEP_HISTORY_LIMIT || bytes > kStepHistoryByteBudget)) {
        bytes -= step_history.front().size();
        step_history.pop_front();
    }
}

std::optional<std::vector<uint8_t>> DebugSession::step_back(uint64_t n) {
    if (n == 0) n = 1;
    // Check first: a request past the oldest snapshot must not cost the history.
    if (n > step_history.size()) return std::nullopt;
    // Drops the n - 1 newest, so that the wanted one is last. With A to E held and n = 2, E is
    // erased, D is returned and A to C remain. As n is at least 1 and at most the size, back() has
    // an element.
    step_history.erase(step_history.end() - std::ptrdiff_t(n - 1), step_history.end());
    std::vector<uint8_t> out = std::move(step_history.back());
    step_history.pop_back();
    return out;
}

BreakpointResolution DebugSession::resolve_breakpoint_hit(uint16_t id, const DebugAccess& machine) {
    BreakpointResolution r;
    // Copied before the condition is judged, so that the early returns below still carry the
    // items.
    if (auto d = debug_items.find(id); d != debug_items.end()) r.debug_items = d->second;
    const auto a = asserts.find(id);
    if (auto c = conditions.find(id); c != conditions.end()) {
        auto value = c->second.evaluate(machine);
        if (!value) {
            const std::string error = value.error().to_string();
            // insert reports true only the first time, which limits the log to one warning per id;
            // the error itself is returned on each hit.
            if (warned_.insert(id).second)
                logging::warn("debugger::condition", "condition '{}' could not be evaluated: {}", c->second.text,
                              error);
            r.evaluation_error = error;
            // An assert that cannot be checked stops, saying so; any other condition counts as false.
            if (a == asserts.end()) return r;
        } else if (*value == 0) {
            return r;
        }
    }
    // Reached without a condition, with one that is not zero, or with an assert whose condition
    // could not be evaluated.
    r.stands = true;
    if (a != asserts.end()) r.assert = a->second;
    return r;
}

bool ConditionFilter::stands(BreakpointHit hit, const DebugAccess& machine) {
    const uint16_t id = hit_id(hit);
    // An id without a condition has nothing to judge, and one with debug items must reach the
    // frame loop to have them reported, so both stand without an evaluation here.
    if (!session_.conditions.contains(id) || session_.debug_items.contains(id)) return true;
    return session_.resolve_breakpoint_hit(id, machine).stands;
}

void push_step_back(DebugSession& session, Result<std::vector<uint8_t>> snapshot) {
    if (!snapshot) {
        logging::warn("frontend::frame_loop", "step-back: no snapshot taken ({})", snapshot.error().to_string());
        return;
    }
    session.push_step_back(std::move(*snapshot));
}

std::vector<std::tuple<uint16_t, std::optional<uint16_t>, std::string>> collect_sorted_by_id(
    const std::unordered_map<uint16_t, BreakpointDescription>& descriptions) {
    std::vector<std::tuple<uint16_t, std::optional<uint16_t>, std::string>> out;
    out.reserve(descriptions.size());
    for (const auto& [id, d] : descriptions) out.emplace_back(id, d.address, d.label);
    // The map has no order of its own. Ids are unique in it, so comparing them alone settles the
    // order completely.
    std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return std::get<0>(x) < std::get<0>(y); });
    return out;
}

std::string fmt_assert_failure(std::string_view site, std::string_view claim,
                               const std::optional<std::string>& message) {
    // With a message, the message leads and the claim follows in brackets.
    if (message) return fmt::format("assert failed at {} \u2014 {} ({})", site, *message, claim);
    return fmt::format("assert failed at {} ({})", site, claim);
}

std::string fmt_assert_unevaluated(std::string_view site, std::string_view claim, std::string_view error) {
    return fmt::format("assert at {} could not be evaluated ({}): {}", site, claim, error);
}

}  // namespace korvale::debugger
