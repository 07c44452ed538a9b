/*
 * Loads snapshots into the 48K and turns the whole machine into a savestate and back. A snapshot
 * file is read into bytes, parsed, and then applied as registers, RAM and a restarted frame.
 * Savestates use one field list for both directions: saving points it at the machine's own
 * members, loading at local copies. Those copies reach the machine only after decoding and
 * checking have succeeded.
 */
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
    // Tested before the registers change, so a refused snapshot leaves the machine as it was; the
    // copy below has no bound of its own.
    if (snap.ram.size() != ram.size())
        return Error(fmt::format("snapshot RAM image holds {} bytes, expected {}", snap.ram.size(), ram.size()));
    apply_snapshot_registers(snap);
    std::copy(snap.ram.begin(), snap.ram.end(), ram.begin());
    restart_frame(snap.border);
    return ok();
}

namespace {

// The 48K's payload, in file order: the 16K's fields with the ULA+ ones after the raster,
// the joystick as bools, and the tape deck (apart from its queue) at the end.
struct Payload48 {
    // References and spans rather than copies, so one visit can both read fields out and fill them
    // in; what they refer to must outlive the payload.
    ClassicCommon& s;
    std::span<uint8_t> rom, ram;
    spectrum::UlaPlusPalette& ulaplus;
    uint8_t& ulaplus_register;
    TapeDeck& deck;
    template <class V>
    void visit(V& v) {
        v("processor", s.cpu);
        v("rom", saved::Image{rom});
        v("ram", saved::Image{ram});
        v("port", saved::Port{s.port});
        v("raster", saved::Raster{s.raster});
        v("ulaplus_palette", ulaplus.palette);
        v("ulaplus_register", ulaplus_register);
        v("ulaplus_enabled", ulaplus.enabled);
        v("tape_blocks", saved::TapeBlocks{s.tape_blocks});
        v("joystick", saved::Joystick{s.joystick, JoystickForm::Bools});
        v("kempston", s.kempston);
        v("joystick_interface", saved::JoystickInterface{s.joystick_interface, true});
        v("access_t_state", s.access_t_state);
        v("deck", saved::Deck{deck});
    }
};

}  // namespace

Result<std::vector<uint8_t>> Spectrum48K::save_state(bool compress) {
    ClassicCommon s = saved_common(deck.blocks);
    return save_payload(compress, Payload48{s, rom, ram, ulaplus, ulaplus_register, deck});
}

Status Spectrum48K::load_state(std::span<const uint8_t> bytes) {
    ClassicCommon s;
    // Sized like the machine's memories beforehand, since a span cannot grow the vector behind it.
    std::vector<uint8_t> rom_image(rom.size()), ram_image(ram.size());
    spectrum::UlaPlusPalette palette;
    uint8_t palette_register = 0;
    TapeDeck tape;
    TRY(load_payload(bytes, Payload48{s, rom_image, ram_image, palette, palette_register, tape}));
    TRY(check_common(s));

    // Nothing from here on returns an error, so a failed load never leaves a half-replaced
    // machine.
    std::copy(rom_image.begin(), rom_image.end(), rom.begin());
    std::copy(ram_image.begin(), ram_image.end(), ram.begin());
    ulaplus = palette;
    ulaplus_register = palette_register;
    // The queue travels in the common fields, so it rejoins the deck before install_common takes
    // the rest.
    tape.blocks = std::move(s.tape_blocks);
    deck = std::move(tape);
    // Makes the next tape_frame_start call begin_frame on the new deck instead of returning early.
    tape_frame_open_ = false;
    install_common(std::move(s));
    return ok();
}

// The header's extern template stops other files instantiating this core implicitly, so they link
// to this one.
template class ClassicMachine<Spectrum48K>;

}  // namespace korvale::machines
