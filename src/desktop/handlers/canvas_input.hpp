// Binds the keyboard and mouse handlers on the display canvas, each holding the shared
// record (the motion handler also the canvas, for its size and for warping).
#pragma once

#include "frontend/ui_shared.hpp"

class wxWindow;

namespace korvale::desktop {

void bind_canvas_input(wxWindow* canvas, const frontend::UiSharedHandle& ui);

}  // namespace korvale::desktop
