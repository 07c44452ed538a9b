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

// The names of rom_set(kind) that do not exist in the folder (links followed;
// a folder of that name counts as present), in table order.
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
