// Loading a symbol file (an SLD source map or a plain symbol export) into the running
// machine, arming its source annotations, and the warnings for annotations and
// breakpoint conditions that will not work as written.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "debug_service/context.hpp"
#include "debug_service/hdp/reply.hpp"

namespace korvale::debugger {
class Condition;
class DebugSession;
class DebugTarget;
class Symbols;
}  // namespace korvale::debugger

namespace korvale::debug_service::hdp {

// sld / symbols [path]: what is loaded, or load the file.
HdpReply hdp_symbols_command(CommandContext& ctx, std::span<const std::string> words);

// One "\nwarning: <file>:<line>: <message>" per annotation of the map that will not act
// as written, in the map's order; empty when all will.
std::string sld_annotation_warnings(const debugger::Symbols& sld);

// One "\nwarning: <message>" per finding of the static check of a breakpoint condition
// against the machine's source map.
std::vector<std::string> condition_warnings(const debugger::DebugTarget& target, const debugger::Condition& condition);

// Arms the loaded source map's annotations again (after the declared memory windows
// changed): " (<n> annotation(s) re-armed)", or empty when none was armed.
std::string rearm_annotations_note(debugger::DebugTarget& target, debugger::DebugSession& session);

}  // namespace korvale::debug_service::hdp
