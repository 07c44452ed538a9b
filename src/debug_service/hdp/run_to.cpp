/*
 * Both verbs here only work out an address and a label and pass them to run_to_address, which has
 * the service's run_to arm the breakpoint and reports its identifier or its error.
 */
#include "debug_service/hdp/run_to.hpp"

#include <fmt/format.h>

#include "debug_service/hdp/words.hpp"
#include "debug_service/run_to.hpp"

namespace korvale::debug_service::hdp {

HdpReply run_to_address(CommandContext& ctx, uint16_t address, std::string label) {
    const Result<uint16_t> id = run_to(ctx, address, std::move(label));
    if (!id) return HdpReply::failed(fmt::format("error: {}", id.error().to_string()));
    return HdpReply::ok(fmt::format("running to {:04X} (temp bp #{})", address, *id));
}

HdpReply hdp_runto_command(CommandContext& ctx, std::span<const std::string> words) {
    const auto value = words.size() > 1 ? resolve_address_word(ctx.target, words[1]) : std::nullopt;
    // A missing word and one that does not resolve both end here, before anything is armed.
    if (!value) return HdpReply::usage("usage: runto <addr|symbol>");
    return run_to_address(ctx, uint16_t(*value), fmt::format("runto {:04X}", *value));
}

HdpReply hdp_finish_command(CommandContext& ctx, std::span<const std::string>) {
    const std::vector<uint16_t> stack = ctx.target.call_stack();
    // front() on an empty vector is undefined, so this must come first.
    if (stack.empty())
        return HdpReply::failed("call stack empty (enable debugging before the call to step out of it)");
    return run_to_address(ctx, stack.front(), fmt::format("finish {:04X}", stack.front()));
}

}  // namespace korvale::debug_service::hdp
