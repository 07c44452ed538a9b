// The presentation rules as numbers, the device-context painter's picture against the
// rules' reference, and the static screen's noise and text layout.
#include <gtest/gtest.h>

#include "desktop/present.hpp"
#include "desktop/tests/present_reference.hpp"

namespace korvale::desktop {
namespace {

using machines::MachineKind;

TEST(PresentRect, LetterboxEdges) {
    struct Case { uint32_t dw, dh; uint64_t fw, fh; MachineKind kind; bool aspect; PresentRect want; };
    const Case cases[] = {
        {1920, 1080, 352, 296, MachineKind::Spectrum48K, true, {318, 0, 1284, 1080}},
        {1000, 800, 640, 256, MachineKind::SpectrumNext, true, {0, 0, 1000, 800}},
        // Narrower than the picture: bars above and below, the odd pixel below.
        {400, 601, 352, 296, MachineKind::Spectrum48K, true, {0, 132, 400, 336}},
        // Wider: bars left and right, the odd pixel right.
        {1001, 592, 352, 296, MachineKind::Spectrum48K, true, {148, 0, 704, 592}},
        {1920, 1080, 352, 296, MachineKind::Spectrum48K, false, {0, 0, 1920, 1080}},
        {1920, 1080, 640, 256, MachineKind::Spectrum48K, false, {0, 0, 1920, 1080}},
        // No frame size, or one that is negative as a signed number: the whole canvas.
        {800, 600, 0, 0, MachineKind::Spectrum48K, true, {0, 0, 800, 600}},
        {800, 600, 352, 0x80000000u, MachineKind::Spectrum48K, true, {0, 0, 800, 600}},
        {800, 600, 1, 296, MachineKind::SpectrumNext, true, {0, 0, 800, 600}},
        // Too small to show a pixel: an empty rectangle.
        {1, 600, 352, 296, MachineKind::Spectrum48K, true, {0, 300, 1, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(present_rect(c.dw, c.dh, c.fw, c.fh, c.kind, c.aspect), c.want)
            << c.dw << "x" << c.dh << " " << c.fw << "x" << c.fh << " aspect " << c.aspect;
}

std::vector<uint32_t> gap_rows(uint32_t fh, uint32_t height, uint8_t weight) {
    std::vector<uint32_t> rows;
    for (uint32_t r = 0; r < height; ++r)
        if (is_scanline_gap(r, fh, height, weight)) rows.push_back(r);
    return rows;
}

TEST(ScanlineGap, RowsThatRepeatTheRowAbove) {
    const std::vector<uint32_t> third = gap_rows(256, 384, 1);
    ASSERT_EQ(third.size(), 128u);
    EXPECT_EQ(std::vector<uint32_t>(third.begin(), third.begin() + 3), (std::vector<uint32_t>{1, 4, 7}));
    const std::vector<uint32_t> half = gap_rows(256, 512, 3);
    ASSERT_EQ(half.size(), 256u);
    for (size_t k = 0; k < half.size(); ++k) EXPECT_EQ(half[k], 2 * k + 1);
    EXPECT_TRUE(gap_rows(256, 512, 0).empty());
    EXPECT_TRUE(gap_rows(296, 296, 2).empty());
    EXPECT_TRUE(gap_rows(296, 200, 2).empty());  // shrunk: no row repeats
}

TEST(ScanlineComponent, EightLevelsDarkenedByWeight) {
    // One input from each of the eight ranges, and what each weight makes of it.
    struct Row { uint8_t v; uint8_t w1, w2, w3; };
    const Row rows[] = {{0, 0, 0, 0},       {18, 0, 0, 0},      {19, 0, 0, 0},      {54, 0, 0, 0},
                        {55, 36, 36, 36},   {92, 36, 73, 73},   {128, 73, 109, 109}, {164, 73, 109, 146},
                        {201, 109, 146, 182}, {236, 109, 146, 182}, {237, 109, 182, 182}, {255, 109, 182, 182}};
    for (const Row& r : rows) {
        EXPECT_EQ(scanline_component(r.v, 1), r.w1) << int(r.v);
        EXPECT_EQ(scanline_component(r.v, 2), r.w2) << int(r.v);
        EXPECT_EQ(scanline_component(r.v, 3), r.w3) << int(r.v);
        EXPECT_EQ(scanline_component(r.v, 0), r.v);
    }
    const std::array<uint8_t, 256> table = gap_table(2);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(table[size_t(v)], scanline_component(uint8_t(v), 2));
}

TEST(RenderFrame, EqualsTheReferenceForEveryCase) {
    for (const testing::PresentCase& c : testing::present_cases()) {
        const std::vector<uint8_t> card = testing::test_card(c.fw, c.fh);
        ScaleCache cache;
        const bool drawn = render_frame(cache, {card, c.fw, c.fh, c.kind, c.aspect, c.weight}, c.dw, c.dh);
        ASSERT_TRUE(drawn) << c.name();
        std::vector<uint8_t> rgb(size_t(c.dw) * c.dh * 3);
        size_t clear = 0;
        ASSERT_EQ(cache.pixels.size(), size_t(c.dw) * c.dh) << c.name();
        for (size_t i = 0; i < cache.pixels.size(); ++i) {
            const uint32_t p = cache.pixels[i];
            clear += p >> 24 != 255;
            rgb[3 * i] = uint8_t(p >> 16);
            rgb[3 * i + 1] = uint8_t(p >> 8);
            rgb[3 * i + 2] = uint8_t(p);
        }
        EXPECT_EQ(clear, 0u) << c.name();
        EXPECT_EQ(testing::first_difference(rgb, testing::reference_picture(c, card), c.dw), "") << c.name();
    }
}

TEST(RenderFrame, CacheFollowsItsKeyAndKeepsAFrameItCannotDraw) {
    const std::vector<uint8_t> card = testing::test_card(352, 296);
    ScaleCache cache;
    ASSERT_TRUE(render_frame(cache, {card, 352, 296, MachineKind::Spectrum48K, true, 1}, 1000, 700));
    EXPECT_EQ(cache.rect, (PresentRect{84, 0, 832, 700}));
    EXPECT_EQ(cache.column_map.size(), 832u);
    EXPECT_EQ(cache.row_map[1].gap, true);

    // A new frame with other pixels reuses the mapping and redraws the picture.
    std::vector<uint8_t> white(card.size(), 255);
    ASSERT_TRUE(render_frame(cache, {white, 352, 296, MachineKind::Spectrum48K, true, 1}, 1000, 700));
    EXPECT_EQ(cache.pixels[1 * 1000 + 84], canvas_pixel(109, 109, 109));  // a gap row
    EXPECT_EQ(cache.pixels[0 * 1000 + 84], canvas_pixel(255, 255, 255));
    EXPECT_EQ(cache.pixels[0 * 1000 + 83], canvas_pixel(0, 0, 0));  // the bar

    // A short buffer, no size or an empty canvas draws nothing and leaves the cache.
    const std::vector<uint32_t> before = cache.pixels;
    const std::vector<uint8_t> short_frame(card.size() - 1, 7);
    EXPECT_FALSE(render_frame(cache, {short_frame, 352, 296, MachineKind::Spectrum48K, true, 1}, 1000, 700));
    EXPECT_FALSE(render_frame(cache, {card, 0, 296, MachineKind::Spectrum48K, true, 1}, 1000, 700));
    EXPECT_FALSE(render_frame(cache, {card, 352, 296, MachineKind::Spectrum48K, true, 1}, 0, 700));
    EXPECT_EQ(cache.pixels, before);
    EXPECT_EQ(cache.key.weight, 1);

    // The weight is part of the key: the gap flags follow it.
    ASSERT_TRUE(render_frame(cache, {white, 352, 296, MachineKind::Spectrum48K, true, 0}, 1000, 700));
    EXPECT_FALSE(cache.row_map[1].gap);
    EXPECT_EQ(cache.pixels[1 * 1000 + 84], canvas_pixel(255, 255, 255));
}

TEST(StaticScreen, NoiseSeedsAndBlocks) {
    EXPECT_EQ(noise_seed(0), 0u);
    EXPECT_EQ(noise_seed(1), 0x9E3779B1u);
    EXPECT_EQ(noise_seed(2), 0x3C6EF362u);  // wraps
    EXPECT_EQ(noise_grey(0, 0, 0), 8);
    for (uint32_t seed : {0u, 0x9E3779B1u})
        for (uint32_t b = 0; b < 64; ++b) {
            const uint8_t g = noise_grey(b, b * 3, seed);
            EXPECT_GE(g, 8);
            EXPECT_LE(g, 167);
        }
    // An odd size ends on half blocks of their block's grey.
    const std::vector<uint8_t> rgba = static_noise(5, 3, noise_seed(1));
    ASSERT_EQ(rgba.size(), 5u * 3 * 4);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            const uint8_t* p = &rgba[(y * 5 + x) * 4];
            const uint8_t g = noise_grey(x / 2, y / 2, noise_seed(1));
            EXPECT_EQ(p[0], g);
            EXPECT_EQ(p[1], g);
            EXPECT_EQ(p[2], g);
            EXPECT_EQ(p[3], 255);
        }
    EXPECT_NE(static_noise(64, 64, noise_seed(0)), static_noise(64, 64, noise_seed(1)));
}

TEST(StaticScreen, TextSizesAndLines) {
    EXPECT_EQ(static_text_sizes(100), (StaticTextSizes{16, 10, 12}));
    EXPECT_EQ(static_text_sizes(600), (StaticTextSizes{42, 20, 25}));
    EXPECT_EQ(static_text_sizes(2000), (StaticTextSizes{64, 32, 83}));
    EXPECT_EQ(message_lines(""), std::vector<std::string>{});
    EXPECT_EQ(message_lines("one\r\n\r\nthree\r\n"), (std::vector<std::string>{"one", "three"}));
    EXPECT_EQ(message_lines("Setting up Korvale…"), std::vector<std::string>{"Setting up Korvale…"});
    EXPECT_EQ(message_lines("a\n\nb"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace korvale::desktop
