// The declared memory windows: which physical 8 KiB page backs a window of the CPU's
// address space, for code a run-time allocator placed. Every change arms the source
// map's annotations again, since they read the windows.
#pragma once

#include <span>
#include <string>

#include "debug_service/context.hpp"
#include "debug_service/hdp/reply.hpp"

namespace korvale::debug_service::hdp {

HdpReply hdp_map_command(CommandContext& ctx, std::span<const std::string> words);

}  // namespace korvale::debug_service::hdp
