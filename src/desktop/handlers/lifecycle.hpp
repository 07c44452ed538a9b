// The main frame's close and its loss of focus. The close records the window's state
// for the configuration, tells the emulation thread to stop and stops the tick before
// the frame goes away; the loss of focus lets go of every key and of the pointer.
#pragma once

#include "frontend/ui_shared.hpp"

class wxActivateEvent;
class wxCloseEvent;
class wxFrame;
class wxTimer;
class wxWindow;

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

// The frame stopped being the active window: keys released while another window had
// the keyboard never arrive, so every held key, the Kempston keys among them, is let
// go, and a captured pointer is released. Whether the pointer was captured (its cursor
// is then the default again). The caller holds the lock.
bool release_on_focus_loss(frontend::UiShared& ui);

// The frame's activation handler; acts when the frame is deactivated.
void on_focus_lost(const frontend::UiSharedHandle& ui, wxWindow* canvas, wxActivateEvent& event);

}  // namespace korvale::desktop
