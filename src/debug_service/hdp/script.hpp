// `script load <file>`, `script eval <expr>` and `script list`: the run mode's script
// host driven from a debugger.
#pragma once

#include <span>
#include <string>

#include "debug_service/context.hpp"
#include "debug_service/hdp/reply.hpp"

namespace korvale::debug_service::hdp {

HdpReply hdp_script_command(CommandContext& ctx, std::span<const std::string> words);

}  // namespace korvale::debug_service::hdp
