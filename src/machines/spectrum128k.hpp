// The ZX Spectrum 128K: the classic core on a 228 x 311 frame at 3,546,900 Hz, with two
// ROMs and eight RAM banks paged through 0x7FFD (Memory128), the shadow screen in bank
// 7, the AY-3-8912 on 0xFFFD/0xBFFD mixed with the beeper, the ULA+ ports and the tape
// deck, whose ROM trap fires only under a ROM that has the loader at 0x0556.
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
#include "machines/memory128.hpp"
#include "machines/tape_deck.hpp"
#include "spectrum/ay.hpp"
#include "spectrum/video.hpp"

namespace korvale::machines {

inline constexpr uint64_t kTapeClock128k = 3'546'900;

// The 128K's frame: 228 T-states a line, 311 lines; the first contended cycle 14,361
// T-states after INT opens, INT active for 36 T-states (the published figures).
inline constexpr ClassicTiming kClassicTiming128k{
    .line_t_states = 228,
    .lines = 311,
    .first_display_line = 64,
    .display_lines = 192,
    .contended_from = 64,
    .contended_to = 191,
    .int_start = 64 * 228 + 64 - 14'361,
    .int_length = 36,
    .pattern = {6, 5, 4, 3, 2, 1, 0, 0},
};

// The first bytes of LD-BYTES in a ROM whose loader the trap may stand in for.
inline constexpr std::array<uint8_t, 4> kLdBytesSignature{0x14, 0x08, 0x15, 0xF3};

class Spectrum128K final : public ClassicMachine<Spectrum128K> {
public:
    // The 128 editor ROM and the 48 BASIC ROM, 16,384 bytes each.
    static Result<std::unique_ptr<Spectrum128K>> create(std::span<const uint8_t> rom0, std::span<const uint8_t> rom1);
    // Reads "128-0.rom" and "128-1.rom" from a folder.
    static Result<std::unique_ptr<Spectrum128K>> from_rom_folder(const std::filesystem::path& dir);

    Memory128 memory;
    spectrum::AyChip ay{spectrum::kAyClock128k};
    uint8_t ulaplus_register = 0;
    spectrum::UlaPlusPalette ulaplus;
    TapeDeck deck;

    // ---- memory map, as the classic core calls it
    uint8_t mem_read(uint16_t a) const { return memory.read(a); }
    void mem_write(uint16_t a, uint8_t v) { memory.write(a, v); }
    bool mem_contended(uint16_t a) const { return memory.contended(a); }
    // Attribute writes into banks 5 and 7 (either can be shown) are logged with their
    // bank; the renderer applies those of the bank it draws.
    int attr_index(uint16_t a) const {
        const uint16_t offset = a & 0x3FFF;
        if (offset < 0x1800 || offset >= 0x1B00) [[likely]]
            return -1;
        const int bank = memory.bank_at(a >> 14);
        return bank == 5 || bank == 7 ? int(offset - 0x1800) : -1;
    }
    uint8_t attr_page(uint16_t a) const { return uint8_t(memory.bank_at(a >> 14)); }
    std::span<const uint8_t> screen() const { return memory.bank(memory.displayed_bank()); }
    uint8_t screen_page() const { return memory.displayed_bank(); }
    void clear_ram();

    // ---- hooks of the classic core
    bool loader_trap() {
        if (!deck.trap_armed(cpu.registers.pc, true)) [[likely]]
            return false;
        if (!rom_has_loader()) return false;
        const uint16_t old_pc = cpu.registers.pc;
        deck.rom_trap(cpu.registers, *this);
        if (cpu.registers.pc != old_pc) to_instruction_boundary();
        return true;
    }
    // Whether the memory paged at 0x0000 holds LD-BYTES at 0x0556.
    bool rom_has_loader() const {
        for (size_t i = 0; i < kLdBytesSignature.size(); ++i)
            if (memory.read(uint16_t(kLdBytesAddress + i)) != kLdBytesSignature[i]) return false;
        return true;
    }
    void tape_frame_start() {
        if (tape_frame_open_) return;
        tape_frame_open_ = true;
        deck.begin_frame(beeper ? &*beeper : nullptr, timing.frame_t_states());
    }
    void tape_after_step() { deck.after_instruction(deck.elapsed_t_states + bus_clock, ula.ear_in); }
    void model_frame_end(uint32_t frame);
    void mix_frame_audio(std::span<const float> beeper_samples);
    const spectrum::UlaPlusPalette* ulaplus_palette() const { return &ulaplus; }

