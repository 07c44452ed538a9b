#include "desktop/handlers/tool_windows.hpp"

namespace korvale::desktop {

// Neither window exists yet.
void step_tool_windows(TickState&) {}

}  // namespace korvale::desktop
