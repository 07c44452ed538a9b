/*
 * Loads programs into the 16K model and saves and restores its state. A program file is read whole
 * under a size cap and handed on as bytes, which become registers, RAM and a restarted frame only
 * after each check has passed. Savestates go both ways through one field list, Payload16, so the
 * order of its visit calls is the file layout.
 */
#include "machines/spectrum16k.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "base/text.hpp"
#include "machines/classic_state.hpp"
#include "platform/bounded_read.hpp"
#include "platform/file.hpp"
#include "spectrum/snapshot.hpp"
#include "spectrum/rom.hpp"

namespace korvale::machines {

Status Spectrum16K::load_program_file(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = TRY(platform::read_bounded(path, platform::kMaxProgramFileBytes));
    return load_program_bytes(program_extension(path), bytes);
}

Status Spectrum16K::load_program_bytes(std::string_view extension, std::span<const uint8_t> bytes) {
    while (extension.starts_with('.')) extension.remove_prefix(1);
    if (text::to_lower(extension) == "sna")
        return Error("SNA snapshots are not supported on the 16K Spectrum (format always contains 48K of RAM)");
    const spectrum::Snapshot48 snap = TRY(spectrum::parse_snapshot_48k(extension, bytes));
    // The image covers 0x4000-0xFFFF; a program that uses memory the 16K lacks would
    // run with part of itself missing.
    const auto upper = std::span(snap.ram).subspan(ram.size());
    // Index 0 of the upper part is address 0x8000, so a first non-zero byte at index 0x123 is
    // reported as 0x8123. A snapshot whose upper 32K is all zeros loads.
    if (const auto it = std::find_if(upper.begin(), upper.end(), [](uint8_t b) { return b != 0; });
        it != upper.end())
        return Error(fmt::format("the snapshot uses memory at 0x{:04X}, above the 16K Spectrum's RAM (0x4000-0x7FFF)",
                                 0x8000 + (it - upper.begin())));
    // Nothing on the machine has changed up to here, so a refused snapshot leaves the running
    // program as it was.
    apply_snapshot_registers(snap);
    std::copy_n(snap.ram.begin(), ram.size(), ram.begin());
    restart_frame(snap.border);
    return ok();
}

namespace {

// The 16K's payload, in file order. Its joystick is saved as plain bytes and its
// interface byte is not bounded.
struct Payload16 {
    ClassicCommon& s;
    std::span<uint8_t> rom, ram;
    template <class V>
    void visit(V& v) {
        v("processor", s.cpu);
        v("rom", saved::Image{rom});
        v("ram", saved::Image{ram});
        v("port", saved::Port{s.port});
        v("raster", saved::Raster{s.raster});
        v("tape_blocks", saved::TapeBlocks{s.tape_blocks});
        v("joystick", saved::Joystick{s.joystick, JoystickForm::Bytes});
        v("kempston", s.kempston);
        v("joystick_interface", saved::JoystickInterface{s.joystick_interface, false});
        v("access_t_state", s.access_t_state);
    }
};

}  // namespace

Result<std::vector<uint8_t>> Spectrum16K::save_state(bool compress) {
    ClassicCommon s = saved_common(tape_blocks);
    return save_payload(compress, Payload16{s, rom, ram});
}

Status Spectrum16K::load_state(std::span<const uint8_t> bytes) {
    ClassicCommon s;
    // The payload sees these through fixed-size spans, so they must have their full size before
    // decoding.
    std::vector<uint8_t> rom_image(rom.size()), ram_image(ram.size());
    // Decoding fills locals only: a bad payload or a failed check returns before the machine is
    // touched.
    TRY(load_payload(bytes, Payload16{s, rom_image, ram_image}));
    TRY(check_common(s));

    std::copy(rom_image.begin(), rom_image.end(), rom.begin());
    std::copy(ram_image.begin(), ram_image.end(), ram.begin());
    // Taken out before the next line gives s away.
    tape_blocks = std::move(s.tape_blocks);
    install_common(std::move(s));
    return ok();
}

template class ClassicMachine<Spectrum16K>;

}  // namespace korvale::machines
