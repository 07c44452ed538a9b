// Pictures of the emulated machine written as PNG files: the frame (with only some of
// the Next's layers, if asked), a RAM page of the Next shown as the screen, and the
// Next's sprite patterns as a sheet. The file appears only once it is complete.
#pragma once

#include <span>
#include <string>

#include "debug_service/context.hpp"
#include "debug_service/hdp/reply.hpp"

namespace korvale::debug_service::hdp {

HdpReply hdp_screenshot_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_bankshot_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_sprram_command(CommandContext& ctx, std::span<const std::string> words);

}  // namespace korvale::debug_service::hdp
