// The ZX Spectrum 16K: the 16 KiB ROM, 16 KiB of RAM at 0x4000 (all of it contended),
// nothing above 0x7FFF. The base of the classic family.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "machines/classic.hpp"
#include "machines/single_rom.hpp"
#include "machines/tape_deck.hpp"

namespace korvale::machines {

class Spectrum16K final : public ClassicMachine<Spectrum16K>, public SingleRomFactory<Spectrum16K> {
public:
    static constexpr ClassicHooks hooks{};

    std::array<uint8_t, 16384> rom{};
    std::array<uint8_t, 16384> ram{};
    // The ROM trap's queue of TAP blocks, in the savestate.
    std::deque<spectrum::TapBlock> tape_blocks;

    // ---- memory map, as the classic core calls it
    uint8_t mem_read(uint16_t a) const {
        if (a < 0x4000) return rom[a];
        if (a < 0x8000) return ram[a - 0x4000];
        return 0xFF;
    }
    void mem_write(uint16_t a, uint8_t v) {
        if (a >= 0x4000 && a < 0x8000) ram[a - 0x4000] = v;
    }
    static bool mem_contended(uint16_t a) { return (a & 0xC000) == 0x4000; }
    static int attr_index(uint16_t a) { return a >= 0x5800 && a < 0x5B00 ? int(a - 0x5800) : -1; }
    std::span<const uint8_t> screen() const { return ram; }
    static uint8_t screen_page() { return 5; }
    void clear_ram() { ram.fill(0); }
    // LD-BYTES served from the queue; the 16K has no tape mode, so any queued block is taken.
    bool trap_armed(uint16_t pc) const { return pc == kLdBytesAddress && !tape_blocks.empty(); }
    bool loader_trap() {
        if (!trap_armed(cpu.registers.pc)) [[likely]]
            return false;
        const uint16_t old_pc = cpu.registers.pc;
        rom_trap(tape_blocks, cpu.registers, *this);
        if (cpu.registers.pc != old_pc) to_instruction_boundary();
        return true;
    }

    // ---- identity
    std::string name() const override { return std::string(machine_name(MachineKind::Spectrum16K)); }
    MachineKind kind() const override { return MachineKind::Spectrum16K; }
    std::vector<std::string> snapshot_extensions() const override { return {"z80"}; }

    // ---- programs and savestates
    Status load_program_file(const std::filesystem::path& path) override;
    Status load_program_bytes(std::string_view extension, std::span<const uint8_t> bytes) override;
    Result<std::vector<uint8_t>> save_state(bool compress) override;
    Status load_state(std::span<const uint8_t> bytes) override;

    // ---- tape: the 16K has no real-time deck; a tape's blocks queue up behind those
    // of the tapes inserted before it
    Status insert_tape(const std::filesystem::path& path) override { return append_tap(tape_blocks, path); }
    void set_tape_playing(bool) override {}
    Status rewind_tape() override { return ok(); }
    void set_tape_mode(TapeMode) override {}
    std::optional<TapeMode> tape_mode() const override { return std::nullopt; }
    std::optional<TapeProgress> tape_progress() const override { return std::nullopt; }
    std::optional<uint64_t> queued_tape_blocks() const override { return tape_blocks.size(); }

private:
    friend struct SingleRomFactory<Spectrum16K>;
    Spectrum16K() = default;
};

// The model's core is compiled once, in spectrum16k.cpp, rather than in every file that builds one.
extern template class ClassicMachine<Spectrum16K>;

}  // namespace korvale::machines
