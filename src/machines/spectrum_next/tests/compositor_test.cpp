#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "machines/spectrum_next/bus.hpp"
#include "machines/spectrum_next/tests/fixture.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using namespace testing;
using spectrum::Rgb;

constexpr uint16_t kClear = 0x1C6;  // bits 8:1 equal NextREG 0x14's 0xE3
constexpr uint16_t kRed = 0x140, kGreen = 0x028, kBlue = 0x005, kGrey = 0x092;
constexpr uint32_t kScreen = next::kSramBase + 10 * 0x2000;

Rgb rgb(uint16_t c) { return spectrum::kRgb333[c & 0x1FF]; }
// 0xFFFF for the fallback colour the rig sets, black.
Rgb shown(uint16_t c) { return c == 0xFFFF ? Rgb{0, 0, 0} : rgb(c); }

// A Next with a blank screen: paper 1 (blue, opaque) on display cells 0 and 2 of every
// row, paper 0 with a transparent palette entry elsewhere; Layer 2 bytes of 0 are
// transparent; the border is 2 (red).
struct Rig {
    std::unique_ptr<SpectrumNext> m;
    explicit Rig(Board board = Board::Ks3) : m(bare(board)) {
        for (uint32_t row = 0; row < 24; ++row) attr(row, 0, 0x08), attr(row, 2, 0x08);
        m->palettes.entry(0, 16) = kClear;
        m->palettes.entry(0, 17) = kBlue;
        m->palettes.entry(0, 18) = kRed;
        m->palettes.entry(1, 0) = kClear;
        m->border = 2;
        nr(0x4A, 0x00);  // fallback black
    }
    void nr(uint8_t r, uint8_t v) { m->nextreg_write(r, v); }
    void attr(uint32_t row, uint32_t cell, uint8_t v) { m->map.ram[kScreen + 0x1800 + row * 32 + cell] = v; }
    void layer2(uint32_t offset, uint8_t v, uint8_t bank = 8) {
        m->map.ram[next::kSramBase + bank * 0x4000 + offset] = v;
    }
    void render(uint32_t first = 0, uint32_t end = 256) {
        m->compositor.rendered_to = first;
        compositor_render_lines(*m, end);
    }
    Rgb at(uint32_t line, uint32_t column) const {
        const uint8_t* p = m->picture.data() + (size_t(line) * 640 + column) * 3;
        return Rgb{p[0], p[1], p[2]};
    }
    uint8_t cover(uint32_t line, uint32_t column) const { return m->compositor.sprite_cover[line * 640 + column]; }
};

// Frame line 32 is display line 0; frame column 64 display column 0 (ULA opaque, blue),
// column 80 display column 8 (ULA transparent).
constexpr uint32_t kLine = 32, kUlaColumn = 64, kClearColumn = 80;

TEST(Compositor, PriorityModesOrderUlaLayer2AndTheSpritesCover) {
    enum Layer2 { None, Plain, Priority };
    struct Case {
        uint8_t mode;
        uint32_t column;
        Layer2 l2;
        uint16_t colour;  // 0xFFFF: the fallback colour (black)
        uint8_t cover;
    };
    const Case cases[] = {
        {0, kUlaColumn, Plain, kRed, 1},     {0, kUlaColumn, None, kBlue, 1},   {0, kClearColumn, None, 0xFFFF, 0},
        {1, kUlaColumn, Plain, kRed, 9},     {1, kUlaColumn, None, kBlue, 1},   {2, kUlaColumn, Plain, kBlue, 1},
        {2, kUlaColumn, Priority, kRed, 9},  {2, kClearColumn, Plain, kRed, 1}, {3, kUlaColumn, Plain, kRed, 8},
        {4, kClearColumn, Plain, kRed, 1},   {4, kUlaColumn, Plain, kBlue, 8},  {4, kUlaColumn, Priority, kRed, 8},
        {5, kUlaColumn, Plain, kBlue, 8},    {5, kClearColumn, Plain, kRed, 8}, {5, kUlaColumn, Priority, kRed, 8},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.m->layer2.enabled = true;
        rig.m->palettes.entry(1, 0x40) = kRed;
        rig.m->palettes.entry(1, 0x41) = kRed | 0x400;
        if (c.l2 != None) rig.layer2((c.column - 64) / 2, c.l2 == Plain ? 0x40 : 0x41);
        rig.nr(0x15, uint8_t(c.mode << 2));
        rig.render(kLine, kLine + 1);
        const std::string where = "mode " + std::to_string(c.mode) + " column " + std::to_string(c.column);
        EXPECT_EQ(rig.at(kLine, c.column), shown(c.colour)) << where;
        EXPECT_EQ(rig.at(kLine, c.column + 1), rig.at(kLine, c.column)) << where << ": two frame columns a pixel";
        EXPECT_EQ(rig.cover(kLine, c.column), c.cover) << where;
        EXPECT_EQ(rig.m->compositor.line_order[kLine], c.mode);
    }
}

