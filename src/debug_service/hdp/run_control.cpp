#include "debug_service/hdp/run_control.hpp"

#include <fmt/format.h>

#include <array>

#include "base/text.hpp"
#include "debugger/session.hpp"
#include "debug_service/hdp/helpers.hpp"
#include "debug_service/hdp/run_to.hpp"
#include "debug_service/run_to.hpp"
#include "debug_service/hdp/structured/status.hpp"
#include "debug_service/hdp/words.hpp"
#include "machines/machine.hpp"
#include "machines/machine_kind.hpp"
#include "platform/stop_signal.hpp"
#include "spectrum/audio_capture.hpp"

namespace korvale::debug_service::hdp {

namespace {

using machines::MachineKind;

constexpr std::string_view kResetReply =
    R"({"cleared":["temporary_breakpoints","step_history","injected_input"],"paused":true,)"
    R"("preserved":["controller","breakpoints","watchpoints","symbols","maps","script","mounted_media"],)"
    R"("reset":true})";

// What the Next reports as its core version.
constexpr std::string_view kNextCoreVersion = "3.02.04";

std::string machine_ids() {
    std::string out;
    for (const auto& m : machines::kMachineIdentities) {
        if (!out.empty()) out += ", ";
        out += m.id;
    }
    return out;
}

// The count word of s and sb: 1 when absent. A word that is not a count (-1, one past
// the 32-bit range) is none, for a usage reply: read as 1 it would run a different
// command from the one typed.
std::optional<uint32_t> count_word(std::span<const std::string> words) {
    if (words.size() < 2) return 1;
    return parse_hdp_count(words[1]);
}

// A step leaves the machine paused: nothing a runto armed may fire on a later resume.
void pause_for_step(CommandContext& ctx) {
    drain_temporary_breakpoints(ctx.target, ctx.session);
    ctx.session.pause();
    ctx.target.set_breakpoints_armed(true);
}

HdpReply single_steps(CommandContext& ctx, uint32_t n) {
    pause_for_step(ctx);
    for (uint32_t i = 0; i < n; ++i) {
        // A million steps, each with its snapshot near the end, outlast a stop signal's
        // second: the steps end with it.
        if (platform::stop_requested()) break;
        // The history keeps the newest snapshots only: one taken earlier would be dropped
        // unseen, and each costs a whole savestate.
        if (n - i <= debugger::STEP_HISTORY_LIMIT) debugger::push_step_back(ctx.session, ctx.target);
        ctx.target.step();
    }
    return HdpReply::ok(fmt::format("pc={:04X}", ctx.machine.pc()));
}

}  // namespace

HdpReply hdp_continue_command(CommandContext& ctx, std::span<const std::string>) {
    ctx.session.stop_reason.clear();
    ctx.session.paused = false;
    return HdpReply::ok("running");
}

HdpReply hdp_pause_command(CommandContext& ctx, std::span<const std::string>) {
    drain_temporary_breakpoints(ctx.target, ctx.session);
    ctx.session.pause();
    ctx.target.set_breakpoints_armed(true);
    debugger::push_step_back(ctx.session, ctx.target);
    return HdpReply::ok(fmt::format("paused pc={:04X}", ctx.machine.pc()));
}

HdpReply hdp_step_command(CommandContext& ctx, std::span<const std::string> words) {
    const std::optional<uint32_t> count = count_word(words);
    if (!count) return HdpReply::usage("usage: step [count]");
    const uint32_t n = *count;
    if (n > kMaxStepCount)
        return HdpReply::failed(fmt::format("error: step count {} exceeds {}", n, kMaxStepCount));
    return single_steps(ctx, n);
}

HdpReply hdp_stepover_command(CommandContext& ctx, std::span<const std::string>) {
    const uint16_t pc = ctx.machine.pc();
    if (const auto target = step_over_target(ctx.machine, pc)) {
        // A runto that never fired must not fire after this one's stop either.
        drain_temporary_breakpoints(ctx.target, ctx.session);
        return run_to_address(ctx, *target, fmt::format("next {:04X}", *target));
    }
    return single_steps(ctx, 1);
}

HdpReply hdp_stepback_command(CommandContext& ctx, std::span<const std::string> words) {
    const std::optional<uint32_t> count = count_word(words);
    if (!count) return HdpReply::usage("usage: stepback [count]");
    const auto snapshot = ctx.session.step_back(*count);
    if (!snapshot) return HdpReply::failed("no earlier state in history");
    // The machine decodes the whole snapshot before it changes anything, so a snapshot
    // that does not load leaves it as it was.
    if (auto loaded = ctx.target.load_state(*snapshot); !loaded)
        return HdpReply::failed(fmt::format("stepback load error: {}", loaded.error().to_string()));
    return HdpReply::ok(
        fmt::format("stepped back; pc={:04X} ({} states left)", ctx.machine.pc(), ctx.session.step_history.size()));
}

HdpReply hdp_reset_command(CommandContext& ctx, std::span<const std::string> words) {
    if (words.size() > 1) return HdpReply::usage("usage: reset");
    (void)ctx.target.stop_audio_capture("reset");
    drain_temporary_breakpoints(ctx.target, ctx.session);
    ctx.session.reset();
    ctx.pending_switch.reset();
    ctx.session.machine_switch.cancel("machine switch cancelled by reset");
    ctx.target.hard_reset();
    (void)ctx.target.take_break_hit();
    ctx.target.set_breakpoints_armed(true);
    return HdpReply::ok(std::string(kResetReply));
}

HdpReply hdp_runframes_command(CommandContext& ctx, std::span<const std::string> words) {
    // Strictly decimal, unlike the other counts: a frame count is never an address.
    std::optional<uint32_t> count;
    if (words.size() == 2)
        if (auto n = text::parse_number<uint32_t>(words[1], 10)) count = *n;
    if (!count) return HdpReply::usage("usage: runframes <count in decimal, 0..100000>");
    if (auto started = ctx.session.run_frames(*count, ctx.target.frame_count()); !started)
        return HdpReply::failed(fmt::format("error: {}", started.error().to_string()));
    ctx.target.set_breakpoints_armed(true);
    return HdpReply::ok(json_to_string(frame_run_json(ctx.session.bounded_run)));
}

HdpReply hdp_frame_command(CommandContext& ctx, std::span<const std::string>) {
    return HdpReply::ok(fmt::format("frame {}", ctx.target.frame_count()));
}

HdpReply hdp_machine_command(CommandContext& ctx, std::span<const std::string> words) {
    const MachineKind running = ctx.machine.kind();
    if (words.size() < 2) {
        if (ctx.machine.next_devices())
            return HdpReply::ok(fmt::format("machine {} ({}, {} board, core {})", machines::machine_id(running),
                                            ctx.machine.name(), structured::board_name(ctx.machine.next_machine_type()).value_or("unknown"),
                                            kNextCoreVersion));
        return HdpReply::ok(fmt::format("machine {} ({})", machines::machine_id(running), ctx.machine.name()));
    }
    const auto kind = machines::parse_machine_text(words[1]);
    if (!kind) return HdpReply::usage(fmt::format("unknown machine '{}'; one of: {}", words[1], machine_ids()));
    const std::string_view id = machines::machine_id(*kind);
    if (auto requested = ctx.session.machine_switch.request(id); !requested)
        return HdpReply::failed(fmt::format("error: {}", requested.error().to_string()));
    ctx.pending_switch = *kind;
    return HdpReply::ok(fmt::format("machine -> {} (next frame)", id));
}

}  // namespace korvale::debug_service::hdp
