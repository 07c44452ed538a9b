// The ZX Spectrum 16K: the 16 KiB ROM, 16 KiB of RAM at 0x4000 (all of it contended),
// nothing above 0x7FFF. The base of the classic family.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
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
    // 8 KiB pages: the ROM's 16 and 17, the RAM (bank 5, as on the 48K) 10 and 11.
    static std::optional<uint8_t> model_page_at(uint16_t a) {
        constexpr std::array<uint8_t, 4> at{16, 17, 10, 11};
        if (a >= 0x8000) return std::nullopt;
        return at[a >> 13];
    }
    std::span<uint8_t> model_page(uint8_t page) { return page_span<uint8_t>(rom, ram, page); }
    std::span<const uint8_t> model_page(uint8_t page) const { return page_span<const uint8_t>(rom, ram, page); }
    void clear_ram() { ram.fill(0); }
    // LD-BYTES served from the queue; the 16K has no tape mode, so any queued block is taken.
    bool trap_armed(uint16_t pc) const { return pc == kLdStartAddress && !tape_blocks.empty(); }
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
    template <class T, class Rom, class Ram>
    static std::span<T> page_span(Rom& rom_bytes, Ram& ram_bytes, uint8_t page) {
        switch (page) {
            case 16: return std::span<T>(rom_bytes).first(0x2000);
            case 17: return std::span<T>(rom_bytes).last(0x2000);
            case 10: return std::span<T>(ram_bytes).first(0x2000);
            case 11: return std::span<T>(ram_bytes).last(0x2000);
            default: return {};
        }
    }
};

// The model's core is compiled once, in spectrum16k.cpp, rather than in every file that builds one.
extern template class ClassicMachine<Spectrum16K>;

}  // namespace korvale::machines
