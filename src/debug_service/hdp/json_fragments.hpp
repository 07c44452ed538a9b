// JSON values that several debug replies share: the physical memory description, byte
// arrays, optional number pairs, the eight memory slots and the pending machine switch.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "debugger/control.hpp"
#include "debug_service/hdp/helpers.hpp"

namespace korvale::machines {
class Machine;
}

namespace korvale::debug_service::hdp {

// {"cpu_page_count","page_count","page_size"} of a Next with physical RAM; none for the
// classic models.
std::optional<json> physical_memory_json(const machines::Machine& machine);
json json_byte_array(std::span<const uint8_t> bytes);
json json_opt_pair(const std::optional<std::pair<uint32_t, uint32_t>>& pair);
// Each slot's page, or null for a slot without one.
json json_slots_array(const std::array<std::optional<uint8_t>, 8>& slots);
// Null while no switch was ever requested.
json machine_switch_json(const debugger::MachineSwitch& machine_switch);

}  // namespace korvale::debug_service::hdp
