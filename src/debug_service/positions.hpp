// Where an address is, as both debug protocols and the debugger window tell it: the RAM
// page the CPU sees there and the source line the SLD tables give for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvale::machines {
class Machine;
}

namespace korvale::debug_service {

// The RAM page the CPU sees in the 8 KiB slot holding the address; none for ROM and on
// machines without physical pages.
std::optional<uint8_t> ram_page_at(const machines::Machine& machine, uint16_t address);

// "<file>:<line>" of the address in the machine's SLD tables, page-qualified where the
// address maps RAM; none without tables or position.
std::optional<std::string> source_position(const machines::Machine& machine, uint16_t address);

// "paused at $8000", then the source position when the SLD tables know one.
std::string paused_at(const machines::Machine& machine, uint16_t pc);

}  // namespace korvale::debug_service
