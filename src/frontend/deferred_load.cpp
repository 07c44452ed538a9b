#include "frontend/deferred_load.hpp"

#include "base/log.hpp"
#include "frontend/boot_state.hpp"
#include "frontend/nexload.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::frame_loop";

Status load_program(machines::Machine& m, const Args& args, const std::filesystem::path& program) {
    return run_nexload(m, program, args.load_with, args.load_rest, args.nex_route);
}

void load_settled(FrameLoop& loop, bool settled) {
    machines::Machine& m = *loop.machine;
    const std::filesystem::path program = *loop.pending_load;
    loop.pending_load.reset();
    loop.host_input.deferred_enter = false;
    // A boot that never went idle may have stopped anywhere (a card that did not boot,
    // a prompt left waiting); cached, it would come back on every later start.
    if (loop.boot_cache_key && settled)
        if (Result<std::vector<uint8_t>> state = m.save_state(false))
            boot_state_save(loop.config_path, *loop.boot_cache_key, *state);
    m.set_key_rows(kNoKeys);
    if (Status loaded = load_program(m, loop.args, program); !loaded)
        logging::error(kTarget, "--load: loading {} failed: {}", program.string(), loaded.error().to_string());
    else
        logging::info(kTarget, "--load: loaded {} after {} boot frames", program.string(),
                      loop.boot_wait.frames_run());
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
    if (boot_cache_key && boot_state_apply(m, config_path, *boot_cache_key)) {
        m.set_key_rows(kNoKeys);
        if (Status loaded = load_program(m, args, program); !loaded)
            logging::error(kTarget, "--load: loading {} failed: {}", program.string(), loaded.error().to_string());
        else
            logging::info(kTarget, "--load: {} started from the cached boot state", program.string());
        return std::nullopt;
    }
    logging::info(kTarget, "--load: booting NextZXOS, then loading {} once it settles", program.string());
    return program;
}

void after_frame_load_step(FrameLoop& loop) {
    machines::Machine& m = *loop.machine;
    nexload_step(m, nexload_probe, loop.nexload_outcome);
    if (!loop.pending_load) return;
    if (const BootWait::Outcome outcome = loop.boot_wait.frame_ended(m.pc()); outcome != BootWait::Outcome::Running) {
        load_settled(loop, outcome == BootWait::Outcome::Settled);
        return;
    }
    loop.host_input.deferred_enter = loop.boot_wait.enter_held();
}

void drop_deferred_load(FrameLoop& loop) {
    loop.pending_load.reset();
    loop.host_input.deferred_enter = false;
}

}  // namespace korvale::frontend
