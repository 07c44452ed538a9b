// The Sprite RAM window: the picture's placement and scaling, its status texts, and the
// window's controls and close box on the toolkit.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/statusbr.h>

#include "desktop/handlers/tick.hpp"
#include "desktop/handlers/tool_windows.hpp"
#include "desktop/sprite_window.hpp"
#include "desktop/tests/gui_helpers.hpp"
#include "desktop/wx_text.hpp"

namespace korvale::desktop {
namespace {

using frontend::UiSharedHandle;
using machines::FrameImage;

FrameImage picture(uint32_t w, uint32_t h) {
    FrameImage image{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (size_t i = 0; i < image.rgb.size(); ++i) image.rgb[i] = uint8_t(i + 1);
    return image;
}

TEST(SpritePicture, PlacedWithItsShapeKept) {
    struct Case { FrameImage image; uint32_t w, h; std::optional<SpritePlacement> at; };
    FrameImage short_buffer = picture(4, 4);
    short_buffer.rgb.pop_back();
    const Case cases[] = {
        {picture(272, 272), 360, 380, SpritePlacement{0, 10, 360, 360}},
        {picture(272, 272), 500, 300, SpritePlacement{100, 0, 300, 300}},  // bars left and right
        {picture(128, 64), 100, 100, SpritePlacement{0, 25, 100, 50}},     // bars above and below
        {picture(2, 1), 5, 5, SpritePlacement{0, 1, 5, 2}},
        {picture(1000, 1), 10, 10, std::nullopt},  // rounds to no rows at all
        {short_buffer, 10, 10, std::nullopt},
        {picture(0, 4), 10, 10, std::nullopt},
        {picture(4, 4), 0, 10, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(place_sprite_picture(c.image, c.w, c.h), c.at) << c.image.width << "x" << c.image.height;
}

TEST(SpritePicture, NearestNeighbourOnTheBackground) {
    // Two pixels, red and blue, into 4 × 4: each fills two columns of the middle two rows.
    const FrameImage image{2, 1, {255, 0, 0, 0, 0, 255}};
    const std::vector<uint8_t> rgba = render_sprite_panel(&image, 4, 4);
    ASSERT_EQ(rgba.size(), 64u);
    const auto pixel = [&](size_t x, size_t y) {
        const uint8_t* p = rgba.data() + (y * 4 + x) * 4;
        return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    const std::array<uint8_t, 4> back{24, 24, 28, 255}, red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    for (size_t x = 0; x < 4; ++x) {
        EXPECT_EQ(pixel(x, 0), back);
        EXPECT_EQ(pixel(x, 1), x < 2 ? red : blue);
        EXPECT_EQ(pixel(x, 2), x < 2 ? red : blue);
        EXPECT_EQ(pixel(x, 3), back);
    }
    // Scaled down, every drawn pixel is one of the source's.
    const FrameImage big = picture(300, 300);
    const std::vector<uint8_t> small = render_sprite_panel(&big, 7, 7);
    const size_t sx = 6 * 300 / 7, sy = 3 * 300 / 7;
    EXPECT_EQ(small[(3 * 7 + 6) * 4], big.rgb[(sy * 300 + sx) * 3]);

    // A short picture, and none at all, draw the background only.
    FrameImage short_buffer = picture(4, 4);
    short_buffer.rgb.resize(4 * 4 * 3 - 1);
    for (const FrameImage* shown : {static_cast<const FrameImage*>(&short_buffer), static_cast<const FrameImage*>(nullptr)}) {
        const std::vector<uint8_t> plain = render_sprite_panel(shown, 3, 2);
        for (size_t i = 0; i < plain.size(); i += 4)
            EXPECT_EQ((std::array<uint8_t, 4>{plain[i], plain[i + 1], plain[i + 2], plain[i + 3]}), back);
    }
}

TEST(SpriteWindow, ControlsStatusAndCloseBox) {
    const UiSharedHandle ui = UiSharedHandle::create();
    TickState state(ui);
    state.tool_windows = build_tool_windows(ui, {});
    SpriteWindow& w = *state.tool_windows->sprite;
    ASSERT_TRUE(w.frame());
    EXPECT_FALSE(w.frame()->IsShown());
    EXPECT_EQ(from_wx(w.frame()->GetTitle()), "Korvale — Sprite RAM");
    // 360 wide, or as wide as its longest status text needs.
    EXPECT_GE(w.frame()->GetSize().x, 360);
    EXPECT_EQ(w.frame()->GetSize().y, 440);
    EXPECT_EQ(w.frame()->GetStatusBar()->GetName(), "spr_status");
    EXPECT_TRUE(w.live_box()->GetValue());
    EXPECT_EQ(from_wx(w.refresh_button()->GetLabel()), "Refresh");

    wxStatusBar* bar = w.frame()->GetStatusBar();
    const auto status = [&] {
        // Every text the field shows fits it, with room for the field's margins.
        testing::pump();
        wxRect field;
        EXPECT_TRUE(bar->GetFieldRect(0, field));
        EXPECT_LE(bar->GetTextExtent(bar->GetStatusText(0)).x + 8, field.width) << from_wx(bar->GetStatusText(0));
        return from_wx(bar->GetStatusText(0));
    };
    // A classic machine publishes no picture.
    ui.lock()->sprite_window_visible = true;
    step_tool_windows(state);
    EXPECT_TRUE(w.frame()->IsShown());
    EXPECT_EQ(status(), "Sprite RAM is a Next feature — no data on this machine");

    ui.lock()->sprite_sheet = std::make_shared<const FrameImage>(picture(16, 16));
    step_tool_windows(state);
    EXPECT_EQ(status(), "Live — updating every frame");

    w.live_box()->SetValue(false);
    wxCommandEvent toggled(wxEVT_CHECKBOX, w.live_box()->GetId());
    toggled.SetEventObject(w.live_box());
    w.live_box()->GetEventHandler()->ProcessEvent(toggled);
    EXPECT_FALSE(ui.lock()->sprite_live);
    step_tool_windows(state);
    EXPECT_EQ(status(), "Frozen — press Refresh for a new snapshot");

    wxCommandEvent pressed(wxEVT_BUTTON, w.refresh_button()->GetId());
    pressed.SetEventObject(w.refresh_button());
    w.refresh_button()->GetEventHandler()->ProcessEvent(pressed);
    EXPECT_TRUE(ui.lock()->sprite_refresh_request);

    // The picture fills the panel below the controls.
    testing::pump();
    const wxSize panel = w.picture()->GetClientSize();
    EXPECT_GT(panel.y, 300);
    EXPECT_EQ(panel.x, w.frame()->GetClientSize().x);

    w.frame()->Close();
    EXPECT_TRUE(w.frame());
    EXPECT_FALSE(w.frame()->IsShown());
    EXPECT_FALSE(ui.lock()->sprite_window_visible);
}

}  // namespace
}  // namespace korvale::desktop
