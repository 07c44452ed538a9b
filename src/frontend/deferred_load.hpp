// The start-up load of the --load program and, on the Next, its wait for the booted
// system: a cached boot state restored at once, else the program held back while the
// frame loop watches the boot settle (idle, ENTER pressed, idle again, bounded), the
// settled boot cached, and the program loaded through run_nexload.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "frontend/frame_loop.hpp"

namespace korvale::frontend {

// Start-up's loading, once the machine is built and a --loadstate applied: every
// model but the Next loads the program and the further ones at once; the Next loads
// them over a cached boot state when there is one for `boot_cache_key`, else the
// program is returned, to be loaded once the boot settles.
std::optional<std::filesystem::path> load_startup_programs(machines::Machine& machine, const Args& args,
                                                           const std::optional<std::filesystem::path>& config_path,
                                                           std::optional<uint64_t> boot_cache_key);

// A program the window opens on the running Next (File ▸ Open, a drop, the overlay's
// Open) takes the start-up's road: the Next starts afresh, and the program is loaded
// over the cached boot state, or once the new boot settles, through run_nexload. It
// replaces the run's --load lists. A failure is logged and shown to the user.
void load_program_after_boot(FrameLoop& loop, const std::filesystem::path& program);

// After each frame the loop ran: reports a .nexload that ended and moves the wait on,
// loading the program when the boot has settled or the bound is reached. ENTER is
// held through the frames of its phase.
void after_frame_load_step(FrameLoop& loop);

// A debug client's reset: the program that waited is not loaded.
void drop_deferred_load(FrameLoop& loop);

}  // namespace korvale::frontend