TEST(Compositor, TheBorderNeverHidesSpritesButLayer2AboveThemShowsThrough) {
    for (uint8_t mode = 0; mode <= 5; ++mode) {
        Rig rig;
        rig.m->layer2.enabled = true;
        rig.nr(0x70, 0x10);  // 320 × 256: Layer 2 reaches the border
        rig.m->palettes.entry(1, 0x40) = kGreen;
        rig.layer2(0, 0x40);  // picture column 0, row 0: frame columns 0 and 1 of line 0
        rig.nr(0x15, uint8_t(mode << 2));
        rig.render(0, 1);
        EXPECT_EQ(rig.cover(0, 4), 0) << "mode " << int(mode) << ": bare border, sprites pass";
        const bool layer2_above_sprites = mode == 1 || mode == 3 || mode == 5;
        const bool layer2_over_border = mode == 0 || mode == 1 || mode == 3;  // not under the ULA
        EXPECT_EQ(rig.at(0, 0), rgb(layer2_over_border ? kGreen : kRed)) << "mode " << int(mode);
        const uint8_t expected = layer2_above_sprites ? uint8_t(8 | (layer2_over_border ? 0 : 0x80)) : 1;
        EXPECT_EQ(rig.cover(0, 0), expected) << "mode " << int(mode);
        if (mode == 5) {
            const uint8_t* behind = rig.m->compositor.layer2_behind.data();
            EXPECT_EQ((Rgb{behind[0], behind[1], behind[2]}), rgb(kGreen)) << "a sprite there shows Layer 2";
        }
    }
    // A border whose entry is transparent shows the fallback colour, and sprites pass.
    Rig rig;
    rig.m->palettes.entry(0, 18) = kClear;
    rig.nr(0x4A, 0x1C);  // green fallback
    rig.nr(0x15, 5 << 2);
    rig.render(0, 1);
    EXPECT_EQ(rig.at(0, 300), rgb(0x038));
    EXPECT_EQ(rig.cover(0, 300), 0);
}

TEST(Compositor, BlendModesAddUlaAndLayer2) {
    struct Case {
        uint8_t mode, select;
        bool layer2;
        uint16_t colour;  // 0xFFFF: the fallback colour (black)
        uint8_t cover;
    };
    // ULA red 5, Layer 2 red 4.
    const Case cases[] = {
        {6, 0, true, 0x1C0, 0}, {7, 0, true, 0x100, 0},   {6, 0, false, 0xFFFF, 0},
        {6, 1, false, kRed, 8}, {6, 2, true, 0x1C0, 0},   {7, 1, true, kRed, 8},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.m->palettes.entry(0, 17) = kRed;
        rig.m->layer2.enabled = true;
        rig.m->palettes.entry(1, 0x40) = 0x100;
        if (c.layer2) rig.layer2(0, 0x40);
        rig.nr(0x68, uint8_t(c.select << 5));
        rig.nr(0x15, uint8_t(c.mode << 2));
        rig.render(kLine, kLine + 1);
        const std::string where = "mode " + std::to_string(c.mode) + " select " + std::to_string(c.select);
        EXPECT_EQ(rig.at(kLine, kUlaColumn), shown(c.colour)) << where;
        EXPECT_EQ(rig.cover(kLine, kUlaColumn), c.cover) << where;
    }
}

TEST(Compositor, TheLayerTogglesHideLayersWithoutTouchingRegisters) {
    Rig rig;
    rig.m->layer2.enabled = true;
    rig.m->palettes.entry(1, 0x40) = kRed;
    rig.layer2(0, 0x40);
    rig.nr(0x15, 5 << 2);  // ULA over Layer 2 over sprites
    rig.m->compositor.layers.layer2 = false;
    rig.render(kLine, kLine + 1);
    EXPECT_EQ(rig.at(kLine, kUlaColumn), rgb(kBlue));
    EXPECT_EQ(rig.cover(kLine, kUlaColumn), 0) << "without Layer 2's mixing sprites go over everything";
    rig.m->compositor.layers = LayerToggles{};
    rig.m->compositor.layers.ula = false;
    rig.render(kLine, kLine + 1);
    EXPECT_EQ(rig.at(kLine, kUlaColumn), rgb(kRed));
    EXPECT_EQ(rig.at(0, 0), Rgb{}) << "the border goes with the ULA";
    EXPECT_TRUE(rig.m->layer2.enabled);
}

TEST(Compositor, EveryVideoWriteCatchesUpToTheBeam) {
    struct Case {
        const char* what;
        std::function<void(SpectrumNext&)> write;
        bool catches_up;
    };
    const Case cases[] = {
        {"port 0xFE", [](SpectrumNext& m) { m.next_io_write(0x00FE, 1); }, true},
        {"port 0x7FFD", [](SpectrumNext& m) { m.next_io_write(0x7FFD, 0x08); }, true},
        {"port 0xFF", [](SpectrumNext& m) { m.next_io_write(0x00FF, 2); }, true},
        {"port 0x123B", [](SpectrumNext& m) { m.next_io_write(0x123B, 2); }, true},
        {"port 0x57", [](SpectrumNext& m) { m.next_io_write(0x0057, 1); }, true},
        {"port 0x5B", [](SpectrumNext& m) { m.next_io_write(0x005B, 1); }, true},
        {"NextREG 0x14", [](SpectrumNext& m) { m.nextreg_write(0x14, 0); }, true},
        {"NextREG 0x43", [](SpectrumNext& m) { m.nextreg_write(0x43, 0); }, true},
        {"NextREG 0x35", [](SpectrumNext& m) { m.nextreg_write(0x35, 0); }, true},
        {"NextREG 0x07", [](SpectrumNext& m) { m.nextreg_write(0x07, 0); }, false},
        {"screen byte", [](SpectrumNext& m) { NextBus{m, m.frame_ts}.write_memory(0x5AFF, 1); }, true},
        {"past the screen", [](SpectrumNext& m) { NextBus{m, m.frame_ts}.write_memory(0x5B00, 1); }, false},
    };
    for (const Case& c : cases) {
        auto m = bare();
        for (uint8_t r = 0x82; r <= 0x85; ++r) m->map.nextreg.regs[r] = 0xFF;  // every port decode on
        m->frame_ts = 140 * next::line_t_states(m->ula.timing);
        const uint16_t beam = compositor_beam_line(*m);
        ASSERT_GT(beam, 0);
        m->compositor.rendered_to = 0;
        c.write(*m);
        EXPECT_EQ(m->compositor.rendered_to, c.catches_up ? beam : 0u) << c.what;
    }
}

