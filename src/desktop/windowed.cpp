/*
 * Runs the emulator with its window and saves what the user changed. The calling thread runs the
 * desktop loop while a second thread runs the frame loop, and both share the UI record. When the
 * desktop loop returns, the exit state is read, the thread joined and the state merged into the
 * configuration. The merge takes the command line's SD choices into account, so that overrides for
 * one run do not become settings.
 */
#include "desktop/windowed.hpp"

#include <thread>

#include "base/log.hpp"
#include "desktop/app.hpp"
#include "desktop/dialog_services.hpp"
#include "frontend/config.hpp"
#include "frontend/config_update.hpp"
#include "frontend/debug_channels.hpp"
#include "frontend/frame_loop.hpp"
#include "platform/config_store.hpp"

namespace korvale::desktop {
namespace {

constexpr std::string_view kTarget = "korvale";

}  // namespace

RunSdChoices run_sd_choices(const frontend::Args& args) {
    RunSdChoices run;
    // The path is copied only when it came from the command line; otherwise the choice stays empty
    // and the slot's content is stored as it is.
    if (args.sd0_from_cli) run.sd0 = args.sd0;
    if (args.sd1_from_cli) run.sd1 = args.sd1;
    run.read_only = args.sd_read_only;
    return run;
}

std::optional<std::filesystem::path> persist_slot_path(const std::optional<std::filesystem::path>& configured,
                                                       const std::optional<std::filesystem::path>& named_on_command_line,
                                                       const std::optional<std::filesystem::path>& in_slot) {
    // With b configured and A named, a slot still holding A returns b, a slot holding C returns C,
    // and an ejected card returns none.
    if (named_on_command_line && in_slot && frontend::same_image_path(*named_on_command_line, *in_slot))
        return configured;
    return in_slot;
}

void apply_exit_state(frontend::Config& config, const frontend::ExitViewState& exit, const RunSdChoices& run) {
    if (!exit.player_mode) {
        // A window that was never reported must not erase the stored one.
        if (exit.window) config.window = exit.window;
        config.view = exit.view;
    }
    frontend::Paths& paths = config.paths;
    // The configured path is both input and target, so it is read before the assignment replaces
    // it.
    paths.sd0 = persist_slot_path(paths.sd0, run.sd0, exit.sd0_path);
    paths.sd1 = persist_slot_path(paths.sd1, run.sd1, exit.sd1_path);
    // Under --sd-ro the slots are read-only for this run only: the configured flag
    // stays unless the user made the slot writable.
    const auto flag = [&](bool configured, bool now) { return run.read_only ? configured && now : now; };
    // Under --sd-ro, a configured true with a slot made writable gives true && false, so false is
    // stored; without it the slot's flag is taken directly.
    paths.sd0_read_only = flag(paths.sd0_read_only, exit.sd0_read_only);
    paths.sd1_read_only = flag(paths.sd1_read_only, exit.sd1_read_only);
}

// The one place the end of the run writes the configuration: a fresh read, so that
// settings saved during the run survive, changed only in the exit state's fields.
void write_back_exit_state(platform::ConfigStore& store, const frontend::ExitViewState& exit, const RunSdChoices& run) {
    if (Status saved = frontend::update_config(
            store, [&](frontend::Config& file) { apply_exit_state(file, exit, run); });
        !saved)
        logging::warn(kTarget, "config: could not persist window/view state ({})", saved.error().to_string());
}

int run_windowed(frontend::Args args, std::shared_ptr<platform::ConfigStore> config) {
    prefer_x11_backend();
    auto services = std::make_shared<DialogServices>();
    services->store = config;
    install_dialog_services(std::move(services));
    frontend::UiSharedHandle ui = frontend::UiSharedHandle::create();
    frontend::seed_ui_shared(*ui.lock(), args);

    // Runs before the emulation thread exists, so a failure can return at once with nothing to
    // join.
    Result<frontend::DebugChannels> channels = frontend::start_debug_servers(args, ui);
    if (!channels) {
        logging::error(kTarget, "{}", channels.error().to_string());
        return 1;
    }
    // Taken before args is moved into the thread below; afterwards its paths could no longer be
    // relied on.
    const RunSdChoices run = run_sd_choices(args);

    // The thread owns args and the channel ends, and holds its own copies of the UI handle and the
    // store pointer. The lambda is mutable because it moves the first two onward.
    std::thread emulation([ui, args = std::move(args), config, ends = std::move(channels->ends)]() mutable {
        std::optional<frontend::FrameLoop> loop =
            frontend::frame_loop_start(ui, std::move(args), *config, std::move(ends));
        // If the frame loop could not start, the thread simply ends and the join below still
        // works.
        if (loop) frontend::frame_loop_run(*loop);
    });

    const bool window_ran = run_desktop(ui);

    const frontend::ExitViewState exit = frontend::close_and_read_exit_state(*ui.lock());
    // The join precedes both returns below, because destroying a std::thread that is still
    // joinable terminates the program.
    emulation.join();
    if (!window_ran) {
        // Nothing the user saw to keep, and a run without its window did not happen.
        logging::error(kTarget, "desktop: the window could not be opened (is there a display?)");
        return 1;
    }
    write_back_exit_state(*config, exit, run);
    return 0;
}

}  // namespace korvale::desktop
