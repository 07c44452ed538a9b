// The HDP command dispatcher: one command line in, one reply out. The line gate calls it
// for every line it lets through; scripts call it directly, ungated.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "debug_service/context.hpp"
#include "debug_service/hdp/reply.hpp"

namespace korvale::debug_service::hdp {

// Every handler gets all the words of the line, the verb first as typed.
using HdpHandler = HdpReply (*)(CommandContext& ctx, std::span<const std::string> words);

struct HdpVerb {
    std::string_view name;   // the handler's own name
    std::string_view words;  // every verb that reaches it, lower case, separated by spaces
    HdpHandler run;          // null while this build has no such handler
};

// The verb table, in help order.
std::span<const HdpVerb> hdp_verbs();
// The entry the verb reaches, compared without ASCII case; null for an unknown verb.
const HdpVerb* find_hdp_verb(std::string_view verb);

std::string_view hdp_help_text();

// What q and quit answer: the server writes "bye" and closes on the Close outcome.
inline constexpr std::string_view kHdpCloseText = "\x04" "close";

// Never fails otherwise: every problem becomes a reply.
HdpReply execute_hdp_command(CommandContext& ctx, std::string_view line);

}  // namespace korvale::debug_service::hdp
