/*
 * Parses a pmem line into checked arguments, then either patches a page through the debug target
 * or reads bytes through the machine's debug access. Both directions share one parser, so by the
 * time the command acts the page lies within RAM and the range within one page. The reply is a
 * JSON object that starts with the address and gains either the count written or the bytes read.
 * The caller supplies the paused flag, which matters to writes alone.
 */
#include "debug_service/hdp/physical.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "debugger/debug_access.hpp"
#include "debug_service/hdp/json_fragments.hpp"
#include "debug_service/hdp/words.hpp"
#include "machines/machine.hpp"

namespace korvale::debug_service::hdp {

namespace {

// Carries the InvalidArgument code, which the command turns into a usage reply; Unsupported is the
// one code it answers differently.
Error bad(const char* reason) { return Error(ErrorCode::InvalidArgument, reason); }

// The bytes into one page, kept inside it. The machine writes whole pages, so the rest
// of the page is read first and written back unchanged.
bool write_physical(debugger::DebugTarget& target, uint16_t page, uint16_t offset, std::span<const uint8_t> bytes) {
    // Page numbers are 16 bits wide here but the bank calls take 8, so a larger one must stop
    // before the cast folds it onto another page. An offset of 8190 with 3 bytes ends at 8193 and
    // is refused too.
    if (page > 0xFF || bytes.empty() || offset + bytes.size() > kPhysicalPageSize) return false;
    auto content = target.read_bank(uint8_t(page));
    // The copy below relies on a full page in the buffer; a shorter one could be overrun.
    if (!content || content->size() != kPhysicalPageSize) return false;
    std::copy(bytes.begin(), bytes.end(), content->begin() + offset);
    return target.write_bank(uint8_t(page), *content);
}

json address_json(const PmemArgs& a) {
    json o = json::object();
    json_put_u32(o, "offset", a.offset);
    json_put_u32(o, "page", a.page);
    // Page 5 with offset 16 gives 5 * 8192 + 16 = 40976. Even page FFFF stays well inside 32 bits.
    json_put_u32(o, "physical_address", uint32_t(a.page) * kPhysicalPageSize + a.offset);
    o["view"] = "physical";
    return o;
}

}  // namespace

Result<PmemArgs> parse_pmem_args(std::span<const std::string> words, const machines::Machine& machine) {
    // Asked before the words are looked at, so a machine without physical memory access answers
    // unsupported even to a malformed line. The description also supplies the page count checked
    // further down.
    const auto description = physical_memory_json(machine);
    if (!description) return Error(ErrorCode::Unsupported, "physical memory not supported by this machine");
    PmemArgs a;
    a.write = words.size() >= 2 && is_write_word(words[1]);
    // Index of the page:offset word, which the write word pushes along by one.
    const size_t at = a.write ? 2 : 1;
    const auto split = words.size() > at ? split_once_char(words[at], ':') : std::nullopt;
    if (!split) return bad("physical page:offset required");
    const auto page = parse_hdp_number(split->first);
    if (!page || *page > 0xFFFF) return bad("invalid physical page");
    const auto offset = parse_hdp_number(split->second);
    if (!offset || *offset > 0xFFFF) return bad("invalid physical offset");
    a.page = uint16_t(*page), a.offset = uint16_t(*offset);
    if (a.page >= (*description)["page_count"].get<uint32_t>()) return bad("physical page is outside machine RAM");

    const auto rest = words.subspan(at + 1);
    if (a.write) {
        for (const auto& w : rest) {
            const auto b = parse_byte_word(w);
            if (!b) return bad("invalid physical memory byte");
            a.bytes.push_back(*b);
        }
        // Replaces the default length of 16, so a write with no bytes has length 0 and is caught
        // by the limit check below.
        a.length = uint32_t(a.bytes.size());
    } else if (rest.size() > 1) {
        return bad("one physical memory length expected");
    } else if (rest.size() == 1) {
        const auto n = parse_hdp_count(rest[0]);
        if (!n) return bad("invalid physical memory length");
        a.length = *n;
    }
    // Has to come before the boundary check: with the length at most 4096, adding the offset
    // cannot wrap in 32 bits. Offset 8176 with length 16 ends exactly at 8192 and passes; length
    // 17 does not.
    if (a.length == 0 || a.length > kPmemLimit) return bad("1..4096 physical memory bytes required");
    if (a.offset + a.length > kPhysicalPageSize) return bad("physical memory range crosses the page boundary");
    return a;
}

HdpReply hdp_pmem_command(std::span<const std::string> words, const machines::Machine& machine,
                          debugger::DebugTarget& target, bool paused) {
    auto parsed = parse_pmem_args(words, machine);
    if (!parsed) {
        const std::string text = fmt::format("error: {}", parsed.error().message());
        return parsed.error().code() == ErrorCode::Unsupported ? HdpReply::unsupported(text) : HdpReply::usage(text);
    }
    const PmemArgs& a = *parsed;
    json o = address_json(a);
    if (a.write) {
        // Checked after parsing, so a malformed write gets its usage reply even while the machine
        // runs.
        if (!paused) return HdpReply::failed("error: pause before writing physical memory");
        if (!write_physical(target, a.page, a.offset, a.bytes))
            return HdpReply::failed("error: physical memory write failed");
        json_put_u32(o, "written", a.length);
        return HdpReply::ok(json_to_string(o));
    }
    const debugger::DebugAccess* access = machine.as_debug_access();
    std::vector<uint8_t> bytes(a.length);
    for (uint32_t i = 0; i < a.length; ++i) bytes[i] = access->pmem(a.page, a.offset + i);
    o["bytes"] = json_byte_array(bytes);
    return HdpReply::ok(json_to_string(o));
}

HdpReply hdp_pmem_verb(CommandContext& ctx, std::span<const std::string> words) {
    return hdp_pmem_command(words, ctx.machine, ctx.target, ctx.session.paused);
}

}  // namespace korvale::debug_service::hdp
