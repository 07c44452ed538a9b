/*
 * Turns a set of inputs into a running model: build_machine picks a builder by kind, the builder
 * reads the ROM files and constructs the machine, and the tape and host audio follow. The sample
 * rate is settled before the machine exists, because both the model and the output are set up with
 * it. A ROM, card or flash image that fails ends the build with an error, while a tape that fails
 * is only logged and a missing audio output leaves its field empty.
 */
#include "frontend/build_machine.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "frontend/roms.hpp"
#include "machines/spectrum16k.hpp"
#include "machines/spectrum128k.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"
#include "machines/spectrum_plus2a.hpp"
#include "spectrum/rom.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::run";

// Both models take the same ROM and differ only in the class created. free_rom is written only
// once the ROM has loaded; on an earlier error it keeps the caller's value.
Result<std::unique_ptr<machines::Machine>> build_classic48(MachineKind kind, const std::filesystem::path& roms_dir,
                                                           bool& free_rom) {
    const std::optional<Rom48Choice> choice = choose_rom_48(roms_dir);
    // Without 48.rom or the free ROM the error names the file in the user's folder.
    const std::filesystem::path path = choice ? choice->path : roms_dir / "48.rom";
    const std::vector<uint8_t> rom = TRY(spectrum::load_rom(path));
    free_rom = choice && choice->free;
    if (free_rom)
        logging::warn(kTarget, "{} ({}; no 48.rom in {}{}{})", kFreeRomNote, path.string(), roms_dir.string(),
                      system_rom_dir() ? " or " : "", system_rom_dir().value_or("").string());
    if (kind == MachineKind::Spectrum16K) {
        std::unique_ptr<machines::Machine> m = TRY(machines::Spectrum16K::create(rom));
        return m;
    }
    std::unique_ptr<machines::Machine> m = TRY(machines::Spectrum48K::create(rom));
    return m;
}

Result<std::unique_ptr<machines::Machine>> build_128(const std::filesystem::path& roms_dir) {
    const std::vector<uint8_t> rom0 = TRY(spectrum::load_rom(rom_path(roms_dir, "128-0.rom")));
    const std::vector<uint8_t> rom1 = TRY(spectrum::load_rom(rom_path(roms_dir, "128-1.rom")));
    std::unique_ptr<machines::Machine> m = TRY(machines::Spectrum128K::create(rom0, rom1));
    return m;
}

Result<std::unique_ptr<machines::Machine>> build_plus3(MachineKind kind, const std::filesystem::path& roms_dir) {
    std::array<std::vector<uint8_t>, 4> files;
    for (size_t i = 0; i < files.size(); ++i) {
        // Not TRY: the error is rewrapped so that the user learns of the whole set of four, with
        // the failing file's own message on the next line.
        auto rom = spectrum::load_rom(rom_path(roms_dir, fmt::format("plus3-{}.rom", i)));
        if (!rom)
            return Error(fmt::format("Spectrum +{} requires four ROM files: plus3-0.rom through plus3-3.rom\n{}",
                                     kind == MachineKind::SpectrumPlus3 ? "3" : "2A", rom.error().message()));
        files[i] = std::move(*rom);
    }
    // The spans only view the vectors in files, so files must stay alive and unchanged until
    // create returns.
    const std::array<std::span<const uint8_t>, 4> roms{files[0], files[1], files[2], files[3]};
    std::unique_ptr<machines::Machine> m =
        TRY(machines::SpectrumPlus2A::create(roms, kind == MachineKind::SpectrumPlus3));
    return m;
}

Result<std::unique_ptr<machines::Machine>> build_next(const MachineInputs& in) {
    namespace next = machines::spectrum_next;
    // load_boot_rom takes a folder, so the file is located first and the folder it lies in is
    // passed on.
    const std::vector<uint8_t> rom = TRY(next::load_boot_rom(rom_path(in.roms_dir, "tbblue_loader.rom").parent_path()));
    const next::Board board = next::Board(in.board.code());
    // The RAM is derived from the board here, so the two cannot disagree. Looking at rom[0] needs
    // a ROM of at least one byte.
    auto m = std::make_unique<next::SpectrumNext>(rom, rom[0] != 0xFF, board, next::ram_for_board(board));
    // The first medium that fails ends the build; the cards already attached go with
    // the half-built machine.
    if (in.sd0) TRY(m->attach_sd_slot(0, *in.sd0, in.sd0_read_only, false));
    if (in.sd1) TRY(m->attach_sd_slot(1, *in.sd1, in.sd1_read_only, false));
    if (in.flash) TRY(m->attach_flash(*in.flash, in.flash_read_only));
    // Converting to the interface's pointer first leaves the return with only the wrapping into
    // Result to do.
    std::unique_ptr<machines::Machine> boxed = std::move(m);
    return boxed;
}

}  // namespace

