// Carries out, on the user-interface thread, work that a command or the emulation
// thread asked of it.
#pragma once

#include "frontend/ui_request.hpp"

namespace korvale::desktop {

struct TickState;

// Shows what the request asks for; modal requests return once their dialog has closed.
// The caller holds no lock.
void run_ui_request(TickState& state, frontend::UiRequest request);

}  // namespace korvale::desktop
