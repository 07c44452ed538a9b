#include "machines/debug_target.hpp"

#include <fmt/format.h>

#include "machines/capabilities.hpp"
#include "machines/machine.hpp"
#include "machines/savestate_container.hpp"

namespace korvale::machines {

namespace reg = debugger::reg;

namespace {

// Machine::set_register's index of a register pair (or of I, R and the interrupt mode),
// none for the registers it does not set whole.
std::optional<uint8_t> register_index(debugger::RegisterId id) {
    switch (id) {
        case reg::PC: return 0;
        case reg::SP: return 1;
        case reg::AF: return 2;
        case reg::BC: return 3;
        case reg::DE: return 4;
        case reg::HL: return 5;
        case reg::IX: return 6;
        case reg::IY: return 7;
        case reg::AF2: return 8;
        case reg::BC2: return 9;
        case reg::DE2: return 10;
        case reg::HL2: return 11;
        case reg::I: return 12;
        case reg::R: return 13;
        case reg::IM: return 14;
        default: return std::nullopt;
    }
}

// The pair that holds an 8-bit register A to L, and whether it is the high byte.
struct HalfOf {
    debugger::RegisterId pair;
    bool high;
};
std::optional<HalfOf> half_of(debugger::RegisterId id) {
    if (id > reg::L) return std::nullopt;
    static constexpr debugger::RegisterId pairs[4] = {reg::AF, reg::BC, reg::DE, reg::HL};
    return HalfOf{pairs[id / 2], id % 2 == 0};
}

}  // namespace

const debugger::DebugAccess* MachineDebugTarget::debug_access() const { return m_.as_debug_access(); }

uint16_t MachineDebugTarget::reg(debugger::RegisterId id) const {
    if (id > reg::HALT) return 0;
    const debugger::DebugAccess* access = m_.as_debug_access();
    return access ? access->reg(id) : 0;
}

std::vector<uint8_t> MachineDebugTarget::read_memory(uint16_t address, uint16_t length) const {
    return m_.read_memory(address, length);
}

const debugger::Symbols* MachineDebugTarget::sld() const { return m_.sld(); }

std::optional<uint16_t> MachineDebugTarget::lookup_symbol(std::string_view name) const {
    return m_.lookup_symbol(name);
}

void MachineDebugTarget::write_memory(uint16_t address, std::span<const uint8_t> bytes) {
    m_.write_memory(address, bytes);
}

Status MachineDebugTarget::set_reg(debugger::RegisterId id, uint16_t value) {
    // The machine ignores an interrupt mode it cannot take; say so rather than seem to succeed.
    if (id == reg::IM && value > 2)
        return Error(ErrorCode::InvalidArgument, fmt::format("interrupt mode {} is not 0, 1 or 2", value));
    if (const auto index = register_index(id)) {
        m_.set_register(*index, value);
        return ok();
    }
    if (const auto half = half_of(id)) {
        const uint16_t pair = reg(half->pair);
        const uint16_t byte = value & 0xFF;
        const uint16_t merged = half->high ? uint16_t((pair & 0x00FF) | (byte << 8)) : uint16_t((pair & 0xFF00) | byte);
        m_.set_register(*register_index(half->pair), merged);
        return ok();
    }
    switch (id) {
        case reg::IFF1: m_.set_iff(value != 0, reg(reg::IFF2) != 0); return ok();
        case reg::IFF2: m_.set_iff(reg(reg::IFF1) != 0, value != 0); return ok();
        case reg::HALT: m_.set_halted(value != 0); return ok();
        default: return Error(ErrorCode::InvalidArgument, fmt::format("no register numbered {}", id));
    }
}

Status MachineDebugTarget::load_sld(const std::vector<std::filesystem::path>& paths) { return m_.load_sld(paths); }

Status MachineDebugTarget::load_symbols(const std::filesystem::path& path) { return m_.load_symbols(path); }

void MachineDebugTarget::set_history_enabled(bool on) { m_.set_history_enabled(on); }

uint8_t MachineDebugTarget::read_port(uint16_t port) { return m_.read_port(port); }

void MachineDebugTarget::write_port(uint16_t port, uint8_t value) { m_.write_port(port, value); }

std::optional<std::vector<uint8_t>> MachineDebugTarget::read_bank(uint8_t page) const { return m_.read_bank(page); }

bool MachineDebugTarget::write_bank(uint8_t page, std::span<const uint8_t> bytes) { return m_.write_bank(page, bytes); }

Status MachineDebugTarget::write_bank_at(uint8_t page, uint16_t offset, std::span<const uint8_t> bytes) {
    return m_.write_bank_at(page, offset, bytes);
}

Status MachineDebugTarget::set_mmu_slot(uint8_t slot, uint8_t page) { return m_.set_mmu_slot(slot, page); }

Result<uint16_t> MachineDebugTarget::add_breakpoint(debugger::BreakpointSpec spec) { return m_.add_breakpoint(spec); }

void MachineDebugTarget::remove_breakpoint(uint16_t id) { m_.remove_breakpoint(id); }

void MachineDebugTarget::set_breakpoints_armed(bool on) { m_.set_breakpoints_armed(on); }

debugger::BreakpointHit MachineDebugTarget::take_break_hit() { return m_.take_break_hit(); }

void MachineDebugTarget::run_frame_hooked() { m_.run_frame_hooked(); }

uint32_t MachineDebugTarget::step() { return m_.step(); }

uint32_t MachineDebugTarget::frame_count() const { return m_.frame_count(); }

void MachineDebugTarget::hard_reset() { m_.hard_reset(); }

std::vector<uint16_t> MachineDebugTarget::call_stack() const { return m_.call_stack(); }

Result<std::vector<uint8_t>> MachineDebugTarget::save_state(bool compress) { return m_.save_state(compress); }

Result<std::vector<uint8_t>> MachineDebugTarget::save_step_snapshot() {
    const StepSnapshotPacking fast;
    return m_.save_state(true);
}

Status MachineDebugTarget::load_state(std::span<const uint8_t> bytes) { return m_.load_state(bytes); }

Result<spectrum::CaptureSummary> MachineDebugTarget::start_audio_capture(const std::filesystem::path& path,
                                                                         uint8_t source, uint32_t frame_limit) {
    return m_.start_audio_capture(path, source, frame_limit);
}

std::optional<spectrum::CaptureSummary> MachineDebugTarget::stop_audio_capture(std::string_view reason) {
    return m_.stop_audio_capture(reason);
}

Result<bool> MachineDebugTarget::open_pc_trace(const std::filesystem::path& path) { return m_.open_pc_trace(path); }

Status MachineDebugTarget::load_program_file(const std::filesystem::path& path) { return m_.load_program_file(path); }

Status MachineDebugTarget::mount_sd(uint8_t slot, const std::filesystem::path& path, bool read_only) {
    return m_.mount_sd(slot, path, read_only);
}

void MachineDebugTarget::eject_sd(uint8_t slot) { m_.eject_sd(slot); }

void MachineDebugTarget::inject_serial_fault(const SerialFault& fault) { m_.inject_serial_fault(fault); }

std::string MachineDebugTarget::set_layer_state(std::optional<std::string_view> layer, std::optional<bool> on) {
    return machines::set_layer_state(m_, layer, on);
}

}  // namespace korvale::machines
