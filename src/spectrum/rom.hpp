// 16 KiB ROM images.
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

}  // namespace korvale::spectrum
