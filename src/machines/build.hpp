// Building the configured classic model for the emulation thread: its ROMs from the ROM
// folder, the start-up tape, the audio rate and the input settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "machines/machine.hpp"
#include "spectrum/sample_ring.hpp"

namespace korvale::machines {

struct ClassicBuildOptions {
    MachineKind kind = MachineKind::Spectrum48K;
    std::filesystem::path rom_folder;
    std::optional<std::filesystem::path> tape;  // inserted once the model is built
    uint32_t audio_rate = 44'100;
    bool kempston = false;
    std::string joystick;  // "sinclair1", "sinclair2", "cursor"; anything else is none
};

struct BuiltMachine {
    std::unique_ptr<Machine> machine;
    spectrum::SampleConsumer audio;  // the consumer end of the model's sample ring
};

// "sinclair1" 1, "sinclair2" 2, "cursor" 3, anything else 0.
uint8_t joystick_interface_number(std::string_view name);

// The 16K and 48K read "48.rom", the 128K "128-0.rom" and "128-1.rom" from the ROM
// folder (each exactly 16,384 bytes). A ROM or tape that cannot be loaded fails the build.
Result<BuiltMachine> build_machine(const ClassicBuildOptions& options);

}  // namespace korvale::machines
