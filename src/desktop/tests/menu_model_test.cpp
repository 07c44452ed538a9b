// The menu bar and the toolbar as data: every command placed once, where the menus put
// it, with the command's own text, shortcut, kind and item identifier; the icons and
// their tint.
#include <gtest/gtest.h>

#include <set>

#include "desktop/menu_model.hpp"
#include "desktop/toolbar.hpp"
#include "desktop/toolbar_icons.hpp"

namespace korvale::desktop {
namespace {

using frontend::CommandId;

// One line per entry: "id kind text" (the accelerator after a TAB), "-" for a
// separator, "[title] help" for a submenu with its entries indented below it.
void render(const std::vector<MenuNode>& nodes, const std::string& indent, std::vector<std::string>& out) {
    for (const MenuNode& n : nodes) {
        switch (n.kind) {
            case MenuNode::Kind::Separator: out.push_back(indent + "-"); break;
            case MenuNode::Kind::Submenu:
                out.push_back(indent + "[" + n.title + "] " + n.help);
                render(n.children, indent + "  ", out);
                break;
            case MenuNode::Kind::Item: {
                // An item whose command has no spec fails here before the optional is read.
                // ASSERT_TRUE returns only from this call of render, which must therefore stay
                // void; a caller one level up carries on with its next node.
                const std::optional<MenuItemSpec> spec = menu_item_spec(n.command);
                ASSERT_TRUE(spec) << frontend::command_name(n.command);
                // The kind's numeric value picks the letter: 0 gives N, 1 C and 2 R. Reordering
                // the kinds changes the rendered lines, and a fourth kind would need a letter
                // here, as index 3 is the string's terminating zero.
                const char kind = "NCR"[size_t(spec->kind)];
                out.push_back(indent + std::to_string(spec->item_id) + " " + kind + " " + spec->text);
                break;
            }
        }
    }
}

TEST(MenuModel, TheSevenMenusAsTheUserSeesThem) {
    // Order counts, inside a menu and between menus. The two leading spaces are render's indent: "
    // 6055 N Attach…" is an entry of the SD0 submenu, while the unindented "-" after "  6062 N
    // Scan / Fix…" is a separator of Media itself.
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"&File",
         {"6001 N &Open…\tCtrl+O", "6003 N Save &Screenshot…\tCtrl+S", "-", "6004 N Save State…",
          "6005 N Load State…", "-", "5022 N &Preferences…\tCtrl+,", "-", "6002 N &Reset\tCtrl+R", "-",
          "5006 N E&xit\tCtrl+Q"}},
        {"&Machine",
         {"6011 R 16K Spectrum", "6008 R 48K Spectrum", "6009 R 128K Spectrum", "6012 R Spectrum +2A (black)",
          "6013 R Spectrum +3", "6010 R ZX Spectrum Next", "-", "6038 N Hard Reset\tCtrl+F1",
          "6043 N DivMMC NMI\tCtrl+F2", "6040 N Toggle 50/60 Hz\tCtrl+F3", "6039 N Soft Reset\tCtrl+F4",
          "6044 N Cycle Scanlines\tCtrl+F7", "6041 N Cycle CPU Speed\tCtrl+F8", "6042 N Multiface NMI\tCtrl+F9"}},
        {"&Media",
         {"[SD0] SD card slot 0 (boot card)", "  6055 N Attach…", "  6056 N Eject", "  -", "  6057 C Read-Only",
          "  6058 N Scan / Fix…", "[SD1] SD card slot 1 (D: drive)", "  6059 N Attach…", "  6060 N Eject", "  -",
          "  6061 C Read-Only", "  6062 N Scan / Fix…", "-", "[Tape] Tape deck (TAP / TZX)",
          "  6014 N Insert Tape…\tCtrl+T", "  -", "  6015 N Play / Resume", "  6016 N Stop", "  6017 N Rewind", "  -",
          "  6018 R Fast", "  6019 R Real Time", "[Disk] Floppy disk (+3 / DSK / EDSK)", "  6020 N Insert Disk A…",
          "  6021 N Eject Disk A", "  6024 N Flip Disk A", "  -", "  6022 N Save Disk A As…", "  -",
          "  6023 C Write Protect A"}},
        {"&Input",
         {"6029 R Next Navigation\tCtrl+N", "6025 R Sinclair Joystick\tCtrl+J", "6026 R Spectrum Cursor\tCtrl+K",
          "6027 R Kempston Joystick\tCtrl+L", "-", "6028 C Capture Mouse\tCtrl+M"}},
        {"&View",
         {"[Scale] Window scale (1×–4×)", "  6045 R 1×\tCtrl+1", "  6046 R 2×\tCtrl+2", "  6047 R 3×\tCtrl+3",
          "  6048 R 4×\tCtrl+4", "-", "6049 C Maintain Aspect Ratio", "6053 C Toolbar", "6051 C Status Bar",
          "6054 C Overlay", "-", "6052 C Sprite RAM…", "-", "6050 C Full Screen\tF11"}},
        {"&Debug",
         {"6030 N Open Debugger\tF1", "-", "6031 N Pause / Resume\tF5", "6032 N Step\tF8", "6033 N Step Over\tF10",
          "-", "6034 N Load Symbols..."}},
        {"&Help", {"6036 N Run Setup…", "-", "6035 N Korvale &Documentation", "5014 N &About Korvale"}},
    };
    const std::vector<MenuModel>& model = menu_bar_model();
    ASSERT_EQ(model.size(), expected.size());
    for (size_t i = 0; i < model.size(); ++i) {
        EXPECT_EQ(model[i].title, expected[i].first);
        std::vector<std::string> lines;
        render(model[i].entries, "", lines);
        EXPECT_EQ(lines, expected[i].second) << model[i].title;
    }
}

