// The desktop's one top-level frame, built once on the UI thread as the application's
// initialisation: title and icon, menu bar and toolbar, status bar, display canvas, the
// 20 ms tick, and the handlers of menu clicks, dropped files, focus loss and close. Everything it learns of the machine and the settings comes from the
// shared record; everything its handlers do goes through it.
#pragma once

#include "frontend/ui_shared.hpp"

class wxFrame;

namespace korvale::desktop {

// Asks the toolkit to follow the system's light or dark appearance, and warns when it
// cannot.
void follow_system_appearance();

// The application initialisation; false when there is no window to run.
bool run_app_init(frontend::UiSharedHandle ui);

// Builds and shows the main window; the frame, or null when the toolkit could make none.
wxFrame* build_main_window(frontend::UiSharedHandle ui);

}  // namespace korvale::desktop
