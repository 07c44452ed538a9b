#include "desktop/menu_bar.hpp"

#include <wx/event.h>
#include <wx/frame.h>
#include <wx/menu.h>

#include "desktop/menu_model.hpp"
#include "desktop/wx_text.hpp"
#include "frontend/commands.hpp"

namespace korvale::desktop {
namespace {

wxItemKind item_kind_of(frontend::MenuItemKind kind) {
    switch (kind) {
        case frontend::MenuItemKind::Normal: return wxITEM_NORMAL;
        case frontend::MenuItemKind::Check: return wxITEM_CHECK;
        case frontend::MenuItemKind::Radio: return wxITEM_RADIO;
    }
    return wxITEM_RADIO;
}

wxMenu* make_menu(const std::vector<MenuNode>& nodes) {
    auto* menu = new wxMenu;
    for (const MenuNode& node : nodes) {
        switch (node.kind) {
            case MenuNode::Kind::Separator: menu->AppendSeparator(); break;
            case MenuNode::Kind::Submenu:
                menu->AppendSubMenu(make_menu(node.children), to_wx(node.title), to_wx(node.help));
                break;
            case MenuNode::Kind::Item:
                // A command that is not registered is left out.
                if (const std::optional<MenuItemSpec> spec = menu_item_spec(node.command))
                    menu->Append(spec->item_id, to_wx(spec->text), to_wx(spec->help), item_kind_of(spec->kind));
                break;
        }
    }
    return menu;
}

}  // namespace

void build_menu_bar(wxFrame* frame, const frontend::UiSharedHandle& ui) {
    if (!frame || ui.lock()->player_mode) return;
    auto* bar = new wxMenuBar;
    for (const MenuModel& menu : menu_bar_model()) bar->Append(make_menu(menu.entries), to_wx(menu.title));
    frame->SetMenuBar(bar);
}

void refresh_menu_checks(wxMenuBar* bar, const frontend::UiShared& ui, bool fullscreen) {
    if (!bar) return;
    // Checking the one marked radio item clears the rest of its group.
    for (const auto& [id, checked] : frontend::command_check_states(ui)) {
        wxMenuItem* item = bar->FindItem(frontend::menu_item_id(id));
        if (item && item->IsCheckable()) item->Check(checked);
    }
    for (const frontend::CommandRegistration& r : frontend::COMMAND_REGISTRY) {
        const frontend::UiCommand& c = r.factory();
        if (wxMenuItem* item = bar->FindItem(frontend::menu_item_id(c.id()))) item->Enable(c.enabled(ui));
    }
    // The command has no state of its own for this: the frame's is the truth.
    if (wxMenuItem* item = bar->FindItem(frontend::menu_item_id(frontend::CommandId::ViewFullscreen));
        item && item->IsCheckable())
        item->Check(fullscreen);
}

void on_menu_command(const frontend::UiSharedHandle& ui, wxCommandEvent& event) {
    // The toolkit toggles a clicked check or radio item itself; the next refresh
    // reconciles it with the command's state.
    if (!frontend::command_of_menu_item(event.GetId())) {
        event.Skip();  // not one of ours
        return;
    }
    frontend::choose_menu_item(*ui.lock(), event.GetId());
}

}  // namespace korvale::desktop
