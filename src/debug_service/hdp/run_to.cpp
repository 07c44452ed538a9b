#include "debug_service/hdp/run_to.hpp"

#include <fmt/format.h>

#include "debugger/breakpoints.hpp"
#include "debugger/debug_target.hpp"
#include "debugger/session.hpp"
#include "debug_service/hdp/breakpoints.hpp"
#include "debug_service/hdp/words.hpp"

namespace korvale::debug_service::hdp {

HdpReply run_to_address(CommandContext& ctx, uint16_t address, std::string label) {
    const auto id = ctx.target.add_breakpoint(debugger::pc_spec(address));
    if (!id) return HdpReply::failed(fmt::format("error: {}", id.error().to_string()));
    ctx.target.set_breakpoints_armed(true);
    ctx.session.set_description(*id, address, std::move(label));
    ctx.session.temporary_breakpoints.insert(*id);
    ctx.session.stop_reason.clear();
    ctx.session.paused = false;
    return HdpReply::ok(fmt::format("running to {:04X} (temp bp #{})", address, *id));
}

void drain_temporary_breakpoints(debugger::DebugTarget& target, debugger::DebugSession& session) {
    for (const uint16_t id : session.take_temporary_breakpoints()) remove_everywhere(target, session, id);
}

HdpReply hdp_runto_command(CommandContext& ctx, std::span<const std::string> words) {
    const auto value = words.size() > 1 ? resolve_address_word(ctx.target, words[1]) : std::nullopt;
    if (!value) return HdpReply::usage("usage: runto <addr|symbol>");
    return run_to_address(ctx, uint16_t(*value), fmt::format("runto {:04X}", *value));
}

HdpReply hdp_finish_command(CommandContext& ctx, std::span<const std::string>) {
    const std::vector<uint16_t> stack = ctx.target.call_stack();
    if (stack.empty())
        return HdpReply::failed("call stack empty (enable debugging before the call to step out of it)");
    return run_to_address(ctx, stack.front(), fmt::format("finish {:04X}", stack.front()));
}

}  // namespace korvale::debug_service::hdp
