// The main frame's menu bar, made from the menu layout and the command table, and the
// one handler of every menu and tool click.
#pragma once

#include "frontend/ui_shared.hpp"

class wxCommandEvent;
class wxFrame;
class wxMenuBar;

namespace korvale::desktop {

// Builds the seven menus and attaches them to the frame; nothing in player mode, which
// has no menus and so no menu shortcuts.
void build_menu_bar(wxFrame* frame, const frontend::UiSharedHandle& ui);

// Check marks and enabled states from the commands; "Full Screen" from the frame
// itself. The caller holds the lock and passes the record.
void refresh_menu_checks(wxMenuBar* bar, const frontend::UiShared& ui, bool fullscreen);

// A menu item or a tool was chosen: its command runs, or its request waits for the
// tick, under the lock.
void on_menu_command(const frontend::UiSharedHandle& ui, wxCommandEvent& event);

}  // namespace korvale::desktop
