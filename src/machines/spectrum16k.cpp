#include "machines/spectrum16k.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "platform/file.hpp"
#include "spectrum/rom.hpp"

namespace korvale::machines {

Result<std::unique_ptr<Spectrum16K>> Spectrum16K::create(std::span<const uint8_t> rom) {
    if (rom.size() != spectrum::kRomSize)
        return Error(fmt::format("ROM must be exactly {} bytes, got {}", spectrum::kRomSize, rom.size()));
    std::unique_ptr<Spectrum16K> m(new Spectrum16K());
    std::copy(rom.begin(), rom.end(), m->rom.begin());
    return m;
}

Result<std::unique_ptr<Spectrum16K>> Spectrum16K::from_rom_file(const std::filesystem::path& path) {
    const std::vector<uint8_t> rom = TRY(spectrum::load_rom(path));
    return create(rom);
}

Status Spectrum16K::load_program_file(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = TRY(platform::read_file(path));
    const std::string file = path.filename().string();
    const size_t dot = file.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : file.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return load_program_bytes(extension, bytes);
}

Status Spectrum16K::load_program_bytes(std::string_view extension, std::span<const uint8_t>) {
    if (extension == "sna")
        return Error("SNA snapshots are not supported on the 16K Spectrum (format always contains 48K of RAM)");
    if (extension == "z80") return Error("Z80 snapshot loading is not available on the 16K Spectrum yet");
    return Error(fmt::format("unsupported program format: .{}", extension));
}

Result<std::vector<uint8_t>> Spectrum16K::save_state(bool) {
    return Error("savestates are not available on the 16K Spectrum yet");
}

Status Spectrum16K::load_state(std::span<const uint8_t>) {
    return Error("savestates are not available on the 16K Spectrum yet");
}

Status Spectrum16K::insert_tape(const std::filesystem::path&) {
    return Error("tape loading is not available on the 16K Spectrum yet");
}

}  // namespace korvale::machines
