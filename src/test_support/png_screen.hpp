// Test helpers over the capture's output files: decodes a PNG screenshot and reads the
// text of the Spectrum screen in it against the ROM font; reads an APNG's frame count.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvale::test_support {

struct DecodedPng {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

// 8-bit RGB PNGs only; none for anything else.
std::optional<DecodedPng> decode_png(const std::filesystem::path& path);

// The 24 rows of text in the display area of a 352 x 296 classic picture, each 8 x 8
// cell turned into bits (its most frequent colour is paper) and matched against the
// font of the 16 KiB ROM file.
std::vector<std::string> picture_text(const DecodedPng& png, const std::filesystem::path& rom);

// The same for the ULA display of a 640 x 256 Next picture (each display pixel two
// picture pixels wide, 32 pixels of border above), against a font of 96 glyphs.
std::vector<std::string> next_picture_text(const DecodedPng& png, std::span<const uint8_t> font);

// num_frames of the acTL chunk; none when the file has none.
std::optional<uint32_t> apng_frame_count(const std::filesystem::path& path);

}  // namespace korvale::test_support
