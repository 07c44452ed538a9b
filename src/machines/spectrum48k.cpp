#include "machines/spectrum48k.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "machines/classic_state.hpp"
#include "platform/bounded_read.hpp"
#include "platform/file.hpp"
#include "spectrum/rom.hpp"
#include "spectrum/snapshot.hpp"

namespace korvale::machines {

Status Spectrum48K::load_program_file(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = TRY(platform::read_bounded(path, platform::kMaxProgramFileBytes));
    // The snapshot reader lower-cases the extension itself.
    return load_program_bytes(path.extension().string(), bytes);
}

Status Spectrum48K::load_program_bytes(std::string_view extension, std::span<const uint8_t> bytes) {
    const spectrum::Snapshot48 snap = TRY(spectrum::parse_snapshot_48k(extension, bytes));
    if (snap.ram.size() != ram.size())
        return Error(fmt::format("snapshot RAM image holds {} bytes, expected {}", snap.ram.size(), ram.size()));
    apply_snapshot_registers(snap);
    std::copy(snap.ram.begin(), snap.ram.end(), ram.begin());
    restart_frame(snap.border);
    return ok();
}

// Payload: processor, rom, ram, port, raster, ULA+ (palette, register, enabled), tape
// blocks, joystick (bools), kempston, joystick interface, access_t_state, then the deck:
// player, name, path, mode, playing, elapsed T-states, origin.
Result<std::vector<uint8_t>> Spectrum48K::save_state(bool compress) {
    return save_payload(compress, [this](codec::Encoder& e) {
        save_processor(e);
        e.bytes(rom);
        e.bytes(ram);
        save_port(e);
        save_raster(e);
        e.raw(ulaplus.palette);
        e.u8(ulaplus_register);
        e.boolean(ulaplus.enabled);
        encode_tape_blocks(e, deck.blocks);
        save_joystick_settings(e);
        e.u32(access_t_state);
        encode_tape_deck(e, deck);
    });
}

Status Spectrum48K::load_state(std::span<const uint8_t> bytes) {
    const SavestatePayload payload = TRY(open_savestate(bytes));
    codec::Decoder d(payload);
    ClassicCommon s;
    TRY(load_processor(d, s));
    const std::vector<uint8_t> rom_image = TRY(d.block(rom.size()));
    const std::vector<uint8_t> ram_image = TRY(d.block(ram.size()));
    TRY(load_port(d, s));
    TRY(load_raster(d, s));
    spectrum::UlaPlusPalette palette;
    TRY(d.raw(palette.palette));
    const uint8_t palette_register = TRY(d.u8());
    palette.enabled = TRY(d.boolean());
    s.tape_blocks = TRY(decode_tape_blocks(d));
    TRY(load_joystick_settings(d, s, JoystickForm::Bools, true));
    s.access_t_state = TRY(d.u32());
    TapeDeck tape = TRY(decode_tape_deck(d));
    TRY(check_common(s));

    std::copy(rom_image.begin(), rom_image.end(), rom.begin());
    std::copy(ram_image.begin(), ram_image.end(), ram.begin());
    ulaplus = palette;
    ulaplus_register = palette_register;
    tape.blocks = std::move(s.tape_blocks);
    deck = std::move(tape);
    tape_frame_open_ = false;
    install_common(std::move(s));
    return ok();
}

template class ClassicMachine<Spectrum48K>;

}  // namespace korvale::machines
