/*
 * Finds the source line for a CPU address. source_position asks ram_page_at which RAM page is
 * mapped there and looks the address up within that page, or by the bare address when no page is
 * given. paused_at adds the result to its message and leaves it out when there is none.
 */
#include "debug_service/positions.hpp"

#include <fmt/format.h>

#include "debugger/debug_access.hpp"
#include "debugger/sld.hpp"
#include "machines/machine.hpp"

namespace korvale::debug_service {

namespace {

// Page bytes from 0xE0 up put ROM in an MMU slot.
constexpr uint8_t kFirstRomPage = 0xE0;
// The register for slot 0; those for slots 1 to 7 follow it directly.
constexpr uint8_t kMmuSlot0 = 0x50;

}  // namespace

std::optional<uint8_t> ram_page_at(const machines::Machine& machine, uint16_t address) {
    if (machine.kind() != machines::MachineKind::SpectrumNext) return std::nullopt;
    const debugger::DebugAccess* access = machine.as_debug_access();
    if (!access) return std::nullopt;
    // The top three address bits are the slot: 0xC123 >> 13 is 6, so register 0x56 is read.
    const uint8_t page = access->nr(uint8_t(kMmuSlot0 + (address >> 13)));
    if (page >= kFirstRomPage) return std::nullopt;
    return page;
}

std::optional<std::string> source_position(const machines::Machine& m, uint16_t address) {
    const debugger::Symbols* sld = m.sld();
    if (!sld) return std::nullopt;
    const std::optional<uint8_t> page = ram_page_at(m, address);
    // This tests whether there is a page, not its number, so page 0 still counts as RAM.
    const std::optional<debugger::SourcePos> pos = page ? sld->source_at_page(*page, address) : sld->source_at(address);
    if (!pos) return std::nullopt;
    return fmt::format("{}:{}", pos->file, pos->line);
}

std::string paused_at(const machines::Machine& machine, uint16_t pc) {
    if (std::optional<std::string> source = source_position(machine, pc))
        return fmt::format("paused at ${:04X} {}", pc, *source);
    return fmt::format("paused at ${:04X}", pc);
}

}  // namespace korvale::debug_service
