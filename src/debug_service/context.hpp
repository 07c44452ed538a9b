// What a debug command acts on, for HDP and DZRP alike: the running machine, lent as
// the debugger's target, and the emulation thread's debugger state. Built by the caller
// for each line or request, next to the machine, and dropped before the machine is
// replaced.
#pragma once

#include <optional>
#include <string_view>

#include "debugger/session.hpp"
#include "machines/debug_target.hpp"
#include "machines/machine.hpp"
#include "machines/machine_kind.hpp"

namespace korvale::debug_service {

class ScriptCommands;

struct CommandContext {
    CommandContext(machines::Machine& machine, debugger::DebugSession& session,
                   std::optional<machines::MachineKind>& pending_switch)
        : machine(machine), target(machine), session(session), pending_switch(pending_switch) {}

    // Only for looking: identity, the developer views and pictures. Whatever changes the
    // machine (registers, memory, ports, pages, breakpoints, running, captures, media)
    // goes through target.
    const machines::Machine& machine;
    machines::MachineDebugTarget target;
    debugger::DebugSession& session;
    // The model the frame loop builds at its next iteration, if any.
    std::optional<machines::MachineKind>& pending_switch;
    // The command line being run, as typed, for a verb that takes the rest of the line
    // raw (a breakpoint condition keeps its quotes and spacing); empty when the caller
    // handed over words alone.
    std::string_view line;
    // The run mode's scripts, for the script verb; null where the caller has none.
    ScriptCommands* script = nullptr;
};

}  // namespace korvale::debug_service
