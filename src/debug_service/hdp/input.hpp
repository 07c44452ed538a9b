// Keyboard and mouse input from a debugger without a window: a chord of Spectrum keys
// held for some frames, and pointer motion, wheel and buttons. Both are left in the
// debug session for the frame loop to hand to the machine.
#pragma once

#include <span>
#include <string>

#include "debug_service/context.hpp"
#include "debug_service/hdp/reply.hpp"

namespace korvale::debug_service::hdp {

inline constexpr uint32_t kDefaultKeyFrames = 8;

// `key <chord> [frames]`, and the bare key words (enter, up, y, ...) whose verb is the chord.
HdpReply hdp_key_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_mouse_command(CommandContext& ctx, std::span<const std::string> words);

}  // namespace korvale::debug_service::hdp
