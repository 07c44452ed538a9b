#include "desktop/handlers/tick.hpp"

#include <wx/frame.h>
#include <wx/statbmp.h>
#include <wx/statusbr.h>

#include "base/log.hpp"

namespace korvale::desktop {
namespace {

constexpr std::string_view kTarget = "desktop::handlers::tick";

}  // namespace

void place_status_images(TickState& state) {
    if (!state.sd_images || !state.status_bar) return;
    for (int slot = 0; slot < 2; ++slot) {
        wxStaticBitmap* image = (*state.sd_images)[size_t(slot)];
        if (!image) continue;
        if (!state.layout.sd_fields) {
            image->Hide();
            continue;
        }
        const int field = slot == 0 ? state.layout.sd_fields->first : state.layout.sd_fields->second;
        wxRect rect;
        if (!state.status_bar->GetFieldRect(field, rect)) continue;
        const wxSize size = image->GetSize();
        const wxPoint at(rect.x + (rect.width - size.x) / 2, rect.y + (rect.height - size.y) / 2);
        if (image->GetPosition() != at) image->Move(at);
        if (!image->IsShown()) image->Show();
    }
}

void on_ui_tick(TickState& state) {
    if (!state.ticked) {
        state.ticked = true;
        // Start-up waits while the first-run setup is pending; with no setup dialog to
        // offer yet, it must not wait for ever.
        if (frontend::take(state.ui.lock()->first_run_prompt))
            logging::info(kTarget, "first-run setup: the setup dialog is not built yet; start-up goes on without it");
    }
    if (state.restore_position && state.frame) {
        // The frame reports the position it asked for until the manager has placed it,
        // so this watches for a while rather than stopping at the first match.
        if (state.frame->IsFullScreen() || state.restore_ticks_left-- <= 0)
            state.restore_position.reset();
        else if (state.frame->GetPosition() != *state.restore_position)
            state.frame->Move(*state.restore_position);
    }
    place_status_images(state);
    repaint_from_tick(state.gl_painter.get(), state.canvas_window);
}

}  // namespace korvale::desktop