TEST(Compositor, AFrameEndRendersTheRestAndAFrameStartBeginsAgain) {
    auto m = bare();
    m->map.ram[kScreen + 0x1800] = 0x38;  // paper 7 on cell 0
    for (int i = 0; i < 100'000 && m->frame_count() == 0; ++i) m->step();
    ASSERT_EQ(m->frame_count(), 1u);
    EXPECT_EQ(m->compositor.rendered_to, 256u);
    EXPECT_EQ((Rgb{m->picture[(32 * 640 + 64) * 3], m->picture[(32 * 640 + 64) * 3 + 1],
                   m->picture[(32 * 640 + 64) * 3 + 2]}),
              rgb(0xB6 * 2 + 1));
    m->step();
    EXPECT_LT(m->compositor.rendered_to, 256u);
}

TEST(Compositor, ScreenReadsPastTheEndOfASmallMemoryGiveFF) {
    // The last SRAM page of 1 MB as the screen: its second half lies past the end.
    Rig rig(Board::Ks1);
    rig.m->compositor.screen_page_override = 95;
    rig.m->port_ff = 2;  // hi-colour: attributes from the second 8K
    rig.render();
    EXPECT_EQ(rig.at(kLine, 200), rgb(0xFF * 2 + 1)) << "attribute 0xFF: bright white paper";
}

TEST(Compositor, SpritesLandInThePictureByAnchorOrderScaleAndClip) {
    struct Slot {
        uint8_t slot;
        std::array<uint8_t, 5> bytes;
    };
    struct Probe {
        uint32_t line, column;
        uint16_t colour;  // 0xFFFF: the fallback colour (black)
    };
    struct Case {
        const char* what;
        std::vector<Slot> slots;
        uint8_t nr15;
        std::optional<std::array<uint8_t, 4>> clip;  // NextREG 0x19: x1, x2, y1, y2
        std::vector<Probe> probes;
    };
    // Pattern 0 draws green, pattern 1 grey. Sprite column X is frame columns 2X, 2X + 1.
    const Case cases[] = {
        {"an anchor at x 500 wraps to the left edge; its relative at +20 lands at x 8",
         {{0, {0xF4, 40, 0x01, 0xC0, 0x00}}, {1, {20, 0, 0x00, 0xC1, 0x40}}},
         0x03,
         {},
         {{40, 0, kGreen}, {40, 7, kGreen}, {40, 8, kRed}, {40, 16, kGrey}, {55, 47, kGrey}, {40, 48, kRed}}},
        {"relatives after an invisible anchor stay hidden",
         {{0, {100, 40, 0x00, 0x40, 0x00}}, {1, {0, 0, 0x00, 0xC1, 0x40}}},
         0x03,
         {},
         {{40, 200, 0xFFFF}, {45, 210, 0xFFFF}}},
        {"a unified anchor doubles its relative's offset and size",
         {{0, {100, 50, 0x00, 0xC0, 0x2A}}, {1, {16, 16, 0x00, 0xC1, 0x40}}},
         0x03,
         {},
         {{81, 263, kGreen}, {82, 264, kGrey}, {113, 327, kGrey}, {114, 300, 0xFFFF}, {100, 328, 0xFFFF}}},
        {"the later slot lies on top",
         {{0, {100, 50, 0x00, 0x80, 0x00}}, {1, {100, 50, 0x00, 0x81, 0x00}}},
         0x03,
         {},
         {{50, 200, kGrey}}},
        {"NextREG 0x15 bit 6 puts slot 0 on top",
         {{0, {100, 50, 0x00, 0x80, 0x00}}, {1, {100, 50, 0x00, 0x81, 0x00}}},
         0x43,
         {},
         {{50, 200, kGreen}}},
        {"y 220 stops at line 223 inside the display area",
         {{0, {100, 220, 0x00, 0x80, 0x00}}},
         0x01,
         {},
         {{223, 200, kGreen}, {224, 200, kRed}}},
        {"y 220 over the border goes on down", {{0, {100, 220, 0x00, 0x80, 0x00}}}, 0x03, {}, {{224, 200, kGreen}}},
        {"a clip window in display terms",
         {{0, {40, 40, 0x00, 0x80, 0x00}}},
         0x01,
         std::array<uint8_t, 4>{5, 10, 10, 12},
         {{42, 85, kGreen}, {44, 80, kGreen}, {42, 86, 0xFFFF}, {41, 80, 0xFFFF}, {45, 80, 0xFFFF}}},
        {"a clip window in frame terms",
         {{0, {40, 40, 0x00, 0x80, 0x00}}},
         0x23,
         std::array<uint8_t, 4>{20, 21, 40, 41},
         {{41, 87, kGreen}, {41, 88, 0xFFFF}, {42, 80, 0xFFFF}}},
    };
    for (const Case& c : cases) {
        Rig rig;
        std::fill_n(rig.m->sprites.pattern.begin(), 256, uint8_t(1));
        std::fill_n(rig.m->sprites.pattern.begin() + 256, 256, uint8_t(2));
        rig.m->sprites.touched();
        rig.m->palettes.entry(2, 1) = kGreen;
        rig.m->palettes.entry(2, 2) = kGrey;
        for (const Slot& s : c.slots) std::copy_n(s.bytes.begin(), 5, rig.m->sprites.attr.begin() + s.slot * 8);
        if (c.clip) {
            rig.nr(0x1C, 0x02);
            for (uint8_t v : *c.clip) rig.nr(0x19, v);
        }
        rig.nr(0x15, c.nr15);
        rig.render();
        for (const Probe& p : c.probes)
            EXPECT_EQ(rig.at(p.line, p.column), shown(p.colour))
                << c.what << ": line " << p.line << ", column " << p.column;
    }
}

// Layer 2, LoRes and the tilemap through the compositor.

TEST(Layer2Stage, ScrollClipResolutionsAndBanks) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> set;
        uint32_t line, column;
        uint16_t colour;
    };
    auto index_colour = [](uint8_t i) { return uint16_t(0x100 | i); };
    const Case cases[] = {
        {"scroll_y 191: display line 1 shows row 0", [](Rig& r) { r.nr(0x17, 191), r.layer2(0, 0x42); }, 33, 64,
         index_colour(0x42)},
        {"scroll_x 0x100 does not scroll", [](Rig& r) { r.nr(0x71, 1), r.layer2(5, 0x42); }, 32, 74, index_colour(0x42)},
        {"320 × 256: column 64 shows picture column 32",
         [](Rig& r) { r.nr(0x70, 0x10), r.layer2(32 * 256 + 7, 0x42); }, 7, 64, index_colour(0x42)},
        {"320 × 256: clip x2 200 saturates at column 639",
         [](Rig& r) {
             r.nr(0x70, 0x10), r.nr(0x1C, 1), r.nr(0x18, 0), r.nr(0x18, 200);
             r.layer2(319 * 256, 0x42);
         },
         0, 639, index_colour(0x42)},
        {"640 × 256: palette offset 3 takes nibble 5 to 0x35",
         [](Rig& r) { r.nr(0x70, 0x23), r.layer2(0, 0x50); }, 0, 0, index_colour(0x35)},
        {"bank 112 is never shown", [](Rig& r) { r.nr(0x12, 112), r.layer2(0, 0x42, 112); }, 32, 64, 0xFFFF},
        {"the shadow bit leaves the picture on NextREG 0x12's bank",
         [](Rig& r) { r.nr(0x13, 20), r.m->map.layer2.map_shadow = true, r.layer2(0, 0x42), r.layer2(0, 0x24, 20); },
         32, 64, index_colour(0x42)},
        {"transparent even with the priority bit",
         [](Rig& r) { r.m->palettes.entry(1, 0x42) = kClear | 0x400, r.layer2(0, 0x42); }, 32, 64, 0xFFFF},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.m->palettes.entry(0, 17) = kClear;  // the whole ULA transparent
        rig.m->layer2.enabled = true;
        for (uint32_t i = 1; i < 256; ++i) rig.m->palettes.entry(1, uint8_t(i)) = uint16_t(0x100 | i);
        c.set(rig);
        rig.render();
        const Rgb expected = shown(c.colour);
        EXPECT_EQ(rig.at(c.line, c.column), expected) << c.what;
    }
}

