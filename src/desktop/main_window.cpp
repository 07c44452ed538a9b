#include "desktop/main_window.hpp"

#include <memory>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/toolbar.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/statusbr.h>
#include <wx/timer.h>

#include "base/log.hpp"
#include "desktop/app_icon.hpp"
#include "desktop/canvas.hpp"
#include "desktop/dialog_services.hpp"
#include "desktop/handlers/canvas_input.hpp"
#include "desktop/handlers/drop.hpp"
#include "desktop/handlers/lifecycle.hpp"
#include "desktop/handlers/tick.hpp"
#include "desktop/handlers/tool_windows.hpp"
#include "desktop/menu_bar.hpp"
#include "desktop/names.hpp"
#include "desktop/sd_card_images.hpp"
#include "desktop/status_bar.hpp"
#include "desktop/toolbar.hpp"
#include "desktop/wx_text.hpp"
#include "frontend/commands.hpp"

namespace korvale::desktop {
namespace {

constexpr std::string_view kCursorTarget = "desktop::cursor";
constexpr std::string_view kMainWindowTarget = "desktop::main_window";

// The frame owns the tick's timer and state, so both end with it.
class MainFrame : public wxFrame {
public:
    explicit MainFrame(const std::string& title)
        : wxFrame(nullptr, wxID_ANY, to_wx(title), wxDefaultPosition, wxSize(500, 400), wxDEFAULT_FRAME_STYLE),
          timer(this) {}
    wxTimer timer;
    bool tick_queued = false;
    std::shared_ptr<TickState> tick;
};

wxSize base_client_size(machines::MachineKind kind) {
    return kind == machines::MachineKind::SpectrumNext ? wxSize(320, 256) : wxSize(352, 296);
}

// A cursor with every pixel clear, for a captured pointer.
std::optional<wxCursor> make_blank_cursor() {
    wxImage image(32, 32);
    image.InitAlpha();
    memset(image.GetAlpha(), 0, 32 * 32);
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, 0);
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, 0);
    wxCursor cursor(image);
    if (!cursor.IsOk()) {
        logging::warn(kCursorTarget, "no blank cursor: the pointer stays visible while the mouse is captured");
        return std::nullopt;
    }
    return cursor;
}

}  // namespace

void follow_system_appearance() {
#if wxCHECK_VERSION(3, 3, 0)
    if (wxTheApp) {
        switch (wxTheApp->SetAppearance(wxApp::Appearance::System)) {
            case wxApp::AppearanceResult::Ok: return;
            case wxApp::AppearanceResult::CannotChange:
                logging::warn(kMainWindowTarget, "dark mode: could not set appearance (a window already exists)");
                return;
            case wxApp::AppearanceResult::Failure: break;
        }
    }
#endif
    // Before 3.3 the toolkit has no call to ask with; GTK still follows the desktop's
    // theme by itself, but the request was not made, and the log says so.
    logging::warn(kMainWindowTarget, "dark mode: system appearance not supported by this wxWidgets build");
}

bool run_app_init(frontend::UiSharedHandle ui) {
    follow_system_appearance();
    return build_main_window(std::move(ui)) != nullptr;
}

