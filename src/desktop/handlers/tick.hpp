// The main window's 20 ms tick: where the desktop follows what the emulation thread
// publishes. For now it keeps the picture repainting, keeps the status bar's pictures
// in their fields, and answers the first-run prompt, which has no dialog yet.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <wx/bitmap.h>
#include <wx/cursor.h>
#include <wx/gdicmn.h>
#include <wx/weakref.h>

#include "desktop/canvas.hpp"
#include "desktop/sd_card_images.hpp"
#include "desktop/status_bar.hpp"
#include "frontend/ui_shared.hpp"

class wxFrame;
class wxStatusBar;
class wxStaticBitmap;

namespace korvale::desktop {

// What the tick works with, handed over by the main window's build. Windows are held
// weakly: the toolkit owns them, and a handler skips any that has gone.
struct TickState {
    explicit TickState(frontend::UiSharedHandle shared) : ui(std::move(shared)) {}
    frontend::UiSharedHandle ui;
    DisplayCanvas canvas;
    wxWeakRef<wxWindow> canvas_window;
    wxWeakRef<wxFrame> frame;
    wxWeakRef<wxStatusBar> status_bar;
    StatusBarLayout layout;
    std::optional<wxCursor> blank_cursor;
    // The two card-slot pictures in the status bar, when all six images were made.
    std::optional<std::array<wxWeakRef<wxStaticBitmap>, 2>> sd_images;
    std::optional<std::array<wxBitmap, kSdImageCount>> sd_bitmaps;
    std::shared_ptr<GlPaintState> gl_painter;  // the OpenGL canvas only
    std::shared_ptr<struct ToolWindows> tool_windows;  // the debugger and Sprite RAM windows (handlers/tool_windows)
    std::chrono::steady_clock::time_point last_slow_step;
    std::chrono::steady_clock::time_point last_fast_step;
    std::chrono::steady_clock::time_point stats_window_start;
    bool applied_statusbar = true;
    bool applied_toolbar = true;
    machines::MachineKind applied_machine_kind = machines::MachineKind::Spectrum48K;
    bool ticked = false;  // the first tick has run
    // The saved position, asked for again until the window stands there: a window
    // manager places a new window itself and may not take the position set before it
    // was shown. For the first second, then the window stays where it is.
    std::optional<wxPoint> restore_position;
    int restore_ticks_left = 50;
    // What the canvas last showed: it is repainted only when the picture changes.
    frontend::SharedFrame shown_frame;
    bool shown_static = false;
    std::string shown_static_text;
};

void on_ui_tick(TickState& state);

// Centres each card-slot picture in its status-bar field; hidden without the fields.
void place_status_images(TickState& state);

}  // namespace korvale::desktop
