// The Next's SD card slots over HDP: status, and mounting or unmounting an image while
// the machine is paused. Every successful form answers the media status as JSON.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "debug_service/context.hpp"
#include "debug_service/hdp/reply.hpp"

namespace korvale::debug_service::hdp {

// The words with the verb first. None when the line may run; else the error text, in
// the fixed order: the form, the machine, the slot, the pause, then the image a
// writable mount names.
std::optional<std::string> parse_sd_args(std::span<const std::string> words, const machines::Machine& machine,
                                         bool paused);

HdpReply hdp_sd_command(CommandContext& ctx, std::span<const std::string> words);

}  // namespace korvale::debug_service::hdp
