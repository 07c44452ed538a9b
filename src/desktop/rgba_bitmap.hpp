// A wxBitmap made of our own pictures: rows of RGBA bytes from the top, as the icon
// decoder and the drawn SD-card pictures hold them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <wx/bitmap.h>

namespace korvale::desktop {

// None when the memory for it cannot be had or the toolkit makes no valid bitmap.
// `rgba` holds width × height × 4 bytes.
std::optional<wxBitmap> bitmap_from_rgba(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);

}  // namespace korvale::desktop