wxFrame* build_main_window(frontend::UiSharedHandle ui) {
    machines::MachineKind kind;
    frontend::CursorMode mode;
    std::optional<frontend::Window> saved;
    {
        frontend::UiLock l = ui.lock();
        kind = l->machine_kind;
        mode = l->input_mode;
        saved = l->initial_window;
    }

    auto* frame = new MainFrame(main_window_title(kind, 100));
    apply_app_icon(*frame);
    if (saved) frame->SetSize(saved->x, saved->y, saved->width, saved->height);

    uint8_t zoom;
    bool show_statusbar, show_toolbar, fullscreen, player_mode;
    {
        frontend::UiLock l = ui.lock();
        zoom = l->zoom;
        show_statusbar = l->show_statusbar;
        show_toolbar = l->show_toolbar;
        fullscreen = l->fullscreen;
        player_mode = l->player_mode;
    }
    (void)player_mode;  // the menu bar leaves itself out in player mode
    build_menu_bar(frame, ui);
    wxToolBar* toolbar = build_toolbar(frame);

    // Before the bars exist, so that the picture area is what the zoom asks for.
    if (!saved) frame->SetClientSize(base_client_size(kind) * int(zoom));
    if (fullscreen) frame->ShowFullScreen(true, wxFULLSCREEN_ALL);

    const StatusBarLayout layout = status_bar_widths(kind);
    wxStatusBar* status_bar = frame->CreateStatusBar(int(layout.widths.size()), 0, wxID_ANY, "statusbar");
    status_bar->SetStatusWidths(int(layout.widths.size()), layout.widths.data());
    status_bar->SetStatusText(to_wx(long_machine_name(kind)), layout.machine_field);
    status_bar->SetStatusText(to_wx(cursor_mode_name(mode)), layout.mode_field);
    status_bar->SetStatusText(wxString(), layout.status_field);
    if (layout.disk_field) status_bar->SetStatusText(wxString(), *layout.disk_field);
    status_bar->SetStatusText("100%", layout.speed_field);
    const bool dark = wxSystemSettings::GetAppearance().IsDark();
    wxStaticBitmap* cpu_image = nullptr;
    if (std::optional<wxBitmapBundle> cpu = tint_svg_icon(ToolbarIcon::Cpu, 16, dark))
        cpu_image = new wxStaticBitmap(status_bar, wxID_ANY, *cpu, wxDefaultPosition, wxSize(16, 16), 0, "cpu");

    DisplayCanvas canvas = create_display_canvas(frame);
    wxWindow* canvas_win = canvas_window(canvas);
    if (std::holds_alternative<DcCanvas>(canvas)) {
        // Nothing would show it, yet it would take every key: its command says why it is off.
        ui.lock()->overlay_drawable = false;
        if (wxMenuBar* bar = frame->GetMenuBar())
            bar->SetHelpString(frontend::menu_item_id(frontend::CommandId::ViewOverlay),
                               to_wx("The overlay needs OpenGL, and this window is drawn without it"));
    }
    if (!show_statusbar) {
        status_bar->Hide();
        canvas_win->SetSize(frame->GetClientSize());
    }
    if (toolbar && !show_toolbar) set_toolbar_shown(frame, toolbar, canvas_win, false);

    std::shared_ptr<GlPaintState> gl_painter = bind_canvas_paint(canvas, ui);
    bind_canvas_input(canvas_win, ui);

    auto tick = std::make_shared<TickState>(ui);
    tick->sd_bitmaps = make_sd_card_images(dark);
    if (tick->sd_bitmaps) {
        std::array<wxWeakRef<wxStaticBitmap>, 2> images;
        for (int slot = 0; slot < 2; ++slot) {
            auto* image = new wxStaticBitmap(status_bar, wxID_ANY, (*tick->sd_bitmaps)[0], wxDefaultPosition,
                                             wxDefaultSize, 0, slot == 0 ? "sd_card_0" : "sd_card_1");
            images[size_t(slot)] = image;
        }
        tick->sd_images = images;
    }

    tick->blank_cursor = make_blank_cursor();
    tick->canvas = canvas;
    tick->canvas_window = canvas_win;
    tick->frame = frame;
    tick->status_bar = status_bar;
    tick->toolbar = toolbar;
    tick->has_toolbar = toolbar != nullptr;
    tick->cpu_image = cpu_image;
    tick->layout = layout;
    tick->last_slow_step = std::chrono::steady_clock::now();
    tick->last_fast_step = std::chrono::steady_clock::now();
    tick->stats_window_start = std::chrono::steady_clock::now();
    tick->gl_painter = gl_painter;
    // The debugger's tools share the main toolbar's drawings.
    tick->tool_windows = build_tool_windows(ui, [](DebuggerIcon icon, int size, bool dark_icon) {
        static constexpr ToolbarIcon kDrawing[] = {ToolbarIcon::Pause,      ToolbarIcon::Step,
                                                   ToolbarIcon::StepOver,   ToolbarIcon::StepBack,
                                                   ToolbarIcon::Breakpoint, ToolbarIcon::BreakpointClear,
                                                   ToolbarIcon::Reset,      ToolbarIcon::Symbols};
        return tint_svg_icon(kDrawing[size_t(icon)], size, dark_icon);
    });
    tick->applied_statusbar = show_statusbar;
    tick->applied_toolbar = show_toolbar;
    tick->applied_machine_kind = kind;
    if (saved) tick->restore_position = wxPoint(saved->x, saved->y);
    frame->tick = tick;
    place_status_images(*tick);

    if (wxMenuBar* bar = frame->GetMenuBar()) refresh_menu_checks(bar, *ui.lock(), frame->IsFullScreen());

    // GLib never runs a timer's handler again while an earlier call of it is still
    // running, and a tick that shows a dialog is. So the timer only queues the tick, and
    // the tick runs from the event queue, which a dialog's own loop keeps serving: the
    // ticks go on, nested, while the dialog is open. One tick is queued at a time, and
    // none runs once the close has stopped the timer. The tick holds its state while it
    // runs: the frame, and the state with it, may be destroyed in a dialog's loop.
    frame->Bind(wxEVT_TIMER,
                [frame, weak = std::weak_ptr<TickState>(tick)](wxTimerEvent&) {
                    if (frame->tick_queued) return;
                    frame->tick_queued = true;
                    frame->CallAfter([frame, weak] {
                        frame->tick_queued = false;
                        if (!frame->timer.IsRunning()) return;
                        if (std::shared_ptr<TickState> state = weak.lock()) on_ui_tick(*state);
                    });
                },
                frame->timer.GetId());
    frame->timer.Start(20, wxTIMER_CONTINUOUS);
    frame->Bind(wxEVT_MENU, [ui](wxCommandEvent& event) { on_menu_command(ui, event); });
    frame->Bind(wxEVT_ACTIVATE, [ui, canvas_win](wxActivateEvent& event) { on_focus_lost(ui, canvas_win, event); });
    install_drop_target(canvas_win, ui);
    frame->Bind(wxEVT_CLOSE_WINDOW,
                [ui, frame, state = tick.get()](wxCloseEvent& event) {
                    on_close_window(ui, frame, &frame->timer, event);
                    // Hidden tool windows whose close box refuses would keep the toolkit running.
                    if (event.GetSkipped()) destroy_tool_windows(*state);
                });
    frame->Show();
    // What it finds waits in the services' slot for the tick's update step.
    start_startup_update_check();
    return frame;
}

}  // namespace korvale::desktop
