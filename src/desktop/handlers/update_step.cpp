#include "desktop/handlers/update_step.hpp"

#include <wx/frame.h>

#include "desktop/dialog_services.hpp"
#include "desktop/update_dialog.hpp"

namespace korvale::desktop {

void update_dialog_step(TickState& state) {
    const std::shared_ptr<DialogServices> services = dialog_services();
    if (services->update_dialog_done) return;
    std::optional<frontend::ToolEntry> entry = services->pending_update->take();
    if (!entry) return;
    // Taken and marked before it shows: the ticks inside its modal loop find nothing.
    services->update_dialog_done = true;
    show_update_dialog(*entry, state.frame, services->store.get());
}

}  // namespace korvale::desktop