TEST(Layer2Stage, BanksPastTheEndOfASmallMemoryReadFF) {
    Rig rig(Board::Ks1);
    rig.m->palettes.entry(0, 17) = kClear;
    rig.m->layer2.enabled = true;
    rig.m->palettes.entry(1, 0xFF) = kGreen;
    rig.nr(0x12, 46);  // 1 MB ends at bank 46's second 8K page
    rig.nr(0x70, 0x10);
    rig.render();
    EXPECT_EQ(rig.at(100, 639), rgb(kGreen)) << "picture column 319 lies past the end";
    EXPECT_EQ(rig.at(100, 0), rgb(kRed)) << "picture column 0 is in the memory: a transparent 0";
}

TEST(LoResStage, ScrollClipAndRadastan) {
    Rig rig;
    rig.nr(0x15, 0x80);
    rig.nr(0x33, 100);                         // display line 100 reads row 4
    rig.m->map.ram[kScreen + 4 * 128 + 8] = 0x33;  // row 4, column 8
    rig.m->palettes.entry(0, 0x33) = kGreen;
    rig.nr(0x1C, 4), rig.nr(0x1A, 16), rig.nr(0x1A, 239);
    rig.render();
    EXPECT_EQ(rig.at(32 + 100, 64 + 32), rgb(kGreen)) << "display column 16, the clip's first";
    EXPECT_EQ(rig.at(32 + 100, 64 + 30), Rgb{}) << "outside the clip the ULA renderer's fallback stays";
    EXPECT_EQ(rig.m->compositor.ula_mask[100 * 256 + 15], 1);
    EXPECT_EQ(rig.m->compositor.ula_mask[100 * 256 + 16], 0);

    // Radastan with its XOR bit set and port 0xFF bit 0 clear reads the second 8K.
    rig.nr(0x1C, 4), rig.nr(0x1A, 0), rig.nr(0x1A, 255);
    rig.nr(0x33, 0);
    rig.nr(0x6A, 0x30);
    rig.m->map.ram[kScreen + 0x2000] = 0x50;
    rig.m->palettes.entry(0, 0x05) = kRed;
    rig.render();
    EXPECT_EQ(rig.at(32, 64), rgb(kRed)) << "the high nibble for the first two columns";

    // ULA output off in priority mode 0: neither ULA nor LoRes.
    rig.nr(0x68, 0x80);
    rig.render();
    EXPECT_EQ(rig.at(32, 64), Rgb{});
    EXPECT_EQ(rig.at(0, 0), Rgb{}) << "the border too";
}

