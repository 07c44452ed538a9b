// A fresh layout written over a raw card image: a master boot record with a single
// FAT32 partition from 1 MiB to the last whole sector, and an empty volume on it.
// Everything that was on the card is lost.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

#include "base/error.hpp"

namespace korvale::sdcard {

// The partition's first sector: 1 MiB into the image.
inline constexpr uint32_t kReformatFirstSector = 2048;

// Sector 0 for an image of `sectors` whole sectors: partition entry 0 not bootable, no
// CHS address, type 0x0C from kReformatFirstSector to the end, the other entries empty.
std::array<uint8_t, 512> reformat_mbr(uint64_t sectors);

// Opens the existing image for writing, takes its exclusive lock, formats the volume
// through the FAT library, writes the boot record and flushes the file to the disk.
// Bytes 512 to 1 MiB are left as they were.
Status reformat_image(const std::filesystem::path& path);

}  // namespace korvale::sdcard
