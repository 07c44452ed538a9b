// Where a volume keeps its parts, as its boot sector (BPB) tells, and the signatures of
// the FAT32 information sector.
#pragma once

#include <cstdint>
#include <cstddef>
#include <span>

#include "base/error.hpp"

namespace korvale::fat {

enum class FatType;

inline constexpr uint32_t kFsInfoLead = 0x41615252;
inline constexpr uint32_t kFsInfoStruct = 0x61417272;
inline constexpr uint32_t kFsInfoTrail = 0xAA550000;

// Little-endian stores into an on-disk structure whose size the caller has fixed.
inline void put16(std::span<uint8_t> b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(std::span<uint8_t> b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

struct Layout {
    FatType type{};
    uint32_t bytes_per_sector = 512;
    uint32_t sectors_per_cluster = 1;
    uint32_t reserved = 1;
    uint32_t fats = 2;
    uint32_t root_entries = 0;  // FAT12 and FAT16
    uint64_t total_sectors = 0;
    uint32_t fat_sectors = 0;
    uint32_t root_start = 0;  // first sector of the fixed root directory (FAT12, FAT16)
    uint64_t data_start = 0;  // first sector of cluster 2
    uint32_t clusters = 0;
    uint32_t root_cluster = 0;  // FAT32
    uint32_t fsinfo_sector = 0;  // FAT32; 0 when there is none
    uint32_t active_fat = 0;
    bool mirrored = true;

    uint32_t cluster_bytes() const { return bytes_per_sector * sectors_per_cluster; }
};

// Checks a boot sector (512 bytes) and works out the layout. The type comes from the
// cluster count, except that a boot sector in the FAT32 form is read as FAT32 whatever
// its count, as some cards are made.
Result<Layout> parse_boot_sector(std::span<const uint8_t> boot);

}  // namespace korvale::fat