// An odd scroll and odd clip edges split the pixel pairs that read one byte (LoRes) or
// one nibble (Radastan): every column still reads its own.
TEST(LoResStage, OddScrollAndClipEdgesSplitPixelPairs) {
    for (const bool radastan : {false, true}) {
        Rig rig;
        rig.nr(0x15, 0x80);
        if (radastan) rig.nr(0x6A, 0x20);
        rig.nr(0x32, 3);
        rig.nr(0x1C, 4), rig.nr(0x1A, 5), rig.nr(0x1A, 250);
        for (uint32_t i = 0; i < 128; ++i) rig.m->map.ram[kScreen + i] = uint8_t(i * 2 + 1);
        for (uint32_t n = 0; n < 256; ++n) rig.m->palettes.entry(0, uint8_t(n)) = uint16_t(n);
        rig.render();
        for (uint32_t x = 0; x < 256; ++x) {
            const uint32_t xs = (x + 3) & 0xFF;
            const uint8_t byte = radastan ? rig.m->map.ram[kScreen + xs / 4] : rig.m->map.ram[kScreen + xs / 2];
            const uint16_t index = radastan ? (xs & 2 ? byte & 0x0F : byte >> 4) : byte;
            const bool in_clip = x >= 5 && x <= 250;
            EXPECT_EQ(rig.at(32, 64 + 2 * x), in_clip ? rgb(index) : Rgb{}) << radastan << " column " << x;
            EXPECT_EQ(rig.at(32, 65 + 2 * x), in_clip ? rgb(index) : Rgb{}) << radastan << " column " << x;
            if (in_clip) {
                EXPECT_EQ(rig.m->compositor.ula_mask[x], 0) << radastan << " column " << x;
            }
        }
    }
}

// The stages keep their palettes resolved between calls: a change of an entry by any
// path, of NextREG 0x14 or of the fallback colour shows from the next line drawn.
TEST(Compositor, PaletteChangesBetweenLinesShowFromTheNextLine) {
    for (const bool lores : {true, false}) {
        Rig rig;
        // Without the mixing a stale fallback colour in LoRes' own pixels would stand.
        if (lores) rig.nr(0x15, 0x80), rig.m->compositor.layers.layer2 = false;
        else rig.m->compositor.layers.ula = false, rig.m->layer2.enabled = true;
        const uint8_t palette = lores ? 0 : 1;
        for (uint32_t i = 0; i < 0x4000; ++i) {
            rig.m->map.ram[kScreen + i] = 0x33;
            rig.layer2(i, 0x33);
        }
        struct Step {
            const char* what;
            std::function<void(Rig&)> change;
            uint16_t colour;  // 0xFFFF: the fallback colour NextREG 0x4A sets
        };
        const Step steps[] = {
            {"the entry as first drawn", [&](Rig& r) { r.m->palettes.entry(palette, 0x33) = kGreen; }, kGreen},
            {"the entry written in place", [&](Rig& r) { r.m->palettes.entry(palette, 0x33) = kBlue; }, kBlue},
            {"a neighbour written too", [&](Rig& r) { r.m->palettes.entry(palette, 0x32) = kRed; }, kBlue},
            {"NextREG 0x14 makes it transparent", [](Rig& r) { r.nr(0x14, uint8_t(kBlue >> 1)); }, 0xFFFF},
            {"a new fallback colour", [](Rig& r) { r.nr(0x4A, 0xE0); }, 0xFFFF},
            {"NextREG 0x14 back", [](Rig& r) { r.nr(0x14, 0xE3); }, kBlue},
        };
        uint32_t line = 32;
        for (const Step& step : steps) {
            step.change(rig);
            rig.render(line, line + 8);
            const Rgb expected = step.colour == 0xFFFF ? rgb(next::fallback_colour(rig.m->map.nextreg.regs[0x4A]))
                                                       : rgb(step.colour);
            EXPECT_EQ(rig.at(line, 64), expected) << (lores ? "LoRes: " : "Layer 2: ") << step.what;
            EXPECT_EQ(rig.at(line + 7, 575), expected) << (lores ? "LoRes: " : "Layer 2: ") << step.what;
            line += 8;
        }
        EXPECT_EQ(rig.at(32, 64), rgb(kGreen)) << "lines drawn before keep their colour";
    }
}

// A one-line call skips the stages below a wide Layer 2 that decides every pixel of
// its line; lines it does not decide so, by a transparent pixel or by the priority
// mode, must still show what the stages draw now, not what they drew a frame before.
TEST(Compositor, OneLineCallsOverAWholeLayer2MatchOneCallForTheFrame) {
    Rig whole, lines;
    for (uint8_t mode = 0; mode < 6; ++mode) {
        for (const bool priority : {false, true}) {
            const auto scene = [&](Rig& r, uint8_t lores_byte, bool layer2) {
                r.nr(0x15, uint8_t(0x80 | mode << 2 | 1));
                r.nr(0x6B, 0x80);
                r.nr(0x70, 0x10);
                r.nr(0x1C, 1);
                for (const uint8_t v : {0, 255, 0, 255}) r.nr(0x18, v);
                r.m->palettes.entry(1, 0x21) = uint16_t(kGreen | (priority ? 0x400 : 0));
                r.m->palettes.entry(1, 0x22) = kGrey;
                r.m->palettes.entry(0, lores_byte) = lores_byte == 0x40 ? kRed : kBlue;
                for (uint32_t i = 0; i < 0x3000; ++i) r.m->map.ram[kScreen + i] = lores_byte;
                // Column 100 holds a transparent pixel on every eighth line.
                for (uint32_t i = 0; i < 320 * 256; ++i) r.layer2(i, (i / 256 == 100 && i % 8 == 0) ? 0 : (i & 1) ? 0x22 : 0x21);
                r.m->layer2.enabled = layer2;
            };
            scene(whole, 0x41, true);
            whole.render();
            scene(lines, 0x40, false);
            lines.render();
            scene(lines, 0x41, true);
            lines.m->compositor.rendered_to = 0;
            for (uint32_t line = 1; line <= 256; ++line) compositor_render_lines(*lines.m, line);
            EXPECT_EQ(lines.m->picture, whole.m->picture) << "mode " << int(mode) << " priority " << priority;
            EXPECT_EQ(lines.m->compositor.sprite_cover, whole.m->compositor.sprite_cover)
                << "mode " << int(mode) << " priority " << priority;
        }
    }
}

