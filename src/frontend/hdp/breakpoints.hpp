// The bp command: execution breakpoints at a CPU address, a symbol or an offset of an
// 8 KiB page, with an optional condition; listing, deleting and clearing every
// described entry (watchpoints included, since they share the ids).
#pragma once

#include <span>
#include <string>

#include "frontend/hdp/context.hpp"
#include "frontend/hdp/reply.hpp"

namespace korvale::frontend::hdp {

HdpReply hdp_bp_command(HdpContext& ctx, std::span<const std::string> words);

}  // namespace korvale::frontend::hdp