// The groups the command table gives each command decide its menu: a command added to a
// group and not placed, or placed in another group's menu, fails here.
TEST(MenuModel, EachCommandOnceInTheMenuOfItsGroup) {
    // Holds the commands met in all menus together, so a command placed in two menus is caught as
    // well as one placed twice in the same menu: the second insert returns false.
    std::set<CommandId> placed;
    // A lambda can't call itself by name, so it receives itself as `self`; the written return type
    // lets the recursive call compile before the body has been read to its end.
    const auto walk = [&](auto&& self, const std::vector<MenuNode>& nodes, const std::string& title) -> void {
        for (const MenuNode& n : nodes) {
            // The title passed down stays that of the top-level menu: Insert Tape… inside [Tape]
            // is checked against &Media, not against the submenu's title.
            if (n.kind == MenuNode::Kind::Submenu) self(self, n.children, title);
            if (n.kind != MenuNode::Kind::Item) continue;
            EXPECT_TRUE(placed.insert(n.command).second) << frontend::command_name(n.command);
            EXPECT_EQ(menu_title_of(frontend::menu_group(n.command)), title) << frontend::command_name(n.command);
        }
    };
    for (const MenuModel& m : menu_bar_model()) walk(walk, m.entries, m.title);
    // Counts the commands from the group side, for a default-made record. A command left out of
    // the menus is missing from `placed` but still counted here, so the sizes differ; the walk
    // alone would not notice it.
    const frontend::UiShared ui;
    size_t in_groups = 0;
    for (size_t g = 0; g < frontend::kMenuGroupCount; ++g)
        in_groups += frontend::commands_in_group(frontend::MenuGroup(g), ui).size();
    EXPECT_EQ(placed.size(), in_groups);
    EXPECT_EQ(placed.size(), frontend::kCommandCount);
}

