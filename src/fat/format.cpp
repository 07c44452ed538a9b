/*
 * Writes an empty FAT12, FAT16 or FAT32 volume to a stream. The size picks the type unless the
 * options name one, and the cluster size is then adjusted until the cluster count fits that type.
 * These checks come before the first write, so a refused size leaves the stream untouched. The
 * metadata area is zeroed before the boot sector, FAT32 info sectors and first FAT entries go in;
 * zeroing later would erase them.
 */
#include "fat/format.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <ctime>
#include <vector>

#include "fat/layout.hpp"

namespace korvale::fat {

namespace {

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t GiB = 1024 * MiB;
constexpr uint32_t kSector = 512;

// Only a starting point: format doubles or halves it when the cluster count falls outside the
// type's range.
uint32_t default_cluster_sectors(FatType type, uint64_t bytes) {
    switch (type) {
    case FatType::Fat32:
        return bytes < 260 * MiB ? 1 : bytes <= 8 * GiB ? 8 : bytes <= 16 * GiB ? 16 : bytes <= 32 * GiB ? 32 : 64;
    case FatType::Fat16:
        return bytes <= 16 * MiB ? 2 : bytes <= 128 * MiB ? 4 : bytes <= 256 * MiB ? 8 : bytes <= 512 * MiB ? 16
             : bytes <= 1 * GiB ? 32 : bytes <= 2 * GiB ? 64 : 128;
    case FatType::Fat12: return 1;
    }
    return 1;
}

struct Plan {
    uint32_t spc = 1;
    uint32_t reserved = 1;
    uint32_t root_entries = 512;
    uint32_t fat_sectors = 0;
    uint64_t clusters = 0;
};

// The FAT is sized for the most clusters the space could hold, so it always covers
// the clusters that remain once it is in place.
Plan plan_for(FatType type, uint64_t total, uint32_t spc) {
    Plan p;
    p.spc = spc;
    p.reserved = type == FatType::Fat32 ? 32 : 1;
    p.root_entries = type == FatType::Fat32 ? 0 : 512;
    const uint64_t root_sectors = p.root_entries * 32 / kSector;
    const uint64_t fixed = p.reserved + root_sectors;
    // Leaves clusters at 0, which the caller's minimum check refuses.
    if (total <= fixed) return p;
    const unsigned bits = type == FatType::Fat12 ? 12 : type == FatType::Fat16 ? 16 : 32;
    const uint64_t most = (total - fixed) / spc;
    // The 2 covers the reserved entries 0 and 1, and the 7 rounds 12-bit entries up to whole
    // bytes. For FAT16 on 32 MiB with 4 sectors per cluster, 65536 sectors less 33 give at most
    // 16375 clusters, 32754 bytes and 64 FAT sectors. Two FATs then leave 16343 clusters.
    const uint64_t fat_bytes = ((most + 2) * bits + 7) / 8;
    p.fat_sectors = static_cast<uint32_t>((fat_bytes + kSector - 1) / kSector);
    const uint64_t used = fixed + 2 * uint64_t(p.fat_sectors);
    p.clusters = total > used ? (total - used) / spc : 0;
    return p;
}

Status write_zeros(Stream& stream, uint64_t from, uint64_t count) {
    static const std::vector<uint8_t> zeros(64 * 1024, 0);
    while (count) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, zeros.size()));
        TRY(write_at(stream, from, std::span(zeros).first(n)));
        from += n;
        count -= n;
    }
    return ok();
}

}  // namespace

