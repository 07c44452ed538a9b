// The machine as the debugger's drivers act on it: the HDP and DZRP interpreters, the
// script engine, annotation arming and the step-back history. The debugger library
// defines it so that none of them needs a machine type; the machines library
// implements it once, for every model (machines/debug_target.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "debugger/breakpoints.hpp"
#include "debugger/debug_access.hpp"

namespace korvale::debugger {

class DebugSession;
class Symbols;

class DebugTarget {
public:
    virtual ~DebugTarget() = default;

    // ---- looking, without side effects
    // The machine's debugger reads, or nullptr for a machine without them.
    virtual const DebugAccess* debug_access() const = 0;
    // The register's value in the shared numbering, 8-bit registers zero-extended; 0 for
    // an id beyond HALT.
    virtual uint16_t reg(RegisterId id) const = 0;
    // Bytes at consecutive CPU addresses through the current paging, wrapping at 0xFFFF.
    virtual std::vector<uint8_t> read_memory(uint16_t address, uint16_t length) const = 0;
    // The loaded SLD tables, or nullptr.
    virtual const Symbols* sld() const = 0;
    // A name's 16-bit value: an address of the SLD tables first, then the plain exports.
    virtual std::optional<uint16_t> lookup_symbol(std::string_view name) const = 0;

    // ---- changing
    // Writes through the CPU's view; bytes that fall on ROM are skipped.
    virtual void write_memory(uint16_t address, std::span<const uint8_t> bytes) = 0;
    // An 8-bit register (I and R too) takes the value's low byte; IFF1, IFF2 and HALT
    // are set by a non-zero value. An unknown id, or an interrupt mode above 2, is
    // refused (InvalidArgument) and nothing changes.
    virtual Status set_reg(RegisterId id, uint16_t value) = 0;
    // Replaces the SLD tables with the files' (the old ones stay on failure).
    virtual Status load_sld(const std::vector<std::filesystem::path>& paths) = 0;
    // Adds a plain symbol export to those loaded before.
    virtual Status load_symbols(const std::filesystem::path& path) = 0;

    // Keeps the execution history the step-back and the script's reads use.
    virtual void set_history_enabled(bool on) = 0;

    // ---- ports and 8 KiB pages (RAM pages; on the classic models also the ROM's halves)
    // A port read has the side effects a CPU's would.
    virtual uint8_t read_port(uint16_t port) = 0;
    virtual void write_port(uint16_t port, uint8_t value) = 0;
    // A whole page; none when the machine has no such page.
    virtual std::optional<std::vector<uint8_t>> read_bank(uint8_t page) const = 0;
    // False, with nothing written, where the machine has no such RAM page (or no MMU
    // slot) or the bytes do not fit in it; the two below say which.
    virtual bool write_bank(uint8_t page, std::span<const uint8_t> bytes) = 0;
    virtual Status write_bank_at(uint8_t page, uint16_t offset, std::span<const uint8_t> bytes) = 0;
    virtual Status set_mmu_slot(uint8_t slot, uint8_t page) = 0;

    // ---- breakpoints
    virtual Result<uint16_t> add_breakpoint(BreakpointSpec spec) = 0;
    // An unknown id is ignored.
    virtual void remove_breakpoint(uint16_t id) = 0;
    // Breakpoints and watchpoints are tested during frames only while armed.
    virtual void set_breakpoints_armed(bool on) = 0;
    // The hit that ended the last frame run early, or NO_HIT; taking it clears it.
    virtual BreakpointHit take_break_hit() = 0;

    // ---- running
    // Runs to the end of the frame, or to the first breakpoint or watchpoint that fires.
    virtual void run_frame_hooked() = 0;
    // One instruction (or interrupt response), unchecked; gives its T-states.
    virtual uint32_t step() = 0;
    virtual uint32_t frame_count() const = 0;
    // Power-on reset; breakpoints and symbols stay.
    virtual void hard_reset() = 0;
    // The return addresses on the stack, innermost first; empty where the machine keeps none.
    virtual std::vector<uint16_t> call_stack() const = 0;

    // ---- savestates
    virtual Result<std::vector<uint8_t>> save_state(bool compress) = 0;
    // A step-back snapshot: a compressed savestate that stays in memory, where a target
    // may trade some of the compression for speed. It loads like any savestate.
    virtual Result<std::vector<uint8_t>> save_step_snapshot() { return save_state(true); }
    // A savestate of another model, or one that does not read, changes nothing.
    virtual Status load_state(std::span<const uint8_t> bytes) = 0;
};

// Takes the target's step-back snapshot and appends it to the session's history (at
// most 256 kept); a save that fails is logged and appends nothing.
void push_step_back(DebugSession& session, DebugTarget& target);

}  // namespace korvale::debugger
