// The overlay's settings window: the preference pages for a gamepad. First the list of
// pages, then one page's entries, a row each, captioned "label:  value". Left and Right
// step a choice or a number by one (no wrap, once a frame); Activate switches an on/off
// entry or asks for a path. The window changes nothing itself: each frame it yields one
// action for the host to carry out. Back is the host's: see settings_back.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/settings.hpp"
#include "overlay/input.hpp"
#include "overlay/rows.hpp"

namespace korvale::overlay {

class OverlayContext;

struct SettingsPanelState {
    enum class View : uint8_t { PageList, Page };
    View view = View::PageList;
    size_t page = 0;
    size_t focus_index = 0;  // the row to focus when the view is shown
    size_t last_page = 0;    // focused again on the way back to the list
    bool focus_placed = false;
    std::optional<size_t> focused_row;
    friend bool operator==(const SettingsPanelState&, const SettingsPanelState&) = default;
};

struct SettingsAction {
    enum class Kind : uint8_t { None, Set, BrowsePath, Close };
    Kind kind = Kind::None;
    frontend::SettingField field = frontend::SettingField::RomsDir;
    frontend::SettingValue value{frontend::SettingValue::Toggle{}};  // Set
    std::string wildcard;           // BrowsePath
    friend bool operator==(const SettingsAction&, const SettingsAction&) = default;
};

// The value as a row shows it: "On"/"Off", the option ("?" past the options), the number
// with its unit, the path's last component ("—" for none).
std::string setting_value_text(const frontend::SettingValue& value);

// -1 for a Left without a Right, +1 for a Right without a Left, else 0.
int horizontal_step(std::span<const OverlayNav> nav);

// Back: from a page to the list (its focus on the page left), from the list Close.
SettingsAction settings_back(SettingsPanelState& state);

struct SettingsFrame {
    std::string title;
    std::vector<ListRow> rows;
    bool scroll = false;
    SettingsAction action;
};

// One frame of the window over the pages: the moves, the step, Activate.
SettingsFrame plan_settings(SettingsPanelState& state, std::span<const frontend::SettingsPage> pages,
                            std::span<const OverlayNav> nav);

void overlay_settings_window(const OverlayContext& context, const SettingsFrame& frame);

}  // namespace korvale::overlay
