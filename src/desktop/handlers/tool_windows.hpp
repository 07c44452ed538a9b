// The tick's step for the debugger and Sprite RAM windows: shown, hidden and refreshed
// as the shared record asks.
#pragma once

namespace korvale::desktop {

struct TickState;

void step_tool_windows(TickState& state);

}  // namespace korvale::desktop
