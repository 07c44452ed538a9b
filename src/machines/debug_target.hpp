// The debugger's DebugTarget over any Machine: one adapter that serves every model, so
// the debugger's drivers reach a model only through Machine's operations.
#pragma once

#include "debugger/debug_target.hpp"

namespace korvale::machines {

class Machine;

// Lends a machine as a DebugTarget. It holds the machine by reference: build it next
// to the machine and drop it before the machine is replaced.
class MachineDebugTarget final : public debugger::DebugTarget {
public:
    explicit MachineDebugTarget(Machine& machine) : m_(machine) {}

    const debugger::DebugAccess* debug_access() const override;
    uint16_t reg(debugger::RegisterId id) const override;
    std::vector<uint8_t> read_memory(uint16_t address, uint16_t length) const override;
    const debugger::Symbols* sld() const override;
    std::optional<uint16_t> lookup_symbol(std::string_view name) const override;

    void write_memory(uint16_t address, std::span<const uint8_t> bytes) override;
    Status set_reg(debugger::RegisterId id, uint16_t value) override;
    Status load_sld(const std::vector<std::filesystem::path>& paths) override;
    Status load_symbols(const std::filesystem::path& path) override;

    Result<uint16_t> add_breakpoint(debugger::BreakpointSpec spec) override;
    void remove_breakpoint(uint16_t id) override;
    void set_breakpoints_armed(bool on) override;
    debugger::BreakpointHit take_break_hit() override;

    void run_frame_hooked() override;
    uint32_t step() override;
    uint32_t frame_count() const override;
    void hard_reset() override;
    std::vector<uint16_t> call_stack() const override;

    Result<std::vector<uint8_t>> save_state(bool compress) override;
    Result<std::vector<uint8_t>> save_step_snapshot() override;
    Status load_state(std::span<const uint8_t> bytes) override;

private:
    Machine& m_;
};

}  // namespace korvale::machines
