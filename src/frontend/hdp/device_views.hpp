// The Next's developer views as HDP verbs (overlays, sprites, sprite slots, copper,
// layers, DMA log, PC trace) and the serial fault verb. The texts are the machine's own;
// these handlers read the arguments and pass them on. A classic model answers the
// views with empty texts.
#pragma once

#include <span>
#include <string>

#include "frontend/hdp/context.hpp"
#include "frontend/hdp/reply.hpp"

namespace korvale::frontend::hdp {

HdpReply hdp_overlays_command(HdpContext& ctx, std::span<const std::string> words);
HdpReply hdp_sprites_command(HdpContext& ctx, std::span<const std::string> words);
HdpReply hdp_sprslots_command(HdpContext& ctx, std::span<const std::string> words);
HdpReply hdp_copper_command(HdpContext& ctx, std::span<const std::string> words);
HdpReply hdp_dma_command(HdpContext& ctx, std::span<const std::string> words);
HdpReply hdp_layer_command(HdpContext& ctx, std::span<const std::string> words);
HdpReply hdp_pctrace_command(HdpContext& ctx, std::span<const std::string> words);
HdpReply hdp_serial_command(HdpContext& ctx, std::span<const std::string> words);

}  // namespace korvale::frontend::hdp
