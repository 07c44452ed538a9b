// The tick's update step: the update-available dialog, once, when the start-up check
// has found a newer release.
#pragma once

namespace korvale::desktop {

struct TickState;

void update_dialog_step(TickState& state);

}  // namespace korvale::desktop
