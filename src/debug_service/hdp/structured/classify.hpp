// How the JSON request form reads the interpreter's answer and a command's typed words:
// a reply becomes success or one of the error codes "controller_conflict", "unsupported"
// and "command_failed"; counts, 16-bit addresses and a symbol's physical address are
// checked before a command runs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "debug_service/hdp/reply.hpp"

namespace korvale::debugger {
struct SymbolInfo;
}
namespace korvale::machines {
class Machine;
}

namespace korvale::debug_service::hdp::structured {

// The code for a reply from its first line; none for a success. words: the command's
// words, the verb first, as sent.
std::optional<std::string_view> error_code_for_reply(std::span<const std::string> words, std::string_view reply);

// The same, but a reply whose text reads as a success while its handler said it failed
// (a bad mode word, a refused form) still gets a code from that outcome.
std::optional<std::string_view> error_code_for(std::span<const std::string> words, const HdpReply& reply);

// Absent: the default. Else an HDP count no greater than max: "invalid count",
// "count exceeds {max}".
Result<uint32_t> validate_count(std::optional<std::string_view> word, uint32_t default_count, uint32_t max);

// An HDP number below 0x10000, else a symbol of the trimmed word; a number always wins.
// "invalid 16-bit address or symbol" otherwise.
Result<uint16_t> address_or_symbol(const machines::Machine& machine, std::optional<std::string_view> word);

// page * page_size + address % page_size for a location symbol with a page; none
// without one, with page size 0, or past 32 bits.
std::optional<uint32_t> symbol_physical_address(const debugger::SymbolInfo& symbol, uint32_t page_size);

// The word at index i, or none past the end.
inline std::optional<std::string_view> word_at(std::span<const std::string> words, size_t i) {
    if (i >= words.size()) return std::nullopt;
    return words[i];
}

}  // namespace korvale::debug_service::hdp::structured
