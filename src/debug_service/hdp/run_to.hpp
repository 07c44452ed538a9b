// Running until one address is reached: a one-shot breakpoint there, then resume. runto
// names the address, finish takes the innermost return address, and next (run control)
// steps over a call this way. The one-shot breakpoints are drained at the next stop so
// that none fires later on an unrelated run.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "debug_service/context.hpp"
#include "debug_service/hdp/reply.hpp"

namespace korvale::debugger {
class DebugSession;
class DebugTarget;
}  // namespace korvale::debugger

namespace korvale::debug_service::hdp {

// Arms a temporary breakpoint at the address, described by the label, and resumes.
// Replies "running to <addr> (temp bp #<id>)".
HdpReply run_to_address(CommandContext& ctx, uint16_t address, std::string label);

// Removes every temporary breakpoint from the machine and the session. The frame loop
// calls it after a breakpoint stop; pause, reset and the steps call it too, so that a
// runto that was interrupted leaves nothing armed.
void drain_temporary_breakpoints(debugger::DebugTarget& target, debugger::DebugSession& session);

// runto / run <addr|symbol>
HdpReply hdp_runto_command(CommandContext& ctx, std::span<const std::string> words);
// finish / fin
HdpReply hdp_finish_command(CommandContext& ctx, std::span<const std::string> words);

}  // namespace korvale::debug_service::hdp
