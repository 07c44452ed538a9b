#include "machines/spectrum128k.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "base/log.hpp"
#include "machines/classic_shared.hpp"
#include "machines/classic_state.hpp"
#include "platform/file.hpp"
#include "spectrum/mixer.hpp"
#include "spectrum/rom.hpp"
#include "spectrum/snapshot.hpp"

namespace korvale::machines {
namespace {

constexpr std::string_view kTarget = "machines::spectrum128k";

}  // namespace

Spectrum128K::Spectrum128K() {
    use_timing(kClassicTiming128k);
    ula.begin_frame_logs();
}

Result<std::unique_ptr<Spectrum128K>> Spectrum128K::create(std::span<const uint8_t> rom0, std::span<const uint8_t> rom1) {
    for (const auto& rom : {rom0, rom1})
        if (rom.size() != spectrum::kRomSize)
            return Error(fmt::format("ROM must be exactly {} bytes, got {}", spectrum::kRomSize, rom.size()));
    std::unique_ptr<Spectrum128K> m(new Spectrum128K());
    std::copy(rom0.begin(), rom0.end(), m->memory.rom().begin());
    std::copy(rom1.begin(), rom1.end(), m->memory.rom().begin() + kBankSize);
    return m;
}

Result<std::unique_ptr<Spectrum128K>> Spectrum128K::from_rom_folder(const std::filesystem::path& dir) {
    const std::vector<uint8_t> rom0 = TRY(spectrum::load_rom(dir / "128-0.rom"));
    const std::vector<uint8_t> rom1 = TRY(spectrum::load_rom(dir / "128-1.rom"));
    return create(rom0, rom1);
}

void Spectrum128K::clear_ram() {
    clear_memory_and_ay();
    ulaplus_register = 0;
    ulaplus.enabled = false;
}

Status Spectrum128K::insert_tape(const std::filesystem::path& path) {
    TRY(deck.insert(path, kTapeClock128k, false, tape_now()));
    // A TAP tape waits, stopped, for the loader: the trap serves the ROM's, and a loader
    // polling the tape starts its edges. Played at once, its edges would run past the
    // blocks before the user had chosen "Tape Loader".
    if (deck.mode == TapeMode::Trap) logging::debug(kTarget, "tape: queued {} TAP blocks", deck.blocks.size());
    return ok();
}

// A snapshot sets the paging itself, whatever the lock: a 128K one its own 0x7FFD (whose
// bit 5 locks again), a 48K one the 48 BASIC ROM with bank 0 at 0xC000, locked, as a
// 128K in 48K mode runs. A Z80 file's AY registers come back too.
Status Spectrum128K::load_program_bytes(std::string_view extension, std::span<const uint8_t> bytes) {
    return load_snapshot(std::nullopt, extension, bytes);
}

// Payload: processor, Memory128, port, raster, ULA+ (palette, register, enabled), AY,
// tape blocks, joystick (bools), kempston, joystick interface, access_t_state, then the
// deck: player, name, path, mode, playing, elapsed T-states, origin.
namespace {

// The 128K's payload, in file order.
struct Payload128 {
    ClassicCommon& s;
    Memory128& memory;
    spectrum::UlaPlusPalette& ulaplus;
    uint8_t& ulaplus_register;
    spectrum::AyChip& ay;
    TapeDeck& deck;
    template <class V>
    void visit(V& v) {
        v("processor", s.cpu);
        v("memory", saved::Memory{memory});
        v("port", saved::Port{s.port});
        v("raster", saved::Raster{s.raster});
        v("ulaplus_palette", ulaplus.palette);
        v("ulaplus_register", ulaplus_register);
        v("ulaplus_enabled", ulaplus.enabled);
        v("ay", saved::Ay{ay});
        v("tape_blocks", saved::TapeBlocks{s.tape_blocks});
        v("joystick", saved::Joystick{s.joystick, JoystickForm::Bools});
        v("kempston", s.kempston);
        v("joystick_interface", saved::JoystickInterface{s.joystick_interface, true});
        v("access_t_state", s.access_t_state);
        v("deck", saved::Deck{deck});
    }
};

}  // namespace

Result<std::vector<uint8_t>> Spectrum128K::save_state(bool compress) {
    catch_up_for_save();
    ClassicCommon s = saved_common(deck.blocks);
    return save_payload(compress, Payload128{s, memory, ulaplus, ulaplus_register, ay, deck});
}

Status Spectrum128K::load_state(std::span<const uint8_t> bytes) {
    ClassicCommon s;
    Memory128 mem;
    spectrum::UlaPlusPalette palette;
    uint8_t palette_register = 0;
    spectrum::AyChip chip;
    TapeDeck tape;
    TRY(load_payload(bytes, Payload128{s, mem, palette, palette_register, chip, tape}));
    TRY(check_common(s));

    ulaplus = palette;
    ulaplus_register = palette_register;
    install_128(std::move(s), std::move(mem), std::move(chip), std::move(tape));
    return ok();
}

template class ClassicMachine<Spectrum128K>;
template class Classic128<Spectrum128K>;

}  // namespace korvale::machines