    std::optional<uint8_t> model_port_in(uint16_t port) const {
        if (port == 0xFF3B) [[unlikely]] {
            switch (ulaplus_register >> 6) {
                case 0: return ulaplus.palette[ulaplus_register & 0x3F];
                case 1: return uint8_t(ulaplus.enabled ? 1 : 0);
                default: return uint8_t(0xFF);
            }
        }
        if ((port & 0xC002) == 0xC000) return ay.read();
        return std::nullopt;
    }
    // True when the port is taken whole (the ULA+ ports); the paging latch and the AY
    // share their addresses with the ULA, which still sees an even port.
    bool model_port_out(uint16_t port, uint8_t v) {
        if (port == 0xFF3B) [[unlikely]] {
            switch (ulaplus_register >> 6) {
                case 0: ulaplus.palette[ulaplus_register & 0x3F] = v; break;
                case 1: ulaplus.enabled = v & 1; break;
                default: break;
            }
            return true;
        }
        if (port == 0xBF3B) [[unlikely]] {
            ulaplus_register = v;
            return true;
        }
        if ((port & 0x8002) == 0) memory.write_7ffd(v);
        if ((port & 0xC000) == 0xC000) ay.select(v);
        else if ((port & 0xC000) == 0x8000) {
            ay_catch_up(access_t_state);
            ay.write(v);
        }
        return false;
    }
    // Renders the AY up to bus clock t of this frame.
    void ay_catch_up(uint32_t t) {
        if (t > ay_time_) {
            spectrum::ay_render(ay, t - ay_time_);
            ay_time_ = t;
        }
    }

    // ---- identity
    std::string name() const override { return std::string(machine_name(MachineKind::Spectrum128K)); }
    MachineKind kind() const override { return MachineKind::Spectrum128K; }
    std::vector<std::string> snapshot_extensions() const override { return {"sna", "z80"}; }
    float cpu_mhz() const override { return 3.5469f; }

    // ---- audio: the AY beside the beeper
    spectrum::SampleConsumer set_audio_rate(uint32_t rate) override {
        spectrum::SampleConsumer c = ClassicMachine::set_audio_rate(rate);
        ay.set_output_rate(rate);
        return c;
    }
    std::vector<std::string> audio_sources() const override { return {"mixed", "beeper", "ay"}; }

    // ---- debugger: the paging latch is the one written port it shows
    std::optional<uint8_t> port_written(uint16_t port) const override {
        if ((port & 0x8002) == 0) return memory.port_7ffd;
        return std::nullopt;
    }

    // ---- programs and savestates
    Status load_program_file(const std::filesystem::path& path) override;
    Status load_program_bytes(std::string_view extension, std::span<const uint8_t> bytes) override;
    Result<std::vector<uint8_t>> save_state(bool compress) override;
    Status load_state(std::span<const uint8_t> bytes) override;

    // ---- tape
    Status insert_tape(const std::filesystem::path& path) override;
    void set_tape_playing(bool on) override { deck.set_playing(on, tape_now()); }
    Status rewind_tape() override { return deck.rewind(kTapeClock128k, false, tape_now()); }
    void set_tape_mode(TapeMode mode) override { deck.set_mode(mode, tape_now()); }
    std::optional<TapeMode> tape_mode() const override { return deck.mode; }
    std::optional<TapeProgress> tape_progress() const override { return deck.progress(); }
    std::optional<uint64_t> queued_tape_blocks() const override { return deck.blocks.size(); }

private:
    Spectrum128K();
    bool tape_frame_open_ = false;
    uint32_t ay_time_ = 0;  // the bus clock of this frame up to which the AY has run
    std::vector<float> ay_samples_, mixed_;
    uint64_t tape_now() const { return deck.elapsed_t_states + bus_clock; }
};

}  // namespace korvale::machines
