// The status report: one JSON object that tells a debugger which model runs, its
// registers and memory slots, whether it is paused and why, who holds control, and the
// bounded frame run and machine switch in progress. Built fresh on every call, on the
// emulation thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "debugger/session.hpp"
#include "debugger/sld.hpp"
#include "debug_service/hdp/helpers.hpp"

namespace korvale::machines {
class Machine;
}

namespace korvale::debug_service::hdp::structured {

// The version of the report's layout.
inline constexpr uint32_t kStatusProtocol = 1;

// Never fails: whatever the machine or session lacks is null.
json structured_status_json(const machines::Machine& machine, const debugger::DebugSession& session);

// {"column","file","line"}: a source position as the debug replies show it.
json source_object_json(const debugger::SourcePos& pos);

// "ks1", "ks2" or "ks3" for the board Machine::next_machine_type reports; none on the
// classic models.
std::optional<std::string_view> board_name(uint8_t board);

}  // namespace korvale::debug_service::hdp::structured
