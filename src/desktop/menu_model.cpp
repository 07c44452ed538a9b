/*
 * Holds the menu bar's layout as a fixed tree of commands, separators and submenus, and turns a
 * single command into the text, help, id and kind that a toolkit item needs. The two halves meet
 * in the menu bar's builder: it walks the tree from menu_bar_model() and calls menu_item_spec()
 * for each item node. The tree therefore carries no command labels, and a command's wording can
 * change without touching the layout.
 */
#include "desktop/menu_model.hpp"

namespace korvale::desktop {
namespace {

using frontend::CommandId;
using Kind = MenuNode::Kind;

// Title and help stay empty here; the label comes from menu_item_spec() when the bar is built.
MenuNode item(CommandId id) { return MenuNode{Kind::Item, id, {}, {}, {}}; }
MenuNode separator() { return MenuNode{Kind::Separator, {}, {}, {}, {}}; }
// The command is left value-initialised and means nothing in a submenu, so look at the kind before
// reading it.
MenuNode submenu(std::string title, std::string help, std::vector<MenuNode> children) {
    return MenuNode{Kind::Submenu, {}, std::move(title), std::move(help), std::move(children)};
}

// Entries appear in the order written. wxWidgets makes one group of radio items that stand next to
// each other, so a separator or another kind of item put between them would split the group.
std::vector<MenuModel> build_model() {
    using enum CommandId;
    std::vector<MenuModel> menus;
    menus.push_back({"&File",
                     {item(FileOpen), item(FileScreenshot), separator(), item(FileSaveState), item(FileLoadState),
                      separator(), item(Preferences), separator(), item(FileReset), separator(), item(Exit)}});
    // The machines are one radio group; the hotkeys follow in the order of their function keys.
    menus.push_back({"&Machine",
                     {item(Machine16K), item(Machine48K), item(Machine128K), item(MachinePlus2A), item(MachinePlus3),
                      item(MachineNext), separator(), item(HotkeyHardReset), item(HotkeyDivMmcNmi),
                      item(HotkeyToggle5060), item(HotkeySoftReset), item(HotkeyCycleScanlines),
                      item(HotkeyCycleTurbo), item(HotkeyMultifaceNmi)}});
    // SD, tape and disk commands sit together here, which menu_title_of() mirrors by giving their
    // three groups one title.
    menus.push_back(
        {"&Media",
         {submenu("SD0", "SD card slot 0 (boot card)",
                  {item(Sd0Attach), item(Sd0Eject), separator(), item(Sd0ReadOnly), item(Sd0Scan)}),
          submenu("SD1", "SD card slot 1 (D: drive)",
                  {item(Sd1Attach), item(Sd1Eject), separator(), item(Sd1ReadOnly), item(Sd1Scan)}),
          separator(),
          submenu("Tape", "Tape deck (TAP / TZX)",
                  {item(TapeInsert), separator(), item(TapePlay), item(TapeStop), item(TapeRewind), separator(),
                   item(TapeModeTrap), item(TapeModeEdge)}),
          submenu("Disk", "Floppy disk (+3 / DSK / EDSK)",
                  {item(DiskInsertA), item(DiskEjectA), item(DiskFlipA), separator(), item(DiskSaveA), separator(),
                   item(DiskWriteProtectA)})}});
    menus.push_back({"&Input",
                     {item(InputNextNav), item(InputSinclair), item(InputCursor), item(InputKempston), separator(),
                      item(InputCaptureMouse)}});
    menus.push_back({"&View",
                     {submenu("Scale", "Window scale (1×–4×)",
                              {item(ViewScale1), item(ViewScale2), item(ViewScale3), item(ViewScale4)}),
                      separator(), item(ViewAspect), item(ViewToolbar), item(ViewStatusBar), item(ViewOverlay),
                      separator(), item(ViewSpriteRam), separator(), item(ViewFullscreen)}});
    menus.push_back({"&Debug",
                     {item(DebugOpen), separator(), item(DebugPause), item(DebugStep), item(DebugStepOver), separator(),
                      item(DebugSymbols)}});
    menus.push_back({"&Help", {item(HelpSetup), separator(), item(HelpDocs), item(About)}});
    return menus;
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference.
const std::vector<MenuModel>& menu_bar_model() {
    static const std::vector<MenuModel> model = build_model();
    return model;
}

std::optional<MenuItemSpec> menu_item_spec(frontend::CommandId id) {
    const frontend::CommandRegistration* r = frontend::find_command(id);
    if (!r) return std::nullopt;
    const frontend::UiCommand& c = r->factory();
    // Anything past Check is a radio item, as the toolkit's own kinds go.
    const frontend::MenuItemKind kind =
        uint8_t(c.item_kind()) <= 1 ? c.item_kind() : frontend::MenuItemKind::Radio;
    // The id comes from the same menu_item_id() that the check-mark refresh uses to find the item
    // again. Both must keep using it, or items would stop updating.
    return MenuItemSpec{c.menu_text(), std::string(c.help()), frontend::menu_item_id(id), kind};
}

// These titles repeat the ones in build_model(), ampersand included; rename a menu in both places.
std::string_view menu_title_of(frontend::MenuGroup group) {
    switch (group) {
        case frontend::MenuGroup::File: return "&File";
        case frontend::MenuGroup::Machine: return "&Machine";
        case frontend::MenuGroup::Tape:
        case frontend::MenuGroup::Disk:
        case frontend::MenuGroup::Sd: return "&Media";
        case frontend::MenuGroup::Input: return "&Input";
        case frontend::MenuGroup::View: return "&View";
        case frontend::MenuGroup::Debug: return "&Debug";
        case frontend::MenuGroup::Help: return "&Help";
    }
    // Reached only by a value outside the named groups.
    return "&File";
}

}  // namespace korvale::desktop
