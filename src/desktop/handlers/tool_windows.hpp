// The tick's step for the desktop's two tool windows, the debugger and Sprite RAM:
// each is built once, hidden, and shown or hidden as the shared record asks; a new
// debugger snapshot is handed to the debugger window whether it is shown or not, and
// the Sprite RAM window is repainted on every tick while it is wanted.
#pragma once

#include <memory>

#include "desktop/debugger_window.hpp"
#include "desktop/sprite_window.hpp"
#include "frontend/ui_shared.hpp"

namespace korvale::desktop {

struct TickState;

struct ToolWindows {
    std::unique_ptr<DebuggerWindow> debugger;
    std::unique_ptr<SpriteWindow> sprite;
    bool applied_debugger_visible = false;
    bool applied_sprite_visible = false;
};

// Builds both windows, hidden.
std::shared_ptr<ToolWindows> build_tool_windows(const frontend::UiSharedHandle& ui, const DebuggerIconSource& icons);

// Takes the debugger snapshot when the view changed, applies the two windows'
// visibility, and repaints the Sprite RAM window while it is wanted. Builds the windows
// on its first call when the main window's build has not.
void step_tool_windows(TickState& state);

// Destroys both windows at once, as the main window closes; a later step builds none.
void destroy_tool_windows(TickState& state);

}  // namespace korvale::desktop
