// The master boot record of a card image: partition entry 0, the check that it is a
// FAT partition inside the image, and the log-only probe of a raw image's volume.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/file.hpp"

namespace korvale::sdcard {

struct PartitionEntry {
    uint64_t lba = 0;
    uint64_t count = 0;
    uint8_t boot_indicator = 0;
    uint8_t type = 0;
};

// Entry 0 of a sector 0 that carries the 0x55 0xAA signature (shorter input: none).
std::optional<PartitionEntry> partition_entry0(std::span<const uint8_t> sector0);
// Reads the first 512 bytes of the file; a failed or short read gives none.
std::optional<PartitionEntry> read_mbr_partition0(const platform::File& file);

// Partition 0 is FAT (type 0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E), marked 0x00 or 0x80,
// starts past sector 0, is not empty and ends inside an image of `sectors` sectors.
bool partition0_valid(std::span<const uint8_t> sector0, uint64_t sectors);

// Sector 0 is itself the boot sector of a FAT volume (no partition table): the jump,
// 512-byte sectors, a power-of-two cluster, reserved sectors, one or two FATs and a
// size that fits in `sectors`.
bool whole_card_volume(std::span<const uint8_t> sector0, uint64_t sectors);

// Where the card's FAT volume lies: partition 0 when it passes the rule, else the whole
// card when sector 0 is a FAT boot sector, as the boot ROM and NextZXOS read such a
// card; none otherwise.
std::optional<PartitionEntry> card_fat_volume(std::span<const uint8_t> sector0, uint64_t sectors);

// Reports in the log what partition 0 of a raw image holds; never fails.
void probe_partition(const platform::File& file, uint64_t file_size);

}  // namespace korvale::sdcard
