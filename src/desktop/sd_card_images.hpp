// The status bar's six small pictures of an SD card, one colour each; which picture
// stands for which card state is the tick's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <wx/bitmap.h>

namespace korvale::desktop {

inline constexpr uint32_t kSdImageWidth = 16;
inline constexpr uint32_t kSdImageHeight = 20;
inline constexpr int kSdImageCount = 6;

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The colour of image `index` (0-5) in the light or dark appearance.
Rgb sd_card_colour(int index, bool dark);

// A card outline with its top-right corner cut, darker contacts at the bottom and, for
// the failed card, a light cross: 16 × 20 RGBA, rows from the top.
std::vector<uint8_t> draw_sd_card_image(Rgb colour, bool cross);

// Makes a bitmap of 16 × 20 RGBA bytes; an invalid bitmap is a failure.
using SdBitmapMaker = std::function<wxBitmap(const std::vector<uint8_t>& rgba)>;
wxBitmap sd_bitmap_of(const std::vector<uint8_t>& rgba);

// All six pictures, or none (and one warning) when any of them cannot be made.
std::optional<std::array<wxBitmap, kSdImageCount>> make_sd_card_images(bool dark,
                                                                       const SdBitmapMaker& make = sd_bitmap_of);

}  // namespace korvale::desktop
