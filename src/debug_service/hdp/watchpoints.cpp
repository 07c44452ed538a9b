/*
 * Turns the wp subcommands into breakpoints on the target and marks their ids as watchpoints in
 * the session. The handlers get the whole command, so word 0 is wp, word 1 the subcommand and word
 * 2 the kind or the id. Both forms of add go through add_watch, which changes the target first and
 * the session only once that has worked. Deleting and clearing undo both sides through
 * remove_everywhere, so the target and the session keep the same ids.
 */
#include "debug_service/hdp/watchpoints.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>
#include <vector>

#include "base/text.hpp"
#include "debugger/breakpoints.hpp"
#include "debugger/condition.hpp"
#include "debugger/debug_target.hpp"
#include "debugger/session.hpp"
#include "debug_service/hdp/breakpoints.hpp"
#include "debug_service/hdp/helpers.hpp"
#include "debug_service/hdp/words.hpp"

namespace korvale::debug_service::hdp {

namespace {

using debugger::WatchCompare;

constexpr std::string_view kUsage = "usage: wp add|list|del|clear";
// Only shown in the error reply. What is accepted is decided by parse_register_name, so a register
// added there must be added to this text by hand.
constexpr std::string_view kRegisterNames =
    "a f b c d e h l af bc de hl ix iy sp pc i r af' af2 bc' bc2 de' de2 hl' hl2 im iff1 iff2 halt";
constexpr std::string_view kComparisonWords = "< <= > >= == != <>";

// One accepted spelling: `word` is what may be typed and `shown` is the spelling used in the
// label. Two spellings can share a meaning, so "=" is listed as "==" and "<>" as "!=".
struct Comparison {
    std::string_view word;
    WatchCompare compare;
    std::string_view shown;
};
constexpr Comparison kComparisons[] = {
    {"<", WatchCompare::Less, "<"},        {"<=", WatchCompare::LessEqual, "<="},
    {">", WatchCompare::Greater, ">"},     {">=", WatchCompare::GreaterEqual, ">="},
    {"==", WatchCompare::Equal, "=="},     {"=", WatchCompare::Equal, "=="},
    {"!=", WatchCompare::NotEqual, "!="},  {"<>", WatchCompare::NotEqual, "!="},
};

// Matches the whole word exactly. The pointer leads into the static table, so it stays valid; null
// means the word is no comparison.
const Comparison* find_comparison(std::string_view word) {
    for (const auto& c : kComparisons)
        if (c.word == word) return &c;
    return nullptr;
}

// Adds one entry and makes it a watchpoint; the id, or the reply of the failure.
std::optional<uint16_t> add_watch(CommandContext& ctx, debugger::BreakpointSpec spec, std::string label,
                                  HdpReply& failure) {
    const auto id = ctx.target.add_breakpoint(spec);
    if (!id) {
        failure = HdpReply::failed(fmt::format("error: {}", id.error().to_string()));
        return std::nullopt;
    }
    // No address is passed, unlike for a run_to breakpoint; the label alone says what is watched.
    ctx.session.set_description(*id, std::nullopt, std::move(label));
    ctx.session.watchpoints.insert(*id);
    return *id;
}

// Checks the address and the mode before it changes anything, so a bad word adds no entry. Without
// a mode it watches both ways: "wp add mem 8000" makes two entries, labelled "mem r 8000" and "mem
// w 8000", each with its own id.
HdpReply add_mem(CommandContext& ctx, std::span<const std::string> words) {
    if (words.size() < 4) return HdpReply::usage("usage: wp add mem <addr|symbol> [r|w|rw]");
    const auto value = resolve_address_word(ctx.target, words[3]);
    if (!value) return HdpReply::usage(fmt::format("wp add mem: not an address or a known symbol: {}", words[3]));
    const auto address = uint16_t(*value);
    const std::string_view mode = words.size() > 4 ? std::string_view(words[4]) : "rw";
    if (mode != "r" && mode != "w" && mode != "rw")
        return HdpReply::usage(fmt::format("wp add mem: bad mode '{}' (use r|w|rw)", mode));
    ctx.target.set_breakpoints_armed(true);
    std::vector<uint16_t> ids;
    HdpReply failure;
    // Asking for "not w" here and "not r" below lets "rw" pass both tests.
    if (mode != "w") {
        const auto id = add_watch(ctx, debugger::make_spec(debugger::BreakpointKind::MemRead, 0, address),
                                  fmt::format("mem r {:04X}", address), failure);
        if (!id) return failure;
        ids.push_back(*id);
    }
    if (mode != "r") {
        const auto id = add_watch(ctx, debugger::make_spec(debugger::BreakpointKind::MemWrite, 0, address),
                                  fmt::format("mem w {:04X}", address), failure);
        if (!id) {
            // Half a pair is not what was asked for: take back the read watch.
            for (const uint16_t made : ids) remove_everywhere(ctx.target, ctx.session, made);
            return failure;
        }
        ids.push_back(*id);
    }
    return HdpReply::ok(fmt::format("wp {} added", fmt::join(hash_id_strings(ids), " ")));
}

// Needs all six words. The value is read as hexadecimal unless it starts with "#": "wp add reg A =
// #10" gets the label "reg a == 000A", with the name in lower case and the comparison in its
// listed spelling.
HdpReply add_reg(CommandContext& ctx, std::span<const std::string> words) {
    if (words.size() < 6) return HdpReply::usage("usage: wp add reg <register> <comparison> <value>");
    const std::string name = text::to_lower(words[3]);
    const debugger::RegisterId reg = debugger::parse_register_name(name);
    if (reg == debugger::reg::NONE)
        return HdpReply::usage(fmt::format("wp add reg: unknown register '{}' (one of: {})", name, kRegisterNames));
    const Comparison* cmp = find_comparison(words[4]);
    if (!cmp)
        return HdpReply::usage(
            fmt::format("wp add reg: bad comparison '{}' (one of: {})", words[4], kComparisonWords));
    const auto value = parse_hdp_number(words[5]);
    if (!value) return HdpReply::usage(fmt::format("wp add reg: not a value: {}", words[5]));
    HdpReply failure;
    const auto id = add_watch(ctx, debugger::reg_watch_spec(reg, cmp->compare, uint16_t(*value)),
                              fmt::format("reg {} {} {:04X}", name, cmp->shown, uint16_t(*value)), failure);
    if (!id) return failure;
    ctx.target.set_breakpoints_armed(true);
    return HdpReply::ok(fmt::format("wp #{} added", *id));
}

// A missing kind becomes an empty word, which matches neither form and so ends in the usage reply.
HdpReply add(CommandContext& ctx, std::span<const std::string> words) {
    const std::string_view kind = words.size() > 2 ? std::string_view(words[2]) : std::string_view();
    if (kind == "mem") return add_mem(ctx, words);
    if (kind == "reg") return add_reg(ctx, words);
    return HdpReply::usage("usage: wp add mem <addr> [r|w|rw]  |  wp add reg <register> <comparison> <value>");
}

// The id is read as a count, so "10" is ten and "$10" sixteen. The id of an ordinary breakpoint is
// refused, so wp cannot remove what bp made.
HdpReply del(CommandContext& ctx, std::span<const std::string> words) {
    const auto number = words.size() > 2 ? parse_hdp_count(words[2]) : std::nullopt;
    if (!number) return HdpReply::usage("usage: wp del <id>");
    // Ids are 16-bit: a larger number is no watchpoint, not one cut down to 16 bits.
    if (*number > 0xFFFF || !ctx.session.is_watchpoint(uint16_t(*number)))
        return HdpReply::failed(
            fmt::format("wp del: #{} is not a watchpoint (bp del removes a breakpoint)", *number));
    remove_everywhere(ctx.target, ctx.session, uint16_t(*number));
    return HdpReply::ok(fmt::format("wp #{} removed", *number));
}

HdpReply list(CommandContext& ctx, std::span<const std::string>) {
    return HdpReply::ok(described_list(ctx.session, true, "no watchpoints"));
}

HdpReply clear(CommandContext& ctx, std::span<const std::string>) {
    // The ids are collected into a separate vector first, because each removal changes the session
    // tables they come from.
    const std::vector<uint16_t> ids = described_ids(ctx.session, true);
    for (const uint16_t id : ids) remove_everywhere(ctx.target, ctx.session, id);
    return HdpReply::ok(fmt::format("{} watchpoint(s) cleared", ids.size()));
}

}  // namespace

// The four handlers have the same signature, so swapping two of them here would still compile.
// Their order differs from the order in the usage text.
HdpReply hdp_wp_command(CommandContext& ctx, std::span<const std::string> words) {
    return run_subcommand(ctx, words, {add, del, list, clear}, kUsage);
}

}  // namespace korvale::debug_service::hdp
