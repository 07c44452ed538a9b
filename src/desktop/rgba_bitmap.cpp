/*
 * Splits interleaved RGBA bytes into the separate colour and alpha planes wxImage takes and builds
 * a 32-bit bitmap from them.
 */
#include "desktop/rgba_bitmap.hpp"

#include <cstdlib>

#include <wx/image.h>

namespace korvale::desktop {

std::optional<wxBitmap> bitmap_from_rgba(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
    const size_t pixels = size_t(width) * height;
    if (rgba.size() < pixels * 4) return std::nullopt;
    // wxImage takes its buffers with malloc ownership.
    auto* rgb = static_cast<unsigned char*>(malloc(pixels * 3));
    auto* alpha = static_cast<unsigned char*>(malloc(pixels));
    // Either allocation may fail alone; free accepts null, so both go through it.
    if (!rgb || !alpha) {
        free(rgb);
        free(alpha);
        return std::nullopt;
    }
    for (size_t i = 0; i < pixels; ++i) {
        rgb[3 * i] = rgba[4 * i];
        rgb[3 * i + 1] = rgba[4 * i + 1];
        rgb[3 * i + 2] = rgba[4 * i + 2];
        alpha[i] = rgba[4 * i + 3];
    }
    // The image now owns both buffers, so nothing below frees them.
    wxBitmap bitmap(wxImage(int(width), int(height), rgb, alpha), 32);
    if (!bitmap.IsOk()) return std::nullopt;
    return bitmap;
}

}  // namespace korvale::desktop
