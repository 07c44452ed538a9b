// The toolkit's application: its initialisation builds the main window, and its main
// loop runs on the calling thread until the last window has closed.
#pragma once

#include "frontend/ui_shared.hpp"

namespace korvale::desktop {

// Runs the toolkit with the main window; false when the toolkit could not start or the
// window could not be built, so no window ever ran.
bool run_desktop(frontend::UiSharedHandle ui);

// Points GTK at X11 unless the user chose a backend: the OpenGL canvas is GLX only, and
// runs under XWayland on a Wayland desktop. Before the toolkit starts.
void prefer_x11_backend();

}  // namespace korvale::desktop
