// What the desktop's tool windows (debugger, Sprite RAM) share: a frame built once and
// only ever shown and hidden, whose close box hides it and clears its flag in the
// shared record, until the program ends and the toolkit destroys it.
#pragma once

#include <string_view>

#include <wx/gdicmn.h>

#include "frontend/ui_shared.hpp"

class wxFrame;

namespace korvale::desktop {

// A hidden frame with the program's icon and a status bar of one field. Its close box
// hides it and clears `visible`; a close that cannot be vetoed (the program is ending)
// goes on to the toolkit, which destroys it.
wxFrame* make_tool_frame(std::string_view title, wxSize size, const char* status_bar_name, frontend::UiSharedHandle ui,
                         bool frontend::UiShared::*visible);

// Shows (and raises) or hides the frame; nothing once it has gone.
void show_tool_frame(wxFrame* frame, bool shown);

}  // namespace korvale::desktop
