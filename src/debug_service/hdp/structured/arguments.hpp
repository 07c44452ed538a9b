// The typed checks of a JSON request's command, run before the command so that a
// refused command never reaches the machine: Next-only verbs on another model first,
// then each verb's own words. They only read the machine and the session.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace korvale::debugger {
class DebugSession;
}
namespace korvale::machines {
class Machine;
}

namespace korvale::debug_service::hdp::structured {

// None when the words pass; else the refusal ("count exceeds 256", "sprites not
// supported by 128k", ...). words: the verb first, as sent.
std::optional<std::string> check_structured_arguments(std::span<const std::string> words,
                                                      const machines::Machine& machine,
                                                      const debugger::DebugSession& session);

}  // namespace korvale::debug_service::hdp::structured
