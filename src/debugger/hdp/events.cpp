/*
 * Turns one item from the debug event broadcast into a line for an HDP client, as plain text or
 * compact JSON. hdp_event_text is the entry: it first advances the caller's sequence number, then
 * picks the formatter for the event's kind. Text clients get only stops, while JSON clients also
 * get script log lines and a notice of lost events. Events a text client is not sent still move
 * the number on, so it counts events published, not lines written.
 */
#include "debugger/hdp/events.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

namespace korvale::debugger::hdp {
namespace {

// Indexed by the numeric value of StopReason, so the order here and in kJsonNames must follow the
// enum; a value past the end is named "unknown".
constexpr std::array<std::string_view, 6> kTextNames = {"bp", "pause", "step", "frame_limit", "assert", "flash_boot"};
constexpr std::array<std::string_view, 6> kJsonNames = {"breakpoint", "pause",     "step",
                                                        "frame_limit", "assertion", "flash_boot"};

// Compares against max - b because a + b could wrap before it was tested; the subtraction itself
// cannot go below zero.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

template <class T>
nlohmann::json or_null(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// A script line may hold bytes that are not UTF-8; they are written as U+FFFD rather
// than ending the connection.
std::string compact(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string stopped_text(const StoppedEvent& e) {
    std::string out = fmt::format("*stopped pc={:04X} reason={}", e.pc, stop_reason_text_name(e.reason));
    if (e.breakpoint_id) out += fmt::format(" id={}", *e.breakpoint_id);
    if (e.reason == StopReason::FlashBoot) out += fmt::format(" slot={}", e.slot);
    // Last, since a file name may hold a space.
    if (e.source) out += fmt::format(" at={}", *e.source);
    return out;
}

// Fields that do not apply are written as null rather than left out, so a stopped object has the
// same keys whatever the reason.
std::string stopped_json(const StoppedEvent& e, uint64_t sequence) {
    nlohmann::json assertion = nullptr;
    if (e.assertion)
        assertion = {{"claim", e.assertion->claim}, {"message", or_null(e.assertion->message)}, {"site", e.assertion->site}};
    return compact({{"assertion", assertion},
                    {"breakpoint_id", or_null(e.breakpoint_id)},
                    {"event", "stopped"},
                    {"frame", e.frame},
                    {"pc", e.pc},
                    {"reason", stop_reason_json_name(e.reason)},
                    {"sequence", sequence},
                    {"slot", e.reason == StopReason::FlashBoot ? nlohmann::json(e.slot) : nlohmann::json(nullptr)},
                    {"source", or_null(e.source)}});
}

// The message's byte length is compared with original_bytes, so truncated is true when, say, 80 of
// 200 bytes were kept.
std::string script_json(const ScriptLogLine& l, uint64_t sequence) {
    return compact({{"event", "script_log"},
                    {"frame", or_null(l.frame)},
                    {"handler", l.handler},
                    {"level", l.level == ScriptLogLevel::Error ? "error" : "info"},
                    {"message", l.message},
                    {"original_bytes", l.original_bytes},
                    {"pc", or_null(l.pc)},
                    {"sequence", sequence},
                    {"truncated", l.message.size() < l.original_bytes}});
}

}  // namespace

std::string_view stop_reason_text_name(StopReason r) {
    const size_t i = size_t(r);
    return i < kTextNames.size() ? kTextNames[i] : "unknown";
}

std::string_view stop_reason_json_name(StopReason r) {
    const size_t i = size_t(r);
    return i < kJsonNames.size() ? kJsonNames[i] : "unknown";
}

std::optional<std::string> hdp_event_text(const DebugEventItem& item, bool json_mode, uint64_t& sequence) {
    if (const auto* lag = std::get_if<base::Lagged>(&item)) {
        // Lost events use up numbers: at 5 with 3 missed the sequence becomes 8, and the next
        // event is 9.
        sequence = saturating_add(sequence, lag->missed);
        if (!json_mode) return std::nullopt;
        // The lost object carries the number of the last event it stands for.
        return compact({{"count", lag->missed}, {"event", "lost"}, {"sequence", sequence}});
    }
    const auto* event = std::get_if<DebugEvent>(&item);
    // An item that is neither a lag nor an event writes nothing and leaves the number as it was.
    if (!event) return std::nullopt;
    sequence = saturating_add(sequence, 1);
    if (const auto* stop = std::get_if<StoppedEvent>(event))
        return json_mode ? stopped_json(*stop, sequence) : stopped_text(*stop);
    const auto& line = std::get<ScriptLogLine>(*event);
    if (!json_mode) return std::nullopt;
    return script_json(line, sequence);
}

}  // namespace korvale::debugger::hdp
