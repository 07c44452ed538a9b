// Typed lists and summaries that structured results carry in place of reply text:
// breakpoints, declared memory windows, backtrace frames, disassembly lines and frame
// times, and the two small conversions of texts. None fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "debug_service/hdp/helpers.hpp"
#include "debug_service/hdp/listing.hpp"

namespace korvale::debugger {
class DebugSession;
class MemoryMapWindows;
struct FrameTimeSummary;
}  // namespace korvale::debugger
namespace korvale::machines {
class Machine;
struct DisassemblyEntry;
}  // namespace korvale::machines

namespace korvale::debug_service::hdp::structured {

using SortedDescription = std::tuple<uint16_t, std::optional<uint16_t>, std::string>;

// [{"id","label","pc","watchpoint"}] in the order given (ascending id).
json breakpoint_list_json(std::span<const SortedDescription> descriptions, const debugger::DebugSession& session);
// [{"end","mapped_page","page","start"}]; the mapped page is the one the CPU sees now.
json memory_windows_json(const debugger::MemoryMapWindows& windows, const machines::Machine& machine);
// [{"interrupt","return_address","source"}], deepest entry first. stack: innermost first,
// as the machine keeps it.
json backtrace_frames_json(std::span<const StackEntry> stack, const machines::Machine& machine);
// [{"address","bytes","mnemonic","page","source"}] in listing order.
json disassembly_lines_json(std::span<const machines::DisassemblyEntry> lines, const machines::Machine& machine);
// {"frames","max_ms","mean_ms","over_budget","p99_ms","seen"}.
json frame_times_json(const debugger::FrameTimeSummary& summary);

json optional_text_json(std::optional<std::string_view> text);
json text_list_json(std::span<const std::string> texts);

// Milliseconds as a number, or null when not finite.
json milliseconds_json(std::chrono::nanoseconds d);

}  // namespace korvale::debug_service::hdp::structured
