// The ZX Spectrum 48K: the 16K with 48 KiB of RAM filling the address space above the
// ROM (only 0x4000-0x7FFF contended), the ULA+ palette ports and the full tape deck
// (ROM trap and real-time loading through the EAR input).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "machines/classic.hpp"
#include "machines/single_rom.hpp"
#include "machines/tape_deck.hpp"
#include "spectrum/video.hpp"

namespace korvale::machines {

inline constexpr uint64_t kTapeClock48k = 3'500'000;

class Spectrum48K final : public ClassicMachine<Spectrum48K>, public SingleRomFactory<Spectrum48K> {
public:
    static constexpr ClassicHooks hooks{
        .port_in = true, .port_out = true, .ulaplus = true, .frame_end = true, .tape = true};

    std::array<uint8_t, 16384> rom{};
    std::array<uint8_t, 49152> ram{};  // byte i is address 0x4000 + i
    uint8_t ulaplus_register = 0;      // the last value written to port 0xBF3B
    spectrum::UlaPlusPalette ulaplus;
    TapeDeck deck;

    // ---- memory map, as the classic core calls it
    uint8_t mem_read(uint16_t a) const { return a < 0x4000 ? rom[a] : ram[a - 0x4000]; }
    void mem_write(uint16_t a, uint8_t v) {
        if (a >= 0x4000) ram[a - 0x4000] = v;
    }
    static bool mem_contended(uint16_t a) { return (a & 0xC000) == 0x4000; }
    static int attr_index(uint16_t a) { return a >= 0x5800 && a < 0x5B00 ? int(a - 0x5800) : -1; }
    std::span<const uint8_t> screen() const { return ram; }
    static uint8_t screen_page() { return 5; }
    // 8 KiB pages: the ROM's 16 and 17, then RAM banks 5, 2 and 0 as pages 10, 11, 4, 5, 0, 1.
    static uint8_t model_page_at(uint16_t a) { return kPageAt[a >> 13]; }
    std::span<uint8_t> model_page(uint8_t page) { return page_span<uint8_t>(rom, ram, page); }
    std::span<const uint8_t> model_page(uint8_t page) const { return page_span<const uint8_t>(rom, ram, page); }
    // The hard reset's part: RAM cleared, ULA+ off with its register cleared; the palette
    // bytes keep their colours.
    void clear_ram() {
        ram.fill(0);
        ulaplus_register = 0;
        ulaplus.enabled = false;
    }

    // ---- hooks of the classic core
    bool trap_armed(uint16_t pc) const { return deck.trap_armed(pc, true); }
    bool loader_trap() {
        if (!trap_armed(cpu.registers.pc)) [[likely]]
            return false;
        const uint16_t old_pc = cpu.registers.pc;
        if (!deck.rom_trap(cpu.registers, *this, tape_now())) return false;
        if (cpu.registers.pc != old_pc) to_instruction_boundary();
        return true;
    }
    // A run that resumes a frame stopped by a breakpoint does not start the tape's frame
    // again (its edges are already in the frame's sound).
    void tape_frame_start() {
        if (tape_frame_open_) return;
        tape_frame_open_ = true;
        deck.begin_frame(beeper ? &*beeper : nullptr, timing.frame_t_states());
    }
    void tape_after_step() { deck.after_instruction(tape_now(), ula.ear_in); }
    uint32_t tape_quiet_until() const { return tape_quiet_bus_clock(deck); }
    void model_frame_end(uint32_t frame) {
        deck.end_frame(tape_now(), ear_reads, cpu.registers.iff1);
        deck.elapsed_t_states += frame;
        tape_frame_open_ = false;
    }
    const spectrum::UlaPlusPalette* ulaplus_palette() const { return &ulaplus; }
    // ULA+ ports, decoded on all 16 bits before anything else; 0xBF3B reads are not.
    std::optional<uint8_t> model_port_in(uint16_t port) const {
        if (port != 0xFF3B) [[likely]]
            return std::nullopt;
        switch (ulaplus_register >> 6) {
            case 0: return ulaplus.palette[ulaplus_register & 0x3F];
            case 1: return uint8_t(ulaplus.enabled ? 1 : 0);
            default: return uint8_t(0xFF);
        }
    }
    bool model_port_out(uint16_t port, uint8_t v) {
        if (port == 0xBF3B) {
            ulaplus_register = v;
            return true;
        }
        if (port != 0xFF3B) [[likely]]
            return false;
        switch (ulaplus_register >> 6) {
            case 0: ulaplus.palette[ulaplus_register & 0x3F] = v; break;
            case 1: ulaplus.enabled = v & 1; break;
            default: break;
        }
        return true;
    }

    // ---- identity
    std::string name() const override { return std::string(machine_name(MachineKind::Spectrum48K)); }
    MachineKind kind() const override { return MachineKind::Spectrum48K; }
    std::vector<std::string> snapshot_extensions() const override { return {"sna", "z80"}; }

    // ---- programs and savestates
    Status load_program_file(const std::filesystem::path& path) override;
    Status load_program_bytes(std::string_view extension, std::span<const uint8_t> bytes) override;
    Result<std::vector<uint8_t>> save_state(bool compress) override;
    Status load_state(std::span<const uint8_t> bytes) override;

    // ---- tape
    Status insert_tape(const std::filesystem::path& path) override {
        return deck.insert(path, kTapeClock48k, true, tape_now());
    }
    void set_tape_playing(bool on) override { deck.set_playing(on, tape_now()); }
    Status rewind_tape() override { return deck.rewind(kTapeClock48k, true, tape_now()); }
    void set_tape_mode(TapeMode mode) override { deck.set_mode(mode, tape_now()); }
    std::optional<TapeMode> tape_mode() const override { return deck.mode; }
    std::optional<TapeProgress> tape_progress() const override { return deck.progress(); }
    std::optional<uint64_t> queued_tape_blocks() const override { return deck.blocks.size(); }
    bool tape_accelerated() const override { return deck.accelerated(); }

private:
    friend struct SingleRomFactory<Spectrum48K>;
    static constexpr std::array<uint8_t, 8> kPageAt{16, 17, 10, 11, 4, 5, 0, 1};
    template <class T, class Rom, class Ram>
    static std::span<T> page_span(Rom& rom_bytes, Ram& ram_bytes, uint8_t page) {
        for (size_t slot = 0; slot < kPageAt.size(); ++slot) {
            if (kPageAt[slot] != page) continue;
            if (slot < 2) return std::span<T>(rom_bytes).subspan(slot * 0x2000, 0x2000);
            return std::span<T>(ram_bytes).subspan((slot - 2) * 0x2000, 0x2000);
        }
        return {};
    }
    Spectrum48K() = default;
    bool tape_frame_open_ = false;
    uint64_t tape_now() const { return deck.elapsed_t_states + bus_clock; }
};

// The model's core is compiled once, in spectrum48k.cpp, rather than in every file that builds one.
extern template class ClassicMachine<Spectrum48K>;

}  // namespace korvale::machines
