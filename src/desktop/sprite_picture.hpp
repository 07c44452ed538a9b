// The Sprite RAM window's picture and status, without a window: the published sprite
// picture scaled by nearest neighbour into the panel, its shape kept and centred on the
// background, and the status text of the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "frontend/ui_shared.hpp"

namespace korvale::desktop {

// Where the picture lands in a panel; none when it is not drawn.
struct SpritePlacement {
    uint32_t x0 = 0, y0 = 0, width = 0, height = 0;
    friend bool operator==(const SpritePlacement&, const SpritePlacement&) = default;
};
std::optional<SpritePlacement> place_sprite_picture(const machines::FrameImage& image, uint32_t width, uint32_t height);

// The panel's RGBA pixels: the background, with the picture on it when it is whole.
std::vector<uint8_t> render_sprite_panel(const machines::FrameImage* image, uint32_t width, uint32_t height);

enum class SpriteStatus : uint8_t { NoPicture, Live, Frozen };
// None while the window is not wanted.
std::optional<SpriteStatus> sprite_status(const frontend::UiShared& ui);
std::string_view sprite_status_text(SpriteStatus status);

}  // namespace korvale::desktop
