/*
 * Gives a text reply an error code and supplies typed conversions for counts, addresses and
 * symbols. A reply is judged by its first line, and its outcome decides only when the text matches
 * no known error form. The conversions return an error or nothing instead of a clipped value, so a
 * caller can rely on the range of what it gets.
 */
#include "debug_service/hdp/structured/classify.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "debugger/sld.hpp"
#include "debug_service/hdp/words.hpp"
#include "machines/machine.hpp"

namespace korvale::debug_service::hdp::structured {

namespace {

constexpr std::string_view kConflict = "controller_conflict";
constexpr std::string_view kUnsupported = "unsupported";
constexpr std::string_view kFailed = "command_failed";

std::string_view first_line(std::string_view reply) {
    const size_t lf = reply.find('\n');
    if (lf == std::string_view::npos) return reply;
    std::string_view line = reply.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// "sld error: ..." and the like: a lower-case name, then " error: ".
bool named_error(std::string_view line) {
    const size_t at = line.find(" error: ");
    if (at == std::string_view::npos) return false;
    // A capital, digit or punctuation mark before " error: " makes the line ordinary output: "sld
    // error: x" matches, "R1 error: x" does not.
    for (char c : line.substr(0, at))
        if (c != ' ' && (c < 'a' || c > 'z')) return false;
    return true;
}

bool bad_address_after_colon(std::string_view line) {
    const size_t at = line.find(": ");
    if (at == std::string_view::npos) return false;
    const std::string_view rest = line.substr(at + 2);
    return rest.starts_with("not an address") || rest.starts_with("bad page");
}

}  // namespace

std::optional<std::string_view> error_code_for_reply(std::span<const std::string> words, std::string_view reply) {
    const std::string_view line = first_line(reply);
    // An evaluated expression may print anything, so only the evaluator's own failures count.
    if (words.size() >= 2 && text::iequals(words[0], "script") && words[1] == "eval") {
        if (line.starts_with("eval error:") || line.starts_with("usage:")) return kFailed;
        return std::nullopt;
    }
    if (line.starts_with("control error:")) return kConflict;
    if (line.starts_with("sym: unknown") || line.starts_with("map add:") || line.starts_with("map del:") ||
        line.starts_with("wp del:") || line.starts_with("call stack empty") || line == "no earlier state in history")
        return kFailed;
    // This must come before the prefixes below: "error: SD mounting not supported by this machine"
    // also starts with "error:" and would otherwise be a plain failure.
    if (contains(line, "not supported") || contains(line, "only available")) return kUnsupported;
    for (std::string_view prefix : {"usage:", "unknown ", "bad ", "no such field:", "error:"})
        if (line.starts_with(prefix)) return kFailed;
    if (named_error(line) || bad_address_after_colon(line)) return kFailed;
    if (line.starts_with("index ") && contains(line, "out of range")) return kFailed;
    return std::nullopt;
}

std::optional<std::string_view> error_code_for(std::span<const std::string> words, const HdpReply& reply) {
    // A code found in the text wins over the outcome, even over Ok.
    if (auto code = error_code_for_reply(words, reply.text)) return code;
    switch (reply.outcome) {
        case HdpOutcome::Ok:
        case HdpOutcome::Close: return std::nullopt;
        case HdpOutcome::Usage:
        case HdpOutcome::Failed: return kFailed;
        case HdpOutcome::Unsupported: return kUnsupported;
        case HdpOutcome::Refused: return kConflict;
    }
    return kFailed;
}

Result<uint32_t> validate_count(std::optional<std::string_view> word, uint32_t default_count, uint32_t max) {
    uint32_t count = default_count;
    if (word) {
        const auto n = parse_hdp_count(*word);
        if (!n) return Error(ErrorCode::InvalidArgument, "invalid count");
        count = *n;
    }
    // The default is held to the maximum too, and zero passes, so callers that need at least one
    // must test for it themselves.
    if (count > max) return Error(ErrorCode::InvalidArgument, fmt::format("count exceeds {}", max));
    return count;
}

Result<uint16_t> address_or_symbol(const machines::Machine& machine, std::optional<std::string_view> word) {
    const Error bad(ErrorCode::InvalidArgument, "invalid 16-bit address or symbol");
    if (!word) return bad;
    // A word that parses as a number is never looked up as a symbol, and one above 0xFFFF is
    // refused, not truncated.
    if (const auto n = parse_hdp_number(*word)) {
        if (*n > 0xFFFF) return bad;
        return uint16_t(*n);
    }
    if (const auto address = machine.lookup_symbol(text::trim(*word))) return *address;
    return bad;
}

std::optional<uint32_t> symbol_physical_address(const debugger::SymbolInfo& symbol, uint32_t page_size) {
    using Type = debugger::SymbolKind::Type;
    // A zero page size would make the remainder below undefined.
    if (symbol.kind.type != Type::Address || !symbol.kind.page || page_size == 0) return std::nullopt;
    // The page replaces the upper part of the address: page 5, address 0xC123 and page size 0x2000
    // give 0xA000 + 0x0123 = 0xA123. The 64-bit sum keeps a large page number from wrapping before
    // the limit test.
    const uint64_t at = uint64_t(*symbol.kind.page) * page_size + symbol.kind.address % page_size;
    if (at > UINT32_MAX) return std::nullopt;
    return uint32_t(at);
}

}  // namespace korvale::debug_service::hdp::structured
