// The tick's first-run step: on the very first tick, the setup dialog when start-up
// is waiting for it.
#pragma once

#include "desktop/handlers/tick.hpp"

namespace korvale::desktop {

// Runs once per window (it marks the first tick done); true when the dialog was shown.
// The dialog clears first_run_prompt as it closes, however it closes.
bool first_run_step(TickState& state);

}  // namespace korvale::desktop
