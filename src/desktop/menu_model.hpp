// The main frame's menu bar as data: which command sits where, with the separators
// and submenus between them. What an item says, its shortcut and its kind are the
// command's own, read from the command table when the bar is built; the layout here
// only places the commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/commands.hpp"

namespace korvale::desktop {

struct MenuNode {
    enum class Kind : uint8_t { Item, Separator, Submenu };
    Kind kind = Kind::Item;
    frontend::CommandId command{};  // an item
    std::string title;              // a submenu
    std::string help;               // a submenu
    std::vector<MenuNode> children;  // a submenu
};

struct MenuModel {
    std::string title;  // "&File" and so on
    std::vector<MenuNode> entries;
};

// The seven menus in their order.
const std::vector<MenuModel>& menu_bar_model();

// An item as the toolkit is given it; none for a command that is not registered.
struct MenuItemSpec {
    std::string text;  // the label, then a TAB and the accelerator when it has one
    std::string help;
    int32_t item_id = 0;
    frontend::MenuItemKind kind = frontend::MenuItemKind::Normal;
};
std::optional<MenuItemSpec> menu_item_spec(frontend::CommandId id);

// The menu a command's group belongs in: the SD, tape and disk groups share "&Media".
std::string_view menu_title_of(frontend::MenuGroup group);

}  // namespace korvale::desktop
