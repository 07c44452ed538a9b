// The modal Preferences dialog: nine notebook pages of the settings in the file, the
// volume sliders heard while they move, and OK writing what it shows into a fresh
// read of the file and handing the running program the new values.
#pragma once

#include <memory>

#include "frontend/ui_shared.hpp"

class wxWindow;

namespace korvale::platform {
class ConfigStore;
}

namespace korvale::desktop {

inline constexpr std::string_view kPreferencesTitle = "Preferences";

// Runs the dialog to its end, on the UI thread; everything it changed is in the file
// and in the shared record when it returns. The pointer is released while it is open
// and captured again afterwards if it was captured before. A save that failed is
// logged and posted as a message for the user; the running program takes the edits
// all the same.
void show_preferences_dialog(wxWindow* parent, frontend::UiSharedHandle ui,
                             std::shared_ptr<platform::ConfigStore> store);

}  // namespace korvale::desktop
