#include "overlay/menu.hpp"

#include <gtest/gtest.h>

#include "overlay/tests/nav.hpp"

#include "frontend/ui_shared.hpp"

namespace korvale::overlay {
namespace {

using frontend::CommandId;
using frontend::CommandMenuEntry;
using frontend::DebugEndpoint;
using frontend::IpAddress;

using namespace nav;

// Three sections, the middle one disabled, the first with a disabled second item.
std::vector<MenuSection> fixture() {
    return {
        {{{"Open…", CommandId::FileOpen, true, std::nullopt},
          {"Reset", CommandId::FileReset, false, std::nullopt},
          {"Exit", CommandId::Exit, true, std::nullopt}},
         true, 0},
        {{{"Insert Disk A…", CommandId::DiskInsertA, false, std::nullopt}}, false, 3},
        {{{"1×", CommandId::ViewScale1, true, true}, {"2×", CommandId::ViewScale2, true, false}}, true, 6},
    };
}

std::vector<DebugEndpoint> endpoints() {
    IpAddress v4;
    v4.bytes = {127, 0, 0, 1};
    IpAddress v6;
    v6.v6 = true;
    v6.bytes[15] = 1;
    return {{"HDP", v4, 9000}, {"DZRP", v6, 11000}};
}

std::optional<size_t> focused(const MenuFrame& frame) {
    for (size_t i = 0; i < frame.rows.size(); ++i)
        if (frame.rows[i].focused) return i;
    return std::nullopt;
}

TEST(OverlayMenu, TopLevelOpensASectionAndBackReturnsToItsRow) {
    auto sections = fixture();
    auto servers = endpoints();
    MenuState state;
    MenuFrame top = plan_menu(state, sections, servers, {}, false);
    EXPECT_EQ(top.title, "Korvale");
    ASSERT_EQ(top.rows.size(), 3u);
    EXPECT_EQ(top.rows[1].caption, "Disk");
    EXPECT_FALSE(top.rows[1].enabled);
    EXPECT_EQ(focused(top), 0u);
    EXPECT_EQ(top.info_lines, (std::vector<std::string>{"HDP 127.0.0.1:9000", "DZRP [::1]:11000"}));

    // Down skips the disabled Disk row; Activate opens View. That frame still draws the
    // top level, without the server lines.
    const OverlayNav open[] = {Down, Activate};
    MenuFrame opening = plan_menu(state, sections, servers, open, false);
    EXPECT_EQ(opening.title, "Korvale");
    EXPECT_EQ(focused(opening), 2u);
    EXPECT_TRUE(opening.info_lines.empty());
    EXPECT_EQ(opening.action.code, MenuAction::None);
    EXPECT_EQ(state, (MenuState{0, 2, 6, false, std::nullopt}));

    MenuFrame view = plan_menu(state, sections, servers, {}, false);
    EXPECT_EQ(view.title, "View");
    ASSERT_EQ(view.rows.size(), 2u);
    EXPECT_EQ(view.rows[0].caption, "\u2714 1\u00D7");
    EXPECT_TRUE(view.rows[0].selected);
    EXPECT_EQ(view.rows[1].caption, "    2\u00D7");
    EXPECT_FALSE(view.rows[1].selected);
    EXPECT_EQ(focused(view), 0u);

    // Back inside a section: nothing drawn, code 62, the top level with focus on View.
    MenuFrame back = plan_menu(state, sections, servers, {}, true);
    EXPECT_FALSE(back.drawn);
    EXPECT_EQ(back.action.code, MenuAction::None);
    EXPECT_EQ(focused(plan_menu(state, sections, servers, {}, false)), 2u);

    // Back at the top: code 64 and every index back at 0.
    MenuFrame close = plan_menu(state, sections, servers, {}, true);
    EXPECT_FALSE(close.drawn);
    EXPECT_EQ(close.action.code, MenuAction::Close);
    EXPECT_EQ(state, MenuState{});
}

TEST(OverlayMenu, ActivateRunsTheFocusedItemAndFocusWrapsOverEnabledRows) {
    auto sections = fixture();
    MenuState state{0, 0, 0, false, std::nullopt};  // File open
    const OverlayNav up[] = {Up};
    MenuFrame wrapped = plan_menu(state, sections, {}, up, false);
    EXPECT_EQ(focused(wrapped), 2u);  // from Open… up to Exit, past nothing disabled
    const OverlayNav down_run[] = {Down, Down, Activate};
    MenuFrame run = plan_menu(state, sections, {}, down_run, false);
    EXPECT_EQ(focused(run), 2u);  // Exit, Open…, then over disabled Reset to Exit
    EXPECT_EQ(run.action, MenuAction::run(CommandId::Exit));
    EXPECT_EQ(state.open_group, 0);  // the menu stays in the section
    // Two activations in one frame: the later row counts.
    const OverlayNav twice[] = {Activate, Up, Activate};
    EXPECT_EQ(plan_menu(state, sections, {}, twice, false).action, MenuAction::run(CommandId::FileOpen));
}

TEST(OverlayMenu, FocusLandsOnceAndNeverOnADisabledRow) {
    auto sections = fixture();
    struct Case {
        const char* what;
        MenuState state;
        std::optional<size_t> focus;
        bool placed;
    };
    const Case cases[] = {
        {"a focus index past the list focuses the last row", {9, 0, 255, false, {}}, 2, true},
        {"a disabled row gets no focus, and is tried again", {1, 0, 255, false, {}}, std::nullopt, false},
        {"a section whose items are all disabled", {0, 1, 3, false, {}}, std::nullopt, false},
        {"a group with no section: no rows", {0, 0, 7, false, {}}, std::nullopt, false},
        {"placed already: the focus stays where it moved", {0, 0, 255, true, 2}, 2, true},
    };
    for (const Case& c : cases) {
        MenuState state = c.state;
        for (int frame = 0; frame < 2; ++frame) {
            MenuFrame f = plan_menu(state, sections, {}, {}, false);
            EXPECT_EQ(focused(f), c.focus) << c.what;
            EXPECT_EQ(state.focus_placed, c.placed) << c.what;
            EXPECT_EQ(f.action.code, MenuAction::None) << c.what;
        }
    }
    // Activate with nothing focused does nothing; Down then focuses the first enabled row.
    MenuState state{0, 1, 3, false, {}};
    const OverlayNav activate[] = {Activate};
    EXPECT_EQ(plan_menu(state, sections, {}, activate, false).action.code, MenuAction::None);
    MenuState top{1, 0, 255, false, {}};
    const OverlayNav down[] = {Down};
    EXPECT_EQ(focused(plan_menu(top, sections, {}, down, false)), 0u);
}

TEST(OverlayMenu, SectionsOfTheRunning48K) {
    auto ui = frontend::UiSharedHandle::create();
    std::vector<MenuSection> sections = build_menu_sections(*ui.lock());
    ASSERT_EQ(sections.size(), 9u);
    auto caption = [&](uint8_t group, size_t row) { return item_caption(sections[group].items.at(row)); };
    EXPECT_EQ(caption(1, 0), "\u2714 48K Spectrum");
    EXPECT_EQ(caption(1, 1), "    128K Spectrum");
    EXPECT_EQ(caption(0, 0), "Open…");
    EXPECT_FALSE(sections[3].enabled);  // Disk: the +3 only
    EXPECT_FALSE(sections[4].enabled);  // SD Card: the Next only
    ASSERT_EQ(sections[4].items.size(), 8u);
    EXPECT_EQ(sections[4].items[4].text, "Attach…");
    // Full Screen is never a check item, whatever the window does.
    for (bool fullscreen : {false, true}) {
        ui.lock()->fullscreen = fullscreen;
        std::vector<MenuSection> now = build_menu_sections(*ui.lock());
        for (const CommandMenuEntry& item : now[6].items)
            if (item.id == CommandId::ViewFullscreen) {
                EXPECT_EQ(item_caption(item), "Full Screen");
            }
    }
}

TEST(OverlayMenu, MeasuredHeightIsPositiveStableAndGrowsWithRows) {
    float empty = measure_menu_height({}, {});
    EXPECT_GT(empty, 0.0f);  // the title and the separator
    EXPECT_EQ(measure_menu_height({}, {}), empty);
    auto ui = frontend::UiSharedHandle::create();
    std::vector<MenuSection> sections = build_menu_sections(*ui.lock());
    float nine = measure_menu_height(sections, {});
    EXPECT_GT(nine, empty);
    EXPECT_EQ(measure_menu_height(sections, {}), nine);
    EXPECT_GT(measure_menu_height(sections, endpoints()), nine);
}

}  // namespace
}  // namespace korvale::overlay
