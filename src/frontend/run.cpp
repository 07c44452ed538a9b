#include "frontend/run.hpp"

#include "base/log.hpp"
#include "frontend/debug_channels.hpp"
#include "frontend/frame_loop.hpp"
#include "frontend/listings.hpp"
#include "frontend/ui_shared.hpp"
#include "platform/stop_signal.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "korvale";

}  // namespace

int run_headless_server(Args args, platform::ConfigStore& config) {
    // The Next boots from its card, so a run without one would only stop at start-up.
    if (args.machine == MachineKind::SpectrumNext && !args.sd0) {
        const std::optional<std::filesystem::path> image = find_sd_image(args.roms_dir);
        if (!image) {
            logging::error(kTarget,
                           "headless Next needs an SD image — pass --sd <path.img>, or place a korvale-next-*.img / "
                           "*.mmc in {}",
                           args.roms_dir.string());
            return 1;
        }
        logging::info(kTarget, "headless: using SD image {}", image->string());
        args.sd0 = image;  // for this run only: not from the command line, never saved
    }

    UiSharedHandle ui = UiSharedHandle::create();
    seed_ui_shared(*ui.lock(), args);

    Result<DebugChannels> channels = start_debug_servers(args, ui);
    if (!channels) {
        logging::error(kTarget, "{}", channels.error().to_string());
        return 1;
    }
    // Before the line that says it runs: a stop asked for from then on is a clean stop.
    platform::install_stop_signals();
    if (channels->servers_started == 0)
        logging::info(kTarget, "headless: emulation running with NO debug server, no window; Ctrl-C to stop");
    else
        logging::info(kTarget, "headless: emulation + {} debug server(s) running, no window; Ctrl-C to stop",
                      channels->servers_started);
    std::optional<FrameLoop> loop = frame_loop_start(ui, std::move(args), config, std::move(channels->ends));
    // Headless, a start-up problem has nobody to answer it: the run failed.
    if (!loop) return 1;
    frame_loop_run(*loop);
    const uint64_t frames = loop->debug_session.frame_times.total();
    // A disk the guest changed goes back to its file before the run is called a success.
    (void)loop->machine->write_back_disk();
    const std::optional<Error> lost = loop->machine->disk_write_back_failure();
    // Dropping the loop drops the machine, which flushes its cards and finishes its
    // flash and --wav files before the process says it stopped.
    loop.reset();
    if (lost) {
        logging::error(kTarget, "headless: stopped after {} frames: disk: {}", frames, lost->to_string());
        return 1;
    }
    logging::info(kTarget, "headless: stopped after {} frames", frames);
    return 0;
}

}  // namespace korvale::frontend
