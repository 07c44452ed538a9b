// Pictures of the emulated machine written as PNG files: the frame (with only some of
// the Next's layers, if asked), a RAM page of the Next shown as the screen, and the
// Next's sprite patterns as a sheet. The file appears only once it is complete.
#pragma once

#include <span>
#include <string>

#include "frontend/hdp/context.hpp"
#include "frontend/hdp/reply.hpp"

namespace korvale::frontend::hdp {

HdpReply hdp_screenshot_command(HdpContext& ctx, std::span<const std::string> words);
HdpReply hdp_bankshot_command(HdpContext& ctx, std::span<const std::string> words);
HdpReply hdp_sprram_command(HdpContext& ctx, std::span<const std::string> words);

}  // namespace korvale::frontend::hdp
