// The verbs that run until one address is reached (debug_service/run_to.hpp): runto
// names the address, finish takes the innermost return address, and next (run control)
// steps over a call this way.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "debug_service/context.hpp"
#include "debug_service/hdp/reply.hpp"
#include "debug_service/run_to.hpp"

namespace korvale::debug_service::hdp {

// Arms a temporary breakpoint at the address, described by the label, and resumes.
// Replies "running to <addr> (temp bp #<id>)".
HdpReply run_to_address(CommandContext& ctx, uint16_t address, std::string label);

// runto / run <addr|symbol>
HdpReply hdp_runto_command(CommandContext& ctx, std::span<const std::string> words);
// finish / fin
HdpReply hdp_finish_command(CommandContext& ctx, std::span<const std::string> words);

}  // namespace korvale::debug_service::hdp
