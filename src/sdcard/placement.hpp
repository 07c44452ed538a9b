// Placing host files and folders on the card in a slot so that the guest finds them.
// Everything is written through the card's PartitionStream into its overlay, so the
// image file never changes; a writable card becomes copy-on-write for the rest of its
// life once the card is known to hold a volume that placement can mount.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "fat/volume.hpp"
#include "sdcard/card.hpp"

namespace korvale::sdcard {

// Bounds on a host folder tree: levels below the folder placed, and entries in all.
inline constexpr uint32_t kPlaceMaxDepth = 64;
inline constexpr uint64_t kPlaceMaxEntries = 10000;

// Places the host file or folder as "{dest}/{name}" and gives that path.
Result<std::string> place_on_card(SdCard& card, const std::filesystem::path& host, std::string_view name,
                                  bool is_folder, std::string_view dest);

// The 8.3 name the card's FAT keeps for the entry at card_path, as "NAME.EXT" in upper
// case ("/tmp/my game.nex" gives "MYGAME~1.NEX").
Result<std::string> short_name_on_card(SdCard& card, std::string_view card_path);

// Copies a host folder and all below it, entries in byte order of their names. Links
// to folders are not followed, a folder already on its own path is refused, and the
// size of each file is compared with the free space before the file is read.
Status place_folder(fat::Volume& volume, const std::filesystem::path& host, std::string_view card_dir);

// Creates or replaces one file.
Status place_file(fat::Volume& volume, std::string_view card_path, std::span<const uint8_t> bytes);

// Creates the folder (its parent must exist) or opens it when it exists.
Status ensure_card_dir(fat::Volume& volume, std::string_view card_dir);

}  // namespace korvale::sdcard