Status format(Stream& stream, uint64_t bytes, const FormatOptions& options) {
    // A trailing partial sector is dropped. The limit exists because the boot sector stores the
    // count in 32 bits.
    const uint64_t total = bytes / kSector;
    if (total > 0xFFFFFFFFu) return Error(fmt::format("{} bytes are more than a FAT volume can hold", bytes));
    const FatType type = options.type ? *options.type
                       : bytes <= 8 * MiB ? FatType::Fat12 : bytes < 512 * MiB ? FatType::Fat16 : FatType::Fat32;
    // FAT drivers tell the type from the cluster count, so a count outside these bounds would be
    // read as another type.
    const uint64_t min_clusters = type == FatType::Fat12 ? 1 : type == FatType::Fat16 ? 4085 : 65525;
    const uint64_t max_clusters = type == FatType::Fat12 ? 4084 : type == FatType::Fat16 ? 65524 : 0x0FFFFFF5;

    uint32_t spc = default_cluster_sectors(type, bytes);
    // For 8 MiB of FAT12, 1, 2 and 4 sectors per cluster give 16255, 8151 and 4081 clusters; the
    // last is the first within 4084.
    Plan p = plan_for(type, total, spc);
    while (p.clusters > max_clusters && spc < 128) p = plan_for(type, total, spc *= 2);
    while (p.clusters < min_clusters && spc > 1) p = plan_for(type, total, spc /= 2);
    if (p.clusters < min_clusters || p.clusters > max_clusters)
        return Error(fmt::format("{} bytes give {} clusters; {} needs {} to {}", bytes, p.clusters,
                                 fat_type_name(type), min_clusters, max_clusters));

    // Everything the new volume reads before its data: reserved sectors, FATs, root.
    const uint64_t root_sectors = p.root_entries * 32 / kSector;
    const uint64_t meta = p.reserved + 2 * uint64_t(p.fat_sectors) + root_sectors;
    TRY(write_zeros(stream, 0, meta * kSector));
    // On FAT32 the root directory is the first data cluster, and old bytes there would read as
    // directory entries.
    if (type == FatType::Fat32) TRY(write_zeros(stream, meta * kSector, uint64_t(spc) * kSector));

    std::array<uint8_t, kSector> boot{};
    const bool fat32 = type == FatType::Fat32;
    boot[0] = 0xEB;
    boot[1] = fat32 ? 0x58 : 0x3C;
    boot[2] = 0x90;
    std::memcpy(&boot[3], "KORVALE ", 8);
    put16(boot, 11, kSector);
    boot[13] = static_cast<uint8_t>(spc);
    put16(boot, 14, p.reserved);
    boot[16] = 2;
    put16(boot, 17, p.root_entries);
    // The sector count goes in the 16-bit field if it fits, otherwise in the 32-bit one, and the
    // unused field is zero. FAT32 uses only the 32-bit field.
    const bool small = !fat32 && total < 65536;
    put16(boot, 19, small ? static_cast<uint32_t>(total) : 0);
    boot[21] = 0xF8;
    put16(boot, 22, fat32 ? 0 : p.fat_sectors);
    put16(boot, 24, 63);
    put16(boot, 26, 255);
    put32(boot, 28, options.hidden_sectors);
    put32(boot, 32, small ? 0 : static_cast<uint32_t>(total));
    const uint32_t volume_id = static_cast<uint32_t>(std::time(nullptr));
    // The same closing fields sit at 36 on FAT12 and FAT16, but at 64 on FAT32, whose own fields
    // come first.
    size_t ext = 36;
    if (fat32) {
        put32(boot, 36, p.fat_sectors);
        put32(boot, 44, 2);  // root directory cluster
        put16(boot, 48, 1);  // FSInfo sector
        put16(boot, 50, 6);  // backup boot sector
        ext = 64;
    }
    boot[ext] = 0x80;  // drive number
    boot[ext + 2] = 0x29;
    put32(boot, ext + 3, volume_id);
    std::memcpy(&boot[ext + 7], "NO NAME    ", 11);
    std::memcpy(&boot[ext + 18], fat32 ? "FAT32   " : type == FatType::Fat16 ? "FAT16   " : "FAT12   ", 8);
    // Not bootable: the jump lands on a halt loop.
    const size_t code = boot[1] + 2u;
    boot[code] = 0xF4;
    boot[code + 1] = 0xEB;
    // Jumps back 3 bytes, to the halt.
    boot[code + 2] = 0xFD;
    boot[510] = 0x55;
    boot[511] = 0xAA;
    TRY(write_at(stream, 0, boot));

    if (fat32) {
        std::array<uint8_t, kSector> info{};
        put32(info, 0, kFsInfoLead);
        put32(info, 484, kFsInfoStruct);
        put32(info, 488, static_cast<uint32_t>(p.clusters - 1));  // the root holds cluster 2
        put32(info, 492, 3);
        put32(info, 508, kFsInfoTrail);
        TRY(write_at(stream, 1 * kSector, info));
        TRY(write_at(stream, 6 * kSector, boot));
        TRY(write_at(stream, 7 * kSector, info));
    }

    // Entries 0 and 1 are reserved. FAT32 adds a third, an end mark for cluster 2; without it the
    // root directory's cluster would count as free.
    std::array<uint8_t, 12> head{};
    size_t head_len = 0;
    switch (type) {
    case FatType::Fat12:
        head = {0xF8, 0xFF, 0xFF};
        head_len = 3;
        break;
    case FatType::Fat16:
        head = {0xF8, 0xFF, 0xFF, 0xFF};
        head_len = 4;
        break;
    case FatType::Fat32:
        head = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
        head_len = 12;
        break;
    }
    for (uint64_t k = 0; k < 2; ++k)
        TRY(write_at(stream, (p.reserved + k * p.fat_sectors) * kSector, std::span(head).first(head_len)));
    return ok();
}

}  // namespace korvale::fat
