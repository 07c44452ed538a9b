// The overlay menu: every user command reachable with a gamepad alone. The top level
// lists the nine menu groups and, under them, one line per listening debug server;
// opening a group lists its commands. The menu keeps its place in MenuState; it
// touches neither UiShared nor the command table: the host builds the sections and
// carries out the action the menu returns.
//
// Focus is the menu's own: placed once on the row focus_index names when a level is
// shown (not on a disabled row: that is tried again every frame), moved by Up and Down
// over the enabled rows, wrapping at either end as the toolkit's focus keys do, and
// Activate opens or runs the focused row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frontend/commands.hpp"
#include "overlay/input.hpp"

namespace korvale::overlay {

class OverlayContext;

struct MenuSection {
    std::vector<frontend::CommandMenuEntry> items;
    bool enabled = false;  // at least one item is
    uint8_t group = 0;     // a MenuGroup
};

inline constexpr uint8_t kTopLevel = 255;

struct MenuState {
    uint64_t focus_index = 0;  // where focus lands when a level is shown
    uint64_t saved_index = 0;  // the top-level row of the open section
    uint8_t open_group = kTopLevel;
    bool focus_placed = false;
    std::optional<uint64_t> focused_row;  // the row with the focus now; none until placed
    friend bool operator==(const MenuState&, const MenuState&) = default;
};

// The menu's result: a command to run (its number, 0-61), nothing (62) or close (64).
struct MenuAction {
    uint32_t code = 62;
    static constexpr uint32_t None = 62;
    static constexpr uint32_t Close = 64;
    static MenuAction run(frontend::CommandId id) { return {uint32_t(id)}; }
    bool is_run() const { return code < frontend::kCommandCount; }
    friend bool operator==(const MenuAction&, const MenuAction&) = default;
};

// The nine sections for the current record (the caller holds its lock).
std::vector<MenuSection> build_menu_sections(const frontend::UiShared& ui);

// One frame's rows, worked out without the toolkit.
struct MenuRow {
    std::string caption;
    bool enabled = true;
    bool selected = false;  // a check item that is on
    bool focused = false;
};
struct MenuFrame {
    bool drawn = true;  // false in a frame of Back
    std::string title;
    std::vector<MenuRow> rows;
    std::vector<std::string> info_lines;  // the debug servers, only at the top level
    bool scroll_to_focus = false;
    MenuAction action;
};

// "    {}" off, "✔ {}" on, the text alone for a plain command.
std::string item_caption(const frontend::CommandMenuEntry& item);
// "{name} {address}:{port}", an IPv6 address in brackets.
std::string endpoint_line(const frontend::DebugEndpoint& endpoint);

// The menu's decision for one frame: Back, focus placement, the moves and Activate.
MenuFrame plan_menu(MenuState& state, std::span<const MenuSection> sections,
                    std::span<const frontend::DebugEndpoint> endpoints, std::span<const OverlayNav> nav, bool back);

// Draws a planned frame of the menu in its window.
void draw_menu(const OverlayContext& context, const MenuFrame& frame);

// Draws one frame of the menu in its window and returns its action.
MenuAction overlay_menu(const OverlayContext& context, MenuState& state, std::span<const MenuSection> sections,
                        std::span<const frontend::DebugEndpoint> endpoints, std::span<const OverlayNav> nav, bool back);

// The top level's height in points, laid out in a context of its own with the overlay's
// font; 0 when it cannot be measured.
float measure_menu_height(std::span<const MenuSection> sections, std::span<const frontend::DebugEndpoint> endpoints);

}  // namespace korvale::overlay
