/*
 * Plans and draws the settings window, which shows either the list of pages or the entries of one
 * page. plan_settings moves the focus and turns the frame's events into rows and a single action;
 * it changes the panel state but no setting, so a new value is left to the caller to store.
 * settings_back leads from a page to the list and from there out, and overlay_settings_window
 * draws a planned frame.
 */
#include "overlay/settings_panel.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "base/text.hpp"
#include "overlay/context.hpp"
#include "overlay/layout.hpp"

namespace korvale::overlay {
namespace {

using frontend::SettingValue;

constexpr const char* kSettingsWindow = "korvale.settings";

bool has(std::span<const OverlayNav> nav, OverlayNav n) { return std::find(nav.begin(), nav.end(), n) != nav.end(); }

// A Left or Right on the focused row: the stepped value, or none when it stays.
std::optional<SettingValue> stepped(const SettingValue& value, int step) {
    if (step == 0) return std::nullopt;
    if (const auto* choice = std::get_if<SettingValue::Choice>(&value.value)) {
        const int64_t last = choice->options.empty() ? 0 : int64_t(choice->options.size()) - 1;
        // Widened to 64 bits so that a step below zero cannot wrap; the clamp stops at the ends.
        // With three options and the last selected, Right gives clamp(3, 0, 2) = 2, which is no
        // change.
        const auto to = size_t(std::clamp<int64_t>(int64_t(choice->selected) + step, 0, last));
        if (to == choice->selected) return std::nullopt;
        SettingValue::Choice next = *choice;
        next.selected = to;
        return SettingValue{next};
    }
    if (const auto* number = std::get_if<SettingValue::Number>(&value.value)) {
        // A value already outside its range is pulled in by either step: 150 with a maximum of 100
        // becomes 100, even on Left.
        const int64_t to = std::clamp<int64_t>(int64_t(number->value) + step, number->min, number->max);
        if (to == number->value) return std::nullopt;
        SettingValue::Number next = *number;
        next.value = int32_t(to);
        return SettingValue{next};
    }
    return std::nullopt;
}

SettingsAction clicked(const frontend::SettingEntry& entry) {
    SettingsAction action;
    action.field = entry.field;
    if (const auto* toggle = std::get_if<SettingValue::Toggle>(&entry.value.value)) {
        action.kind = SettingsAction::Kind::Set;
        action.value = SettingValue{SettingValue::Toggle{!toggle->on}};
    } else if (const auto* path = std::get_if<SettingValue::Path>(&entry.value.value)) {
        action.kind = SettingsAction::Kind::BrowsePath;
        action.wildcard = std::string(path->wildcard);
    }
    return action;  // a choice or a number clicked: nothing
}

}  // namespace

std::string setting_value_text(const SettingValue& value) {
    struct Text {
        std::string operator()(const SettingValue::Toggle& t) const { return t.on ? "On" : "Off"; }
        std::string operator()(const SettingValue::Choice& c) const {
            return c.selected < c.options.size() ? std::string(c.options[c.selected]) : "?";
        }
        std::string operator()(const SettingValue::Number& n) const {
            return n.unit.empty() ? fmt::format("{}", n.value) : fmt::format("{} {}", n.value, n.unit);
        }
        std::string operator()(const SettingValue::Path& p) const {
            if (!p.value) return "\u2014";
            // A path that ends in a separator has an empty filename, and the whole path is shown
            // instead.
            const std::filesystem::path name = p.value->filename();
            return text::utf8_lossy(name.empty() ? p.value->native() : name.native());
        }
    };
    return std::visit(Text{}, value.value);
}

int horizontal_step(std::span<const OverlayNav> nav) {
    const bool left = has(nav, OverlayNav::Left), right = has(nav, OverlayNav::Right);
    // Left and Right together cancel out, and repeats within a frame count once, so a value moves
    // by one at most.
    return left == right ? 0 : (left ? -1 : 1);
}

SettingsAction settings_back(SettingsPanelState& state) {
    state.focus_placed = false;
    state.focused_row.reset();
    if (state.view == SettingsPanelState::View::Page) {
        state.view = SettingsPanelState::View::PageList;
        // The focus returns to the page just left: after page 2, the next plan_settings places it
        // on row 2 of the list.
        state.focus_index = state.last_page;
        return {};
    }
    state.focus_index = 0;
    state.last_page = 0;
    SettingsAction close;
    close.kind = SettingsAction::Kind::Close;
    return close;
}

SettingsFrame plan_settings(SettingsPanelState& state, std::span<const frontend::SettingsPage> pages,
                            std::span<const OverlayNav> nav) {
    using View = SettingsPanelState::View;
    SettingsFrame frame;
    const bool on_page = state.view == View::Page;
    // Guards the indexing of `pages` below: when the open page is no longer in the list, the frame
    // has no rows and asks to close.
    if (on_page && state.page >= pages.size()) {
        frame.title = "Settings";
        frame.action.kind = SettingsAction::Kind::Close;
        return frame;
    }
    frame.title = on_page ? std::string(pages[state.page].title) : "Settings";
    const size_t rows = on_page ? pages[state.page].entries.size() : pages.size();

    if (!state.focus_placed) {
        state.focus_placed = true;
        frame.scroll = true;
        // A remembered index past the end lands on the last row: 6 with four rows gives 3. An
        // empty list has no focus.
        state.focused_row = rows > 0 ? std::optional<size_t>(std::min(state.focus_index, rows - 1)) : std::nullopt;
    }
    const RowClicks clicks = navigate_rows(std::vector<bool>(rows, true), state.focused_row, nav);
    state.focused_row = clicks.focused;
    frame.scroll = frame.scroll || clicks.moved;

    if (!on_page) {
        for (size_t i = 0; i < pages.size(); ++i)
            frame.rows.push_back({std::string(pages[i].title), true, state.focused_row == i, std::nullopt});
        if (!clicks.clicked.empty()) {
            const size_t page = clicks.clicked.back();
            // With focus_placed cleared, the next call puts the focus on the page's first row.
            // This frame still returns the list, whose title and rows are already built.
            state = SettingsPanelState{View::Page, page, 0, page, false, std::nullopt};
        }
        return frame;
    }

    const frontend::SettingsPage& page = pages[state.page];
    // The last click that yields an action counts; one on a choice or a number leaves an earlier
    // action standing.
    for (size_t row : clicks.clicked)
        if (SettingsAction action = clicked(page.entries[row]); action.kind != SettingsAction::Kind::None)
            frame.action = std::move(action);
    if (state.focused_row) {
        const frontend::SettingEntry& entry = page.entries[*state.focused_row];
        // Applies to the row focused after all the frame's moves, so Down and Right together
        // change the row below, in whichever order they came. A step replaces a click's action.
        if (auto value = stepped(entry.value, horizontal_step(nav))) {
            frame.action = SettingsAction{SettingsAction::Kind::Set, entry.field, std::move(*value), {}};
        }
    }
    for (size_t i = 0; i < page.entries.size(); ++i) {
        const frontend::SettingEntry& e = page.entries[i];
        std::optional<std::string> hint;
        if (e.help) hint = std::string(*e.help);
        frame.rows.push_back({fmt::format("{}:  {}", e.label, setting_value_text(e.value)), true,
                              state.focused_row == i, std::move(hint)});
    }
    return frame;
}

void overlay_settings_window(const OverlayContext& context, const SettingsFrame& frame) {
    begin_overlay_window(kSettingsWindow, kWindowWidth);
    window_layout(context, frame.title);
    size_t hints = 0;
    for (const ListRow& row : frame.rows) hints += row.hint ? 1 : 0;
    // An area of its own for each view, each as tall as what it holds.
    const std::string area = "rows/" + frame.title;
    // DisplaySize is in points, which makes the cap follow the zoom: 1080 pixels at 1.5 pixels per
    // point are 720 points, and the area stops at 504.
    begin_row_area(area.c_str(), frame.rows.size(), hints, ImGui::GetIO().DisplaySize.y * 0.7f);
    draw_rows(frame.rows, frame.scroll);
    end_row_area();
    end_overlay_window();
}

}  // namespace korvale::overlay