TEST(Compositor, Layer2RowsPutStraightMatchTheMixing) {
    // With no transparent entry in its palette, a 320 × 256 line goes straight into the
    // picture; one transparent entry that no pixel reads makes the same scene mix pixel
    // by pixel. The scroll wraps the picture and bank 46 of 1 MB runs past the memory.
    // Modes 0, 3 and 4: Layer 2 alone decides without priority, either way, with it.
    struct Case {
        uint8_t bank, scroll_x, offset;
    };
    for (const Board board : {Board::Ks3, Board::Ks1}) {
        Rig put(board), mixed(board);
        const Case cases[] = {{8, 0, 0}, {8, 200, 3}, {46, 77, 0}, {46, 3, 9}};
        for (const Case& c : cases) {
            if (c.bank == 46 && board != Board::Ks1) continue;
            for (const uint8_t mode : {0, 3, 4}) {
                for (const bool priority : {false, true}) {
                    const auto scene = [&](Rig& r, bool one_transparent) {
                        r.nr(0x15, uint8_t(0x80 | mode << 2 | 1));
                        r.nr(0x70, uint8_t(0x10 | c.offset));
                        r.nr(0x16, c.scroll_x);
                        r.nr(0x71, 1);
                        r.nr(0x12, c.bank);
                        r.m->layer2.enabled = true;
                        for (uint32_t i = 0; i < 256; ++i)
                            r.m->palettes.entry(1, uint8_t(i)) = uint16_t((i * 37 + 5) % 0x1C6 | (priority ? 0x400 : 0));
                        // Bytes 0-0x7F and the 0xFF past the memory never reach this index.
                        if (one_transparent) r.m->palettes.entry(1, uint8_t(0xC0 + c.offset * 16)) = kClear;
                        for (uint32_t i = 0; i < 0x14000; ++i) {
                            const size_t at = next::kSramBase + size_t(c.bank) * 0x4000 + i;
                            if (at < r.m->map.ram.size()) r.m->map.ram[at] = uint8_t((i * 7 + i / 256) & 0x7F);
                        }
                    };
                    for (const bool one_line : {false, true}) {
                        scene(put, false);
                        scene(mixed, true);
                        for (Rig* r : {&put, &mixed}) {
                            r->m->compositor.rendered_to = 0;
                            if (one_line)
                                for (uint32_t line = 1; line <= 256; ++line) compositor_render_lines(*r->m, line);
                            else
                                compositor_render_lines(*r->m, 256);
                        }
                        const std::string what = "bank " + std::to_string(c.bank) + " scroll " +
                                                 std::to_string(c.scroll_x) + " mode " + std::to_string(mode) +
                                                 " priority " + std::to_string(priority) + " one line " +
                                                 std::to_string(one_line);
                        EXPECT_EQ(put.m->picture, mixed.m->picture) << what;
                        EXPECT_EQ(put.m->compositor.sprite_cover, mixed.m->compositor.sprite_cover) << what;
                    }
                }
            }
        }
    }
}

// Lines outside Layer 2's clip window mix as transparent Layer 2 lines: a pair of frame
// columns at a time in 320 × 256, a column at a time in 640 × 256. Over a 40-column
// tilemap the two must leave the same picture and cover flags, with tiles over and
// under the ULA, ULA pixels opaque and transparent, the stencil's fallback pixels and a
// border opaque or transparent.
TEST(Compositor, TransparentLayer2LinesMixAlikeByPairsAndByColumns) {
    constexpr uint32_t kMap = next::kSramBase + 10 * 0x2000 + 0x2C00;
    constexpr uint32_t kTiles = next::kSramBase + 10 * 0x2000 + 0x0C00;
    for (const bool stencil : {false, true}) {
        for (const bool border_clear : {false, true}) {
            for (uint8_t mode = 0; mode < 6; ++mode) {
                std::array<Rig, 2> rigs;
                for (uint32_t k = 0; k < 2; ++k) {
                    Rig& r = rigs[k];
                    r.nr(0x4C, 0);  // nibble 0 transparent
                    for (uint32_t i = 0; i < 40 * 32; ++i) {
                        r.m->map.ram[kMap + 2 * i] = uint8_t(i % 3);
                        r.m->map.ram[kMap + 2 * i + 1] = uint8_t((i / 7) & 1);
                    }
                    for (uint32_t i = 0; i < 96; ++i) r.m->map.ram[kTiles + i] = uint8_t(i * 29 + i / 5);
                    for (uint32_t i = 0; i < 16; ++i) r.m->palettes.entry(3, uint8_t(i)) = uint16_t(0x49 * i + 3);
                    if (border_clear) r.m->palettes.entry(0, 18) = kClear;
                    r.nr(0x68, stencil ? 0x01 : 0x00);
                    r.nr(0x6B, 0x80);
                    r.nr(0x15, uint8_t(mode << 2 | 1));
                    r.nr(0x70, k == 0 ? 0x10 : 0x20);
                    r.m->layer2.enabled = true;
                    r.render();
                }
                const std::string what = "stencil " + std::to_string(stencil) + " border clear " +
                                         std::to_string(border_clear) + " mode " + std::to_string(mode);
                for (uint32_t line = 192; line < 256; ++line) {
                    const auto row = [&](const Rig& r) {
                        const auto* p = r.m->picture.data() + size_t(line) * 640 * 3;
                        return std::vector<uint8_t>(p, p + 640 * 3);
                    };
                    const auto cover = [&](const Rig& r) {
                        const auto* p = r.m->compositor.sprite_cover.data() + size_t(line) * 640;
                        return std::vector<uint8_t>(p, p + 640);
                    };
                    ASSERT_EQ(row(rigs[0]), row(rigs[1])) << what << " line " << line;
                    ASSERT_EQ(cover(rigs[0]), cover(rigs[1])) << what << " line " << line;
                }
            }
        }
    }
}

