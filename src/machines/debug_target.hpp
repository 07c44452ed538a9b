// The debugger's DebugTarget over any Machine: one adapter that serves every model, so
// the debugger's drivers reach a model only through Machine's operations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "debugger/debug_target.hpp"
#include "spectrum/audio_capture.hpp"

namespace korvale::machines {

class Machine;
struct SerialFault;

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
    void set_history_enabled(bool on) override;

    uint8_t read_port(uint16_t port) override;
    void write_port(uint16_t port, uint8_t value) override;
    std::optional<std::vector<uint8_t>> read_bank(uint8_t page) const override;
    bool write_bank(uint8_t page, std::span<const uint8_t> bytes) override;
    Status write_bank_at(uint8_t page, uint16_t offset, std::span<const uint8_t> bytes) override;
    Status set_mmu_slot(uint8_t slot, uint8_t page) override;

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

    // ---- what only a machine has, in its own types: captures and media
    Result<spectrum::CaptureSummary> start_audio_capture(const std::filesystem::path& path, uint8_t source,
                                                         uint32_t frame_limit);
    std::optional<spectrum::CaptureSummary> stop_audio_capture(std::string_view reason);
    Result<bool> open_pc_trace(const std::filesystem::path& path);
    Status load_program_file(const std::filesystem::path& path);
    Status mount_sd(uint8_t slot, const std::filesystem::path& path, bool read_only);
    void eject_sd(uint8_t slot);
    void inject_serial_fault(const SerialFault& fault);
    // The Next's layer switches (machines/capabilities.hpp).
    std::string set_layer_state(std::optional<std::string_view> layer, std::optional<bool> on);

private:
    Machine& m_;
};

}  // namespace korvale::machines
