// The Next's whole state as JSON, for the debugger and --state-json: the records of
// the savestate, through the same visit lists, in the form of state_json.hpp.
#include "machines/spectrum_next/state_json.hpp"

#include "machines/spectrum_next/savestate.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"

namespace korvale::machines::spectrum_next {
namespace state_json {

Json object_of(std::vector<std::pair<std::string, Json>> members) {
    // std::string compares as unsigned bytes, the order the text must show.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json o = Json::object();
    for (auto& [key, value] : members) o.emplace(std::move(key), std::move(value));
    return o;
}

Json sorted(const Json& v) {
    if (v.is_array()) {
        Json a = Json::array();
        for (const Json& x : v) a.push_back(sorted(x));
        return a;
    }
    if (!v.is_object()) return v;
    std::vector<std::pair<std::string, Json>> members;
    members.reserve(v.size());
    for (const auto& [key, value] : v.items()) members.emplace_back(key, sorted(value));
    return object_of(std::move(members));
}

Json bus_cycle(const z80::BusCycle& c) {
    using z80::CycleKind;
    const bool port = c.kind == CycleKind::PortRead || c.kind == CycleKind::PortWrite;
    const bool write = c.kind == CycleKind::MemoryWrite || c.kind == CycleKind::PortWrite;
    Json fields = Json::object();
    fields[port ? "port" : "address"] = c.address;
    if (write) fields["value"] = c.value;
    Json o = Json::object();
    o[std::string(z80::enum_name(c.kind))] = std::move(fields);
    return o;
}

Json z80_core(const z80::Z80& core) {
    Fields f;
    const_cast<z80::Z80&>(core).visit(f);
    std::erase_if(f.members, [](const auto& m) { return m.first == "flags_q"; });
    return object_of(std::move(f.members));
}

}  // namespace state_json

nlohmann::ordered_json SpectrumNext::debug_state_json() const {
    using state_json::Json;
    // The visit lists take the machine by reference to serve the decoder too; this
    // walk only reads through them.
    SpectrumNext& m = const_cast<SpectrumNext&>(*this);
    // The AY's fields as a chip run to the last step has them; the catch-up changes
    // nothing else that can be seen.
    m.audio_catch_up();
    Json bus;
    try {
        bus = state_json::convert(saved::Bus{m});
    } catch (const nlohmann::json::exception&) {
        bus = nullptr;
    }
    Json cpu = state_json::convert(saved::CpuFields{m.cpu, m.int_active, m.frame_ts});
    return state_json::object_of({{"cpu", std::move(cpu)},
                                  {"bus", std::move(bus)},
                                  {"turbo_acc", turbo_acc},
                                  {"prev_int", prev_int},
                                  {"int_hold", int_hold}});
}

}  // namespace korvale::machines::spectrum_next