TEST(LoResStage, AScreenRunningPastTheEndOfASmallMemoryReadsFF) {
    // The last SRAM page of 1 MB as the screen: LoRes rows 0-47 lie in it, rows 48 on
    // (display line 96 on) in the 8K after it, past the end.
    Rig rig(Board::Ks1);
    rig.m->compositor.screen_page_override = 95;
    rig.nr(0x15, 0x80);
    rig.m->map.ram[next::kSramBase + 95 * 0x2000 + 47 * 128] = 0x33;
    rig.m->palettes.entry(0, 0x33) = kGreen;
    rig.m->palettes.entry(0, 0xFF) = kRed;
    rig.render();
    EXPECT_EQ(rig.at(32 + 95, 64), rgb(kGreen)) << "row 47 from the memory";
    EXPECT_EQ(rig.at(32 + 96, 64), rgb(kRed)) << "row 48 past the end: 0xFF";
    EXPECT_EQ(rig.at(32 + 191, 575), rgb(kRed));
}

TEST(TilemapStage, ColumnsScrollAttributesTextAndStencil) {
    constexpr uint32_t kMap = next::kSramBase + 10 * 0x2000 + 0x2C00;   // map_base 0x2C
    constexpr uint32_t kTiles = next::kSramBase + 10 * 0x2000 + 0x0C00;  // tile_base 0x0C
    auto with_tiles = [&](Rig& r) {
        r.nr(0x4C, 0);  // nibble 0 transparent
        for (uint32_t i = 0; i < 32; ++i) r.m->map.ram[kTiles + 32 + i] = 0x11;  // tile 1: nibble 1
        for (uint32_t i = 0; i < 32; ++i) r.m->map.ram[kTiles + 64 + i] = 0x22;  // tile 2: nibble 2
        r.m->palettes.entry(3, 1) = kGreen;
        r.m->palettes.entry(3, 2) = kGrey;
    };
    {
        // 40 columns, scroll 0: map column 4 starts at frame column 64.
        Rig r;
        with_tiles(r);
        r.m->map.ram[kMap + 4 * 2] = 1;
        r.m->map.ram[kMap + 4 * 2 + 1] = 0x00;
        r.m->palettes.entry(0, 17) = kClear;
        r.nr(0x6B, 0x80);
        r.render(0, 8);
        EXPECT_EQ(r.at(0, 64), rgb(kGreen));
        EXPECT_EQ(r.at(0, 63), rgb(kRed)) << "map column 3 is tile 0, transparent: the border";
        EXPECT_EQ(r.m->compositor.tile_line[64], next::kTileOpaque | kGreen);
        // scroll_x 319: columns 0 and 1 show pixel 319, 2 and 3 pixel 0.
        r.m->map.ram[kMap + 39 * 2] = 2;
        r.m->map.ram[kMap + 0] = 1;
        r.nr(0x2F, 0x01), r.nr(0x30, 0x3F);
        r.render(0, 8);
        EXPECT_EQ(r.at(0, 0), rgb(kGrey));
        EXPECT_EQ(r.at(0, 1), rgb(kGrey));
        EXPECT_EQ(r.at(0, 2), rgb(kGreen));
    }
    {
        // Attribute bit 0 in 256-tile mode: under an opaque ULA pixel, unless control
        // bit 0 puts every tile over the ULA. In 512-tile mode every tile lies under it.
        struct Case {
            uint8_t control, attr;
            uint16_t colour;
        };
        const Case cases[] = {{0x80, 0x01, kBlue}, {0x81, 0x01, kGreen}, {0x80, 0x00, kGreen}, {0x82, 0x00, kBlue}};
        for (const Case& c : cases) {
            Rig r;
            with_tiles(r);
            r.m->map.ram[kMap + (4 * 40 + 4) * 2] = 1;  // tile row 4 = frame line 32
            r.m->map.ram[kMap + (4 * 40 + 4) * 2 + 1] = c.attr;
            // In 512-tile mode attribute bit 0 is tile bit 8: tile 1 stays tile 1.
            r.nr(0x6B, c.control);
            r.render(32, 33);
            EXPECT_EQ(r.at(32, 64), rgb(c.colour)) << "control " << int(c.control) << " attr " << int(c.attr);
        }
    }
    {
        // Text mode: a set bit with attribute 0x21 takes entry 0x21, a clear one 0x20.
        Rig r;
        r.m->map.ram[kMap + 0] = 1;
        r.m->map.ram[kMap + 1] = 0x21;
        r.m->map.ram[kTiles + 8] = 0x80;  // tile 1, row 0: first pixel set
        r.m->palettes.entry(3, 0x21) = kGreen;
        r.m->palettes.entry(3, 0x20) = kGrey;
        r.nr(0x6B, 0x89);  // over the ULA: attribute bit 0 is part of the palette offset here
        r.render(0, 1);
        EXPECT_EQ(r.at(0, 0), rgb(kGreen));
        EXPECT_EQ(r.at(0, 2), rgb(kGrey));
    }
    {
        // Stencil with the ULA transparent everywhere: the fallback colour everywhere.
        Rig r;
        with_tiles(r);
        for (uint32_t i = 0; i < 40 * 32; ++i) r.m->map.ram[kMap + 2 * i] = 1;
        r.m->palettes.entry(0, 17) = kClear;
        r.m->palettes.entry(0, 18) = kClear;
        r.nr(0x4A, 0x1C);
        r.nr(0x68, 0x01);
        r.nr(0x6B, 0x80);
        r.render();
        EXPECT_EQ(r.at(0, 0), rgb(0x038));
        EXPECT_EQ(r.at(100, 300), rgb(0x038));
        EXPECT_EQ(r.at(255, 639), rgb(0x038));
    }
}

