// The texts the desktop shows for a machine and a cursor-key mode, and the main
// window's title. All UTF-8; hand them to the toolkit through to_wx().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "frontend/spectrum_keys.hpp"
#include "machines/machine_kind.hpp"

namespace korvale::desktop {

// "16K", "48K", "128K", "+2A", "+3", "Next": the title's name.
std::string_view short_machine_name(machines::MachineKind kind);
// "ZX Spectrum 48K" and so on: the status bar's name.
std::string_view long_machine_name(machines::MachineKind kind);
// "Sinclair", "Cursor", "Kempston", "Next Nav".
std::string_view cursor_mode_name(frontend::CursorMode mode);
// "Korvale — 48K — 100%".
std::string main_window_title(machines::MachineKind kind, uint32_t speed_percent);

}  // namespace korvale::desktop
