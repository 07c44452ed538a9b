// The emulator with its window: the debug servers, the frame loop on an emulation
// thread, the toolkit's loop on this one, and, once the window has closed, the
// window's and the view's state written back to the configuration.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "frontend/args.hpp"
#include "frontend/config_schema.hpp"
#include "frontend/ui_shared.hpp"

namespace korvale::platform {
class ConfigStore;
}

namespace korvale::desktop {

// The SD choices this run's command line made, kept for the write-back.
struct RunSdChoices {
    std::optional<std::filesystem::path> sd0;  // named by --sd
    std::optional<std::filesystem::path> sd1;  // named by --sd1
    bool read_only = false;                    // --sd-ro
};

RunSdChoices run_sd_choices(const frontend::Args& args);

// What a slot's configured image becomes at the end of the run: an image the command
// line named and the slot still holds leaves the configuration as it was; anything
// else the slot holds is stored, and an empty slot removes the entry.
std::optional<std::filesystem::path> persist_slot_path(const std::optional<std::filesystem::path>& configured,
                                                       const std::optional<std::filesystem::path>& named_on_command_line,
                                                       const std::optional<std::filesystem::path>& in_slot);

// Changes the fields of a configuration that the end of a windowed run writes: window
// and view (not in player mode), the SD images and their read-only flags.
void apply_exit_state(frontend::Config& config, const frontend::ExitViewState& exit, const RunSdChoices& run);

// Reads the configuration afresh, applies the exit state and saves it; nothing is
// written over a file that could not be read. Failures are warnings.
void write_back_exit_state(platform::ConfigStore& store, const frontend::ExitViewState& exit, const RunSdChoices& run);

// The whole windowed run; the process's exit status. The store is shared with the
// workers the window starts (update checks, the first-run download), which nobody
// joins and which may outlive the run.
int run_windowed(frontend::Args args, std::shared_ptr<platform::ConfigStore> config);

}  // namespace korvale::desktop
