// What the desktop debugger window draws, copied out of the machine into the shared
// record: the window never touches the machine itself. Every call here is made with the
// record's lock held, on the emulation thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "debug_service/positions.hpp"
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

// Where the debugger window says the machine stopped.
using debug_service::paused_at;
using debug_service::source_position;

}  // namespace korvale::frontend
