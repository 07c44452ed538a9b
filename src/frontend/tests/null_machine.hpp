// A Machine that answers every operation with nothing, for tests that drive one or two
// operations of their own: a test overrides those and leaves the rest inert.
#pragma once

#include <chrono>
#include <vector>

#include "debugger/breakpoints.hpp"
#include "machines/machine.hpp"
#include "spectrum/audio_capture.hpp"
#include "spectrum/sample_ring.hpp"

namespace korvale::frontend::testing {

class NullMachine : public machines::Machine {
public:
    std::string name() const override { return "null machine"; }
    machines::MachineKind kind() const override { return machines::MachineKind::Spectrum48K; }
    std::vector<std::string> snapshot_extensions() const override { return {}; }

    void run_frame_hooked() override {}
    uint32_t step() override { return 4; }
    void hard_reset() override {}
    void reset(machines::ResetKind) override {}

    std::span<const uint8_t> framebuffer() const override { return {}; }
    machines::FrameSize frame_size() const override { return {}; }
    machines::FrameSize visible_frame_size() const override { return {}; }
    void copy_presented_frame(std::vector<uint8_t>&) const override {}
    std::chrono::nanoseconds frame_duration() const override { return std::chrono::milliseconds(20); }
    uint32_t frame_t_states() const override { return 69888; }
    uint32_t frame_count() const override { return 0; }
    machines::FrameImage frame_image_with_layers(const machines::LayerToggles&) const override { return {}; }
    machines::FrameImage frame_image() const override { return {}; }

    spectrum::SampleConsumer set_audio_rate(uint32_t) override { return {}; }
    std::vector<std::string> audio_sources() const override { return {}; }
    Result<spectrum::CaptureSummary> start_audio_capture(const std::filesystem::path&, uint8_t, uint32_t) override {
        return Error("no audio");
    }
    std::optional<spectrum::CaptureSummary> audio_capture_status() const override { return std::nullopt; }
    bool audio_capture_running() const override { return false; }
    std::optional<spectrum::CaptureSummary> stop_audio_capture(std::string_view) override { return std::nullopt; }

    void set_key_rows(const std::array<uint8_t, 8>&) override {}
    void set_joystick(uint64_t) override {}

    Status load_program_file(const std::filesystem::path&) override { return Error("no programs"); }
    Status load_program_bytes(std::string_view, std::span<const uint8_t>) override { return Error("no programs"); }
    Result<std::vector<uint8_t>> save_state(bool) override { return Error("no savestates"); }
    Status load_state(std::span<const uint8_t>) override { return Error("no savestates"); }

    const debugger::DebugAccess* as_debug_access() const override { return nullptr; }
    void set_history_enabled(bool) override {}
    float cpu_mhz() const override { return 3.5f; }

    Status insert_tape(const std::filesystem::path&) override { return Error("no tape"); }
    void set_tape_playing(bool) override {}
    Status rewind_tape() override { return Error("no tape"); }
    void set_tape_mode(machines::TapeMode) override {}
    std::optional<machines::TapeMode> tape_mode() const override { return std::nullopt; }
    std::optional<machines::TapeProgress> tape_progress() const override { return std::nullopt; }
    std::optional<uint64_t> queued_tape_blocks() const override { return std::nullopt; }

    std::vector<uint8_t> read_memory(uint16_t, uint16_t length) const override {
        return std::vector<uint8_t>(length, 0);
    }
    void write_memory(uint16_t, std::span<const uint8_t>) override {}
    void set_interrupts_enabled(bool) override {}
    bool halted() const override { return false; }
    void set_halted(bool) override {}
    void set_iff(bool, bool) override {}
    uint16_t pc() const override { return 0; }
    machines::RegisterSnapshot registers() const override { return {}; }
    void set_register(uint8_t, uint16_t) override {}
    debugger::BreakpointHit take_break_hit() override { return debugger::NO_HIT; }

    Result<uint16_t> add_breakpoint(debugger::BreakpointSpec) override { return Error("no breakpoints"); }
    void remove_breakpoint(uint16_t) override {}
    void set_breakpoints_armed(bool) override {}
    std::vector<machines::DisassemblyEntry> disassemble(uint16_t, size_t) const override { return {}; }
    Status load_symbols(const std::filesystem::path&) override { return Error("no symbols"); }
    Status load_sld(const std::vector<std::filesystem::path>&) override { return Error("no symbols"); }
    const debugger::Symbols* sld() const override { return nullptr; }
    const debugger::SymbolExport* symbols() const override { return nullptr; }
};

}  // namespace korvale::frontend::testing
