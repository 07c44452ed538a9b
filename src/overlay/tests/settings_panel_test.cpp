/*
 * Plans the settings panel frame by frame from a constant model and a SettingsPanelState that
 * keeps the view and the focus. plan_settings applies the events and returns the rows to draw
 * together with an action for the caller, and settings_back leads from a page to the list and from
 * there to Close. The value texts and the left or right step are also checked on their own.
 */
#include "overlay/settings_panel.hpp"

#include <gtest/gtest.h>

#include "overlay/tests/nav.hpp"

namespace korvale::overlay {
namespace {

using namespace nav;
using frontend::SettingEntry;
using frontend::SettingField;
using frontend::SettingsPage;
using SV = frontend::SettingValue;
using ActionKind = SettingsAction::Kind;
using View = SettingsPanelState::View;

// Several values sit at a limit on purpose: Scale is on its last option and Port at its maximum,
// so a step to the right must do nothing there. The second page has no entries, to show that an
// empty page can be opened and left.
std::vector<SettingsPage> pages() {
    return {
        {"General",
         {{SettingField::Rtc, "Clock", std::optional<std::string_view>("Keeps the time"), {SV::Toggle{true}}},
          {SettingField::Scale, "Scale", std::nullopt, {SV::Choice{{"1x", "2x", "3x"}, 2}}},
          {SettingField::VolumeDac, "DAC", std::nullopt, {SV::Number{-3, -48, 12, "dB"}}},
          {SettingField::HdpPort, "Port", std::nullopt, {SV::Number{65535, 1, 65535, ""}}},
          {SettingField::Sd0, "Card", std::nullopt, {SV::Path{std::nullopt, "Cards|*.img"}}}}},
        {"Empty", {}},
    };
}

TEST(OverlaySettingsPanel, ValueTexts) {
    // Edge cases: a choice index past its options gives "?", a path shows only its file name, and
    // "/" has no file name and so is shown whole.
    const std::pair<SV, const char*> cases[] = {
        {{SV::Toggle{true}}, "On"},
        {{SV::Toggle{false}}, "Off"},
        {{SV::Choice{{"a", "b"}, 1}}, "b"},
        {{SV::Choice{{"a", "b"}, 2}}, "?"},
        {{SV::Number{-47, -48, 12, "dB"}}, "-47 dB"},
        {{SV::Number{11001, 1, 65535, ""}}, "11001"},
        {{SV::Path{std::nullopt, ""}}, "\u2014"},
        {{SV::Path{"/cards/boot.img", ""}}, "boot.img"},
        {{SV::Path{"/", ""}}, "/"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(setting_value_text(value), text);
}

TEST(OverlaySettingsPanel, RowsStepToggleAndBrowseWithoutWrapping) {
    // The model is constant, so a Set action only asks for a value. Every step below starts from
    // the values in pages(), whatever the earlier steps asked for.
    const auto model = pages();
    SettingsPanelState state;
    SettingsFrame frame = plan_settings(state, model, {});
    EXPECT_EQ(frame.title, "Settings");
    ASSERT_EQ(frame.rows.size(), 2u);
    EXPECT_TRUE(frame.rows[0].focused);
    plan_settings(state, model, std::vector{Activate});
    EXPECT_EQ(state.view, View::Page);

    frame = plan_settings(state, model, {});
    EXPECT_EQ(frame.title, "General");
    EXPECT_EQ(frame.rows[0].caption, "Clock:  On");
    EXPECT_EQ(frame.rows[0].hint, "Keeps the time");
    EXPECT_TRUE(frame.rows[0].focused) << "a page opens on its first row";
    EXPECT_EQ(frame.rows[2].caption, "DAC:  -3 dB");

    struct Step {
        const char* what;
        std::vector<OverlayNav> nav;
        SettingsAction want;
    };
    // The steps share one state, so their order matters: each Down moves on from the row the step
    // before it left. Focus moves before the value is stepped, so Down with three Rights lands on
    // DAC and asks for -2, one step up from -3.
    const Step steps[] = {
        {"toggle", {Activate}, {ActionKind::Set, SettingField::Rtc, {SV::Toggle{false}}, {}}},
        {"a choice at its last option", {Down, Right}, {}},
        {"a choice stepped left", {Left}, {ActionKind::Set, SettingField::Scale, {SV::Choice{{"1x", "2x", "3x"}, 1}}, {}}},
        {"Left and Right at once", {Left, Right}, {}},
        {"a choice clicked", {Activate}, {}},
        {"a number, once a frame", {Down, Right, Right, Right}, {ActionKind::Set, SettingField::VolumeDac, {SV::Number{-2, -48, 12, "dB"}}, {}}},
        {"a number at its top", {Down, Right}, {}},
        {"a path", {Down, Activate}, {ActionKind::BrowsePath, SettingField::Sd0, {SV::Toggle{}}, "Cards|*.img"}},
    };
    for (const Step& step : steps) EXPECT_EQ(plan_settings(state, model, step.nav).action, step.want) << step.what;

    // Back: to the list with the page left focused, then Close.
    EXPECT_EQ(settings_back(state).kind, ActionKind::None);
    frame = plan_settings(state, model, {});
    EXPECT_TRUE(frame.rows[0].focused);
    // Opens the second page, so that the next Back has a row other than the first to return to.
    plan_settings(state, model, std::vector{Down, Activate});
    frame = plan_settings(state, model, {});
    EXPECT_EQ(frame.title, "Empty");
    EXPECT_TRUE(frame.rows.empty());
    settings_back(state);
    frame = plan_settings(state, model, {});
    EXPECT_TRUE(frame.rows[1].focused) << "the focus is on the page just left";
    // Closing from the list also clears the remembered positions, so the panel starts at the top
    // when it is next shown.
    EXPECT_EQ(settings_back(state).kind, ActionKind::Close);
    EXPECT_EQ(state.focus_index, 0u);
    EXPECT_EQ(state.last_page, 0u);

    // Indexes of 9 with only two pages in the model: the plan asks to close instead of looking up
    // a page.
    SettingsPanelState past{View::Page, 9, 0, 9, false, std::nullopt};
    EXPECT_EQ(plan_settings(past, model, {}).action.kind, ActionKind::Close);
}

TEST(OverlaySettingsPanel, HorizontalStep) {
    EXPECT_EQ(horizontal_step(std::vector{Left}), -1);
    // Repeated events in one frame count as a single step, and opposite ones cancel out.
    EXPECT_EQ(horizontal_step(std::vector{Right, Right}), 1);
    EXPECT_EQ(horizontal_step(std::vector{Left, Right}), 0);
    EXPECT_EQ(horizontal_step(std::vector{Up}), 0);
}

}  // namespace
}  // namespace korvale::overlay
