/*
 * Turns the words of a bp line into changes on two objects that meet through the id: the debug
 * target takes the breakpoint spec and hands out the id, and the session files the condition and
 * the label under it. An add resolves the location and compiles the condition before it touches
 * either, so a refused line leaves nothing half made. Listing and clearing walk the session's
 * descriptions, while deleting accepts an id found in one of several session tables. The listing
 * functions and the subcommand switch take their differences as arguments, so that other commands
 * can use them.
 */
#include "debug_service/hdp/breakpoints.hpp"

#include <fmt/format.h>

#include <optional>

#include "base/text.hpp"
#include "debugger/breakpoints.hpp"
#include "debugger/condition.hpp"
#include "debugger/debug_target.hpp"
#include "debugger/session.hpp"
#include "debug_service/hdp/symbol_files.hpp"
#include "debug_service/hdp/words.hpp"

namespace korvale::debug_service::hdp {

namespace {

constexpr std::string_view kUsage = "usage: bp add|list|del|clear";
constexpr std::string_view kAddUsage = "usage: bp add pc <addr> [if <cond>]  |  bp add pc <page>:<off>";
constexpr std::string_view kAddPcUsage = "usage: bp add pc <addr>|<page>:<off> [if <cond>]";

// The words bp add pc <location> if: the condition is what follows them.
constexpr size_t kWordsBeforeCondition = 5;

// What one location word resolves to: the spec for the target, and the address and text that the
// session stores as the description.
struct Location {
    debugger::BreakpointSpec spec = 0;
    std::optional<uint16_t> address;  // absent for a page offset
    std::string text;                 // as the label shows it
};

// Tries page:offset, then a number, then a symbol, so a symbol whose name also reads as a number
// is taken as the number. A colon settles the form: a bad page:offset is refused at once and not
// looked up as a name. The refusal is written only when the result is empty.
std::optional<Location> read_location(const CommandContext& ctx, const std::string& word, HdpReply& refusal) {
    if (word.find(':') != std::string::npos) {
        const auto po = parse_page_offset(word);
        if (!po) {
            refusal = HdpReply::usage("bp add pc: bad page:off (hex, e.g. 05:0F62)");
            return std::nullopt;
        }
        // 05:0F62 gives page 5, offset 0x0F62 and the same text back. The address stays absent
        // because the word names a place in a page, not a CPU address.
        return Location{debugger::paged_pc_spec(po->page, po->offset), std::nullopt,
                        fmt::format("{:02X}:{:04X}", po->page, po->offset)};
    }
    if (const auto n = parse_hdp_number(word)) {
        const auto address = uint16_t(*n);
        return Location{debugger::pc_spec(address), address, fmt::format("{:04X}", address)};
    }
    // Blanks kept by quotes are trimmed for the lookup only; the label shows the word as typed. A
    // symbol main at 0x8000 reads "8000 (main)".
    if (const auto symbol = ctx.target.lookup_symbol(text::trim(word)))
        return Location{debugger::pc_spec(*symbol), *symbol, fmt::format("{:04X} ({})", *symbol, word)};
    refusal = HdpReply::usage(fmt::format("bp add pc: not an address or a known symbol: {}", word));
    return std::nullopt;
}

// The condition as typed: the line's own text after "if", so that quotes and spacing
// reach the compiler unchanged. Words alone (no line) are joined with single blanks.
std::string condition_text(const CommandContext& ctx, std::span<const std::string> words) {
    return rest_as_typed(ctx.line, words, kWordsBeforeCondition);
}

HdpReply add(CommandContext& ctx, std::span<const std::string> words) {
    // Answered ahead of the general check, which would otherwise give this older form the plain
    // usage text without naming its replacement.
    if (words.size() > 2 && words[2] == "mem")
        return HdpReply::usage("bp add mem moved: use 'wp add mem <addr> [r|w|rw]'");
    if (words.size() < 3 || words[2] != "pc") return HdpReply::usage(std::string(kAddUsage));
    if (words.size() < 4) return HdpReply::usage(std::string(kAddPcUsage));
    HdpReply refusal;
    const auto location = read_location(ctx, words[3], refusal);
    if (!location) return refusal;

    std::optional<debugger::Condition> condition;
    std::string label = fmt::format("pc {}", location->text);
    std::string warnings;
    if (words.size() > 4) {
        if (words[4] != "if") return HdpReply::usage(std::string(kAddPcUsage));
        const std::string text = condition_text(ctx, words);
        // Compiled before the breakpoint exists: a bad condition returns here, and no
        // unconditional breakpoint is left to stop the machine.
        auto compiled = debugger::Condition::compile(text);
        if (!compiled) return HdpReply::usage(fmt::format("bad condition: {}", compiled.error().to_string()));
        // Warnings do not stop the add. They are appended to the reply straight after "added", so
        // a warning has to bring its own separator.
        for (const auto& w : condition_warnings(ctx.target, *compiled)) warnings += w;
        label += fmt::format(" if {}", text);
        condition = std::move(*compiled);
    }

    // The last step that can refuse. What follows is filed under the new id, so it cannot come
    // earlier.
    const auto id = ctx.target.add_breakpoint(location->spec);
    if (!id) return HdpReply::failed(fmt::format("error: {}", id.error().to_string()));
    // Takes no id: arming is a switch for the target's breakpoints together, not for this one.
    ctx.target.set_breakpoints_armed(true);
    if (condition) ctx.session.set_condition(*id, std::move(*condition));
    // The description is what list and clear go by; without it the breakpoint would be in the
    // target but absent from both.
    ctx.session.set_description(*id, location->address, std::move(label));
    return HdpReply::ok(fmt::format("bp #{} added{}", *id, warnings));
}

// Whether some debugger part made the id: the session has it in one of its tables.
bool session_knows(const debugger::DebugSession& s, uint16_t id) {
    // One table is enough. This reaches further than list, which shows described ids only, so an
    // id known just as a temporary breakpoint can still be deleted.
    return s.descriptions.contains(id) || s.conditions.contains(id) || s.temporary_breakpoints.contains(id) ||
           s.watchpoints.contains(id) || s.asserts.contains(id) || s.debug_items.contains(id);
}

HdpReply del(CommandContext& ctx, std::span<const std::string> words) {
    const auto number = words.size() > 2 ? parse_hdp_count(words[2]) : std::nullopt;
    if (!number) return HdpReply::usage("usage: bp del <id>");
    // Ids are 16-bit: a larger number cut down would remove an unrelated entry.
    if (*number > 0xFFFF)
        return HdpReply::failed(fmt::format("error: no breakpoint #{} (ids run from 1 to 65535)", *number));
    // Nothing is lost in the cast after the check above; without it 65537 would become 1. Zero
    // passes that check and is left to the session lookup.
    const auto id = uint16_t(*number);
    if (!session_knows(ctx.session, id)) return HdpReply::failed(fmt::format("error: no breakpoint #{}", id));
    remove_everywhere(ctx.target, ctx.session, id);
    return HdpReply::ok(fmt::format("bp #{} removed", id));
}

HdpReply list(CommandContext& ctx, std::span<const std::string>) {
    return HdpReply::ok(described_list(ctx.session, false, "no breakpoints"));
}

HdpReply clear(CommandContext& ctx, std::span<const std::string>) {
    // The ids are a copy made before the first removal, so the loop does not walk a table that it
    // is changing. Entries without a description are left alone.
    for (const uint16_t id : described_ids(ctx.session, false)) remove_everywhere(ctx.target, ctx.session, id);
    return HdpReply::ok("all breakpoints cleared");
}

}  // namespace

HdpReply hdp_bp_command(CommandContext& ctx, std::span<const std::string> words) {
    // The order must follow the members of BreakpointSubcommands. All four share one signature, so
    // a swapped pair would still compile.
    return run_subcommand(ctx, words, {add, del, list, clear}, kUsage);
}

std::vector<uint16_t> described_ids(const debugger::DebugSession& session, bool watchpoints_only) {
    std::vector<uint16_t> ids;
    for (const auto& entry : debugger::collect_sorted_by_id(session.descriptions))
        if (!watchpoints_only || session.is_watchpoint(std::get<0>(entry))) ids.push_back(std::get<0>(entry));
    return ids;
}

std::string described_list(const debugger::DebugSession& session, bool watchpoints_only, std::string_view none) {
    std::string out;
    for (const uint16_t id : described_ids(session, watchpoints_only)) {
        if (!out.empty()) out += '\n';
        // The lookup cannot miss, since the ids were just read from this same table.
        out += fmt::format("#{} {}", id, session.descriptions.at(id).label);
    }
    return out.empty() ? std::string(none) : out;
}

HdpReply run_subcommand(CommandContext& ctx, std::span<const std::string> words, const BreakpointSubcommands& subs,
                        std::string_view usage) {
    // A line with the verb alone gives an empty word and so the usage. Case counts here although
    // the dispatcher ignores it for the verb: "BP list" works, "bp LIST" does not.
    const std::string_view sub = words.size() > 1 ? std::string_view(words[1]) : std::string_view();
    if (sub == "add") return subs.add(ctx, words);
    if (sub == "del") return subs.del(ctx, words);
    if (sub == "list") return subs.list(ctx, words);
    if (sub == "clear") return subs.clear(ctx, words);
    return HdpReply::usage(std::string(usage));
}

}  // namespace korvale::debug_service::hdp
