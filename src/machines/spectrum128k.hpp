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
#include "machines/classic_shared.hpp"
#include "machines/memory128.hpp"
#include "machines/tape_deck.hpp"
#include "spectrum/ay.hpp"
#include "spectrum/video.hpp"

namespace korvale::machines {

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

class Spectrum128K final : public Classic128<Spectrum128K> {
public:
    static constexpr size_t kRomCount = 2;
    // The 128 editor ROM and the 48 BASIC ROM, 16,384 bytes each.
    static Result<std::unique_ptr<Spectrum128K>> create(std::span<const uint8_t> rom0, std::span<const uint8_t> rom1);
    // Reads "128-0.rom" and "128-1.rom" from a folder.
    static Result<std::unique_ptr<Spectrum128K>> from_rom_folder(const std::filesystem::path& dir);

    static constexpr ClassicHooks hooks{.attr_page = true, .port_in = true, .port_out = true, .ulaplus = true,
                                        .frame_end = true, .mix_audio = true, .tape = true};

    uint8_t ulaplus_register = 0;
    spectrum::UlaPlusPalette ulaplus;

    // ---- memory map, as the classic core calls it (the rest is Classic128's)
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
    void clear_ram();

    // ---- hooks of the classic core
    void model_frame_end(uint32_t frame) { end_sound_and_tape_frame(frame); }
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
    // ---- identity
    std::string name() const override { return std::string(machine_name(MachineKind::Spectrum128K)); }
    MachineKind kind() const override { return MachineKind::Spectrum128K; }
    std::vector<std::string> snapshot_extensions() const override { return {"sna", "z80"}; }
    float cpu_mhz() const override { return 3.5469f; }

    // ---- tape: a TAP plays at once
    Status insert_tape(const std::filesystem::path& path) override;

    // ---- debugger: the paging latch is the one written port it shows
    std::optional<uint8_t> port_written(uint16_t port) const override {
        if ((port & 0x8002) == 0) return memory.port_7ffd();
        return std::nullopt;
    }

    // ---- programs and savestates
    Status load_program_bytes(std::string_view extension, std::span<const uint8_t> bytes) override;
    Result<std::vector<uint8_t>> save_state(bool compress) override;
    Status load_state(std::span<const uint8_t> bytes) override;

private:
    Spectrum128K();
};

// The model's core is compiled once, in spectrum128k.cpp, rather than in every file that builds one.
extern template class ClassicMachine<Spectrum128K>;
extern template class Classic128<Spectrum128K>;

}  // namespace korvale::machines
