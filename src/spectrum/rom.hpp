// 16 KiB ROM images, and the whole-file reading the media readers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/error.hpp"

namespace korvale::spectrum {

inline constexpr size_t kRomSize = 16384;

// Reads a ROM image; any size other than 16,384 bytes is refused.
Result<std::vector<uint8_t>> load_rom(const std::filesystem::path& path);

// The whole file; a failure is the operating system's error text, for the caller to
// put under its own context.
Result<std::vector<uint8_t>> read_file_bytes(const std::filesystem::path& path);

}  // namespace korvale::spectrum
