// Turns the resolved start-up choices into one model behind the Machine interface:
// reads the ROM set from the ROM folder, constructs the model, inserts a start-up
// tape and fixes the audio rate. Used at start-up, on a machine switch and by the
// headless capture (with audio off). It keeps nothing: the caller owns the result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "frontend/args.hpp"
#include "frontend/audio.hpp"
#include "machines/machine.hpp"

namespace korvale::frontend {

// What build_machine hands back.
struct BuiltMachine {
    std::optional<AudioOutput> audio_output;  // none when sound is off or no device opened
    std::unique_ptr<machines::Machine> machine;
    uint32_t sample_rate = DEFAULT_SAMPLE_RATE;  // the rate the model was set up for
    bool free_rom = false;  // a 16K or 48K on the free ROM: no 48.rom was found
};

struct MachineInputs {
    MachineKind kind = MachineKind::Spectrum48K;
    std::optional<std::filesystem::path> tape;
    bool audio = false;  // open a host audio output
    std::optional<std::filesystem::path> wav;
    std::filesystem::path roms_dir;
    std::optional<std::filesystem::path> sd0;
    std::optional<std::filesystem::path> sd1;
    bool sd0_read_only = false;
    bool sd1_read_only = false;
    std::optional<std::filesystem::path> flash;
    bool flash_read_only = false;
    Board board;
    AudioHost* audio_host = nullptr;  // the audio library; none: SDL's
};

// The inputs as Args gives them: --sd-ro makes both slots read-only.
MachineInputs machine_inputs(const Args& args, bool audio);

// "Spectrum16K", "Spectrum48K", ..., "SpectrumNext".
std::string_view machine_variant_name(MachineKind kind);

// The host output for a machine just built, fed at `rate`: none when sound is off or no
// device opens.
std::optional<AudioOutput> open_machine_audio(machines::Machine& machine, const MachineInputs& in, uint32_t rate);
Result<BuiltMachine> build_machine(const MachineInputs& in);

}  // namespace korvale::frontend
