// The SD card pictures of the status bar: the outline, the contacts and the failed card's
// cross, in each state's colour.
#include <gtest/gtest.h>

#include <array>

#include "desktop/sd_card_images.hpp"

namespace korvale::desktop {
namespace {

TEST(SdCardImage, OutlineContactsAndCross) {
    const Rgb green = sd_card_colour(2, false);
    const std::vector<uint8_t> card = draw_sd_card_image(green, false);
    const auto px = [](const std::vector<uint8_t>& img, uint32_t x, uint32_t y) {
        const uint8_t* p = &img[(y * 16 + x) * 4];
        return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    using P = std::array<uint8_t, 4>;
    EXPECT_EQ(px(card, 5, 0), (P{0, 0, 0, 0}));     // row 0 empty
    EXPECT_EQ(px(card, 13, 1), (P{0, 0, 0, 0}));    // the cut corner
    EXPECT_EQ(px(card, 12, 1), (P{0x2E, 0xC9, 0x40, 255}));
    EXPECT_EQ(px(card, 0, 10), (P{0, 0, 0, 0}));
    EXPECT_EQ(px(card, 14, 10), (P{0x2E, 0xC9, 0x40, 255}));
    EXPECT_EQ(px(card, 1, 18), (P{0, 0, 0, 0}));
    EXPECT_EQ(px(card, 6, 15), (P{0x17, 0x64, 0x20, 255}));  // a contact: halved
    EXPECT_EQ(px(card, 7, 15), (P{0x2E, 0xC9, 0x40, 255}));
    EXPECT_EQ(px(card, 5, 19), (P{0, 0, 0, 0}));
    const std::vector<uint8_t> failed = draw_sd_card_image(sd_card_colour(5, false), true);
    const P cross{0xF2, 0xF2, 0xF2, 255};
    EXPECT_EQ(px(failed, 4, 8), cross);   // i = 0
    EXPECT_EQ(px(failed, 5, 8), cross);
    EXPECT_EQ(px(failed, 12, 8), cross);
    EXPECT_EQ(px(failed, 11, 16), cross);  // i = 8: 4 + 7 = 11
    EXPECT_EQ(px(failed, 4, 16), cross);   // 11 - 7 = 4
    EXPECT_EQ(px(failed, 6, 8), (P{0xC0, 0x2A, 0x2A, 255}));
    EXPECT_EQ(sd_card_colour(0, true), (Rgb{0x55, 0x55, 0x55}));
    EXPECT_EQ(sd_card_colour(1, true), (Rgb{0xCC, 0xCC, 0xCC}));
    EXPECT_EQ(sd_card_colour(0, false), (Rgb{0xB2, 0xB2, 0xB2}));
}

}  // namespace
}  // namespace korvale::desktop
