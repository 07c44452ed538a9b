// Which ROM files each machine needs, which of them a folder lacks, and the
// folders that ROM lookups and the file browser start from.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machines/machine_kind.hpp"

namespace korvale::platform {
class ConfigStore;
}

namespace korvale::frontend {

using machines::MachineKind;

// The file names of the kind's ROM images, in load order.
std::span<const std::string_view> rom_set(MachineKind kind);

// The folder searched for ROM files after the ROM folder: where Debian's spectrum-roms
// and opense-basic packages put theirs, under the names of the ROM sets. The
// environment's KORVALE_SYSTEM_ROMS names another one (empty: none).
inline constexpr std::string_view kSystemRomDir = "/usr/share/spectrum-roms";
std::optional<std::filesystem::path> system_rom_dir();

// The free 48K ROM (OpenSE BASIC, opense-basic's opense.rom) in the system folder, when
// it is there.
std::optional<std::filesystem::path> free_rom_48();

// Where a ROM file of that name is: in the ROM folder, else in the system folder;
// none when in neither (links followed; a folder of that name counts as present).
std::optional<std::filesystem::path> find_rom(const std::filesystem::path& roms_dir, std::string_view name);
// find_rom's path, else the path in the ROM folder: what fails to load names the
// user's own folder.
std::filesystem::path rom_path(const std::filesystem::path& roms_dir, std::string_view name);

// The 48K ROM the 16K and 48K start on: 48.rom where find_rom finds it, else the free
// ROM (`free` set); none when neither is anywhere.
struct Rom48Choice {
    std::filesystem::path path;
    bool free = false;
};
std::optional<Rom48Choice> choose_rom_48(const std::filesystem::path& roms_dir);

// What the window's status bar and the log say when the 48K ROM is the free one.
inline constexpr std::string_view kFreeRomNote = "No 48K ROM found: running the free OpenSE BASIC ROM";

// The names of rom_set(kind) that find_rom finds in neither folder, in table order;
// "48.rom" counts as present while the free ROM can stand in for it.
std::vector<std::string> missing_roms(MachineKind kind, const std::filesystem::path& roms_dir);

// ~/Documents/Korvale when the home folder holds a Documents folder, else
// ~/Korvale; the relative "Korvale" without a home folder. Neither created nor checked.
std::filesystem::path default_roms_dir();

// Where the file browser opens: the configured ROM folder, else the home
// folder, else "/". Reads the configuration afresh on every call.
std::filesystem::path dialog_start_dir(platform::ConfigStore& store);
// The same for a configuration's roms_dir already read.
std::filesystem::path dialog_start_dir_for(const std::optional<std::filesystem::path>& configured_roms_dir);

}  // namespace korvale::frontend
