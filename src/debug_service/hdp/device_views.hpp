// The Next's developer views as HDP verbs (overlays, sprites, sprite slots, copper,
// layers, DMA log, PC trace) and the serial fault verb. The texts are the machine's own;
// these handlers read the arguments and pass them on. A classic model answers the
// views with empty texts.
#pragma once

#include <span>
#include <string>

#include "debug_service/context.hpp"
#include "debug_service/hdp/reply.hpp"

namespace korvale::debug_service::hdp {

HdpReply hdp_overlays_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_sprites_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_sprslots_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_copper_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_dma_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_layer_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_pctrace_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_serial_command(CommandContext& ctx, std::span<const std::string> words);

}  // namespace korvale::debug_service::hdp
