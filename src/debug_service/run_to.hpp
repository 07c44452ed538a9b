// Running until one address is reached, for both protocols: a one-shot breakpoint there,
// then resume. The one-shot breakpoints are drained at the next stop so that none fires
// later on an unrelated run. Also where a step over an instruction runs to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "debug_service/context.hpp"

namespace korvale::debugger {
class DebugSession;
class DebugTarget;
}  // namespace korvale::debugger

namespace korvale::debug_service {

// Arms a temporary breakpoint at the address, described by the label, and resumes;
// gives the breakpoint's id.
Result<uint16_t> run_to(CommandContext& ctx, uint16_t address, std::string label);

// Takes the id out of the machine's set and out of every table of the session.
void remove_everywhere(debugger::DebugTarget& target, debugger::DebugSession& session, uint16_t id);

// Removes every temporary breakpoint from the machine and the session. The frame loop
// calls it after a breakpoint stop; pause, reset and the steps call it too, so that a
// run to an address that was interrupted leaves nothing armed.
void drain_temporary_breakpoints(debugger::DebugTarget& target, debugger::DebugSession& session);

// The address after the instruction at pc when it is one that a step over runs past (a
// call, a restart, DJNZ or a repeating block instruction); none otherwise.
std::optional<uint16_t> step_over_target(const machines::Machine& machine, uint16_t pc);

}  // namespace korvale::debug_service
