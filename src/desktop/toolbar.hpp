// The main frame's toolbar: four tools, each carrying its command's menu item, so a
// click reaches the same handler as the menu.
#pragma once

#include <cstdint>
#include <optional>

#include <wx/bmpbndl.h>

#include "desktop/toolbar_icons.hpp"
#include "frontend/commands.hpp"

class wxFrame;
class wxToolBar;
class wxWindow;

namespace korvale::desktop {

// The commands of the toolbar in order; -1 is a separator.
inline constexpr int32_t kToolbarSlots[] = {int32_t(frontend::CommandId::FileOpen), int32_t(frontend::CommandId::FileReset),
                                            -1, int32_t(frontend::CommandId::DebugPause),
                                            int32_t(frontend::CommandId::DebugOpen)};

// The icon in the appearance's colour, `size` pixels square by default; none when the
// toolkit cannot make it.
std::optional<wxBitmapBundle> tint_svg_icon(ToolbarIcon icon, int size, bool dark);

// Creates and fills the frame's toolbar; null without a frame or when the toolkit made none.
wxToolBar* build_toolbar(wxFrame* frame);

// Shows or hides the toolbar and fits the canvas to what is left; each may be absent.
void set_toolbar_shown(wxFrame* frame, wxToolBar* toolbar, wxWindow* canvas, bool shown);

}  // namespace korvale::desktop
