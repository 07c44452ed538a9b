// The main frame's close: the window's state for the configuration, the emulation
// thread told to stop, the tick stopped, before the frame goes away.
#pragma once

#include "frontend/ui_shared.hpp"

class wxCloseEvent;
class wxFrame;
class wxTimer;

namespace korvale::desktop {

// The frame's state as it closes: its outer rectangle is kept unless it is maximised,
// full screen or iconised (none of those is the window the user would get back).
struct CloseState {
    bool maximised = false;
    bool fullscreen = false;
    bool iconised = false;
    frontend::Window rect;
};

// Records the close in the shared record: the geometry when it is a plain window,
// whether it was full screen, and the stop request.
void record_close(frontend::UiShared& ui, const CloseState& state);

// The close event's handler; the event goes on to the toolkit, which destroys the frame.
void on_close_window(const frontend::UiSharedHandle& ui, wxFrame* frame, wxTimer* tick_timer, wxCloseEvent& event);

}  // namespace korvale::desktop
