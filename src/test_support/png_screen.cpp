/*
 * Rebuilds Spectrum display memory from screenshot pixels, so that screen_text can read a picture
 * just as it reads a memory dump. A file is decoded first and then passed to the reader for its
 * picture size, which checks the dimensions because display_bitmap indexes pixels with no bounds
 * check. Counting APNG frames is separate and walks the raw chunks without libpng.
 */
#include "test_support/png_screen.hpp"

#include <png.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include "test_support/screen_text.hpp"

namespace korvale::test_support {

std::optional<DecodedPng> decode_png(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // This call fills in the size and the finishing call writes the pixels, so the format must be
    // set in between. The finishing call's row stride of 0 means rows without padding, which
    // pixel() below relies on.
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    DecodedPng out;
    out.width = image.width;
    out.height = image.height;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

namespace {

// The ULA display's 256 x 192 pixels found in a picture at (left, top), each display
// pixel `x_step` picture pixels wide: each 8 x 8 cell turned into bits (its most
// frequent colour is paper), laid out as the screen's own bitmap.
std::vector<uint8_t> display_bitmap(const DecodedPng& png, uint32_t left, uint32_t top, uint32_t x_step) {
    std::vector<uint8_t> bitmap(6144, 0);
    auto pixel = [&](uint32_t x, uint32_t y) {
        const size_t at = (size_t(y) * png.width + x) * 3;
        return uint32_t(png.rgb[at]) << 16 | uint32_t(png.rgb[at + 1]) << 8 | png.rgb[at + 2];
    };
    for (uint32_t row = 0; row < 24; ++row) {
        for (uint32_t col = 0; col < 32; ++col) {
            std::map<uint32_t, int> counts;
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x) ++counts[pixel(left + (col * 8 + x) * x_step, top + row * 8 + y)];
            uint32_t paper = 0;
            int most = -1;
            // Colours come in ascending order and only a larger count wins, so a 32 to 32 tie
            // makes the lower RGB value paper. Where ink outnumbers paper the bits come out
            // inverted, which screen_text still matches.
            for (const auto& [colour, n] : counts)
                if (n > most) most = n, paper = colour;
            for (uint32_t y = 0; y < 8; ++y) {
                uint8_t bits = 0;
                for (uint32_t x = 0; x < 8; ++x)
                    if (pixel(left + (col * 8 + x) * x_step, top + row * 8 + y) != paper) bits |= uint8_t(0x80 >> x);
                // The screen's own layout: thirds, then pixel line, then character row.
                const uint32_t line = row * 8 + y;
                const size_t addr = ((line & 0xC0) << 5) | ((line & 0x07) << 8) | ((line & 0x38) << 2) | col;
                bitmap[addr] = bits;
            }
        }
    }
    return bitmap;
}

std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::string> picture_text(const DecodedPng& png, const std::filesystem::path& rom_path) {
    const std::vector<uint8_t> rom = file_bytes(rom_path);
    // An unreadable ROM file yields no bytes, so the size test catches it too.
    if (rom.size() != 16384 || png.width != 352 || png.height != 296) return {};
    return screen_text(display_bitmap(png, 48, 56, 1), std::span<const uint8_t>(rom).subspan(kRomFontAddress, kFontBytes));
}

std::vector<std::string> next_picture_text(const DecodedPng& png, std::span<const uint8_t> font) {
    if (png.width != 640 || png.height != 256 || font.size() < kFontBytes) return {};
    return screen_text(display_bitmap(png, 64, 32, 2), font.first(kFontBytes));
}

std::optional<uint32_t> apng_frame_count(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto be32 = [&](size_t at) { return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3]; };
    size_t at = 8;  // past the signature
    while (at + 12 <= b.size()) {
        const uint32_t len = be32(at);
        if (std::string(b.begin() + long(at + 4), b.begin() + long(at + 8)) == "acTL" && at + 12 <= b.size())
            return be32(at + 8);
        // The loop condition keeps this subtraction from wrapping; a chunk that claims more than
        // the file holds ends the search.
        if (len > b.size() - at - 12) return std::nullopt;
        // Length, type and checksum take 12 bytes, so a 13-byte IHDR at 8 puts the next chunk at
        // 33.
        at += 12 + size_t(len);
    }
    return std::nullopt;
}

}  // namespace korvale::test_support
