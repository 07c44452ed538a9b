/*
 * Handles the frame closing or losing activation by changing the shared record in one short lock
 * and making the toolkit calls outside it. record_close and release_on_focus_loss touch only the
 * record; the two event handlers supply the lock and deal with the window.
 */
#include "desktop/handlers/lifecycle.hpp"

#include <wx/cursor.h>
#include <wx/event.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/window.h>

#include "frontend/host_input.hpp"

namespace korvale::desktop {

void record_close(frontend::UiShared& ui, const CloseState& state) {
    // In the other states window_geometry keeps its earlier value.
    if (!state.maximised && !state.fullscreen && !state.iconised) ui.window_geometry = state.rect;
    ui.fullscreen_at_close = state.fullscreen;
    ui.close_requested = true;
}

void on_close_window(const frontend::UiSharedHandle& ui, wxFrame* frame, wxTimer* tick_timer, wxCloseEvent& event) {
    // The frame is asked outside the lock.
    CloseState state;
    state.maximised = frame->IsMaximized();
    state.fullscreen = frame->IsFullScreen();
    state.iconised = frame->IsIconized();
    const wxPoint at = frame->GetPosition();
    const wxSize size = frame->GetSize();
    state.rect = frontend::Window{at.x, at.y, size.x, size.y};
    record_close(*ui.lock(), state);
    // No tick runs after this, not even one already queued.
    if (tick_timer) tick_timer->Stop();
    event.Skip();
}

bool release_on_focus_loss(frontend::UiShared& ui) {
    // Comes before the early return, since keys must be let go even when the pointer was free.
    frontend::release_held_keys(ui);
    if (!ui.mouse_captured) return false;
    ui.mouse_captured = false;
    // A request still waiting is dropped too, or the next tick would carry it out.
    ui.mouse_capture_request.reset();
    ui.mouse_last_pos.reset();
    ui.mouse_buttons = 0;
    ui.mouse_wheel = 0;
    ui.mouse_delta = {};
    return true;
}

void on_focus_lost(const frontend::UiSharedHandle& ui, wxWindow* canvas, wxActivateEvent& event) {
    event.Skip();
    if (event.GetActive()) return;
    if (release_on_focus_loss(*ui.lock()) && canvas) canvas->SetCursor(wxNullCursor);
}

}  // namespace korvale::desktop
