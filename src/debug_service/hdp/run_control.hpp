// Run control: resume, pause, step (over), step back through the snapshots taken before
// each step, reset, bounded frame runs, the frame counter, and the model in use or the
// one to switch to. Only the steps run the machine here; resuming clears the paused
// flag and the frame loop runs the frames.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "debug_service/context.hpp"
#include "debug_service/hdp/reply.hpp"
#include "machines/machine_kind.hpp"

namespace korvale::machines {
class Machine;
}

namespace korvale::debug_service::hdp {

// The most instructions one step command runs: each is executed on the emulation
// thread before the reply, so a larger count would freeze the emulator.
inline constexpr uint32_t kMaxStepCount = 1'000'000;

HdpReply hdp_continue_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_pause_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_step_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_stepover_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_stepback_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_reset_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_runframes_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_frame_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_machine_command(CommandContext& ctx, std::span<const std::string> words);

}  // namespace korvale::debug_service::hdp
