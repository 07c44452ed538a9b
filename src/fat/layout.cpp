/*
 * Turns the raw bytes of a boot sector into a Layout, or into the reason to refuse it. The order
 * of the checks matters: sector and cluster sizes are proven nonzero before anything is divided by
 * them, and the first data sector is known before clusters are counted. The cluster count and the
 * form of the boot sector then settle the type, which in turn settles how many entries the FAT
 * must hold.
 */
#include "fat/layout.hpp"

#include <fmt/format.h>

#include <bit>

#include "base/bytes.hpp"
#include "fat/volume.hpp"

namespace korvale::fat {

Result<Layout> parse_boot_sector(std::span<const uint8_t> b) {
    if (b.size() < 512) return Error("the boot sector is short");
    Layout l;
    l.bytes_per_sector = le16(b, 11);
    if (l.bytes_per_sector < 512 || l.bytes_per_sector > 4096 || !std::has_single_bit(l.bytes_per_sector))
        return Error(fmt::format("not a FAT volume: {} bytes per sector", l.bytes_per_sector));
    l.sectors_per_cluster = b[13];
    // Zero has no bit set, so this also keeps the cluster count below from dividing by zero.
    if (!std::has_single_bit(l.sectors_per_cluster))
        return Error(fmt::format("not a FAT volume: {} sectors per cluster", l.sectors_per_cluster));
    l.reserved = le16(b, 14);
    if (l.reserved == 0) return Error("not a FAT volume: no reserved sectors");
    l.fats = b[16];
    if (l.fats == 0) return Error("not a FAT volume: no FAT");
    l.root_entries = le16(b, 17);
    const uint16_t total16 = le16(b, 19);
    l.total_sectors = total16 ? total16 : le32(b, 32);
    if (l.total_sectors == 0) return Error("not a FAT volume: 0 sectors");
    const uint16_t fat16 = le16(b, 22);
    // A 16-bit FAT size of zero marks the FAT32 form, which keeps its size in the 32-bit field at
    // 36.
    const bool fat32_form = fat16 == 0;
    l.fat_sectors = fat32_form ? le32(b, 36) : fat16;
    if (l.fat_sectors == 0) return Error("not a FAT volume: the FAT has 0 sectors");
    if (!fat32_form && l.root_entries == 0) return Error("not a FAT volume: no root directory");
    const uint32_t root_sectors = (l.root_entries * 32 + l.bytes_per_sector - 1) / l.bytes_per_sector;
    l.root_start = l.reserved + 0;
    const uint64_t fat_area = uint64_t(l.fats) * l.fat_sectors;
    l.data_start = l.reserved + fat_area + root_sectors;
    if (l.data_start >= l.total_sectors)
        return Error(fmt::format("not a FAT volume: its FATs and root directory need {} of its {} sectors",
                                 l.data_start, l.total_sectors));
    const uint64_t clusters = (l.total_sectors - l.data_start) / l.sectors_per_cluster;
    if (clusters == 0) return Error("not a FAT volume: no data clusters");
    if (clusters > 0x0FFFFFF5) return Error(fmt::format("not a FAT volume: {} clusters", clusters));
    l.clusters = static_cast<uint32_t>(clusters);
    // The cast loses nothing: the sum is at most data_start, which is below total_sectors, itself
    // read from at most 32 bits.
    l.root_start = static_cast<uint32_t>(l.reserved + fat_area);
    if (fat32_form) {
        l.type = FatType::Fat32;
    } else if (clusters < 4085) {
        l.type = FatType::Fat12;
    } else if (clusters < 65525) {
        l.type = FatType::Fat16;
    } else {
        return Error(fmt::format("not a FAT volume: {} clusters need FAT32, but the boot sector has the FAT16 form",
                                 clusters));
    }
    const unsigned bits = l.type == FatType::Fat12 ? 12 : l.type == FatType::Fat16 ? 16 : 32;
    // Rounds down to whole entries: one 512-byte sector of a FAT12 holds 4096 / 12 = 341.
    const uint64_t entries = uint64_t(l.fat_sectors) * l.bytes_per_sector * 8 / bits;
    // Entries 0 and 1 stand for no cluster, so n clusters need n + 2 entries.
    if (entries < clusters + 2)
        return Error(fmt::format("not a FAT volume: its FAT holds {} entries for {} clusters", entries, clusters));
    if (l.type == FatType::Fat32) {
        l.root_cluster = le32(b, 44);
        if (l.root_cluster < 2 || l.root_cluster > l.clusters + 1)
            return Error(fmt::format("not a FAT volume: root directory cluster {} is out of range", l.root_cluster));
        const uint16_t fsinfo = le16(b, 48);
        // A sector number outside the reserved area counts as no information sector and does not
        // refuse the volume.
        l.fsinfo_sector = fsinfo != 0 && fsinfo != 0xFFFF && fsinfo < l.reserved ? fsinfo : 0;
        const uint16_t flags = le16(b, 40);
        // Bit 7 turns mirroring off and makes the low four bits the number of the one FAT in use.
        if (flags & 0x80) {
            l.mirrored = false;
            l.active_fat = flags & 0x0F;
            if (l.active_fat >= l.fats) return Error(fmt::format("not a FAT volume: active FAT {} of {}", l.active_fat, l.fats));
        }
    }
    return l;
}

}  // namespace korvale::fat
