// The main window's 20 ms tick: where the desktop follows what the emulation thread
// publishes, and where the work that must run on this thread is carried out: the
// dialogs commands ask for, the messages and the start-up question of the frame loop,
// the window's size, bars and full screen, the pointer capture, the SD pictures every
// 150 ms and the title and status texts every second. A modal dialog runs a nested
// event loop in which the tick runs again, so every posting is taken before its dialog
// is shown and no lock is held across one; windows may be gone by the time it returns.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <wx/bitmap.h>
#include <wx/cursor.h>
#include <wx/gdicmn.h>
#include <wx/weakref.h>

#include "desktop/canvas.hpp"
#include "desktop/handlers/tick_rules.hpp"
#include "desktop/sd_card_images.hpp"
#include "desktop/status_bar.hpp"
#include "frontend/ui_shared.hpp"

class wxFrame;
class wxStatusBar;
class wxStaticBitmap;
class wxToolBar;

namespace korvale::desktop {

// What the tick works with, handed over by the main window's build. Windows are held
// weakly: the toolkit owns them, and a step skips any that has gone.
struct TickState {
    explicit TickState(frontend::UiSharedHandle shared) : ui(std::move(shared)) {}
    frontend::UiSharedHandle ui;
    DisplayCanvas canvas;
    wxWeakRef<wxWindow> canvas_window;
    wxWeakRef<wxFrame> frame;
    wxWeakRef<wxStatusBar> status_bar;
    wxWeakRef<wxToolBar> toolbar;
    bool has_toolbar = false;
    StatusBarLayout layout;
    std::optional<wxCursor> blank_cursor;
    wxWeakRef<wxStaticBitmap> cpu_image;  // 16 x 16, in the processor field
    // The two card-slot pictures in the status bar, when all six images were made.
    std::optional<std::array<wxWeakRef<wxStaticBitmap>, 2>> sd_images;
    std::optional<std::array<wxBitmap, kSdImageCount>> sd_bitmaps;
    std::shared_ptr<GlPaintState> gl_painter;  // the OpenGL canvas only

    std::shared_ptr<struct ToolWindows> tool_windows;  // the debugger and Sprite RAM windows (handlers/tool_windows)
    bool first_tick_done = false;

    // What the toolkit was last told, so that it is called again only on a change.
    bool applied_statusbar = true;
    bool applied_toolbar = true;
    machines::MachineKind applied_machine_kind = machines::MachineKind::Spectrum48K;
    std::pair<uint64_t, uint64_t> applied_frame_size{0, 0};
    wxSize last_statusbar_size{-1, -1};  // (-1, -1): place the status-bar pictures at the next step
    std::array<SdSlotMemory, 2> sd_memory;

    std::chrono::steady_clock::time_point last_slow_step;
    std::chrono::steady_clock::time_point last_fast_step;
    std::chrono::steady_clock::time_point stats_window_start;
    uint32_t stats_ticks = 0;
    std::chrono::nanoseconds stats_total{0};
    std::chrono::nanoseconds stats_worst{0};

    // The saved position, asked for again until the window stands there: a window
    // manager places a new window itself and may not take the position set before it
    // was shown. For the first second, then the window stays where it is.
    std::optional<wxPoint> restore_position;
    int restore_ticks_left = 50;
    // Ticks left in which the last fit of the window to the picture is checked again.
    int fit_ticks_left = 0;
};

void on_ui_tick(TickState& state);

// Puts the processor and card-slot pictures in the middle of their status-bar fields;
// the card pictures are hidden on a machine without the fields.
void place_status_images(TickState& state);

}  // namespace korvale::desktop
