// The bp command: execution breakpoints at a CPU address, a symbol or an offset of an
// 8 KiB page, with an optional condition; listing, deleting and clearing every
// described entry (watchpoints included, since they share the ids).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "debug_service/context.hpp"
#include "debug_service/hdp/reply.hpp"
#include "debug_service/run_to.hpp"

namespace korvale::debugger {
class DebugSession;
class DebugTarget;
}  // namespace korvale::debugger

namespace korvale::debug_service::hdp {

HdpReply hdp_bp_command(CommandContext& ctx, std::span<const std::string> words);

// ---- shared with wp and the one-shot breakpoints

// The ids that have a description, ascending; only the watchpoints when asked.
std::vector<uint16_t> described_ids(const debugger::DebugSession& session, bool watchpoints_only);
// "#<id> <label>" a line for those ids, or `none` when there are none.
std::string described_list(const debugger::DebugSession& session, bool watchpoints_only, std::string_view none);

// The four subcommands of bp and wp, each given all the words of the line.
struct BreakpointSubcommands {
    HdpReply (*add)(CommandContext&, std::span<const std::string>);
    HdpReply (*del)(CommandContext&, std::span<const std::string>);
    HdpReply (*list)(CommandContext&, std::span<const std::string>);
    HdpReply (*clear)(CommandContext&, std::span<const std::string>);
};
// Picks by the second word, compared byte for byte; the usage reply for any other.
HdpReply run_subcommand(CommandContext& ctx, std::span<const std::string> words, const BreakpointSubcommands& subs,
                        std::string_view usage);

}  // namespace korvale::debug_service::hdp
