/*
 * Lays an empty FAT32 volume and a new boot record over an existing raw image, in place.
 * reformat_image locks the file and moves it into a stream that starts at the partition, formats
 * through that stream, then borrows the file back to write sector 0. The boot record comes last,
 * so a failed format leaves the old one standing.
 */
#include "sdcard/reformat.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "fat/format.hpp"
#include "platform/file.hpp"
#include "sdcard/open.hpp"
#include "sdcard/store.hpp"
#include "sdcard/streams.hpp"

namespace korvale::sdcard {
namespace {

constexpr std::string_view kTarget = "sdcard::fat";
constexpr uint64_t kVolumeStart = uint64_t{kReformatFirstSector} * kSectorBytes;

// Lowest byte first, whatever the host's byte order: 2048 (0x800) is stored as 00 08 00 00.
void put_le32(std::array<uint8_t, 512>& s, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) s[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace

std::array<uint8_t, 512> reformat_mbr(uint64_t sectors) {
    std::array<uint8_t, 512> s{};
    // Entry 0 starts at byte 446: boot flag at +0, type at +4, first sector at +8 and sector count
    // at +12.
    s[446] = 0x00;
    s[450] = 0x0C;
    put_le32(s, 454, kReformatFirstSector);
    // The entry holds 32 bits: a card past 2 TiB keeps the part that fits.
    const uint64_t count = sectors > kReformatFirstSector ? sectors - kReformatFirstSector : 0;
    // An image of 8192 sectors gives a count of 6144.
    put_le32(s, 458, uint32_t(std::min<uint64_t>(count, UINT32_MAX)));
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

Status reformat_image(const std::filesystem::path& path) {
    platform::File file = TRY_CTX(fmt::format("opening {}", path.string()),
                                  platform::File::open(path, platform::File::Mode::ReadWrite));
    if (Status locked = lock_image_file(file); !locked)
        return Error(fmt::format("{} is in use (locked): {}", path.string(), locked.error().root_cause().message()));
    const uint64_t size = TRY(file.size());
    // The smallest image accepted is 1049088 bytes, one sector past the partition start. This also
    // keeps the subtraction below from wrapping.
    if (size < kVolumeStart + kSectorBytes) return Error("image too small to hold a partition");
    // A partial last sector is left out: 1049700 bytes make 2050 sectors and a volume of 1024
    // bytes.
    const uint64_t sectors = size / kSectorBytes;
    const uint64_t volume_bytes = sectors * kSectorBytes - kVolumeStart;

    ImageFileStream stream(std::move(file), kVolumeStart, volume_bytes);
    fat::FormatOptions options;
    options.type = fat::FatType::Fat32;
    options.hidden_sectors = kReformatFirstSector;
    if (Status formatted = fat::format(stream, volume_bytes, options); !formatted)
        return Error(fmt::format("formatting FAT32 volume: {}", formatted.error().to_string()));
    // The handle was moved into the stream, so the file is reached through it from here on.
    platform::File& image = stream.file();
    const std::array<uint8_t, 512> mbr = reformat_mbr(sectors);
    TRY(image.write_all_at(0, mbr));
    TRY(image.sync_data());
    logging::info(kTarget, "[sdcard] reformatted image {}", path.string());
    return ok();
}

}  // namespace korvale::sdcard