std::string_view machine_variant_name(MachineKind kind) {
    switch (kind) {
        case MachineKind::Spectrum16K: return "Spectrum16K";
        case MachineKind::Spectrum48K: return "Spectrum48K";
        case MachineKind::Spectrum128K: return "Spectrum128K";
        case MachineKind::SpectrumPlus2A: return "SpectrumPlus2A";
        case MachineKind::SpectrumPlus3: return "SpectrumPlus3";
        case MachineKind::SpectrumNext: return "SpectrumNext";
    }
    // Reached only by a value outside the enumerators. With no default case in the switch, a
    // compiler can warn when a new model is left out.
    return "Spectrum48K";
}

MachineInputs machine_inputs(const Args& args, bool audio) {
    MachineInputs in;
    in.kind = args.machine;
    in.tape = args.tape;
    in.audio = audio;
    in.wav = args.wav;
    in.roms_dir = args.roms_dir;
    in.sd0 = args.sd0;
    in.sd1 = args.sd1;
    // The common switch and the slot's own are combined with OR, so a slot's flag can add
    // protection but never lift it: common on and slot off still gives read-only.
    in.sd0_read_only = args.sd_read_only || args.sd0_read_only;
    in.sd1_read_only = args.sd_read_only || args.sd1_read_only;
    in.flash = args.flash;
    in.flash_read_only = args.flash_read_only;
    in.board = args.board;
    return in;
}

Result<BuiltMachine> build_machine(const MachineInputs& in) {
    AudioHost& host = in.audio_host ? *in.audio_host : sdl_audio_host();
    // With sound off the host is not asked for its rate, so a silent build does not depend on an
    // audio device.
    const uint32_t rate = in.audio ? host_sample_rate(host) : DEFAULT_SAMPLE_RATE;

    std::unique_ptr<machines::Machine> machine;
    // Only the 16K and 48K builder can set this; for the other models it stays false.
    bool free_rom = false;
    switch (in.kind) {
        case MachineKind::Spectrum16K:
        case MachineKind::Spectrum48K: machine = TRY(build_classic48(in.kind, in.roms_dir, free_rom)); break;
        case MachineKind::Spectrum128K: machine = TRY(build_128(in.roms_dir)); break;
        case MachineKind::SpectrumPlus2A:
        case MachineKind::SpectrumPlus3: machine = TRY(build_plus3(in.kind, in.roms_dir)); break;
        case MachineKind::SpectrumNext: machine = TRY(build_next(in)); break;
    }
    if (!machine->sd_card_host() && (in.sd0 || in.sd1))
        logging::debug(kTarget, "sd: no card attached — {} has no SD slots", machine_variant_name(in.kind));

    if (in.tape) {
        if (auto inserted = machine->insert_tape(*in.tape); !inserted)
            logging::error(kTarget, "failed to load tape {}: {}", in.tape->string(), inserted.error().to_string());
    }

    // This must come before the return below, which moves the machine away and leaves the local
    // pointer null. An empty result is not an error.
    std::optional<AudioOutput> output = open_machine_audio(*machine, in, rate);
    return BuiltMachine{
        .audio_output = std::move(output), .machine = std::move(machine), .sample_rate = rate, .free_rom = free_rom};
}

std::optional<AudioOutput> open_machine_audio(machines::Machine& machine, const MachineInputs& in, uint32_t rate) {
    if (!in.audio) return std::nullopt;
    AudioHost& host = in.audio_host ? *in.audio_host : sdl_audio_host();
    // The channel count comes from the inputs and not from the machine, so in.kind must be the
    // kind this machine was built as.
    const uint16_t source_channels = in.kind == MachineKind::SpectrumNext ? 2 : 1;
    // The machine's rate is set as part of opening the output, so with sound off set_audio_rate is
    // not called here.
    return open_audio_output(machine.set_audio_rate(rate), rate, source_channels, in.wav, host);
}

}  // namespace korvale::frontend
