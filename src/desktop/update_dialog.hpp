// The update-available dialog: the offered release, its notes and download pages in
// the browser, and "Skip This Version" remembered in the settings.
#pragma once

#include "frontend/update_check.hpp"

class wxWindow;

namespace korvale::platform {
class ConfigStore;
}

namespace korvale::desktop {

// Modal over `parent`; returns once the user has closed it.
void show_update_dialog(const frontend::ToolEntry& entry, wxWindow* parent, platform::ConfigStore* store);

}  // namespace korvale::desktop
