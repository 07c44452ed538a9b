// The application icon: its reduction to the sizes the window manager asks for, and the
// decode that refuses what is not an 8-bit RGBA PNG.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "desktop/app_icon.hpp"

namespace korvale::desktop {
namespace {

AppIcon icon_of(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) { return AppIcon{rgba, w, h}; }

TEST(ReduceIcon, WeighsColoursByAlphaOverEachBlock) {
    // One opaque pixel among three clear ones: its colour, a quarter of its alpha.
    const AppIcon one_of_four = icon_of(2, 2, {200, 100, 50, 255, 9, 9, 9, 0, 9, 9, 9, 0, 9, 9, 9, 0});
    EXPECT_EQ(reduce_icon(one_of_four, 1), (std::vector<uint8_t>{200, 100, 50, 63}));
    // Nothing visible at all: nothing, colour included.
    const AppIcon clear = icon_of(2, 2, {7, 8, 9, 0, 7, 8, 9, 0, 7, 8, 9, 0, 7, 8, 9, 0});
    EXPECT_EQ(reduce_icon(clear, 1), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(ReduceIcon, BlocksShareTheirEdgeWhenTheRatioIsNotWhole) {
    // A 256-pixel row whose alpha is its column number, and colour 255 throughout: the
    // output alpha is the mean column of the block, so the block's bounds show.
    std::vector<uint8_t> rgba(256 * 4);
    for (uint32_t x = 0; x < 256; ++x) {
        rgba[x * 4] = rgba[x * 4 + 1] = rgba[x * 4 + 2] = 255;
        rgba[x * 4 + 3] = uint8_t(x);
    }
    const AppIcon row = icon_of(256, 1, rgba);
    const std::vector<uint8_t> out = reduce_icon(AppIcon{row.rgba, 256, 1}, 56);
    // 56 × 56 from a 1-pixel-high source: every output row repeats source row 0.
    ASSERT_EQ(out.size(), size_t(56 * 56 * 4));
    EXPECT_EQ(out[3], (0 + 1 + 2 + 3 + 4) / 5);          // columns 0-4
    EXPECT_EQ(out[4 + 3], (4 + 5 + 6 + 7 + 8 + 9) / 6);  // columns 4-9: column 4 shared
    EXPECT_EQ(out[55 * 4 + 3], (251 + 252 + 253 + 254 + 255) / 5);
    EXPECT_EQ(out[(55 * 56 + 1) * 4 + 3], out[4 + 3]);
}

TEST(ReduceIcon, AtItsOwnSizeOnlyClearPixelsChange) {
    const std::optional<AppIcon>& icon = app_icon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 256u);
    EXPECT_EQ(icon->height, 256u);
    const std::vector<uint8_t> same = reduce_icon(*icon, 256);
    size_t clear = 0, opaque = 0;
    for (size_t i = 0; i < same.size(); i += 4) {
        if (icon->rgba[i + 3] == 0) {
            EXPECT_EQ(same[i] | same[i + 1] | same[i + 2] | same[i + 3], 0) << i / 4;
            ++clear;
        } else {
            if (icon->rgba[i + 3] == 255) ++opaque;
            EXPECT_TRUE(std::equal(same.begin() + long(i), same.begin() + long(i) + 4, icon->rgba.begin() + long(i)))
                << i / 4;
        }
    }
    // A rounded square: clear corners, an opaque middle.
    EXPECT_GT(clear, 1000u);
    EXPECT_GT(opaque, 40000u);
}

TEST(DecodeIconPng, RefusesWhatIsNotAnEightBitRgbaPng) {
    // A 1 × 1 8-bit RGB PNG, zlib-compressed scanline "0 0 0 0".
    const std::vector<uint8_t> rgb_png = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53,
        0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60, 0x60, 0x60, 0x00,
        0x00, 0x00, 0x04, 0x00, 0x01, 0xF6, 0x17, 0x38, 0x55, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E,
        0x44, 0xAE, 0x42, 0x60, 0x82};
    std::vector<uint8_t> cut(kAppIconPng.begin(), kAppIconPng.begin() + 200);
    struct Case { const char* what; std::vector<uint8_t> bytes; std::string starts; };
    const Case cases[] = {
        {"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, "app icon: PNG header decode failed: "},
        {"cut short", cut, "app icon: PNG decode failed: "},
        {"RGB", rgb_png, "app icon: expected 8-bit RGBA PNG, got Rgb/Eight — using default icon"},
    };
    for (const Case& c : cases) {
        logging::CaptureSink sink;
        EXPECT_FALSE(decode_icon_png(c.bytes)) << c.what;
        const auto warnings = sink.messages(logging::Level::Warn);
        ASSERT_EQ(warnings.size(), 1u) << c.what;
        EXPECT_TRUE(warnings[0].starts_with(c.starts)) << c.what << ": " << warnings[0];
    }
}

}  // namespace
}  // namespace korvale::desktop
