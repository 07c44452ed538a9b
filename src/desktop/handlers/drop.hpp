// Files dropped on the display: the first one Korvale opens is opened (a savestate is
// loaded), with a switch to the machine it needs. Nothing is opened here: the requests
// wait in the shared record for the emulation thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "frontend/ui_shared.hpp"

class wxWindow;

namespace korvale::desktop {

// ["a.txt", "b \"c\".bin"]: each path quoted, with backslashes and quotes escaped.
std::string quoted_path_list(const std::vector<std::filesystem::path>& paths);

// Routes a drop, in the order the system delivered the paths; logs what it opens, or a
// warning naming every path when there is none it can. The caller holds the lock.
void route_dropped_files(frontend::UiShared& ui, const std::vector<std::filesystem::path>& paths);

// Makes the canvas a drop target for files.
void install_drop_target(wxWindow* canvas, frontend::UiSharedHandle ui);

}  // namespace korvale::desktop
