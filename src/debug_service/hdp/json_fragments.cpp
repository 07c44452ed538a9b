/*
 * Builds the JSON values that replies embed, without changing the data they come from. Missing
 * data shows in two ways: physical_memory_json returns no value at all and leaves the caller to
 * decide what to write, while the pair, the slots and the machine switch give a JSON null.
 */
#include "debug_service/hdp/json_fragments.hpp"

#include <algorithm>

#include "debugger/debug_access.hpp"
#include "machines/machine.hpp"

namespace korvale::debug_service::hdp {

namespace {
constexpr uint32_t kPageSize = 8192;
// Pages from 0xE0 up are the ROM side of an MMU slot, so the CPU can map only those below.
constexpr uint32_t kCpuPages = 224;
}  // namespace

std::optional<json> physical_memory_json(const machines::Machine& machine) {
    const debugger::DebugAccess* access = machine.as_debug_access();
    if (!access || machine.kind() != machines::MachineKind::SpectrumNext) return std::nullopt;
    const uint32_t size = access->phys_size();
    if (size == 0) return std::nullopt;
    const uint32_t pages = size / kPageSize;
    json o = json::object();
    json_put_u32(o, "page_size", kPageSize);
    json_put_u32(o, "page_count", pages);
    // Two megabytes of RAM make 256 pages, of which 224 can be mapped; one megabyte makes 128, and
    // all of them can.
    json_put_u32(o, "cpu_page_count", std::min(pages, kCpuPages));
    return o;
}

json json_byte_array(std::span<const uint8_t> bytes) {
    json a = json::array();
    for (uint8_t b : bytes) a.push_back(b);
    return a;
}

json json_opt_pair(const std::optional<std::pair<uint32_t, uint32_t>>& pair) {
    if (!pair) return nullptr;
    return json::array({pair->first, pair->second});
}

json json_slots_array(const std::array<std::optional<uint8_t>, 8>& slots) {
    json a = json::array();
    // The test is on the optional and not on the number, so page 0 is written as 0 and not as
    // null.
    for (const auto& page : slots) a.push_back(page ? json(*page) : json(nullptr));
    return a;
}

json machine_switch_json(const debugger::MachineSwitch& machine_switch) {
    if (!machine_switch.target) return nullptr;
    // Stays for any state without a case below, so a newly added one would read as pending.
    const char* state = "pending";
    switch (machine_switch.state) {
        case debugger::MachineSwitch::Completed: state = "complete"; break;
        case debugger::MachineSwitch::Failed: state = "failed"; break;
        case debugger::MachineSwitch::Cancelled: state = "cancelled"; break;
        default: break;
    }
    json o = json::object();
    o["id"] = machine_switch.sequence;
    o["requested"] = *machine_switch.target;
    o["state"] = state;
    json_put_opt_string(o, "error", machine_switch.message);
    return o;
}

}  // namespace korvale::debug_service::hdp
