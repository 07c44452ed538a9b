// Folder listings for the file browser and the SD image search, and the names
// of settings shared by the command line and the user interfaces.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::frontend {

struct ListedEntry {
    std::string name;  // the file name, invalid UTF-8 replaced by U+FFFD
    std::filesystem::path path;
    bool is_dir = false;
    friend bool operator==(const ListedEntry&, const ListedEntry&) = default;
};

// The Next's SD card image in a folder: the regular files (links followed)
// ending in .img or .mmc, in byte order of their names, preferring the first
// whose name begins with "korvale-next". None when there is no candidate or
// the folder cannot be read.
std::optional<std::filesystem::path> find_sd_image(const std::filesystem::path& dir);

// A ".." row when the folder has a parent, then the sub-folders, then the files
// whose lower-cased extension is one of `extensions` (every file when empty),
// each group sorted by lower-cased name. Hidden names (a leading '.') are left
// out; symbolic links count as files. An unreadable folder lists only "..".
std::vector<ListedEntry> list_dir_filtered(const std::filesystem::path& dir,
                                           std::span<const std::string> extensions);

struct JoystickModeName {
    std::string_view key;    // the configuration's value
    std::string_view label;  // shown to the user
    uint8_t mode;            // the Next's joystick-mode number
};

inline constexpr std::array<JoystickModeName, 8> next_joystick_modes = {{
    {"sinclair2", "Sinclair 2", 0},
    {"kempston1", "Kempston 1", 1},
    {"cursor", "Cursor", 2},
    {"sinclair1", "Sinclair 1", 3},
    {"kempston2", "Kempston 2", 4},
    {"md1", "MegaDrive 1", 5},
    {"md2", "MegaDrive 2", 6},
    {"io", "User I/O", 7},
}};

// The mode of the key that matches exactly; 0 (Sinclair 2) for any other text.
uint8_t joystick_mode_from_name(std::string_view name);

// "Next KS3 board, core 3.02.04". Board codes: 0 and 1 KS1 (1 MB, 2 MB), 2 KS2, 3 KS3.
std::string next_board_description(uint8_t board);

}  // namespace korvale::frontend
