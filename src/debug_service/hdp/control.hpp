// The line gate in front of the dispatcher: the control verb (which debug client may
// change the machine), the refusals of commands that would change the machine while a
// bounded run goes on or another client holds control, and what follows a command (an
// audio capture that the pause ended, the stop reason of a step).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "debug_service/context.hpp"
#include "debug_service/hdp/reply.hpp"

namespace korvale::debug_service::hdp {

// Splits a command line into words at Unicode white space. Double quotes group a word
// (and are dropped); inside them a backslash takes the next character literally. An
// unclosed quote runs to the end of the line.
std::vector<std::string> tokenize_hdp_line(std::string_view line);

// One command line on behalf of a controller ("hdp" for the text port, "desktop" for the
// debugger window, a JSON request's own name), without its line ending.
HdpReply serve(CommandContext& ctx, std::string_view controller, std::string_view line);

// The HDP server's notice that its client went away: control held by "hdp" or by an
// "mcp/" client is freed and the machine pauses. Only the server calls this; no line a
// client can send has the same effect.
HdpReply handle_hdp_disconnect(CommandContext& ctx);

}  // namespace korvale::debug_service::hdp
