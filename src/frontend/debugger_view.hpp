// What the desktop debugger window draws, copied out of the machine into the shared
// record: the window never touches the machine itself. Every call here is made with the
// record's lock held, on the emulation thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "debugger/session.hpp"
#include "frontend/ui_shared.hpp"
#include "machines/machine.hpp"

namespace korvale::frontend {

inline constexpr size_t kDebugViewLines = 30;

// The registers, 30 lines from the pinned address (else the PC) and the 256 bytes at the
// memory-view address; marks the view changed.
void refresh_debug_view(UiShared& ui, const machines::Machine& machine);

// The machine is paused and the disassembly follows the PC again.
void publish_paused_view(UiShared& ui, const machines::Machine& machine);

// The labelled breakpoints in id order; marks the view changed.
void publish_breakpoint_list(UiShared& ui, const debugger::DebugSession& session);

// "<file>:<line>" of the address in the machine's SLD tables, page-qualified where the
// address maps RAM; none without tables or position.
std::optional<std::string> source_position(const machines::Machine& machine, uint16_t address);

// "paused at $8000", then the source position when the SLD tables know one.
std::string paused_at(const machines::Machine& machine, uint16_t pc);

}  // namespace korvale::frontend
