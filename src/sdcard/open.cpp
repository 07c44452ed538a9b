/*
 * Turns an image file or a byte vector into an SdCard. open_image looks at the first bytes: a raw
 * image is served from its file, under an exclusive lock when writable, while a compressed one is
 * unpacked into memory and is read-only. These paths and card_from_bytes meet in make_card, which
 * derives the CSD from the store's size. `valid` records whether a FAT volume was found; a card
 * without one still opens.
 */
#include "sdcard/open.hpp"

#include <fmt/format.h>

#include <thread>

#include "base/log.hpp"
#include "sdcard/crc.hpp"
#include "sdcard/mbr.hpp"

namespace korvale::sdcard {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "sdcard";

// Decimal gigabytes: 2,097,152 sectors show as 1.07 GB.
double gigabytes(uint64_t sectors) { return static_cast<double>(sectors) * 512.0 / 1'000'000'000.0; }

SdCard make_card(std::unique_ptr<CardStore> store, std::optional<fs::path> path, bool read_only, bool valid) {
    SdCard card;
    // The CSD needs the sector count, so it is built before `store` is moved into the card.
    card.csd = build_csd(store->sectors());
    card.read_only = read_only;
    card.valid = valid;
    card.path = std::move(path);
    card.store = std::move(store);
    return card;
}

// Compares message text, so it must stay in step with the wording of the lock error; otherwise
// lock_image_file would give up at the first busy attempt.
bool is_would_block(const Error& e) { return e.root_cause().message() == "operation would block"; }

Result<SdCard> open_raw(const fs::path& path, bool read_only) {
    // A file the user marked read-only is never written, even by root, who could:
    // the card runs write-protected instead of refusing to run.
    if (!read_only && !platform::may_change_file(path)) {
        std::error_code ec;
        // A path that does not exist is left to the open below, not reported as write-protected.
        if (fs::exists(path, ec)) {
            logging::info(kTarget, "[sdcard] {} is read-only; the card runs write-protected", path.string());
            read_only = true;
        }
    }
    auto file = std::make_shared<platform::File>(
        TRY(platform::File::open(path, read_only ? platform::File::Mode::Read : platform::File::Mode::ReadWrite)));
    // Only a writable card takes the lock, and it does so before the size is read and the store is
    // built on it.
    if (!read_only) {
        if (Status st = lock_image_file(*file); !st)
            return Error(fmt::format("{} is in use by another process (locked: {}) — close the other Korvale or SD "
                                     "editor first",
                                     path.string(), st.error().root_cause().message()));
    }
    const uint64_t size = TRY(file->size());
    if (size < kSectorBytes)
        return Error(fmt::format("{} is {} bytes, less than one {}-byte sector: not an SD card image", path.string(),
                                 size, kSectorBytes));
    // A trailing partial sector is dropped: 1,300 bytes give 2 sectors, with a warning below.
    const uint64_t sectors = size / kSectorBytes;
    logging::info(kTarget, "[sdcard] opened image{}: {} ({} sectors, {:.2f} GB)", read_only ? " (read-only)" : "",
                  path.string(), sectors, gigabytes(sectors));
    if (size % kSectorBytes != 0)
        logging::warn("sdcard::mbr", "[sdcard] image size {} is not a multiple of 512 bytes", size);
    probe_partition(*file, size);
    auto store = RawImageStore::create(file, sectors, read_only);
    std::array<uint8_t, kSectorBytes> sector0;
    // If sector 0 cannot be read the card is merely marked not valid; the && also keeps the
    // unfilled buffer from being examined.
    const bool valid = store->read_sector(0, sector0) && card_fat_volume(sector0, sectors);
    return make_card(std::move(store), path, read_only, valid);
}

}  // namespace

Result<SdCard> open_image(const fs::path& path, bool read_only, uint64_t max_decompressed) {
    // A character device (/dev/zero, a terminal) reads as an endless card and takes any
    // write; a real card in a reader is a block device, which stays allowed.
    if (platform::special_file_kind(path) == std::optional<std::string_view>("a character device"))
        return Error(fmt::format("{} is a character device, not an SD card image", path.string()));
    const ImageKind kind = TRY(detect_image_kind(path));
    if (kind == ImageKind::Raw) return open_raw(path, read_only);

    // From here on `read_only` has no effect: the unpacked copy is opened read-only whatever the
    // caller asked for.
    std::vector<uint8_t> bytes = TRY(unpack_image_file(path, kind, max_decompressed));
    if (bytes.size() < kSectorBytes)
        return Error(fmt::format("{} unpacks to {} bytes, less than one {}-byte sector: not an SD card image",
                                 path.string(), bytes.size(), kSectorBytes));
    const uint64_t sectors = bytes.size() / kSectorBytes;
    logging::info(kTarget, "[sdcard] opened {} image (read-only): {} ({} sectors, {:.2f} GB)", display_name(kind),
                  path.string(), sectors, gigabytes(sectors));
    // Worked out before the next line moves `bytes` into the store.
    const bool valid = bytes.size() >= kSectorBytes && card_fat_volume(bytes, sectors);
    return make_card(std::make_unique<MemoryImageStore>(std::move(bytes)), path, true, valid);
}

// A cheap check that builds no card. A block device passes unread and a compressed image passes on
// its magic alone, without being unpacked. Raw files are held to whole sectors, which is stricter
// than open_raw: 1,300 bytes fail here but open there.
Status check_image(const fs::path& path) {
    const std::optional<std::string_view> special = platform::special_file_kind(path);
    if (special == std::optional<std::string_view>("a block device")) return ok();
    if (special) return Error(fmt::format("{} is {}, not an SD card image", path.string(), *special));
    if (TRY(detect_image_kind(path)) != ImageKind::Raw) return ok();
    const platform::File file = TRY(platform::File::open(path, platform::File::Mode::Read));
    const uint64_t size = TRY(file.size());
    if (size == 0 || size % kSectorBytes != 0) return Error("SD image must contain whole 512-byte sectors");
    return ok();
}

// Takes the bytes as a raw image without looking for a compressed format. The card has no path and
// is read-only.
Result<SdCard> card_from_bytes(std::vector<uint8_t> bytes) {
    if (bytes.empty() || bytes.size() % kSectorBytes != 0)
        return Error("SD image must contain whole 512-byte sectors");
    const uint64_t sectors = bytes.size() / kSectorBytes;
    const bool valid = card_fat_volume(bytes, sectors).has_value();
    return make_card(std::make_unique<MemoryImageStore>(std::move(bytes)), std::nullopt, true, valid);
}

Status lock_image_file(platform::File& file, int retries, std::chrono::milliseconds delay) {
    // `retries` counts the attempts after the first: 3 means up to four tries and three sleeps. An
    // error other than a busy lock returns at once.
    for (int made = 0;; ++made) {
        Status st = file.try_lock_exclusive();
        if (st || !is_would_block(st.error()) || made >= retries) return st;
        std::this_thread::sleep_for(delay);
    }
}

// Hands the live card's store to a restored card, leaving `live` without store, path or kept
// failure. The CSD is not carried over, so `restored` keeps its own.
void sd_replace_store(SdCard& restored, SdCard& live) {
    restored.store = std::move(live.store);
    live.store.reset();
    // std::exchange empties the source, whereas a moved-from optional would still count as holding
    // a value.
    restored.path = std::exchange(live.path, std::nullopt);
    restored.kept_flush_failure = std::exchange(live.kept_flush_failure, std::nullopt);
    restored.valid = live.valid;
    restored.read_only = live.read_only;
}

std::array<uint8_t, 16> build_csd(uint64_t sectors) {
    // The size field counts units of 1024 sectors, less one: 2,097,152 sectors are 2,048 units,
    // stored as 2047, or bytes 00 07 FF. Partial units are dropped, and a card below one unit is
    // raised to one so that the subtraction cannot wrap. The mask keeps the field's 22 bits.
    const uint32_t c_size = static_cast<uint32_t>((std::max<uint64_t>(sectors / 1024, 1) - 1) & 0x3FFFFF);
    std::array<uint8_t, 16> csd = {0x40, 0x0E, 0x00, 0x32, 0x5B, 0x59, 0x00,
                                   static_cast<uint8_t>(c_size >> 16), static_cast<uint8_t>(c_size >> 8),
                                   static_cast<uint8_t>(c_size), 0x7F, 0x80, 0x0A, 0x40, 0x00, 0x00};
    // Must follow the size bytes, as the CRC covers the first 15. It arrives shifted left, leaving
    // bit 0 free for the end bit, which is set to 1.
    csd[15] = static_cast<uint8_t>(crc7_shifted(std::span<const uint8_t>(csd).first(15)) | 1);
    return csd;
}

}  // namespace korvale::sdcard
