// The wp command: memory watchpoints (a read, a write, or both as two entries) and
// register watches that fire when a comparison becomes true, at any address. They
// share ids and descriptions with breakpoints; the session's watchpoint set tells
// them apart.
#pragma once

#include <span>
#include <string>

#include "debug_service/context.hpp"
#include "debug_service/hdp/reply.hpp"

namespace korvale::debug_service::hdp {

HdpReply hdp_wp_command(CommandContext& ctx, std::span<const std::string> words);

}  // namespace korvale::debug_service::hdp
