// Turning an image into a card: raw images are served from the file (locked while
// writable, with a write-back thread), zstd, gzip and zip images are unpacked into
// memory and always read-only. Also the card over bytes already in memory, the hand-
// over of a live card's image to a restored card, and the CSD built from the size.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/error.hpp"
#include "platform/file.hpp"
#include "sdcard/card.hpp"
#include "sdcard/format.hpp"

namespace korvale::sdcard {

// Opens an image. `max_decompressed` bounds an unpacked image (tests lower it).
Result<SdCard> open_image(const std::filesystem::path& path, bool read_only,
                          uint64_t max_decompressed = MAX_DECOMPRESSED_BYTES);

// Whether an image can go in a slot, told before anything opens it as a card: it must
// be there and be a file (a real card's block device too), and a raw image must hold
// whole 512-byte sectors, at least one. A compressed image is only told by its first
// bytes: its size is known once it is unpacked, when it goes in.
Status check_image(const std::filesystem::path& path);

// A read-only card over an image held in memory, which must be whole sectors.
Result<SdCard> card_from_bytes(std::vector<uint8_t> bytes);

// The exclusive lock of the whole file, retried while someone else holds it
// (15 retries 20 ms apart); gives the last attempt's error.
Status lock_image_file(platform::File& file, int retries = 15,
                       std::chrono::milliseconds delay = std::chrono::milliseconds(20));

// Moves the live card's image (store, path, valid, read_only) into a card restored
// from a savestate, leaving the live card without one; the file stays open and locked.
void sd_replace_store(SdCard& restored, SdCard& live);

// The CSD of a high-capacity card of `sectors` sectors.
std::array<uint8_t, 16> build_csd(uint64_t sectors);

}  // namespace korvale::sdcard
