/*
 * Scales a sprite picture into a panel-sized RGBA buffer and derives the window's status from the
 * shared record. Rendering fills the background first, asks for a placement, and then samples one
 * source pixel for each destination pixel inside it. A missing, short or unplaceable picture
 * leaves the plain background.
 */
#include "desktop/sprite_picture.hpp"

#include <algorithm>

namespace korvale::desktop {
namespace {

constexpr uint8_t kBackground[4] = {24, 24, 28, 255};

bool whole(const machines::FrameImage& image) {
    return image.width != 0 && image.height != 0 &&
           image.rgb.size() / 3 / image.width >= image.height;  // at least w·h·3 bytes, without overflow
}

}  // namespace

std::optional<SpritePlacement> place_sprite_picture(const machines::FrameImage& image, uint32_t width,
                                                    uint32_t height) {
    if (!whole(image) || width == 0 || height == 0) return std::nullopt;
    const uint64_t w = image.width, h = image.height;
    // Each side is what the other panel side would allow, capped at the panel. A 128 × 64 picture
    // in 300 × 200 gets min(400, 300) = 300 by min(150, 200) = 150, placed at (0, 25).
    const uint64_t dw = std::min<uint64_t>(uint64_t(height) * w / h, width);
    const uint64_t dh = std::min<uint64_t>(h * width / w, height);
    // Very flat or narrow pictures can round to nothing: 1000 × 1 in 100 × 100 has height 100 /
    // 1000 = 0.
    if (dw == 0 || dh == 0) return std::nullopt;
    return SpritePlacement{uint32_t((width - dw) / 2), uint32_t((height - dh) / 2), uint32_t(dw), uint32_t(dh)};
}

std::vector<uint8_t> render_sprite_panel(const machines::FrameImage* image, uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) std::copy_n(kBackground, 4, rgba.begin() + ptrdiff_t(i));
    if (!image) return rgba;
    const std::optional<SpritePlacement> at = place_sprite_picture(*image, width, height);
    if (!at) return rgba;
    const uint64_t w = image->width, h = image->height;
    for (uint64_t i = 0; i < at->height; ++i) {
        // Rounds down to the source row: with 64 rows drawn 150 tall, row 149 reads 149 · 64 / 150
        // = 63, the last one.
        const uint64_t sy = std::min(i * h / at->height, h - 1);
        uint8_t* row = rgba.data() + ((at->y0 + i) * width + at->x0) * 4;
        for (uint64_t j = 0; j < at->width; ++j) {
            const uint64_t sx = std::min(j * w / at->width, w - 1);
            const uint8_t* p = image->rgb.data() + (sy * w + sx) * 3;
            row[j * 4] = p[0];
            row[j * 4 + 1] = p[1];
            row[j * 4 + 2] = p[2];
            row[j * 4 + 3] = 255;
        }
    }
    return rgba;
}

std::optional<SpriteStatus> sprite_status(const frontend::UiShared& ui) {
    // The order matters: a hidden window has no status at all, and without a picture the live flag
    // is not looked at.
    if (!ui.sprite_window_visible) return std::nullopt;
    if (!ui.sprite_sheet) return SpriteStatus::NoPicture;
    return ui.sprite_live ? SpriteStatus::Live : SpriteStatus::Frozen;
}

std::string_view sprite_status_text(SpriteStatus status) {
    switch (status) {
    case SpriteStatus::NoPicture: return "Sprite RAM is a Next feature — no data on this machine";
    case SpriteStatus::Live: return "Live — updating every frame";
    case SpriteStatus::Frozen: return "Frozen — press Refresh for a new snapshot";
    }
    return {};
}

}  // namespace korvale::desktop
