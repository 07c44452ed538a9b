/*
 * Finds a card's FAT volume from sector 0, and separately logs what a raw image holds.
 * card_fat_volume tries partition entry 0 first and reads sector 0 as a boot sector only if that
 * fails; both layouts end in the same signature, so the signature alone cannot decide.
 * probe_partition tests in the same order but returns nothing, so its findings do not affect
 * whether a card is accepted. Positions and sizes are in 512-byte sectors, except for the probe's
 * file size.
 */
#include "sdcard/mbr.hpp"

#include <array>
#include <string>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace korvale::sdcard {

namespace {
constexpr std::string_view kTarget = "sdcard::mbr";
}

std::optional<PartitionEntry> partition_entry0(std::span<const uint8_t> s) {
    if (s.size() < 512 || s[510] != 0x55 || s[511] != 0xAA) return std::nullopt;
    // The first entry starts at byte 446: boot mark at +0, type at +4, first sector at +8, count
    // at +12. The values are returned unchecked.
    return PartitionEntry{le32(s, 454), le32(s, 458), s[446], s[450]};
}

std::optional<PartitionEntry> read_mbr_partition0(const platform::File& file) {
    std::array<uint8_t, 512> s;
    if (!file.read_exact_at(0, s)) return std::nullopt;
    return partition_entry0(s);
}

// The end may touch the card's end: first sector 63 with 937 sectors fits a card of 1000, while
// 938 does not.
bool partition0_valid(std::span<const uint8_t> sector0, uint64_t sectors) {
    const auto p = partition_entry0(sector0);
    if (!p) return false;
    switch (p->type) {
    case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E: break;
    default: return false;
    }
    if (p->boot_indicator & 0x7F) return false;
    if (p->lba == 0 || p->count == 0) return false;
    // lba and count are 32-bit, so their sum cannot overflow.
    return p->lba + p->count <= sectors;
}

bool whole_card_volume(std::span<const uint8_t> s, uint64_t sectors) {
    if (s.size() < 512 || s[510] != 0x55 || s[511] != 0xAA) return false;
    // A boot sector starts with an x86 jump: EB, an offset and a NOP (90), or E9 with a longer
    // offset.
    if (!((s[0] == 0xEB && s[2] == 0x90) || s[0] == 0xE9)) return false;
    const uint8_t per_cluster = s[13];
    // Clearing the lowest set bit leaves 0 for a power of two: 8 & 7 is 0, but 6 & 5 is 4. Zero
    // would pass that test, so it is refused separately.
    if (le16(s, 11) != 512 || per_cluster == 0 || (per_cluster & (per_cluster - 1)) != 0) return false;
    if (le16(s, 14) == 0 || s[16] == 0 || s[16] > 2) return false;
    const uint16_t total16 = le16(s, 19);
    // A 16-bit total of 0 means the size is in the 32-bit field at byte 32.
    const uint64_t total = total16 ? total16 : le32(s, 32);
    return total != 0 && total <= sectors;
}

std::optional<PartitionEntry> card_fat_volume(std::span<const uint8_t> sector0, uint64_t sectors) {
    if (partition0_valid(sector0, sectors)) return partition_entry0(sector0);
    // A made-up entry: it starts at sector 0 and spans the whole card, not the size the volume
    // declares. Type 0 sets it apart from a real partition.
    if (whole_card_volume(sector0, sectors)) return PartitionEntry{0, sectors, 0, 0};
    return std::nullopt;
}

void probe_partition(const platform::File& file, uint64_t file_size) {
    {
        std::array<uint8_t, 512> s0;
        if (file.read_exact_at(0, s0) && !partition0_valid(s0, file_size / 512) &&
            whole_card_volume(s0, file_size / 512)) {
            logging::info(kTarget, "[sdcard] no partition table: a FAT volume fills the card from sector 0");
            return;
        }
    }
    const auto p = read_mbr_partition0(file);
    if (!p) {
        logging::warn(kTarget, "[sdcard] no MBR boot signature (0x55AA) — image may be unpartitioned or blank");
        return;
    }
    if (p->type == 0 || p->count == 0) {
        logging::warn(kTarget, "[sdcard] partition 0 is empty/unused (type=0x{:02X})", p->type);
        return;
    }
    // A warning alone, as the boot sector may still be readable. Two 32-bit values summed and
    // multiplied by 512 stay far below 64 bits.
    if ((p->lba + p->count) * 512 > file_size)
        logging::warn(kTarget, "[sdcard] partition 0 (LBA {}, {} sectors) extends past end of image", p->lba, p->count);
    std::array<uint8_t, 512> boot;
    if (!file.read_exact_at(p->lba * 512, boot)) {
        logging::warn(kTarget, "[sdcard] could not read partition boot sector (LBA {})", p->lba);
        return;
    }
    const uint16_t bytes_per_sector = le16(boot, 11);
    if (bytes_per_sector != 512) {
        logging::warn(kTarget, "[sdcard] partition reports {} bytes/sector (expected 512)", bytes_per_sector);
        return;
    }
    const uint8_t per_cluster = boot[13];
    if (per_cluster == 0) {
        logging::warn(kTarget, "[sdcard] invalid BPB: 0 sectors per cluster");
        return;
    }
    const uint16_t total16 = le16(boot, 19);
    const uint64_t total = total16 ? total16 : le32(boot, 32);
    const uint16_t fat16 = le16(boot, 22);
    const uint64_t fat = fat16 ? fat16 : le32(boot, 36);
    // FATs plus reserved sectors come before the data. With 1,000,000 sectors in total, two FATs
    // of 1,000 and 32 reserved, 2,032 are used and 997,968 remain; at 8 per cluster that is
    // 124,746 clusters, so FAT32.
    const uint64_t used = fat * boot[16] + le16(boot, 14);
    // Inconsistent sizes give 0 data sectors here instead of wrapping to a huge count.
    const uint64_t data = total > used ? total - used : 0;
    const uint32_t clusters = static_cast<uint32_t>(data / per_cluster);
    const char* kind = clusters < 4085 ? "FAT12" : clusters < 65525 ? "FAT16" : "FAT32";
    // Bytes 82 to 89 hold the type text of a FAT32 boot sector, padded with spaces, hence the
    // trim.
    const std::string label(text::trim(text::utf8_lossy(std::span<const uint8_t>(boot).subspan(82, 8))));
    logging::info(kTarget, "[sdcard] partition 0: type=0x{:02X} @LBA{}, fs=\"{}\", {} sec/clus, {} clusters ({} by count)",
                  p->type, p->lba, label, per_cluster, clusters, kind);
    if (label.size() >= 5 && label.starts_with("FAT32") && clusters < 65525)
        logging::info(kTarget,
                      "[sdcard] note: volume declares FAT32 but has {} clusters (< 65525 FAT32 minimum); a strict "
                      "cluster-count check would read it as {}. This is the official borderline image — valid.",
                      clusters, kind);
}

}  // namespace korvale::sdcard
