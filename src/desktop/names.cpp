/*
 * Turns machine kinds and cursor-key modes into display text, with the window title built from the
 * short machine name.
 */
#include "desktop/names.hpp"

#include <fmt/format.h>

namespace korvale::desktop {

// "ZX Spectrum 48K" loses its first 12 characters and gives "48K"; a name without that prefix
// comes back whole.
std::string_view short_machine_name(machines::MachineKind kind) {
    constexpr std::string_view prefix = "ZX Spectrum ";
    std::string_view name = machines::machine_name(kind);
    if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
    return name;
}

std::string_view long_machine_name(machines::MachineKind kind) { return machines::machine_name(kind); }

std::string_view cursor_mode_name(frontend::CursorMode mode) {
    switch (mode) {
        case frontend::CursorMode::Sinclair: return "Sinclair";
        case frontend::CursorMode::Cursor: return "Cursor";
        case frontend::CursorMode::Kempston: return "Kempston";
        case frontend::CursorMode::NextNav: return "Next Nav";
    }
    // A value outside the four modes reads as the first one.
    return "Sinclair";
}

std::string main_window_title(machines::MachineKind kind, uint32_t speed_percent) {
    return fmt::format("Korvale — {} — {}%", short_machine_name(kind), speed_percent);
}

}  // namespace korvale::desktop
