// Telling an SD image's kind by its first bytes, and unpacking zstd, gzip and zip
// images into memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvale::sdcard {

// An SD card image by its name (.img, .mmc, any letter case): the only files that may be
// mounted as a card the guest writes to.
bool is_sd_card_image(const std::filesystem::path& path);

enum class ImageKind : uint8_t { Zstd, Gzip, Zip, Raw };

// "zstd", "gzip", "zip"; empty for Raw.
std::string_view display_name(ImageKind kind);

// The largest unpacked image accepted (4 GiB); exactly this many bytes is accepted.
inline constexpr uint64_t MAX_DECOMPRESSED_BYTES = 4294967296ULL;

// The kind from the first bytes of a file (up to 4 of them are looked at): zstd's
// frame magic, then gzip's two bytes, then a zip local file header; else raw.
ImageKind kind_from_magic(std::span<const uint8_t> first);

// Opens the file, reads once up to 4 bytes and tells the kind.
Result<ImageKind> detect_image_kind(const std::filesystem::path& path);

// Unpacks a compressed image file whole: every zstd frame in turn, gzip's first
// member (its CRC and length checked), or a zip's largest entry that can be opened
// (a later entry wins a tie). More than `limit` bytes out is refused, and no more
// than limit + 1 are ever produced.
Result<std::vector<uint8_t>> unpack_image_file(const std::filesystem::path& path, ImageKind kind,
                                               uint64_t limit = MAX_DECOMPRESSED_BYTES);

// The same over a file's bytes held in memory.
Result<std::vector<uint8_t>> unpack_image_bytes(std::span<const uint8_t> file, ImageKind kind,
                                                uint64_t limit = MAX_DECOMPRESSED_BYTES);

}  // namespace korvale::sdcard