TEST(MenuModel, ItemIdentifiersAndTheirCommands) {
    struct Case { int32_t item; std::optional<CommandId> command; };
    // 6001 and 6062 are the first and last of their run, and 6000 and 6063 lie just outside it.
    // Exit, Preferences and About each have two identifiers that lead to them, such as 5006 and
    // 6007 for Exit.
    const Case cases[] = {
        {5006, CommandId::Exit}, {5022, CommandId::Preferences}, {5014, CommandId::About},
        {6001, CommandId::FileOpen}, {6062, CommandId::Sd1Scan},
        // Identifiers no item carries still reach the command of their number.
        {6006, CommandId::Preferences}, {6007, CommandId::Exit}, {6037, CommandId::About},
        {6000, std::nullopt}, {6063, std::nullopt}, {5100, std::nullopt}, {-1, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(frontend::command_of_menu_item(c.item), c.command) << c.item;
    // The round trip starts from the command, because the other direction does not hold: 6007
    // gives Exit, whose menu item is 5006.
    for (size_t i = 0; i < frontend::kCommandCount; ++i)
        EXPECT_EQ(frontend::command_of_menu_item(frontend::menu_item_id(CommandId(i))), CommandId(i));
}

TEST(ToolbarIcons, LineDrawingsTintedForTheAppearance) {
    for (uint8_t i = 0; i < kToolbarIconCount; ++i) {
        const ToolbarIcon icon = *toolbar_icon_of(i);
        const std::string_view doc = icon_document(icon);
        EXPECT_TRUE(doc.starts_with("<svg ")) << toolbar_icon_name(icon);
        for (const char* attr : {"width=\"24\"", "height=\"24\"", "viewBox=\"0 0 24 24\"", "fill=\"none\"",
                                 "stroke=\"currentColor\"", "stroke-width=\"2\"", "stroke-linecap=\"round\"",
                                 "stroke-linejoin=\"round\""})
            EXPECT_NE(doc.find(attr), std::string_view::npos) << toolbar_icon_name(icon) << " " << attr;
        for (const bool dark : {false, true}) {
            const std::string tinted = tinted_icon_document(icon, dark);
            EXPECT_EQ(tinted.find("currentColor"), std::string::npos);
            EXPECT_NE(tinted.find(dark ? "stroke=\"#e6e6e6\"" : "stroke=\"#303030\""), std::string::npos);
            // "currentColor" is 12 characters and "#e6e6e6" or "#303030" is 7, so one replacement
            // makes the text 5 shorter. A second would make it 10 shorter and fail.
            EXPECT_EQ(tinted.size(), doc.size() - 12 + 7);  // one stroke attribute, one colour
        }
    }
    EXPECT_FALSE(toolbar_icon_of(17));
    EXPECT_FALSE(toolbar_icon_of(frontend::kNoToolbarIcon));
    EXPECT_EQ(toolbar_icon_name(ToolbarIcon::Cpu), "Cpu");
    EXPECT_EQ(toolbar_icon_name(ToolbarIcon::BreakpointClear), "BreakpointClear");
}

TEST(ToolbarIcons, TheToolsAndTheIconsTheirCommandsName) {
    struct Case { CommandId id; std::optional<ToolbarIcon> icon; };
    const Case cases[] = {
        {CommandId::FileOpen, ToolbarIcon::Open},        {CommandId::FileReset, ToolbarIcon::Reset},
        {CommandId::FileScreenshot, ToolbarIcon::Screenshot}, {CommandId::DebugPause, ToolbarIcon::Pause},
        {CommandId::TapePlay, ToolbarIcon::Play},        {CommandId::TapeStop, ToolbarIcon::Stop},
        {CommandId::TapeRewind, ToolbarIcon::Rewind},    {CommandId::DebugOpen, ToolbarIcon::Debugger},
        {CommandId::HotkeyCycleScanlines, ToolbarIcon::Scanlines}, {CommandId::Exit, std::nullopt},
    };
    // The icon is taken the way a command declares it: its factory makes the command,
    // toolbar_icon() returns a number, and toolbar_icon_of turns that into an icon. Exit stands
    // for commands without one and comes out empty.
    for (const Case& c : cases)
        EXPECT_EQ(toolbar_icon_of(frontend::find_command(c.id)->factory().toolbar_icon()), c.icon)
            << frontend::command_name(c.id);
    // Slot numbers are item identifiers less 6001: 0 and 1 are Open and Reset (6001, 6002), 30 and
    // 29 are Pause / Resume and Debugger (6031, 6030). The -1 between is the separator.
    EXPECT_EQ(std::vector<int32_t>(std::begin(kToolbarSlots), std::end(kToolbarSlots)),
              (std::vector<int32_t>{0, 1, -1, 30, 29}));
}

}  // namespace
}  // namespace korvale::desktop
