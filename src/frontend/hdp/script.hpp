// `script load <file>`, `script eval <expr>` and `script list`: the run mode's script
// host driven from a debugger.
#pragma once

#include <span>
#include <string>

#include "frontend/hdp/context.hpp"
#include "frontend/hdp/reply.hpp"

namespace korvale::frontend::hdp {

HdpReply hdp_script_command(HdpContext& ctx, std::span<const std::string> words);

}  // namespace korvale::frontend::hdp
