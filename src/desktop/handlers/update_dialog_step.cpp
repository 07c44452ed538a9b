#include "desktop/handlers/update_dialog_step.hpp"

namespace korvale::desktop {

// The update check does not report to the window yet: nothing to show.
void update_dialog_step(TickState&) {}

}  // namespace korvale::desktop
