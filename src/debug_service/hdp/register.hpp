// The reg command: dumps the CPU registers, reads one, or sets one ("reg hl=8000").
#pragma once

#include <optional>
#include <string_view>

#include "debug_service/hdp/reply.hpp"

namespace korvale::debugger {
class DebugTarget;
}

namespace korvale::debug_service::hdp {

// word is the line's second word, if any; further words are ignored.
HdpReply hdp_reg_command(debugger::DebugTarget& target, std::optional<std::string_view> word);

}  // namespace korvale::debug_service::hdp
