/*
 * Answers a request for one value out of the machine's state: it builds the whole JSON dump, walks
 * a pointer down it one dotted segment at a time, and writes the value it stops at as text. The
 * pointer leads into the dump, so the dump must outlive it; the text is a copy.
 */
#include "debug_service/hdp/get.hpp"

#include <fmt/format.h>

#include "debug_service/hdp/helpers.hpp"
#include "debug_service/hdp/words.hpp"
#include "machines/capabilities.hpp"

namespace korvale::debug_service::hdp {

using nlohmann::ordered_json;

namespace {

struct Segment {
    std::string_view field;
    std::optional<uint32_t> index;
};

// "name", "name[3]", "[3]"; an index that is not closed at the segment's end, or that
// does not read as a count, is no index ("slots[2" and "slots[x]" are just slots).
Segment read_segment(std::string_view s) {
    const size_t open = s.find('[');
    if (open == std::string_view::npos) return {s, std::nullopt};
    Segment seg{s.substr(0, open), std::nullopt};
    // For "slots[3]" the bracket is at 5 of 8 characters, so the digits start at 6 and run for 8 -
    // 5 - 2 = 1. A closing bracket at the end lies after the open one, so that length cannot drop
    // below zero.
    if (s.ends_with(']') && open + 1 < s.size()) seg.index = parse_hdp_count(s.substr(open + 1, s.size() - open - 2));
    return seg;
}

}  // namespace

Result<const ordered_json*> select_state_path(const ordered_json& state, std::string_view path) {
    const ordered_json* at = &state;
    // The field of a segment is applied before its index, so the index counts into the value the
    // field led to. The path "." splits into two empty segments and so selects the whole state.
    for (std::string_view s : split_on_char(path, '.')) {
        const Segment seg = read_segment(s);
        if (!seg.field.empty()) {
            if (!at->is_object()) return Error(fmt::format("no such field: {}", seg.field));
            const auto it = at->find(std::string(seg.field));
            if (it == at->end()) return Error(fmt::format("no such field: {}", seg.field));
            at = &*it;
        }
        if (seg.index) {
            if (!at->is_array() || *seg.index >= at->size()) return Error(fmt::format("index {} out of range", *seg.index));
            at = &(*at)[*seg.index];
        }
    }
    return at;
}

Result<std::string> read_state_path(const ordered_json& state, std::string_view path) {
    const ordered_json* selected = TRY(select_state_path(state, path));
    // Written with sorted keys, as every debug reply is, whatever order the dump keeps.
    const std::string text = selected->dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    // Reading the text back into the sorted type is what reorders the keys: {"b":1,"a":2} comes
    // out as {"a":2,"b":1}.
    return json_to_string(json::parse(text, nullptr, false));
}

HdpReply hdp_get_command(std::optional<std::string_view> path, const machines::Machine& machine) {
    if (!path) return HdpReply::usage("usage: get <path>  (e.g. get bus.memory.mmu.slots)");
    const ordered_json state = machines::debug_state_json(machine);
    if (state.is_null()) return HdpReply::unsupported("state interrogation not supported by this machine");
    auto text = read_state_path(state, *path);
    if (!text) return HdpReply::usage(text.error().message());
    return HdpReply::ok(std::move(*text));
}

HdpReply hdp_get_verb(CommandContext& ctx, std::span<const std::string> words) {
    return hdp_get_command(words.size() > 1 ? std::optional<std::string_view>(words[1]) : std::nullopt, ctx.machine);
}

}  // namespace korvale::debug_service::hdp
