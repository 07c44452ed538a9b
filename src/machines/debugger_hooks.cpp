#include "machines/debugger_hooks.hpp"

#include "debugger/annotations.hpp"
#include "debugger/sld_load.hpp"

namespace korvale::machines {

namespace {

class MachineTarget final : public debugger::AnnotationTarget {
public:
    explicit MachineTarget(Machine& m) : m_(m) {}
    void remove_breakpoint(uint16_t id) override { m_.remove_breakpoint(id); }
    Result<uint16_t> add_breakpoint(debugger::BreakpointSpec spec) override { return m_.add_breakpoint(spec); }
    void set_breakpoints_armed(bool on) override { m_.set_breakpoints_armed(on); }
    const debugger::Symbols* sld() const override { return m_.sld(); }
    const debugger::DebugAccess* debug_access() const override { return m_.as_debug_access(); }

private:
    Machine& m_;
};

}  // namespace

void sld_load(Machine& machine, const std::vector<std::filesystem::path>& paths,
              const std::optional<std::filesystem::path>& source) {
    debugger::sld_load([&](const std::filesystem::path& p) { return machine.load_symbols(p); },
                       [&](const std::vector<std::filesystem::path>& p) { return machine.load_sld(p); }, paths,
                       source);
}

size_t sld_arm_annotations(Machine& machine, debugger::DebugSession& session) {
    MachineTarget target(machine);
    return debugger::sld_arm_annotations(target, session);
}

void push_step_back(debugger::DebugSession& session, Machine& machine) {
    // Compressed: a classic state is mostly RAM that compresses well, and 256 of them
    // stay small.
    debugger::push_step_back(session, machine.save_state(true));
}

}  // namespace korvale::machines
