#include "desktop/handlers/first_run.hpp"

#include <wx/frame.h>

#include "desktop/first_run_dialog.hpp"

namespace korvale::desktop {

bool first_run_step(TickState& state) {
    if (state.first_tick_done) return false;
    // Marked before the dialog: ticks go on inside its modal loop and must not open another.
    state.first_tick_done = true;
    if (!state.ui.lock()->first_run_prompt) return false;
    show_first_run_setup(state.frame, state.ui);
    return true;
}

}  // namespace korvale::desktop
