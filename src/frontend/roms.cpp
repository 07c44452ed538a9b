#include "frontend/roms.hpp"

#include <array>
#include <system_error>

#include "platform/home.hpp"

namespace korvale::frontend {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 1> kRom48 = {"48.rom"};
constexpr std::array<std::string_view, 2> kRom128 = {"128-0.rom", "128-1.rom"};
constexpr std::array<std::string_view, 4> kRomPlus3 = {"plus3-0.rom", "plus3-1.rom", "plus3-2.rom",
                                                       "plus3-3.rom"};
constexpr std::array<std::string_view, 1> kRomNext = {"tbblue_loader.rom"};

}  // namespace

std::span<const std::string_view> rom_set(MachineKind kind) {
    switch (kind) {
        case MachineKind::Spectrum16K:
        case MachineKind::Spectrum48K: return kRom48;
        case MachineKind::Spectrum128K: return kRom128;
        case MachineKind::SpectrumPlus2A:
        case MachineKind::SpectrumPlus3: return kRomPlus3;
        case MachineKind::SpectrumNext: return kRomNext;
    }
    return {};
}

std::vector<std::string> missing_roms(MachineKind kind, const fs::path& roms_dir) {
    std::vector<std::string> missing;
    for (std::string_view name : rom_set(kind)) {
        std::error_code ec;
        // Any failure to stat (not found, no access, a bad path) counts as missing.
        if (!fs::exists(fs::status(roms_dir / name, ec))) missing.emplace_back(name);
    }
    return missing;
}

fs::path default_roms_dir() {
    auto home = platform::home_dir();
    if (!home) return "Korvale";
    const fs::path documents = *home / "Documents";
    std::error_code ec;
    if (fs::is_directory(documents, ec)) return documents / "Korvale";
    return *home / "Korvale";
}

fs::path dialog_start_dir_for(const std::optional<fs::path>& configured_roms_dir) {
    if (configured_roms_dir) return *configured_roms_dir;
    if (auto home = platform::home_dir()) return *home;
    return "/";
}

}  // namespace korvale::frontend
