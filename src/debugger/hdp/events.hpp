// What an HDP client hears besides its replies: a report each time the machine stops
// and, on a connection that uses JSON requests, each line of script output. The
// emulation thread broadcasts them; the server writes them between replies, as a
// "*stopped" line on a text connection or as a compact JSON object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/broadcast.hpp"
#include "debugger/session.hpp"

namespace korvale::debugger::hdp {

enum class StopReason : uint8_t { Breakpoint = 0, Pause = 1, Step = 2, FrameLimit = 3, Assertion = 4, FlashBoot = 5 };

std::string_view stop_reason_text_name(StopReason r);  // "bp", "pause", … as text lines write it
std::string_view stop_reason_json_name(StopReason r);  // "breakpoint", "pause", … in JSON

// The failed assertion of an assertion stop: site, claim and the optional message.
using AssertionReport = AssertInfo;

struct StoppedEvent {
    uint16_t pc = 0;
    StopReason reason = StopReason::Breakpoint;
    std::optional<uint16_t> breakpoint_id;
    uint32_t frame = 0;
    uint8_t slot = 0;                   // the flash slot; written only for a flash boot
    std::optional<std::string> source;  // "<file>:<line>"
    std::optional<AssertionReport> assertion;
    friend bool operator==(const StoppedEvent&, const StoppedEvent&) = default;
};

enum class ScriptLogLevel : uint8_t { Info = 0, Error = 1 };

struct ScriptLogLine {
    std::string handler;  // the script context that wrote it: a hook's name, "load", "eval"
    std::string message;  // at most 32,768 bytes, cut at a character boundary by the sink
    ScriptLogLevel level = ScriptLogLevel::Info;
    uint64_t original_bytes = 0;  // the line's length before the cut
    std::optional<uint16_t> pc;
    std::optional<uint32_t> frame;
    friend bool operator==(const ScriptLogLine&, const ScriptLogLine&) = default;
};

using DebugEvent = std::variant<StoppedEvent, ScriptLogLine>;

// Capacities of the two channels: stop reports, script output.
inline constexpr size_t kStopEventCapacity = 64;
inline constexpr size_t kScriptOutputCapacity = 256;

using DebugEventSender = base::BroadcastSender<DebugEvent>;
using DebugEventReceiver = base::BroadcastReceiver<DebugEvent>;
using DebugEventItem = base::BroadcastItem<DebugEvent>;

// The text one item of a channel puts on the wire, without its two line ends, and
// the connection's sequence counter advanced (saturating): one per event, the count
// of a lag. None when nothing is written: a closed or empty channel, a lag or a script
// line on a text connection.
std::optional<std::string> hdp_event_text(const DebugEventItem& item, bool json_mode, uint64_t& sequence);

}  // namespace korvale::debugger::hdp
