// Still pictures of the emulated machine as PNG files (8-bit RGB, no interlace).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/error.hpp"
#include "platform/staged_file.hpp"

namespace korvale::capture {

// zlib level and PNG row filter shared by the screenshot and the video writer.
inline constexpr int kPngCompressionLevel = 6;

// Writes the first width × height × 3 bytes of an RGB picture (rows top to
// bottom) as a PNG file. The file appears only once it is complete; on any
// failure an existing file at the path is left untouched.
Status save_png_screenshot(const std::filesystem::path& path, uint32_t width, uint32_t height,
                           std::span<const uint8_t> picture);
// The same file, complete and on the disk but still staged beside the path, for a
// caller that shows it only once its other outputs are ready too.
Result<platform::StagedFile> stage_png_screenshot(const std::filesystem::path& path, uint32_t width,
                                                  uint32_t height, std::span<const uint8_t> picture);

}  // namespace korvale::capture
