// Listings of the running program: disasm (d), the next instructions from an address,
// and backtrace (bt), the call and interrupt stack with source positions.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "debug_service/context.hpp"
#include "debug_service/hdp/reply.hpp"

namespace korvale::debugger {
class Symbols;
}

namespace korvale::debug_service::hdp {

// The listing is built whole before it is sent, so a count above this is refused.
inline constexpr uint32_t kDisasmLimit = 4096;

// One return address on the machine's stack, as the backtrace shows it.
struct StackEntry {
    uint16_t address = 0;
    uint8_t flags = 0;  // bit 0: pushed by an interrupt
};

// The entries innermost first, as the machine keeps them; the lines number the
// outermost entry #0. sld may be null.
std::string backtrace_text(std::span<const StackEntry> stack, const debugger::Symbols* sld);

HdpReply hdp_disasm_command(CommandContext& ctx, std::span<const std::string> words);
HdpReply hdp_backtrace_command(CommandContext& ctx, std::span<const std::string> words);

}  // namespace korvale::debug_service::hdp
