/*
 * Plans a frame of the command menu as plain data and then draws it. plan_menu takes the MenuState
 * and the frame's events, updates the state and returns rows, title and action; draw_menu turns
 * that into toolkit calls without seeing the state. Rows are built in the order of the sections or
 * of the open section's items, and an activated row number is used directly as an index into them.
 * Clicks on rows are not read, so the action comes from the navigation events alone.
 * measure_menu_height runs the same path in a separate context to learn the window's size.
 */
#include "overlay/menu.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>

#include "overlay/context.hpp"
#include "overlay/layout.hpp"
#include "overlay/rows.hpp"

namespace korvale::overlay {
namespace {

using frontend::CommandMenuEntry;
using frontend::DebugEndpoint;

// The menu's window; measure_menu_height reads its size back by this name.
constexpr const char* kMenuWindow = "korvale.menu";
constexpr float kMenuWidth = 260.0f;

// Indexed by group number, so the order has to follow frontend::MenuGroup.
constexpr std::array<const char*, 9> kGroupNames = {"File",  "Machine", "Tape",  "Disk", "SD Card",
                                                    "Input", "View",    "Debug", "Help"};

// Adding one in eight bits sends kTopLevel, 255, to 0, while group 0 becomes 1 and reads "File",
// and group 8 becomes 9 and reads "Help". A number past the table gives an empty title.
std::string menu_title(uint8_t open_group) {
    size_t index = uint8_t(open_group + 1);  // the top level wraps round to 0
    if (index == 0) return "Korvale";
    return index <= kGroupNames.size() ? kGroupNames[index - 1] : "";
}

std::string group_name(uint8_t group) { return group < kGroupNames.size() ? kGroupNames[group] : "?"; }

// The enabled rows, as the row focus moves over them.
std::vector<bool> enabled_rows(const std::vector<MenuRow>& rows) {
    std::vector<bool> enabled;
    for (const MenuRow& row : rows) enabled.push_back(row.enabled);
    return enabled;
}

}  // namespace

// A group without commands still gets a section, so the position in the result equals the group
// number; any_of over no items is false, which leaves that section disabled.
std::vector<MenuSection> build_menu_sections(const frontend::UiShared& ui) {
    std::vector<MenuSection> sections;
    for (size_t g = 0; g < frontend::kMenuGroupCount; ++g) {
        MenuSection section;
        section.group = uint8_t(g);
        section.items = frontend::commands_in_group(frontend::MenuGroup(g), ui);
        section.enabled = std::any_of(section.items.begin(), section.items.end(),
                                      [](const CommandMenuEntry& item) { return item.enabled; });
        sections.push_back(std::move(section));
    }
    return sections;
}

// `check` has three cases: no value for a plain command, and otherwise on or off. The spaces of
// the off case stand in the place of the tick.
std::string item_caption(const CommandMenuEntry& item) {
    if (!item.check) return item.text;
    return *item.check ? fmt::format("\u2714 {}", item.text) : fmt::format("    {}", item.text);
}

std::string endpoint_line(const DebugEndpoint& endpoint) {
    std::string address = endpoint.address.to_string();
    // An IPv6 address contains colons itself, so the brackets show where the port begins, as in
    // [::1]:1234.
    if (endpoint.address.v6) return fmt::format("{} [{}]:{}", endpoint.name, address, endpoint.port);
    return fmt::format("{} {}:{}", endpoint.name, address, endpoint.port);
}

// Works in a fixed order: Back, the rows, focus placement, the events, then the activation. Each
// step relies on the one before it, since the focus indexes the rows and the activation uses the
// focus.
MenuFrame plan_menu(MenuState& state, std::span<const MenuSection> sections, std::span<const DebugEndpoint> endpoints,
                    std::span<const OverlayNav> nav, bool back) {
    MenuFrame frame;
    // Back ends the frame before any row is built, so other navigation events of that frame are
    // dropped and nothing is drawn.
    if (back) {
        frame.drawn = false;
        if (state.open_group == kTopLevel) {
            // Resetting the whole state makes the next opening start at the top level on the first
            // row.
            state = MenuState{};
            frame.action.code = MenuAction::Close;
        } else {
            state.open_group = kTopLevel;
            state.focus_placed = false;
            // saved_index is the row the group was opened from, so the focus returns to it when
            // the top level is shown next.
            state.focus_index = state.saved_index;
            state.focused_row.reset();
        }
        return frame;
    }
    frame.title = menu_title(state.open_group);
    const MenuSection* open = nullptr;
    if (state.open_group == kTopLevel) {
        for (const MenuSection& section : sections) frame.rows.push_back({group_name(section.group), section.enabled});
    } else {
        // If the open group is not among the sections, `open` stays null, the row list is empty
        // and no command can be activated.
        auto it = std::find_if(sections.begin(), sections.end(),
                               [&](const MenuSection& s) { return s.group == state.open_group; });
        if (it != sections.end()) open = &*it;
        if (open)
            for (const CommandMenuEntry& item : open->items)
                frame.rows.push_back({item_caption(item), item.enabled, item.check == true});
    }

    size_t n = frame.rows.size();
    // The rows are rebuilt for each frame and may be fewer than before; a focus past the end would
    // index outside them further down.
    if (state.focused_row && *state.focused_row >= n) state.focused_row.reset();
    if (!state.focus_placed && n > 0) {
        // A stored index past the last row lands on the last one: index 7 among 4 rows gives row
        // 3. The test for n > 0 above keeps n - 1 from wrapping.
        uint64_t row = std::min<uint64_t>(state.focus_index, n - 1);
        if (frame.rows[row].enabled) {
            state.focused_row = row;
            state.focus_placed = true;
            frame.scroll_to_focus = true;
        }
    }
    // The row is noted as the events are walked, so order counts: Down then Activate takes the row
    // below, while Activate then Down takes the row that had the focus first. A later valid
    // Activate replaces an earlier one.
    std::optional<uint64_t> activated;
    for (OverlayNav event : nav) {
        if (event == OverlayNav::Up || event == OverlayNav::Down) {
            const std::vector<bool> enabled = enabled_rows(frame.rows);
            if (auto row = next_enabled_row(enabled, state.focused_row, event == OverlayNav::Down ? 1 : -1)) {
                state.focused_row = row;
                frame.scroll_to_focus = true;
            }
        } else if (event == OverlayNav::Activate) {
            // The focused row can have become disabled since the focus reached it, so this is
            // tested again at the press.
            if (state.focused_row && frame.rows[*state.focused_row].enabled) activated = state.focused_row;
        }
    }
    if (state.focused_row) frame.rows[*state.focused_row].focused = true;

    if (activated) {
        if (state.open_group == kTopLevel) {
            // Opening a group changes the state for the next frame; the rows of this frame are
            // still the top level's. Clearing focus_placed makes the next frame put the focus on
            // the group's first row.
            state.open_group = sections[*activated].group;
            state.saved_index = *activated;
            state.focus_placed = false;
            state.focus_index = 0;
            state.focused_row.reset();
        } else if (open) {
            frame.action = MenuAction::run(open->items[*activated].id);
        }
    }
    if (state.open_group == kTopLevel)
        for (const DebugEndpoint& endpoint : endpoints) frame.info_lines.push_back(endpoint_line(endpoint));
    return frame;
}

void draw_menu(const OverlayContext& context, const MenuFrame& frame) {
    if (!frame.drawn) return;
    begin_overlay_window(kMenuWindow, kMenuWidth);
    window_layout(context, frame.title);
    for (const MenuRow& row : frame.rows) {
        ImGui::BeginDisabled(!row.enabled);
        // Scrolling is asked for just in a frame where the focus was placed or moved.
        selectable_button(row.caption, row.selected, row.focused, row.focused && frame.scroll_to_focus);
        ImGui::EndDisabled();
    }
    if (!frame.info_lines.empty()) {
        ImGui::Separator();
        for (const std::string& line : frame.info_lines) ImGui::TextDisabled("%s", line.c_str());
    }
    end_overlay_window();
}

MenuAction overlay_menu(const OverlayContext& context, MenuState& state, std::span<const MenuSection> sections,
                        std::span<const DebugEndpoint> endpoints, std::span<const OverlayNav> nav, bool back) {
    MenuFrame frame = plan_menu(state, sections, endpoints, nav, back);
    draw_menu(context, frame);
    return frame.action;
}

// The scope object is declared after the context, so it is destroyed first, while the context
// still exists.
float measure_menu_height(std::span<const MenuSection> sections, std::span<const DebugEndpoint> endpoints) {
    std::shared_ptr<OverlayContext> context = overlay_create_context();
    ContextScope scope(*context);
    // A screen far larger than any menu, so that nothing limits the window's height.
    ImGui::GetIO().DisplaySize = ImVec2(16384.0f, 16384.0f);
    MenuState state;
    // An automatically sized window takes its size from the content laid out in the frame before,
    // so one frame is not enough. With no events the state stays at the top level in both.
    for (int frame = 0; frame < 2; ++frame) {
        ImGui::NewFrame();
        overlay_menu(*context, state, sections, endpoints, {}, false);
        // EndFrame is enough here: only the layout is wanted, not the draw data that Render would
        // make.
        ImGui::EndFrame();
    }
    ImGuiWindow* window = ImGui::FindWindowByName(kMenuWindow);
    if (!window || window->SizeFull.y <= 0.0f) return 0.0f;
    return window->SizeFull.y;
}

}  // namespace korvale::overlay
