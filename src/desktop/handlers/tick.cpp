/*
 * Runs the window's periodic work: each tick carries out requests left in the shared record and
 * brings the frame, bars, canvas and menus into line with it. Dialogs and requests come first,
 * then a snapshot of the record drives the window's size, full screen, bars and capture, and
 * slower steps refresh the status bar, title and menu checks. TickState remembers what was last
 * applied, so that much of the work is done only on a change. The record is locked briefly to copy
 * or take values, and dialogs run with the lock released, because ticks go on inside their modal
 * loops.
 */
#include "desktop/handlers/tick.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include <wx/display.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/statbmp.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include "base/log.hpp"
#include "desktop/app_icon.hpp"
#include "desktop/handlers/first_run.hpp"
#include "desktop/handlers/tool_windows.hpp"
#include "desktop/handlers/ui_request.hpp"
#include "desktop/handlers/update_step.hpp"
#include "desktop/menu_bar.hpp"
#include "desktop/names.hpp"
#include "desktop/toolbar.hpp"
#include "desktop/wx_text.hpp"

namespace korvale::desktop {
namespace {

using Clock = std::chrono::steady_clock;
using frontend::take;

constexpr std::string_view kTarget = "desktop::handlers::tick";
constexpr auto kFastStep = std::chrono::milliseconds(150);
constexpr auto kSlowStep = std::chrono::seconds(1);
// fit_step counts down before it checks, so 50 gives a check on each of the next 49 ticks.
constexpr int kFitTicks = 50;  // a second of ticks

// The dialog buttons' answers to the start-up question.
constexpr int32_t kDownloadButton = 1;
constexpr int32_t kPreferencesButton = 2;
constexpr int32_t kQuitButton = 5101;
constexpr int32_t kScanButton = 5100;

void notice_step(TickState& s) {
    // The notice leaves the record before its dialog opens, so a tick inside the modal loop does
    // not show it again.
    std::optional<frontend::Notice> notice = take(s.ui.lock()->notice);
    if (!notice) return;
    show_app_dialog(AppDialogSpec{notice->title, "", notice->body, ok_button_list(), 480, 240}, s.frame);
}

// The frame loop asks and waits; the answer it gets is true to give up, false to look again.
void prompt_step(TickState& s) {
    std::optional<frontend::Notice> prompt = take(s.ui.lock()->startup_prompt);
    if (!prompt) return;
    const int32_t pressed = show_app_dialog(
        AppDialogSpec{prompt->title, prompt->title, prompt->body,
                      {{"Download…", kDownloadButton}, {"Preferences…", kPreferencesButton}, {"Quit", kQuitButton}},
                      560, 300},
        s.frame);
    bool give_up = false;
    if (pressed == kDownloadButton) {
        run_ui_request(s, frontend::UiRequest{frontend::UiRequest::Setup{}});
    } else if (pressed == kPreferencesButton) {
        run_ui_request(s, frontend::UiRequest{frontend::UiRequest::Preferences{}});
    } else {
        // Every result other than the two buttons above ends up here, so closing the dialog
        // without choosing one of them counts as quitting.
        run_ui_request(s, frontend::UiRequest{frontend::UiRequest::Exit{}});
        give_up = true;
    }
    // Written only after run_ui_request has returned, so the waiting frame loop does not look
    // again before then.
    s.ui.lock()->startup_prompt_answer = give_up;
}

// A window manager may place a new window itself; the saved position is asked for
// again for a while. The frame reports the position it asked for until the manager
// has placed it, so this watches rather than stopping at the first match.
void restore_position_step(TickState& s) {
    if (!s.restore_position || !s.frame) return;
    // The count is tested before it drops: with 2 left, two more ticks may move the frame and the
    // third forgets the position. Full screen ends the attempts at once, as a move would make no
    // sense there.
    if (s.frame->IsFullScreen() || s.restore_ticks_left-- <= 0)
        s.restore_position.reset();
    else if (s.frame->GetPosition() != *s.restore_position)
        s.frame->Move(*s.restore_position);
}

// The painters keep what they showed last and skip an unchanged picture themselves.
void repaint_step(TickState& s) { repaint_from_tick(s.gl_painter.get(), s.canvas_window); }

// What one tick needs from the record and the frame, gathered once so that the later steps agree
// with each other and need no lock to read it.
struct Snapshot {
    FitInput fit;
    bool show_statusbar = true;
    bool show_toolbar = true;
    bool fullscreen_toggle = false;
    std::optional<bool> capture;
};

// The client area the screen's work area holds (the screen less its panels) beside what
// the frame itself takes: its bars and, once the window manager has said, its borders.
std::optional<std::pair<int, int>> client_room(const wxFrame& frame) {
    const int index = wxDisplay::GetFromWindow(&frame);
    // A frame that lies on no display is measured against the first one.
    const wxRect work = wxDisplay(index == wxNOT_FOUND ? 0u : unsigned(index)).GetClientArea();
    if (work.IsEmpty()) return std::nullopt;
    const wxSize outer = frame.GetSize(), client = frame.GetClientSize();
    // With a work area of 1920 by 1040, a frame of 800 by 700 and a client area of 790 by 600, the
    // room is 1910 by 940.
    return std::pair{work.width - (outer.x - client.x), work.height - (outer.y - client.y)};
}

Snapshot take_snapshot(TickState& s) {
    Snapshot snap;
    // The frame is asked before the lock is taken, which keeps toolkit calls out of the locked
    // section.
    if (s.frame) snap.fit.room = client_room(*s.frame);
    snap.fit.fullscreen = s.frame && s.frame->IsFullScreen();
    snap.fit.maximised = s.frame && s.frame->IsMaximized();
    snap.fit.applied = s.applied_frame_size;
    frontend::UiLock l = s.ui.lock();
    // Runs before the fields are copied, so whatever it changes in the record is already in this
    // snapshot.
    apply_autohide(*l, snap.fit.fullscreen);
    snap.fit.width = l->frame_width;
    snap.fit.height = l->frame_height;
    snap.fit.kind = l->machine_kind;
    snap.fit.zoom = l->zoom;
    // The three requests are taken, not copied: each is acted on by one tick, and a request posted
    // after this lock waits for the next.
    snap.fit.resize_zoom = take(l->zoom_request);
    snap.show_statusbar = l->show_statusbar;
    snap.show_toolbar = l->show_toolbar;
    snap.fullscreen_toggle = take(l->fullscreen_toggle_request);
    snap.capture = take(l->mouse_capture_request);
    return snap;
}

void fit_step(TickState& s, const FitInput& in) {
    if (!s.frame) return;
    const FitDecision d = fit_window(in);
    // Stored even when no new client size results, since the next tick's decision starts from it.
    s.applied_frame_size = d.applied;
    if (d.client_size) {
        s.frame->SetClientSize(d.client_size->first, d.client_size->second);
        s.fit_ticks_left = kFitTicks;
        return;
    }
    // Until the window manager has framed the window and GTK has placed the bars, a
    // client size asked for can be taken as the whole frame's, leaving the picture short
    // of its scale: the fit is checked, and made again, for a while after each one.
    if (s.fit_ticks_left <= 0 || --s.fit_ticks_left == 0) return;
    FitInput again = in;
    // With the applied size and the zoom request cleared, fit_window decides as if nothing had
    // been fitted yet. The frame's real client size is then compared with that answer, and
    // applied_frame_size is left alone.
    again.applied = {0, 0};
    again.resize_zoom.reset();
    const FitDecision wanted = fit_window(again);
    if (wanted.client_size && s.frame->GetClientSize() != wxSize(wanted.client_size->first, wanted.client_size->second))
        s.frame->SetClientSize(wanted.client_size->first, wanted.client_size->second);
}

void bars_step(TickState& s, const Snapshot& snap) {
    // The applied flags change even when the bar is absent, so one change of the setting is
    // handled once.
    if (snap.show_statusbar != s.applied_statusbar) {
        s.applied_statusbar = snap.show_statusbar;
        if (s.status_bar) s.status_bar->Show(snap.show_statusbar);
        if (s.frame) {
            // The frame lays itself out again for the bar that came or went; only then does its
            // client area give the canvas its new size.
            s.frame->SendSizeEvent();
            if (s.canvas_window) s.canvas_window->SetSize(s.frame->GetClientSize());
        }
    }
    if (snap.show_toolbar != s.applied_toolbar) {
        s.applied_toolbar = snap.show_toolbar;
        if (s.has_toolbar && s.toolbar) set_toolbar_shown(s.frame, s.toolbar, s.canvas_window, snap.show_toolbar);
    }
}

// Starts or ends pointer capture. Cursor and warp calls are made before the lock is taken.
void capture_step(TickState& s, bool capture) {
    wxWindow* canvas = s.canvas_window;
    if (capture) {
        frontend::PointerPos centre;
        if (canvas) {
            canvas->SetCursor(s.blank_cursor ? *s.blank_cursor : wxNullCursor);
            const wxSize size = canvas->GetClientSize();
            centre = {size.x / 2, size.y / 2};
            canvas->WarpPointer(centre.x, centre.y);
        }
        frontend::UiLock l = s.ui.lock();
        l->mouse_captured = true;
        // The pointer was just put at the centre, so the motion event from that warp measures no
        // distance from here.
        l->mouse_last_pos = centre;
        return;
    }
    if (canvas) canvas->SetCursor(wxNullCursor);
    frontend::UiLock l = s.ui.lock();
    l->mouse_captured = false;
    l->mouse_last_pos.reset();
    // Buttons, wheel steps and movement not yet read are dropped, so a button held at the release
    // does not stay down in the machine.
    l->mouse_buttons = 0;
    l->mouse_wheel = 0;
    l->mouse_delta = {};
}

// Each text field as wide as the longest text it shows, as the bar's font draws it; in a
// bar too narrow for them all the fields give way in their set order.
void fit_status_fields(TickState& s) {
    wxStatusBar* bar = s.status_bar;
    if (!bar) return;
    // The bar draws a field's text inside a margin at either side.
    constexpr int kMargins = 16;
    // The widest of the texts plus the margins: texts of 60 and 100 pixels need 116.
    const auto need = [&](std::initializer_list<std::string_view> texts) {
        int widest = 0;
        for (const std::string_view text : texts) widest = std::max(widest, bar->GetTextExtent(to_wx(text)).x);
        return int32_t(widest + kMargins);
    };
    using frontend::CursorMode;
    StatusTextNeeds needs;
    // Measured for the applied machine, so apply_layout must have recorded a new kind before the
    // fields are fitted.
    needs.machine = need({long_machine_name(s.applied_machine_kind)});
    needs.mode = need({cursor_mode_name(CursorMode::Sinclair), cursor_mode_name(CursorMode::Cursor),
                       cursor_mode_name(CursorMode::Kempston), cursor_mode_name(CursorMode::NextNav)});
    // The speed at its widest: three digits, a clock with a decimal, the pause sign.
    needs.speed = need({speed_text(999, 3.5f, true)});
    // The disk field is measured with two drives, both active and on different sides.
    frontend::DriveStatus busy;
    busy.active = true;
    busy.side = 'A';
    frontend::DriveStatus other = busy;
    other.side = 'B';
    needs.disk = need({drive_text({busy, other})});
    const std::vector<int32_t> widths = fitted_status_widths(s.layout, bar->GetSize().x, needs);
    bar->SetStatusWidths(int(widths.size()), widths.data());
}

void fast_step(TickState& s) {
    const wxSize bar_size = s.status_bar ? s.status_bar->GetSize() : wxSize(-1, -1);
    // The images sit at positions taken from the field rectangles, so they are placed again after
    // the fields are fitted. Without a status bar the size is -1 by -1 on both sides of the test,
    // and nothing happens.
    if (bar_size != s.last_statusbar_size) {
        s.last_statusbar_size = bar_size;
        fit_status_fields(s);
        place_status_images(s);
    }
    // A copy, so that the lock is not held while the tooltips are set or the warning dialog is
    // open.
    std::pair<std::optional<frontend::SdCardInfo>, std::optional<frontend::SdCardInfo>> cards =
        s.ui.lock()->sd_status;
    for (int slot = 0; slot < 2; ++slot) {
        const SdSlotView view = sd_slot_view(slot, slot == 0 ? cards.first : cards.second, s.sd_memory[size_t(slot)]);
        if (s.sd_bitmaps && s.sd_images) {
            if (wxStaticBitmap* image = (*s.sd_images)[size_t(slot)]) {
                image->SetBitmap((*s.sd_bitmaps)[size_t(view.image)]);
                image->Refresh();
                if (wxWindow* parent = image->GetParent()) parent->Update();
                image->SetToolTip(to_wx(view.tooltip));
            }
        }
        if (view.warning) {
            // Ignore reuses the number 5101 but quits nothing here: only the scan button is acted
            // on, and any other result leaves the card as it is.
            const int32_t pressed =
                show_app_dialog(AppDialogSpec{"SD Card", "SD card corrupt or unformatted", *view.warning,
                                              {{"Ignore", kQuitButton}, {"Scan / Fix…", kScanButton}}, 480, 240},
                                s.frame);
            if (pressed == kScanButton)
                run_ui_request(s, frontend::UiRequest{frontend::UiRequest::SdScan{uint8_t(slot)}});
        }
    }
}

// Switches the status bar to the layout of another machine. The texts are blanked because a field
// number may now mean something else; slow_step fills them in straight afterwards.
void apply_layout(TickState& s, machines::MachineKind kind) {
    s.applied_machine_kind = kind;
    s.layout = status_bar_widths(kind);
    // No real bar has this size, so the next fast step fits the fields and places the images for
    // the new layout.
    s.last_statusbar_size = wxSize(-1, -1);
    if (s.status_bar) {
        const int count = int(s.layout.widths.size());
        s.status_bar->SetFieldsCount(count);
        s.status_bar->SetStatusWidths(count, s.layout.widths.data());
        for (int i = 0; i < count; ++i) s.status_bar->SetStatusText(wxString(), i);
    }
    if (s.sd_images)
        for (wxStaticBitmap* image : *s.sd_images)
            if (image) image->Show(s.layout.sd_fields.has_value());
}

// Refreshes what may lag by a second. The record is copied in one short lock so that the texts all
// describe the same moment, and the toolkit is called afterwards.
void slow_step(TickState& s, Clock::time_point now) {
    uint32_t percent;
    bool paused, playing;
    frontend::CursorMode mode;
    machines::MachineKind kind;
    std::optional<frontend::TapeProgress> tape;
    std::vector<frontend::DriveStatus> drives;
    float mhz;
    std::string rom_note;
    {
        frontend::UiLock l = s.ui.lock();
        percent = l->speed_percent;
        paused = l->paused;
        mode = l->input_mode;
        kind = l->machine_kind;
        tape = l->tape_status;
        playing = l->tape_playing;
        drives = l->disk_status;
        mhz = l->cpu_mhz;
        rom_note = l->rom_note;
    }
    if (s.frame) s.frame->SetTitle(to_wx(tick_title(kind, percent, paused)));
    // Must come before the texts are set, since the field numbers below are read from the layout.
    if (kind != s.applied_machine_kind) apply_layout(s, kind);
    if (s.status_bar) {
        const StatusBarLayout& l = s.layout;
        s.status_bar->SetStatusText(to_wx(long_machine_name(kind)), l.machine_field);
        s.status_bar->SetStatusText(to_wx(cursor_mode_name(mode)), l.mode_field);
        // The tape's progress has the field while there is one; otherwise the ROM note is shown.
        s.status_bar->SetStatusText(to_wx(tape ? tape_text(*tape, playing) : rom_note), l.status_field);
        if (l.disk_field) s.status_bar->SetStatusText(to_wx(drive_text(drives)), *l.disk_field);
        s.status_bar->SetStatusText(to_wx(speed_text(percent, mhz, paused)), l.speed_field);
    }
    if (s.frame) {
        if (wxMenuBar* bar = s.frame->GetMenuBar()) {
            const bool fullscreen = s.frame->IsFullScreen();
            // The lock is held for the whole call, so full screen is asked for beforehand.
            refresh_menu_checks(bar, *s.ui.lock(), fullscreen);
        }
    }
    s.last_slow_step = now;
}

// Adds this tick's duration to the running figures and closes the window once a second has passed.
// The duration counts from the start of the tick, so time spent in a dialog is part of it.
void statistics_step(TickState& s, Clock::time_point start) {
    const uint32_t percent = s.ui.lock()->speed_percent;
    const Clock::time_point end = Clock::now();
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start);
    ++s.stats_ticks;
    s.stats_total += took;
    s.stats_worst = std::max(s.stats_worst, took);
    if (end - s.stats_window_start < kSlowStep) return;
    if (logging::enabled(kTarget, logging::Level::Debug))
        logging::debug(kTarget, "{}", tick_statistics_line(s.stats_ticks, s.stats_total, s.stats_worst, percent));
    // The figures start again even when debug logging is off, so a line logged later covers only
    // its own window.
    s.stats_window_start = end;
    s.stats_ticks = 0;
    s.stats_total = s.stats_worst = std::chrono::nanoseconds(0);
}

}  // namespace