// The tilemap's kept lines against a fresh decoding of the same state, after each of a
// table of changes to what the decoding and the drawing over the ULA read.
TEST(TilemapStage, KeptLinesMatchAFreshDecoding) {
    constexpr uint32_t kBank5 = next::kSramBase + 10 * 0x2000;
    Rig r;
    // Every attribute's mirror and rotation bits, tiles of every nibble.
    for (uint32_t i = 0; i < 0x4000; ++i) r.m->map.ram[kBank5 + i] = uint8_t(i * 37 + (i >> 7));
    for (uint32_t i = 0; i < 256; ++i) r.m->palettes.entry(3, i) = uint16_t(i * 5 + 1);
    r.nr(0x6B, 0x80);
    struct Step {
        const char* what;
        std::function<void(Rig&)> change;
    };
    const Step steps[] = {
        {"first frame", [](Rig&) {}},
        {"unchanged", [](Rig&) {}},
        {"map byte", [](Rig& f) { f.m->map.ram[kBank5 + 0x2C00 + 5 * 80 + 6] ^= 0x01; }},
        {"attribute byte", [](Rig& f) { f.m->map.ram[kBank5 + 0x2C00 + 9 * 80 + 11] ^= 0x0E; }},
        {"definition byte", [](Rig& f) { f.m->map.ram[kBank5 + 0x0C00 + 77 * 32 + 13] ^= 0xF0; }},
        // What the drawing over the ULA reads besides the tiles.
        {"ULA pixel byte", [](Rig& f) { f.m->map.ram[kBank5 + 0x0100] ^= 0xFF; }},
        {"ULA palette entries", [](Rig& f) { f.m->palettes.entry(0, 3) = kRed, f.m->palettes.entry(0, 21) = kClear; }},
        {"border colour", [](Rig& f) { f.m->border = 5; }},
        {"transparent border", [](Rig& f) { f.m->palettes.entry(0, 16 + 5) = kClear; }},
        {"ULA clip window", [](Rig& f) { f.nr(0x1C, 0x04), f.nr(0x1A, 8), f.nr(0x1A, 200), f.nr(0x1A, 30), f.nr(0x1A, 150); }},
        {"tilemap clip window", [](Rig& f) { f.nr(0x1C, 0x08), f.nr(0x1B, 3), f.nr(0x1B, 120), f.nr(0x1B, 20), f.nr(0x1B, 230); }},
        {"stencil", [](Rig& f) { f.nr(0x68, 0x01); }},
        {"fallback under the stencil", [](Rig& f) { f.nr(0x4A, 0xE3); }},
        {"stencil off", [](Rig& f) { f.nr(0x68, 0x00); }},
        {"ULA over every tile", [](Rig& f) { f.nr(0x6B, 0x81); }},
        {"palette entry", [](Rig& f) { f.m->palettes.entry(3, 0x47) = kRed; }},
        {"transparent index", [](Rig& f) { f.nr(0x4C, 0x03); }},
        {"scroll", [](Rig& f) { f.nr(0x2F, 0x01), f.nr(0x30, 0x13), f.nr(0x31, 0x55); }},
        {"80 columns", [](Rig& f) { f.nr(0x6B, 0xC0); }},
        {"512 tiles", [](Rig& f) { f.nr(0x6B, 0xC2); }},
        {"no attributes", [](Rig& f) { f.nr(0x6B, 0xA0), f.nr(0x6C, 0x0A); }},
        {"default attribute", [](Rig& f) { f.nr(0x6C, 0x36); }},
        {"map and tile bases", [](Rig& f) { f.nr(0x6E, 0x20), f.nr(0x6F, 0x81); }},
        {"bank 7 definition byte", [](Rig& f) { f.m->map.ram[next::kSramBase + 14 * 0x2000 + 0x0100 + 40] ^= 0x5A; }},
        {"text mode", [](Rig& f) { f.nr(0x6B, 0x88); }},
        {"transparency for text", [](Rig& f) { f.nr(0x14, uint8_t((5 * 0x20 + 1) >> 1)); }},
        {"text definition byte", [](Rig& f) { f.m->map.ram[next::kSramBase + 14 * 0x2000 + 0x0100 + 3 * 8 + 2] ^= 0x81; }},
    };
    for (const Step& step : steps) {
        step.change(r);
        r.render();
        const std::vector<uint8_t> kept_picture = r.m->picture;
        const std::vector<uint16_t> kept_cells = r.m->compositor.tile_line;
        r.m->compositor.tile_lines = next::TileLineCache{};
        r.render();
        EXPECT_TRUE(kept_picture == r.m->picture) << step.what;
        EXPECT_TRUE(kept_cells == r.m->compositor.tile_line) << step.what;
    }
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
