/*
 * Turns a set of options into a ready classic machine: the model is made from its ROMs, then given
 * its tape, sound rate and input settings. TRY leaves at the first failure, so the caller gets a
 * complete machine or an error.
 */
#include "machines/build.hpp"

#include <fmt/format.h>

#include "machines/spectrum128k.hpp"
#include "machines/spectrum16k.hpp"
#include "machines/spectrum48k.hpp"

namespace korvale::machines {

uint8_t joystick_interface_number(std::string_view name) {
    if (name == "sinclair1") return 1;
    if (name == "sinclair2") return 2;
    if (name == "cursor") return 3;
    return 0;
}

namespace {

Result<std::unique_ptr<Machine>> build_model(MachineKind kind, const std::filesystem::path& roms) {
    switch (kind) {
        case MachineKind::Spectrum16K: return std::unique_ptr<Machine>(TRY(Spectrum16K::from_rom_file(roms / "48.rom")));
        case MachineKind::Spectrum48K: return std::unique_ptr<Machine>(TRY(Spectrum48K::from_rom_file(roms / "48.rom")));
        case MachineKind::Spectrum128K: return std::unique_ptr<Machine>(TRY(Spectrum128K::from_rom_folder(roms)));
        default: break;
    }
    // Reached by kinds without a case above, which become an ordinary error for the caller.
    return Error(fmt::format("the {} cannot be built here yet", machine_name(kind)));
}

}  // namespace

Result<BuiltMachine> build_machine(const ClassicBuildOptions& options) {
    BuiltMachine built;
    built.machine = TRY(build_model(options.kind, options.rom_folder));
    // Stays valid while built is filled in, as the unique_ptr owns the machine on the heap.
    Machine& m = *built.machine;
    if (options.tape) TRY(m.insert_tape(*options.tape));
    built.audio = m.set_audio_rate(options.audio_rate);
    m.set_kempston_enabled(options.kempston);
    m.set_joystick_interface(joystick_interface_number(options.joystick));
    return built;
}

}  // namespace korvale::machines