void place_status_images(TickState& s) {
    if (!s.status_bar) return;
    const auto place = [&](wxStaticBitmap* image, int field, wxSize size) {
        wxRect rect;
        // A field the bar has no rectangle for leaves its image where it was.
        if (!image || !s.status_bar->GetFieldRect(field, rect)) return;
        // Centred in the field: a 16 pixel image in a 40 pixel field starts 12 pixels in. The top
        // is never above the field's own, even when the image is taller.
        const int left = rect.x + (rect.width - size.x) / 2;
        const int top = rect.y + std::max(0, (rect.height - size.y) / 2);
        image->SetSize(left, top, size.x, size.y);
    };
    place(s.cpu_image, s.layout.icon_field, wxSize(16, 16));
    if (!s.sd_images) return;
    for (int slot = 0; slot < 2; ++slot) {
        wxStaticBitmap* image = (*s.sd_images)[size_t(slot)];
        if (!image) continue;
        if (!s.layout.sd_fields) {
            image->Hide();
            continue;
        }
        place(image, slot == 0 ? s.layout.sd_fields->first : s.layout.sd_fields->second,
              wxSize(int(kSdImageWidth), int(kSdImageHeight)));
        if (!image->IsShown()) image->Show();
    }
}

// The order matters: requests and dialogs may change the record or the window, so the snapshot is
// taken after them.
void on_ui_tick(TickState& s) {
    const Clock::time_point start = Clock::now();
    first_run_step(s);
    update_dialog_step(s);
    // The lock ends with the initialiser, so the request runs without it and may lock the record
    // itself.
    if (std::optional<frontend::UiRequest> request = take(s.ui.lock()->pending_ui_request))
        run_ui_request(s, std::move(*request));
    // The lock is gone before Close is called, because the close handler takes it too.
    if (take(s.ui.lock()->close_window_request) && s.frame) s.frame->Close(false);
    notice_step(s);
    prompt_step(s);

    // Read again after the dialogs, so that the two intervals below are judged by the present time
    // and not by when the tick began.
    const Clock::time_point now = Clock::now();
    restore_position_step(s);
    repaint_step(s);
    const Snapshot snap = take_snapshot(s);
    fit_step(s, snap.fit);
    // Comes after the fit, which used the state before the switch; the next tick's snapshot sees
    // the new one.
    if (snap.fullscreen_toggle && s.frame) s.frame->ShowFullScreen(!s.frame->IsFullScreen(), wxFULLSCREEN_ALL);
    bars_step(s, snap);
    step_tool_windows(s);
    if (snap.capture) capture_step(s, *snap.capture);
    if (now - s.last_fast_step >= kFastStep) {
        // Stamped before the step runs, so a tick inside a warning dialog does not start another
        // fast step straight away.
        s.last_fast_step = now;
        fast_step(s);
    }
    if (now - s.last_slow_step >= kSlowStep) slow_step(s, now);
    statistics_step(s, start);
}

}  // namespace korvale::desktop
