/*
 * Each step copies what it needs from the shared record under one short lock and calls the windows
 * only after releasing it. The applied flags in ToolWindows turn the wanted visibility into calls
 * made only on a change.
 */
#include "desktop/handlers/tool_windows.hpp"

#include "desktop/handlers/tick.hpp"

namespace korvale::desktop {

std::shared_ptr<ToolWindows> build_tool_windows(const frontend::UiSharedHandle& ui, const DebuggerIconSource& icons) {
    auto tools = std::make_shared<ToolWindows>();
    tools->debugger = std::make_unique<DebuggerWindow>(ui, icons);
    tools->sprite = std::make_unique<SpriteWindow>(ui);
    return tools;
}

void step_tool_windows(TickState& state) {
    if (!state.tool_windows) state.tool_windows = build_tool_windows(state.ui, {});
    ToolWindows& tools = *state.tool_windows;
    std::optional<DebugSnapshot> snapshot;
    std::optional<SpriteStatus> sprite;
    bool debugger_visible = false, sprite_visible = false;
    {
        frontend::UiLock l = state.ui.lock();
        snapshot = take_debug_snapshot(*l);
        debugger_visible = l->debugger_visible;
        sprite_visible = l->sprite_window_visible;
        sprite = sprite_status(*l);
    }
    // The snapshot goes in before the visibility is applied, so a debugger window shown in this
    // step already has the new state.
    if (snapshot && tools.debugger) tools.debugger->refresh(std::move(*snapshot));
    if (debugger_visible != tools.applied_debugger_visible) {
        tools.applied_debugger_visible = debugger_visible;
        if (tools.debugger) tools.debugger->set_shown(debugger_visible);
    }
    if (sprite_visible != tools.applied_sprite_visible) {
        tools.applied_sprite_visible = sprite_visible;
        if (tools.sprite) tools.sprite->set_shown(sprite_visible);
    }
    if (sprite && tools.sprite) tools.sprite->refresh(*sprite);
}

void destroy_tool_windows(TickState& state) {
    // The empty ToolWindows has to stay in place: step_tool_windows builds windows whenever the
    // pointer is null, and with both members null it skips every call on them.
    if (!state.tool_windows) state.tool_windows = std::make_shared<ToolWindows>();
    state.tool_windows->debugger.reset();
    state.tool_windows->sprite.reset();
}

}  // namespace korvale::desktop
