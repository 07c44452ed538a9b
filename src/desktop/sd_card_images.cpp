/*
 * Draws the SD-card pictures pixel by pixel into RGBA buffers and turns them into bitmaps. The
 * colour comes from the index and the appearance, the drawing from the colour and the cross flag.
 * The bitmap maker is passed in, and its first invalid result discards the whole set.
 */
#include "desktop/sd_card_images.hpp"

#include <wx/bitmap.h>

#include "base/log.hpp"
#include "desktop/rgba_bitmap.hpp"

namespace korvale::desktop {
namespace {

constexpr std::string_view kTickTarget = "desktop::handlers::tick";

}  // namespace

Rgb sd_card_colour(int index, bool dark) {
    switch (index) {
        case 0: return dark ? Rgb{0x55, 0x55, 0x55} : Rgb{0xB2, 0xB2, 0xB2};
        case 1: return dark ? Rgb{0xCC, 0xCC, 0xCC} : Rgb{0x33, 0x33, 0x33};
        case 2: return {0x2E, 0xC9, 0x40};
        case 3: return {0xE0, 0x36, 0x2E};
        case 4: return {0xF2, 0xA5, 0x00};
    }
    // Index 5, and any index outside 0 to 5, ends here with the same red in both appearances.
    return {0xC0, 0x2A, 0x2A};
}

std::vector<uint8_t> draw_sd_card_image(Rgb colour, bool cross) {
    constexpr uint32_t w = kSdImageWidth;
    std::vector<uint8_t> px(size_t(w) * kSdImageHeight * 4, 0);
    const auto at = [&](uint32_t x, uint32_t y) { return &px[(size_t(y) * w + x) * 4]; };
    const auto fill = [&](uint32_t y, uint32_t from, uint32_t to) {
        for (uint32_t x = from; x <= to; ++x) {
            uint8_t* p = at(x, y);
            p[0] = colour.r, p[1] = colour.g, p[2] = colour.b, p[3] = 255;
        }
    };
    // Both ends of a run are included. The right edge moves from 12 to 13 to 14 over rows 1 to 3,
    // which cuts the top-right corner.
    fill(1, 2, 12);
    fill(2, 1, 13);
    for (uint32_t y = 3; y <= 17; ++y) fill(y, 1, 14);
    fill(18, 2, 13);
    for (uint32_t y : {15u, 16u})
        for (uint32_t x : {3u, 6u, 9u, 12u}) {
            uint8_t* p = at(x, y);
            if (p[3] != 255) continue;
            // Halving keeps the hue: 0xB2 becomes 0x59.
            p[0] >>= 1, p[1] >>= 1, p[2] >>= 1;
        }
    if (cross)
        for (uint32_t i = 0; i <= 8; ++i) {
            // Nine rows cover seven columns: i = 4 gives step 3, so the strokes meet at columns 7
            // to 9. The cross reaches rows 15 and 16 and so is drawn after the contacts, or they
            // would darken it.
            const uint32_t step = 7 * i / 8;
            for (uint32_t x : {4 + step, 5 + step, 11 - step, 12 - step}) {
                uint8_t* p = at(x, 8 + i);
                p[0] = p[1] = p[2] = 0xF2, p[3] = 255;
            }
        }
    return px;
}

wxBitmap sd_bitmap_of(const std::vector<uint8_t>& rgba) {
    // No bitmap becomes an invalid one, which make_sd_card_images detects with IsOk.
    return bitmap_from_rgba(rgba, kSdImageWidth, kSdImageHeight).value_or(wxBitmap());
}

std::optional<std::array<wxBitmap, kSdImageCount>> make_sd_card_images(bool dark, const SdBitmapMaker& make) {
    std::array<wxBitmap, kSdImageCount> images;
    for (int i = 0; i < kSdImageCount; ++i) {
        images[size_t(i)] = make(draw_sd_card_image(sd_card_colour(i, dark), i == 5));
        if (!images[size_t(i)].IsOk()) {
            logging::warn(kTickTarget, "SD-card status icons could not be created; the status bar omits them");
            return std::nullopt;
        }
    }
    return images;
}

}  // namespace korvale::desktop
