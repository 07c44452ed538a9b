// MachineState and its views: values that carry nothing and read the machine of the
// hook that is running at the moment of each read, so a value kept in a variable
// across hooks or machine switches is never stale.
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "script/event_context.hpp"
#include "script/host.hpp"
#include "script/warnings.hpp"

namespace korvale::script {
namespace {

// Separate empty types let the engine choose a different indexer for each view: s.nr[5] and
// s.nrraw[5] differ in nothing but the type of the value before the bracket.
struct MachineState {};
struct NrView {};
struct NrRawView {};
struct SlotsView {};
struct PortView {};
struct PortRawView {};

using Access = debugger::DebugAccess;

// Looks up the context anew on each call, and callers use the pointer for one read without keeping
// it. Null means there is no machine to read, which each getter turns into its own no-value
// result.
const Access* machine() {
    const EventContext* ctx = event_context();
    return ctx ? ctx->access : nullptr;
}

// An integer read, -1 outside a hook.
template <class F>
void int_getter(rhai::Engine& engine, const std::string& name, F read) {
    // read is captured by value because the engine keeps the getter after int_getter has returned;
    // a reference to the parameter would dangle.
    engine.register_get<MachineState>(name, [read](const MachineState&) -> int64_t {
        const Access* a = machine();
        return a ? int64_t(read(*a)) : -1;
    });
}
template <class F>
void bool_getter(rhai::Engine& engine, const std::string& name, F read) {
    engine.register_get<MachineState>(name, [read](const MachineState&) -> bool {
        const Access* a = machine();
        // The && stops before read when there is no machine, so the null pointer is not
        // dereferenced. The false it gives is the same as that of a clear flag.
        return a && read(*a);
    });
}

// The two IM2 chain reads whose -1 also means "the chain is idle".
template <class F>
void stuck_getter(rhai::Engine& engine, const std::string& name, F read) {
    // The name is captured too, since the warning is built when the script reads the property and
    // not when it is registered.
    engine.register_get<MachineState>(name, [name, read](const MachineState&) -> int64_t {
        const Access* a = machine();
        if (!a) {
            // first is true once for each name, so a script that reads the property in a loop
            // outside a hook logs one line and not thousands.
            if (warned_outside_event_getters().first(name))
                logging::warn(kScriptTarget,
                              "[script] s.{} read outside an event — the -1 returned is the same value that means "
                              "\"the chain is idle\", so it will read as data.",
                              name);
            return -1;
        }
        const debugger::Im2OpenSource s = a->im2_open_source();
        // A negative index marks an idle chain. The check stands before read, so the index and the
        // state getter both give -1 for it and neither passes on a state that belongs to no
        // source.
        return s.index < 0 ? -1 : read(s);
    });
}

// Keeps a missing byte apart from a real one: 0 to 255 are data and -1 is no value.
int64_t byte_or_none(std::optional<uint8_t> v) { return v ? int64_t(*v) : -1; }

}  // namespace

void register_machine_state_types(rhai::Engine& engine) {
    engine.register_type<MachineState>("MachineState");
    engine.register_type<NrView>("NrView");
    engine.register_type<NrRawView>("NrRawView");
    engine.register_type<SlotsView>("SlotsView");
    engine.register_type<PortView>("PortView");
    engine.register_type<PortRawView>("PortRawView");
    engine.register_fn("get_machine_state", []() { return MachineState{}; });

    namespace r = debugger::reg;
    struct Reg {
        const char* name;
        debugger::RegisterId id;
    };
    // af_ reads AF2, the register that reg() accepts as af'; an apostrophe cannot be part of a
    // property name.
    static constexpr Reg kRegisters[] = {
        {"a", r::A},    {"f", r::F},    {"b", r::B},    {"c", r::C},     {"d", r::D},     {"e", r::E},
        {"h", r::H},    {"l", r::L},    {"af", r::AF},  {"bc", r::BC},   {"de", r::DE},   {"hl", r::HL},
        {"ix", r::IX},  {"iy", r::IY},  {"sp", r::SP},  {"pc", r::PC},   {"i", r::I},     {"r", r::R},
        {"af_", r::AF2}, {"bc_", r::BC2}, {"de_", r::DE2}, {"hl_", r::HL2},
    };
    for (const Reg& reg : kRegisters) {
        const debugger::RegisterId id = reg.id;
        int_getter(engine, reg.name, [id](const Access& a) { return a.reg(id); });
    }
    // The position of a name in this list is the id handed to flag(), so the order must follow the
    // numbering of the flag ids and cannot be sorted.
    static constexpr const char* kFlags[] = {"sf", "zf", "hf", "pf", "nf", "cf"};
    for (uint8_t f = 0; f < 6; ++f)
        bool_getter(engine, kFlags[f], [f](const Access& a) { return a.flag(f) != 0; });
    bool_getter(engine, "iff1", [](const Access& a) { return a.iff1(); });
    bool_getter(engine, "iff2", [](const Access& a) { return a.iff2(); });
    int_getter(engine, "im", [](const Access& a) { return a.im(); });
    bool_getter(engine, "halt", [](const Access& a) { return a.halted(); });
    // The -1 here covers two cases, no machine and a port that gives no value. Unlike
    // s.port[0xFF], this getter logs no warning for the second.
    int_getter(engine, "port_ff", [](const Access& a) { return byte_or_none(a.port(0x00FF)); });
    // copper() packs three values into one word, and >> binds tighter than &, so each is shifted
    // down and then masked. For 0x001200030040 the mode is 0x03, exec is 0x0040 and write is
    // 0x0012.
    int_getter(engine, "copper_mode", [](const Access& a) { return a.copper() >> 16 & 0xFF; });
    int_getter(engine, "copper_exec", [](const Access& a) { return a.copper() & 0xFFFF; });
    int_getter(engine, "copper_write", [](const Access& a) { return a.copper() >> 32 & 0xFFFF; });
    int_getter(engine, "im2_ticks", [](const Access& a) { return a.im2_counter_a()[0]; });
    int_getter(engine, "im2_skips", [](const Access& a) { return a.im2_counter_a()[1]; });
    int_getter(engine, "im2_not_idle", [](const Access& a) { return a.im2_counter_b()[0]; });
    int_getter(engine, "im2_open_src", [](const Access& a) { return a.im2_counter_b()[1]; });
    int_getter(engine, "im2_line", [](const Access& a) { return a.interrupt_counts()[0]; });
    int_getter(engine, "im2_ula", [](const Access& a) { return a.interrupt_counts()[1]; });
    int_getter(engine, "im2_ctc", [](const Access& a) { return a.interrupt_counts()[2]; });
    stuck_getter(engine, "im2_stuck_at", [](const debugger::Im2OpenSource& s) { return int64_t(s.index); });
    stuck_getter(engine, "im2_stuck_state", [](const debugger::Im2OpenSource& s) { return int64_t(s.state); });
    // Frame and scanline belong to the context of the hook call, so these two getters read it
    // directly instead of going through machine().
    engine.register_get<MachineState>("frame", [](const MachineState&) -> int64_t {
        const EventContext* ctx = event_context();
        return ctx ? int64_t(ctx->frame) : -1;
    });
    engine.register_get<MachineState>("scanline", [](const MachineState&) -> int64_t {
        const EventContext* ctx = event_context();
        return ctx ? int64_t(ctx->current_scanline()) : -1;
    });
    // A view is handed out without asking whether a hook runs; the question comes when it is
    // indexed. Outside a hook s.nr is a valid NrView and s.nr[7] gives -1.
    engine.register_get<MachineState>("nr", [](const MachineState&) { return NrView{}; });
    engine.register_get<MachineState>("nrraw", [](const MachineState&) { return NrRawView{}; });
    engine.register_get<MachineState>("slots", [](const MachineState&) { return SlotsView{}; });
    engine.register_get<MachineState>("port", [](const MachineState&) { return PortView{}; });
    engine.register_get<MachineState>("portraw", [](const MachineState&) { return PortRawView{}; });

    // The index wraps to 8 bits and is not range checked: s.nr[0x107] reads register 7.
    engine.register_indexer_get<NrView>([](const NrView&, int64_t i) -> int64_t {
        const Access* a = machine();
        return a ? int64_t(a->nr(uint8_t(i))) : -1;
    });
    engine.register_indexer_get<NrRawView>([](const NrRawView&, int64_t i) -> int64_t {
        const Access* a = machine();
        return a ? int64_t(a->nrraw(uint8_t(i))) : -1;
    });
    engine.register_indexer_get<SlotsView>([](const SlotsView&, int64_t n) -> int64_t {
        // As an unsigned value a negative n is huge, so one comparison rejects both -1 and 8.
        // Without it 0x50 + n would read a NextREG outside the eight slots.
        if (uint64_t(n) > 7) return -1;
        const Access* a = machine();
        return a ? int64_t(a->nr(uint8_t(0x50 + n))) : -1;
    });
    engine.register_indexer_get<PortRawView>([](const PortRawView&, int64_t i) -> int64_t {
        const Access* a = machine();
        // A port without a recorded byte gives -1 silently, while the PortView indexer warns about
        // a port it cannot read.
        return a ? byte_or_none(a->port_written(uint16_t(i))) : -1;
    });
    engine.register_indexer_get<PortView>([](const PortView&, int64_t i) -> int64_t {
        const Access* a = machine();
        if (!a) return -1;
        // Narrowed before the warning is keyed, so s.port[0x1FFF3] and s.port[0xFFF3] are the same
        // port and warn once between them.
        const uint16_t port = uint16_t(i);
        const std::optional<uint8_t> v = a->port(port);
        // !v comes first so that a readable port is not entered in the set of warned ones.
        if (!v && warned_unreadable_ports().first(port))
            logging::warn(kScriptTarget,
                          "[script] port[0x{:04X}]: no side-effect-free read — a debugger read would pop a FIFO, "
                          "clock a transfer or advance a sequence, so the -1 here is not data",
                          port);
        return byte_or_none(v);
    });
}

}  // namespace korvale::script
