/*
 * Looks commands up in COMMAND_REGISTRY and turns them into menu entries, check marks and actions.
 * A choice runs from choose_menu_item through choose_command and find_command to the command,
 * which either changes the given UiShared or hands back a UiRequest. The functions taking UiShared
 * keep no state of their own and need its lock held by the caller.
 */
#include "frontend/commands.hpp"

#include <algorithm>

namespace korvale::frontend {

std::string_view command_name(CommandId id) {
    constexpr std::string_view names[] = {
#define KORVALE_COMMAND_NAME(name, group) #name,
        KORVALE_COMMAND_IDS(KORVALE_COMMAND_NAME)
#undef KORVALE_COMMAND_NAME
    };
    static_assert(std::size(names) == kCommandCount);
    return size_t(id) < kCommandCount ? names[size_t(id)] : std::string_view("?");
}

std::string UiCommand::menu_text() const {
    std::string text(label());
    if (const auto accel = accelerator()) {
        text += '\t';
        text += *accel;
    }
    return text;
}

const CommandRegistration* find_command(CommandId id) {
    for (const auto& r : COMMAND_REGISTRY)
        if (uint32_t(r.id) == uint32_t(id)) return &r;
    return nullptr;
}

std::vector<CommandMenuEntry> commands_in_group(MenuGroup group, const UiShared& ui) {
    std::vector<CommandMenuEntry> entries;
    for (const auto& r : COMMAND_REGISTRY) {
        const UiCommand& c = r.factory();
        if (menu_group(c.id()) != group) continue;
        std::string text(c.label());
        std::erase(text, '&');
        entries.push_back({std::move(text), c.id(), c.enabled(ui), c.checked(ui)});
    }
    // Restores identifier order whatever the table's order: the Machine menu shows identifiers 7
    // to 12, then the hotkeys from 37.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return entries;
}

std::vector<std::pair<CommandId, bool>> command_check_states(const UiShared& ui) {
    std::vector<std::pair<CommandId, bool>> states;
    for (const auto& r : COMMAND_REGISTRY) {
        const UiCommand& c = r.factory();
        switch (c.item_kind()) {
            case MenuItemKind::Normal: break;
            case MenuItemKind::Check:
                // A Check command without a state, such as ViewFullscreen, is left out, so its
                // mark is not touched from here.
                if (const auto check = c.checked(ui)) states.emplace_back(c.id(), *check);
                break;
            case MenuItemKind::Radio:
                if (c.checked(ui) == true) states.emplace_back(c.id(), true);
                break;
        }
    }
    return states;
}

std::optional<UiRequest> choose_command(UiShared& ui, CommandId id) {
    const CommandRegistration* r = find_command(id);
    if (!r) return std::nullopt;
    const UiCommand& c = r->factory();
    // The request is asked for first; when there is one, execute does not run.
    if (auto request = c.ui_request(ui)) return request;
    c.execute(ui);
    return std::nullopt;
}

void choose_menu_item(UiShared& ui, int32_t item) {
    const auto id = command_of_menu_item(item);
    if (!id) return;
    // A command that only executes leaves an earlier pending request in place.
    if (auto request = choose_command(ui, *id)) ui.pending_ui_request = std::move(*request);
}

}  // namespace korvale::frontend
