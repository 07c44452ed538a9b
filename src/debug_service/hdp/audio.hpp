// Bounded WAVE captures of the machine's sound over HDP: from a paused machine,
// `audio capture` starts writing a source and runs exactly that many frames; `audio
// finish` ends a capture early; `audio status` answers what the machine can capture and
// the running or last capture, as JSON.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "debug_service/context.hpp"
#include "debug_service/hdp/reply.hpp"

namespace korvale::debug_service::hdp {

inline constexpr uint32_t kAudioCaptureMaxFrames = 10000;

// The words with the verb first. None when the line may run; else the error text.
std::optional<std::string> parse_audio_args(std::span<const std::string> words, const machines::Machine& machine,
                                            bool paused);

HdpReply hdp_audio_command(CommandContext& ctx, std::span<const std::string> words);

}  // namespace korvale::debug_service::hdp
