// The debugger's state next to the running machine, on the emulation thread: why
// the machine last stopped, pauses and bounded frame runs, the step-back history,
// frame times, debug control, the pending machine switch, declared memory
// windows, injected input, and the tables that give breakpoint ids their meaning.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "debugger/breakpoints.hpp"
#include "debugger/condition.hpp"
#include "debugger/control.hpp"
#include "debugger/frame_times.hpp"
#include "debugger/memory_windows.hpp"

namespace korvale::debugger {

// What a "!debug" annotation reports: a message, or a name shown as "<name>()".
struct DebugAction {
    enum class Kind : uint8_t { Text, Call } kind = Kind::Text;
    std::string text;  // the message, or the operand of a Call

    friend bool operator==(const DebugAction&, const DebugAction&) = default;
};

struct DebugItem {
    DebugAction action;
    std::string site;  // "<file>:<line>"

    friend bool operator==(const DebugItem&, const DebugItem&) = default;
};

struct AssertInfo {
    std::string site;
    std::string claim;
    std::optional<std::string> message;

    friend bool operator==(const AssertInfo&, const AssertInfo&) = default;
};

struct BreakpointDescription {
    std::optional<uint16_t> address;
    std::string label;
};

struct BoundedRun {
    uint32_t limit = 0;        // frames requested, at most 100,000
    uint32_t done = 0;
    uint32_t start_frame = 0;  // the machine's frame counter when the run began
    uint32_t last_frame = 0;   // and when it was last counted
    bool active = false;
    std::optional<std::string> reason;  // why the run ended
};

// Keyboard rows forced by a debug command for some frames: a 0 bit holds a key down.
struct InjectedKeys {
    bool active = false;
    std::array<uint8_t, 8> rows{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint32_t frames_left = 0;

    // One frame's worth: ANDs the masks into the rows while active.
    void apply(std::array<uint8_t, 8>& key_rows);
};

struct InjectedMouse {
    int32_t dx = 0;
    int32_t dy = 0;
    int32_t wheel = 0;
    uint8_t buttons = 0;

    // This frame's input, clamped (motion to 16 bits, wheel to 8); motion and wheel are zeroed.
    InjectedMouse take();
};

struct BreakpointResolution {
    bool stands = false;
    std::optional<AssertInfo> assert;    // present only when the stop stands
    std::vector<DebugItem> debug_items;  // reported whether or not the stop stands
    // Set when the id's condition could not be evaluated: "<message> at byte <n>".
    // An assert whose condition cannot be evaluated stands with this set, so a claim
    // that cannot be checked is never taken for one that holds.
    std::optional<std::string> evaluation_error;
};

inline constexpr size_t STEP_HISTORY_LIMIT = 256;
inline constexpr uint32_t BOUNDED_RUN_LIMIT = 100000;

class DebugSession {
public:
    std::string stop_reason;
    bool paused = false;
    bool reset_pending = false;
    std::vector<uint16_t> annotation_ids;
    MemoryMapWindows windows;
    std::deque<std::vector<uint8_t>> step_history;  // oldest first
    FrameTimes frame_times;
    DebugControl control;
    MachineSwitch machine_switch;
    std::optional<BoundedRun> bounded_run;
    InjectedKeys injected_input;
    InjectedMouse injected_mouse;

    std::unordered_map<uint16_t, Condition> conditions;
    std::unordered_map<uint16_t, BreakpointDescription> descriptions;
    std::unordered_set<uint16_t> temporary_breakpoints;
    std::unordered_set<uint16_t> watchpoints;
    std::unordered_map<uint16_t, AssertInfo> asserts;
    std::unordered_map<uint16_t, std::vector<DebugItem>> debug_items;

    void set_condition(uint16_t id, Condition c);
    void set_description(uint16_t id, std::optional<uint16_t> address, std::string label);
    // Removes the id from every table (not from annotation_ids, not from the machine).
    void forget(uint16_t id);
    std::vector<uint16_t> take_temporary_breakpoints();
    bool is_watchpoint(uint16_t id) const { return watchpoints.contains(id); }

    void set_stop_reason(std::string_view reason) { stop_reason = std::string(reason); }
    void pause();
    // The session's part of a reset that a debugger asked for.
    void reset();
    // Starts a run of limit frames from the machine's frame counter; 0 stops at once.
    Status run_frames(uint32_t limit, uint32_t frame_count);
    // After each frame while a run is active; true when this frame reached the limit
    // (the run has then ended, the session is paused with "frame_limit").
    bool count_frame(uint32_t frame_count);
    // Ends an active run because of another stop ("breakpoint", "step", ...).
    void end_bounded_run(std::string_view reason);

    // Appends a snapshot, dropping the oldest when 256 are held or they pass 64 MiB.
    void push_step_back(std::vector<uint8_t> snapshot);
    // The snapshot n steps back (0 counts as 1), discarding the newer ones; when the
    // history holds fewer than n, nothing is returned and the history is left alone.
    std::optional<std::vector<uint8_t>> step_back(uint64_t n);

    // What a hit on the id means: evaluates its condition and copies its assert and
    // debug items. A condition that cannot be evaluated warns once per id.
    BreakpointResolution resolve_breakpoint_hit(uint16_t id, const DebugAccess& machine);

private:
    std::unordered_set<uint16_t> warned_;  // ids whose failing condition was already reported
};

// Judges hits inside the machine's frame run for the frame loop: a hit is passed over
// there only when the frame loop would do nothing with it but step past, that is when its
// id has a condition that does not hold and no debug items to report. Every other hit
// stands and comes back to the frame loop as before.
class ConditionFilter final : public HitFilter {
public:
    explicit ConditionFilter(DebugSession& session) : session_(session) {}
    bool stands(BreakpointHit hit, const DebugAccess& machine) override;

private:
    DebugSession& session_;
};

// The frame loop's push of one step: a snapshot that could not be saved is logged
// (target frontend::frame_loop) and nothing is appended.
void push_step_back(DebugSession& session, Result<std::vector<uint8_t>> snapshot);

// (id, address, label) in ascending id order.
std::vector<std::tuple<uint16_t, std::optional<uint16_t>, std::string>> collect_sorted_by_id(
    const std::unordered_map<uint16_t, BreakpointDescription>& descriptions);

// "assert failed at <site> (<claim>)", or with " — <message>" after the site.
std::string fmt_assert_failure(std::string_view site, std::string_view claim,
                               const std::optional<std::string>& message);
// "assert at <site> could not be evaluated (<claim>): <error>".
std::string fmt_assert_unevaluated(std::string_view site, std::string_view claim, std::string_view error);

}  // namespace korvale::debugger
