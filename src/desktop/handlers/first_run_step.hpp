// The tick's first-run step, on its first run only.
#pragma once

namespace korvale::desktop {

struct TickState;

// Offers the first-run setup when start-up waits for it; whether it was waiting.
bool first_run_step(TickState& state);

}  // namespace korvale::desktop
