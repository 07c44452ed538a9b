// The tick's update step: the release that the start-up check offers, shown once.
#pragma once

#include "desktop/handlers/tick.hpp"

namespace korvale::desktop {

// Looks in the start-up check's slot until it yields an entry, then shows the
// update-available dialog for it and never looks again.
void update_dialog_step(TickState& state);

}  // namespace korvale::desktop
