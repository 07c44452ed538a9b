#include "frontend/deferred_load.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "frontend/boot_state.hpp"
#include "frontend/media.hpp"
#include "frontend/nexload.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::frame_loop";

Status load_program(machines::Machine& m, const Args& args, const std::filesystem::path& program) {
    return run_nexload(m, program, args.load_with, args.load_rest, args.nex_route);
}

void tell_window(FrameLoop& loop, const std::filesystem::path& program, const Error& error) {
    loop.ui.lock()->notice = Notice{"Open Failed", fmt::format("Could not open {}:\n{}", program.string(),
                                                               error.to_string())};
}

// The boot stopped in the firmware: nothing was loaded, and the user, who has to
// answer the firmware or choose another board, is told so in the window as well.
void refuse_in_firmware(FrameLoop& loop) {
    const std::filesystem::path program = *loop.pending_load;
    loop.pending_load.reset();
    loop.pending_load_from_window = false;
    loop.host_input.deferred_enter = false;
    const std::string reason = firmware_stop_reason(*loop.machine);
    logging::error(kTarget, "--load: {} was not loaded after {} boot frames: {}", program.string(),
                   loop.boot_wait.frames_run(), reason);
    loop.ui.lock()->notice = Notice{"Program Not Loaded", fmt::format("{} was not loaded:\n{}", program.string(),
                                                                      reason)};
}

void load_settled(FrameLoop& loop, bool settled) {
    machines::Machine& m = *loop.machine;
    const std::filesystem::path program = *loop.pending_load;
    const bool from_window = std::exchange(loop.pending_load_from_window, false);
    loop.pending_load.reset();
    loop.host_input.deferred_enter = false;
    // A boot that never went idle may have stopped anywhere (a card that did not boot,
    // a prompt left waiting); cached, it would come back on every later start.
    if (loop.boot_cache_key && settled)
        if (Result<std::vector<uint8_t>> state = m.save_state(false))
            boot_state_save(loop.config_path, *loop.boot_cache_key, *state);
    m.set_key_rows(kNoKeys);
    if (Status loaded = load_program(m, loop.args, program); !loaded) {
        logging::error(kTarget, "--load: loading {} failed: {}", program.string(), loaded.error().to_string());
        if (from_window) tell_window(loop, program, loaded.error());
    } else {
        logging::info(kTarget, "--load: loaded {} after {} boot frames", program.string(),
                      loop.boot_wait.frames_run());
    }
}

// The Next's part of the start-up load: the programs are checked first, so that one
// that cannot be opened is refused now rather than after a boot of many seconds; then
// they load over the cached boot state, or the program is returned to wait for the boot.
Result<std::optional<std::filesystem::path>> start_next_load(machines::Machine& m, const Args& args,
                                                             const std::optional<std::filesystem::path>& config_path,
                                                             std::optional<uint64_t> boot_cache_key) {
    const std::filesystem::path& program = *args.load;
    TRY(check_media_file(program));
    for (const std::filesystem::path& further : args.load_rest)
        TRY_CTX(fmt::format("--load {}", further.string()), check_media_file(further));
    if (boot_cache_key && boot_state_apply(m, config_path, *boot_cache_key)) {
        m.set_key_rows(kNoKeys);
        TRY(load_program(m, args, program));
        logging::info(kTarget, "--load: {} started from the cached boot state", program.string());
        return std::optional<std::filesystem::path>();
    }
    logging::info(kTarget, "--load: booting NextZXOS, then loading {} once it settles", program.string());
    return std::optional<std::filesystem::path>(program);
}

}  // namespace

std::optional<std::filesystem::path> load_startup_programs(machines::Machine& m, const Args& args,
                                                           const std::optional<std::filesystem::path>& config_path,
                                                           std::optional<uint64_t> boot_cache_key) {
    if (!args.load) return std::nullopt;
    const std::filesystem::path& program = *args.load;
    if (args.loadstate) {
        logging::warn(kTarget, "--nex {} ignored: --loadstate takes precedence", program.string());
        return std::nullopt;
    }
    if (m.kind() != MachineKind::SpectrumNext) {
        Status loaded = m.load_program_file(program);
        if (loaded) loaded = load_then_files(m, args.load_rest);
        if (!loaded) logging::error(kTarget, "--load: loading {} failed: {}", program.string(), loaded.error().to_string());
        else logging::info(kTarget, "--load: loaded {}", program.string());
        return std::nullopt;
    }
    Result<std::optional<std::filesystem::path>> started = start_next_load(m, args, config_path, boot_cache_key);
    if (started) return *started;
    logging::error(kTarget, "--load: loading {} failed: {}", program.string(), started.error().to_string());
    return std::nullopt;
}

void load_program_after_boot(FrameLoop& loop, const std::filesystem::path& program) {
    Args& args = loop.args;
    args.load = program;
    args.load_rest.clear();
    args.load_with.clear();
    args.loadstate.reset();
    // The machine may have been switched to since start-up: the key follows its settings.
    loop.boot_cache_key = args.no_boot_cache ? std::nullopt : boot_state_key_for(args);
    machines::Machine& m = *loop.machine;
    // A Next built for this file this very iteration is at its power-on already.
    if (m.frame_count() != 0) m.hard_reset();
    loop.boot_wait = BootWait(args.max_boot_frames.value_or(kDefaultMaxBootFrames));
    loop.host_input.deferred_enter = false;
    loop.pending_load.reset();
    loop.pending_load_from_window = false;
    Result<std::optional<std::filesystem::path>> started = start_next_load(m, args, loop.config_path,
                                                                           loop.boot_cache_key);
    if (!started) {
        logging::error(kTarget, "--load: loading {} failed: {}", program.string(), started.error().to_string());
        tell_window(loop, program, started.error());
        return;
    }
    loop.pending_load = *started;
    loop.pending_load_from_window = loop.pending_load.has_value();
}

void after_frame_load_step(FrameLoop& loop) {
    machines::Machine& m = *loop.machine;
    nexload_step(m, nexload_probe, loop.nexload_outcome);
    if (!loop.pending_load) return;
    const BootWait::Outcome outcome = loop.boot_wait.frame_ended(m.pc(), next_firmware_running(m));
    if (outcome == BootWait::Outcome::InFirmware) return refuse_in_firmware(loop);
    if (outcome != BootWait::Outcome::Running) return load_settled(loop, outcome == BootWait::Outcome::Settled);
    loop.host_input.deferred_enter = loop.boot_wait.enter_held();
}

void drop_deferred_load(FrameLoop& loop) {
    loop.pending_load.reset();
    loop.pending_load_from_window = false;
    loop.host_input.deferred_enter = false;
}

}  // namespace korvale::frontend
