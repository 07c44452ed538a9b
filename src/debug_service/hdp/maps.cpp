/*
 * Keeps the session's declared windows, each a range of CPU addresses tied to one physical 8 KB
 * page, through four subcommands. The handlers that change the set do so first and call
 * rearm_annotations_note afterwards, so that call gets the session with the new set, and its text
 * ends the reply. A refused command returns before that call. The machine is consulted for its RAM
 * size and its current mapping, and both are only read.
 */
#include "debug_service/hdp/maps.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "debugger/debug_access.hpp"
#include "debug_service/hdp/helpers.hpp"
#include "debug_service/hdp/symbol_files.hpp"
#include "debug_service/hdp/words.hpp"

namespace korvale::debug_service::hdp {

namespace {

constexpr uint32_t kPageBytes = 8192;
constexpr uint8_t kMmuSlot0 = 0x50;

// The debug access of a machine with physical RAM, else none.
const debugger::DebugAccess* paged_access(const machines::Machine& machine) {
    // Callers take null to mean that there are no pages to check against, and skip those checks.
    const debugger::DebugAccess* access = machine.as_debug_access();
    return access && access->phys_size() != 0 ? access : nullptr;
}

HdpReply map_add(CommandContext& ctx, std::span<const std::string> words) {
    if (words.size() < 4) return HdpReply::usage("usage: map add <start>-<end> <page>");
    const std::string& window = words[2];
    const std::string& page_word = words[3];
    const auto sides = split_once_char(window, '-');
    if (!sides) return HdpReply::usage("map add: a window is <start>-<end>, e.g. 6000-9FFF");
    const std::optional<uint32_t> start = parse_hdp_number(sides->first);
    const std::optional<uint32_t> end = parse_hdp_number(sides->second);
    const std::optional<uint32_t> page = parse_hdp_number(page_word);
    if (!start || !end || !page)
        return HdpReply::usage(fmt::format("map add: not a window and a page: {} {}", window, page_word));
    // This must come before the cast to uint8_t below, which would turn page 125 hex into page 25.
    if (*page > 0xFF) return HdpReply::usage(fmt::format("map add: page {:X} is not an 8 KB page number", *page));
    // RAM of 1 MB holds 128 pages, so 7F is the last one accepted; a machine without physical RAM
    // has no such limit.
    if (const debugger::DebugAccess* access = paged_access(ctx.machine); access && *page >= access->phys_size() / kPageBytes)
        return HdpReply::failed(fmt::format("map add: page {:02X} is past the end of this machine's RAM", *page));
    const Status added = ctx.session.windows.add({uint16_t(*start), uint16_t(*end), uint8_t(*page)});
    if (!added) return HdpReply::failed(fmt::format("map add: {}", added.error().message()));
    return HdpReply::ok(fmt::format("{:04X}-{:04X} is page {:02X}{}", uint16_t(*start), uint16_t(*end), *page,
                                    rearm_annotations_note(ctx.target, ctx.session)));
}

HdpReply map_del(CommandContext& ctx, std::span<const std::string> words) {
    const std::optional<uint32_t> start = words.size() > 2 ? parse_hdp_number(words[2]) : std::nullopt;
    if (!start) return HdpReply::usage("usage: map del <start>");
    if (!ctx.session.windows.remove(uint16_t(*start)))
        return HdpReply::failed(fmt::format("map del: nothing is declared starting at {:04X}", *start));
    return HdpReply::ok(fmt::format("{:04X} withdrawn{}", *start, rearm_annotations_note(ctx.target, ctx.session)));
}

HdpReply map_list(const CommandContext& ctx) {
    const auto& windows = ctx.session.windows.windows();
    if (windows.empty()) return HdpReply::ok("nothing declared");
    const debugger::DebugAccess* access = paged_access(ctx.machine);
    std::vector<std::string> lines;
    for (const auto& w : windows) {
        std::string line = fmt::format("{:04X}-{:04X} page {:02X}", w.start, w.end, w.page);
        if (access) {
            // There is one register per 8 KB slot: a window starting at 6000 hex lies in slot 3
            // and reads register 53 hex. Only the slot of the first address is compared, even when
            // the window covers several.
            const uint8_t now = access->nr(uint8_t(kMmuSlot0 + w.start / kPageBytes));
            if (now != w.page) line += fmt::format("  (page {:02X} is mapped there now)", now);
        }
        lines.push_back(std::move(line));
    }
    return HdpReply::ok(fmt::format("{}", fmt::join(lines, "\n")));
}

HdpReply map_clear(CommandContext& ctx) {
    // Counted before the reset, which empties the list the number comes from.
    const size_t n = ctx.session.windows.windows().size();
    ctx.session.windows = {};
    return HdpReply::ok(fmt::format("{} window(s) withdrawn{}", n, rearm_annotations_note(ctx.target, ctx.session)));
}

}  // namespace

HdpReply hdp_map_command(CommandContext& ctx, std::span<const std::string> words) {
    // A missing subcommand becomes an empty word, matches none and gets the usage reply. The words
    // are compared as typed, so "ADD" is not taken for add.
    const std::string_view sub = words.size() > 1 ? std::string_view(words[1]) : std::string_view();
    if (sub == "add") return map_add(ctx, words);
    if (sub == "del") return map_del(ctx, words);
    if (sub == "list") return map_list(ctx);
    if (sub == "clear") return map_clear(ctx);
    return HdpReply::usage("usage: map add|del|list|clear");
}

}  // namespace korvale::debug_service::hdp
