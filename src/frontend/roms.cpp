/*
 * Turns ROM names into paths by probing the disk on every call. Nothing is cached, so a file or
 * environment change shows at the next lookup. Named lookups go through find_rom, which tries the
 * user's folder before the system one; the 48K choice and the missing list build on it. The start
 * folders at the end depend only on the home folder and the configuration.
 */
#include "frontend/roms.hpp"

#include <array>
#include <cstdlib>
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
constexpr std::string_view kFreeRom48 = "opense.rom";

bool present(const fs::path& path) {
    std::error_code ec;
    // Any failure to stat (not found, no access, a bad path) counts as missing.
    return fs::exists(fs::status(path, ec));
}

}  // namespace

// The spans view constant tables, so they stay valid for the whole run.
std::span<const std::string_view> rom_set(MachineKind kind) {
    switch (kind) {
        case MachineKind::Spectrum16K:
        case MachineKind::Spectrum48K: return kRom48;
        case MachineKind::Spectrum128K: return kRom128;
        case MachineKind::SpectrumPlus2A:
        case MachineKind::SpectrumPlus3: return kRomPlus3;
        case MachineKind::SpectrumNext: return kRomNext;
    }
    // Reached only by a value outside the enumeration; the empty set makes missing_roms report
    // nothing.
    return {};
}

std::optional<fs::path> system_rom_dir() {
    if (const char* named = std::getenv("KORVALE_SYSTEM_ROMS")) {
        // Set but empty differs from unset: it switches off the system folder, and the free ROM
        // with it.
        if (*named == '\0') return std::nullopt;
        return fs::path(named);
    }
    return fs::path(kSystemRomDir);
}

std::optional<fs::path> free_rom_48() {
    const std::optional<fs::path> system = system_rom_dir();
    // Only the system folder counts here: an opense.rom in the user's folder is not picked up.
    if (!system || !present(*system / kFreeRom48)) return std::nullopt;
    return *system / kFreeRom48;
}

std::optional<fs::path> find_rom(const fs::path& roms_dir, std::string_view name) {
    if (present(roms_dir / name)) return roms_dir / name;
    if (const std::optional<fs::path> system = system_rom_dir(); system && present(*system / name))
        return *system / name;
    return std::nullopt;
}

// The result may not exist, so it is no proof that the ROM was found.
fs::path rom_path(const fs::path& roms_dir, std::string_view name) {
    return find_rom(roms_dir, name).value_or(roms_dir / name);
}

std::optional<Rom48Choice> choose_rom_48(const fs::path& roms_dir) {
    // A 48.rom in either folder beats the free ROM.
    if (std::optional<fs::path> found = find_rom(roms_dir, kRom48[0])) return Rom48Choice{*found, false};
    if (std::optional<fs::path> free = free_rom_48()) return Rom48Choice{*free, true};
    return std::nullopt;
}

std::vector<std::string> missing_roms(MachineKind kind, const fs::path& roms_dir) {
    std::vector<std::string> missing;
    for (std::string_view name : rom_set(kind)) {
        const bool found = name == kRom48[0] ? choose_rom_48(roms_dir).has_value() : find_rom(roms_dir, name).has_value();
        if (!found) missing.emplace_back(name);
    }
    return missing;
}

fs::path default_roms_dir() {
    auto home = platform::home_dir();
    if (!home) return "Korvale";
    const fs::path documents = *home / "Documents";
    std::error_code ec;
    // The error code keeps a failed check from throwing; it reads as no Documents folder.
    if (fs::is_directory(documents, ec)) return documents / "Korvale";
    return *home / "Korvale";
}

fs::path dialog_start_dir_for(const std::optional<fs::path>& configured_roms_dir) {
    // Returned unchecked, even if the folder is gone.
    if (configured_roms_dir) return *configured_roms_dir;
    if (auto home = platform::home_dir()) return *home;
    return "/";
}

}  // namespace korvale::frontend
