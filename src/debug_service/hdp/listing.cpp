/*
 * Formats two listings as plain text, one row a line. Disassembly asks the machine for rows from a
 * resolved address, and backtrace wraps the machine's return addresses as StackEntry values before
 * formatting them.
 */
#include "debug_service/hdp/listing.hpp"

#include <fmt/format.h>

#include "debugger/sld.hpp"
#include "debug_service/hdp/words.hpp"

namespace korvale::debug_service::hdp {

std::string backtrace_text(std::span<const StackEntry> stack, const debugger::Symbols* sld) {
    if (stack.empty())
        return "stack empty (enable debugging early \u2014 shadow stack only tracks calls since then)";
    std::string out;
    for (size_t depth = 0; depth < stack.size(); ++depth) {
        // The walk starts at the back: with three entries, #0 is stack[2] and #2 is stack[0].
        const StackEntry& e = stack[stack.size() - 1 - depth];
        fmt::format_to(std::back_inserter(out), "#{} {:04X}", depth, e.address);
        if (e.flags & 1) out += "  <interrupt>";
        // Without symbols, or for an address they do not place, the line simply has no position.
        if (sld)
            if (auto pos = sld->source_at(e.address)) fmt::format_to(std::back_inserter(out), "  at={}:{}", pos->file, pos->line);
        out += '\n';
    }
    return out;
}

HdpReply hdp_disasm_command(CommandContext& ctx, std::span<const std::string> words) {
    const auto address = words.size() > 1 ? resolve_address_word(ctx.target, words[1]) : std::nullopt;
    if (!address) return HdpReply::usage("usage: disasm <addr|symbol> [n]");
    uint32_t count = 8;
    if (words.size() > 2) {
        const std::optional<uint32_t> n = parse_hdp_count(words[2]);
        if (!n) return HdpReply::usage("usage: disasm <addr|symbol> [n]");
        count = *n;
    }
    // Tested before the machine is asked, so an oversized count costs no disassembly work; exactly
    // 4096 is allowed.
    if (count > kDisasmLimit)
        return HdpReply::usage(fmt::format("error: disasm lists at most {} instructions, not {}", kDisasmLimit, count));
    const auto rows = ctx.machine.disassemble(uint16_t(*address), count);
    std::string out;
    for (const auto& row : rows) {
        // The line feed goes before each row but the first, so the listing does not end in one.
        if (!out.empty()) out += '\n';
        fmt::format_to(std::back_inserter(out), "{:04X}  {:<11} {}", row.address, row.bytes, row.text);
    }
    return HdpReply::ok(std::move(out));
}

HdpReply hdp_backtrace_command(CommandContext& ctx, std::span<const std::string>) {
    // The machine keeps return addresses only, without marking those an interrupt pushed.
    std::vector<StackEntry> stack;
    for (uint16_t address : ctx.machine.call_stack()) stack.push_back({address, 0});
    return HdpReply::ok(backtrace_text(stack, ctx.machine.sld()));
}

}  // namespace korvale::debug_service::hdp
