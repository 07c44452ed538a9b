#include "next/sprites.hpp"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <vector>

namespace korvale::next {
namespace {

// Uploads one slot's attribute bytes through port 0x57 from slot `slot`.
void upload(Sprites& s, uint8_t slot, std::initializer_list<uint8_t> bytes) {
    s.set_upload_indices(slot);
    for (uint8_t b : bytes) s.sprite_attr_upload(b);
}

void set_slot(Sprites& s, uint8_t slot, std::array<uint8_t, 5> bytes) {
    for (uint32_t i = 0; i < 5; ++i) s.attr[slot * 8u + i] = bytes[i];
    s.touched();
}

TEST(SpriteUploads, PortAndNextRegPathsFillSlotsAndMoveOn) {
    Sprites s;
    // Attribute 3 with bit 6 clear ends a 4-byte sprite; with it set a fifth byte follows.
    upload(s, 2, {1, 2, 3, 0x3F});
    EXPECT_EQ(s.attr_index, 3 * 8);
    upload(s, 2, {1, 2, 3, 0x7F});
    EXPECT_EQ(s.attr_index, 2 * 8 + 4);
    s.sprite_attr_upload(9);
    EXPECT_EQ(s.attr_index, 3 * 8);
    EXPECT_EQ(s.attr[2 * 8 + 4], 9);
    // Past slot 127 the upload wraps to slot 0.
    upload(s, 127, {7, 7, 7, 0x40, 7});
    EXPECT_EQ(s.attr_index, 0);
    s.sprite_attr_upload(0xAA);
    EXPECT_EQ(s.attr[0], 0xAA);

    // Port 0x303B: bit 7 picks the pattern's upper half.
    s.set_upload_indices(0x85);
    EXPECT_EQ(s.pattern_index, 5 * 256 + 0x80);
    EXPECT_EQ(s.attr_index, 5 * 8);
    s.pattern_index = 0x3FFF;
    s.sprite_pattern_upload(0x12);
    s.sprite_pattern_upload(0x34);
    EXPECT_EQ(s.pattern[0x3FFF], 0x12);
    EXPECT_EQ(s.pattern[0], 0x34);

    // NextREG 0x75 writes slot n and moves on; 0x76 then writes attribute 1 of slot n + 1.
    s.select_mirror_sprite(10);
    s.mirror_index = 0, s.mirror_inc = true;
    s.sprite_attr_write_nextreg(0x55);
    s.mirror_index = 1;
    s.sprite_attr_write_nextreg(0x66);
    EXPECT_EQ(s.attr[10 * 8], 0x55);
    EXPECT_EQ(s.attr[11 * 8 + 1], 0x66);
    EXPECT_EQ(s.mirror_sprite, 12);
    // Through 0x35-0x39 the sprite number stays.
    s.mirror_index = 2, s.mirror_inc = false;
    s.sprite_attr_write_nextreg(0x77);
    EXPECT_EQ(s.attr[12 * 8 + 2], 0x77);
    EXPECT_EQ(s.mirror_sprite, 12);
    // Tied, the port indices follow the NextREG sprite number.
    s.mirror_tie = true;
    s.select_mirror_sprite(0x83);
    EXPECT_EQ(s.attr_index, 3 * 8);
    EXPECT_EQ(s.pattern_index, 3 * 256 + 0x80);
    // Right after NextREG 0x34 no attribute is selected.
    const std::vector<uint8_t> before = s.attr;
    s.sprite_attr_write_nextreg(0x99);
    EXPECT_EQ(s.attr, before);
}

TEST(ResolveSprites, AnchorsAndRelatives) {
    struct Case {
        const char* what;
        std::vector<std::array<uint8_t, 5>> slots;  // from slot 0
        std::vector<SpriteInstance> want;           // the fields compared below
    };
    auto inst = [](uint8_t slot, uint16_t x, uint16_t y, uint8_t pattern) {
        SpriteInstance i;
        i.slot = slot, i.x = x, i.y = y, i.pattern = pattern;
        return i;
    };
    auto with = [](SpriteInstance i, auto f) {
        f(i);
        return i;
    };
    const Case cases[] = {
        {"a 4-byte sprite ignores byte 4",
         {{10, 20, 0x01, 0x85, 0xFF}},
         {inst(0, 266, 20, 10)}},
        {"a 5-byte anchor takes X and Y bit 8, 4-bit half pattern and scales",
         {{10, 20, 0x5E, 0xC5, 0xDF}},
         {with(inst(0, 10, 276, 11), [](SpriteInstance& i) {
             i.palette_offset = 5, i.mirror_x = i.mirror_y = i.rotate = true, i.four_bit = true;
             i.x_scale = 3, i.y_scale = 3, i.attr4_bit5 = false;
         })}},
        {"relatives after an invisible anchor stay hidden, before any anchor too",
         {{0, 0, 0, 0xC0, 0x40}, {5, 5, 0, 0x40, 0}, {1, 1, 0, 0xC0, 0x40}, {9, 9, 0, 0x80, 0},
          {2, 2, 0, 0xC0, 0x40}},
         {inst(3, 9, 9, 0), inst(4, 11, 11, 0)}},
        {"an anchor at x 500 and an offset of +20 wrap to 8",
         {{0xF4, 10, 0x01, 0xC0, 0x00}, {20, 0xFE, 0, 0xC0, 0x40}},
         {inst(0, 500, 10, 0), inst(1, 8, 8, 0)}},
        {"a unified anchor scales the offsets and lends its scale",
         {{100, 50, 0, 0xC0, 0x2A}, {16, 16, 0, 0xC0, 0x40}},
         {with(inst(0, 100, 50, 0), [](SpriteInstance& i) { i.x_scale = 1, i.y_scale = 1, i.attr4_bit5 = true; }),
          with(inst(1, 132, 82, 0), [](SpriteInstance& i) { i.x_scale = 1, i.y_scale = 1; })}},
        {"a plain anchor's relatives keep their own scale and unscaled offsets",
         {{100, 50, 0, 0xC0, 0x0A}, {16, 16, 0, 0xC0, 0x62}},
         {with(inst(0, 100, 50, 0), [](SpriteInstance& i) { i.x_scale = 1, i.y_scale = 1; }),
          with(inst(1, 116, 66, 0), [](SpriteInstance& i) { i.y_scale = 1, i.attr4_bit5 = true; })}},
        {"relative palette offset and pattern add to the anchor's, 4-bit relatives use bit 5 for N6",
         {{0, 0, 0x30, 0xC3, 0xC0}, {0, 0, 0xF1, 0xC1, 0x61}},
         {with(inst(0, 0, 0, 7), [](SpriteInstance& i) { i.palette_offset = 3, i.four_bit = true; }),
          with(inst(1, 0, 0, 10), [](SpriteInstance& i) {
              i.palette_offset = 2, i.four_bit = true, i.attr4_bit5 = true;
          })}},
        {"a rotated unified anchor swaps and negates the offsets and composes the flags",
         {{100, 100, 0x02, 0xC0, 0x20}, {5, 3, 0x08, 0xC0, 0x40}},
         {with(inst(0, 100, 100, 0), [](SpriteInstance& i) { i.rotate = true, i.attr4_bit5 = true; }),
          with(inst(1, 97, 105, 0), [](SpriteInstance& i) { i.rotate = true, i.mirror_y = true; })}},
        {"a mirrored unified anchor negates the offsets and flips its relatives",
         {{100, 100, 0x0C, 0xC0, 0x20}, {5, 3, 0x00, 0xC0, 0x40}},
         {with(inst(0, 100, 100, 0), [](SpriteInstance& i) { i.mirror_x = i.mirror_y = true, i.attr4_bit5 = true; }),
          with(inst(1, 95, 97, 0), [](SpriteInstance& i) { i.mirror_x = i.mirror_y = true; })}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> attr(1024, 0);
        for (size_t n = 0; n < c.slots.size(); ++n)
            for (size_t i = 0; i < 5; ++i) attr[n * 8 + i] = c.slots[n][i];
        const SpriteList list = resolve_sprites(attr);
        ASSERT_EQ(list.count, c.want.size()) << c.what;
        for (size_t n = 0; n < c.want.size(); ++n) {
            const SpriteInstance &got = list.items[n], &want = c.want[n];
            EXPECT_EQ(got.slot, want.slot) << c.what;
            EXPECT_EQ(got.x, want.x) << c.what << " slot " << int(want.slot);
            EXPECT_EQ(got.y, want.y) << c.what << " slot " << int(want.slot);
            EXPECT_EQ(got.pattern, want.pattern) << c.what << " slot " << int(want.slot);
            EXPECT_EQ(got.palette_offset, want.palette_offset) << c.what << " slot " << int(want.slot);
            EXPECT_EQ(got.x_scale, want.x_scale) << c.what << " slot " << int(want.slot);
            EXPECT_EQ(got.y_scale, want.y_scale) << c.what << " slot " << int(want.slot);
            EXPECT_EQ(got.rotate, want.rotate) << c.what << " slot " << int(want.slot);
            EXPECT_EQ(got.mirror_x, want.mirror_x) << c.what << " slot " << int(want.slot);
            EXPECT_EQ(got.mirror_y, want.mirror_y) << c.what << " slot " << int(want.slot);
            EXPECT_EQ(got.four_bit, want.four_bit) << c.what << " slot " << int(want.slot);
            EXPECT_EQ(got.attr4_bit5, want.attr4_bit5) << c.what << " slot " << int(want.slot);
        }
    }
}

// A frame for the pass: the sprite palette gives colour n to index n, and the colour
// table gives colour n the red level n & 0xFF, so a pixel's red byte names the index.
struct Canvas {
    std::vector<uint8_t> rgb = std::vector<uint8_t>(640 * 256 * 3, 0);
    std::vector<uint8_t> cover = std::vector<uint8_t>(640 * 256, 0);
    std::vector<uint8_t> behind = std::vector<uint8_t>(640 * 256 * 3, 0);
    std::vector<uint8_t> table = std::vector<uint8_t>(512 * 3, 0);
    std::vector<uint16_t> palette = std::vector<uint16_t>(256, 0);
    Canvas() {
        for (uint32_t n = 0; n < 512; ++n) table[n * 3] = uint8_t(n), table[n * 3 + 1] = 1;
        for (uint32_t n = 0; n < 256; ++n) palette[n] = uint16_t(n);
    }
    SpriteCanvas view() { return {rgb, cover, behind, table}; }
    // The palette index drawn at a frame pixel, or -1 where nothing was drawn.
    int at(uint32_t line, uint32_t col) const {
        const size_t i = (size_t(line) * 640 + col) * 3;
        return rgb[i + 1] ? rgb[i] : -1;
    }
    void draw(const Sprites& s, uint8_t layer_control, uint32_t a = 0, uint32_t n = 256, ClipWindow clip = {}) {
        sprite_pass(s, SpriteLook{layer_control, clip, palette}, view(), a, n);
    }
};

// Pattern 0 as an 8-bit pattern whose byte at row r, column c is 16r + c + 1 (never
// the default transparency index 0xE3 except where a test puts it).
Sprites patterned() {
    Sprites s;
    for (uint32_t i = 0; i < 256; ++i) s.pattern[i] = uint8_t(i + 1);
    for (uint32_t i = 256; i < 512; ++i) s.pattern[i] = 0x21;  // pattern 1, one colour
    s.pattern[0xE2] = 0x50;  // keep 0xE3 out of pattern 0
    s.touched();
    return s;
}

constexpr uint8_t kOverBorder = 0x02;

TEST(SpritePass, PixelsOrderClipAndCover) {
    // Over the border with no clip, sprite column X is frame columns 2X and 2X + 1.
    {
        Sprites s = patterned();
        set_slot(s, 0, {40, 10, 0, 0x80, 0});
        Canvas f;
        f.draw(s, kOverBorder);
        EXPECT_EQ(f.at(10, 80), 1);
        EXPECT_EQ(f.at(10, 81), 1);
        EXPECT_EQ(f.at(12, 80 + 2 * 3), 0x24);
        EXPECT_EQ(f.at(25, 80 + 2 * 15 + 1), 0x100 & 0xFF);
        EXPECT_EQ(f.at(26, 80), -1);
        EXPECT_EQ(f.at(10, 79), -1);
        EXPECT_EQ(f.at(10, 112), -1);
        // With no table of its own the pass colours through the Next's levels.
        f.palette[1] = 0x140;
        sprite_pass(s, SpriteLook{kOverBorder, {}, f.palette}, SpriteCanvas{f.rgb, f.cover, f.behind, {}}, 0, 256);
        EXPECT_EQ(std::vector<uint8_t>(f.rgb.begin() + (10 * 640 + 80) * 3, f.rgb.begin() + (10 * 640 + 80) * 3 + 3),
                  (std::vector<uint8_t>{182, 0, 0}));
    }
    // Slot 5 covers slot 3; with NextREG 0x15 bit 6, slot 3 covers slot 5.
    for (const bool reversed : {false, true}) {
        Sprites s = patterned();
        set_slot(s, 3, {0, 0, 0, 0x80, 0});
        set_slot(s, 5, {8, 0, 0, 0x81, 0});
        Canvas f;
        f.draw(s, uint8_t(kOverBorder | (reversed ? 0x40 : 0)));
        EXPECT_EQ(f.at(0, 16), reversed ? 9 : 0x21) << reversed;
        EXPECT_EQ(f.at(0, 0), 1) << reversed;
        EXPECT_EQ(f.at(0, 40), 0x21) << reversed;
    }
    // Without over-border a sprite at y 220 shows rows 0-3 only (lines 220-223), and
    // only inside the display area.
    {
        Sprites s = patterned();
        set_slot(s, 0, {24, 220, 0, 0x80, 0});
        Canvas f;
        f.draw(s, 0);
        EXPECT_EQ(f.at(220, 64), 0x09);
        EXPECT_EQ(f.at(223, 64), 0x39);
        EXPECT_EQ(f.at(224, 64), -1);
        EXPECT_EQ(f.at(220, 63), -1);
        // Over the border it goes on down.
        Canvas g;
        g.draw(s, kOverBorder);
        EXPECT_EQ(g.at(224, 64), 0x49);
        EXPECT_EQ(g.at(220, 48), 1);
    }
    // The clip window: in display terms without over-border, in frame terms with bit 5.
    {
        Sprites s = patterned();
        set_slot(s, 0, {40, 40, 0, 0x80, 0});
        Canvas f;
        f.draw(s, 0, 0, 256, ClipWindow{5, 10, 10, 12});  // columns 74-85, lines 42-44
        EXPECT_EQ(f.at(42, 85), 0x23);  // row 2, pattern column 2
        EXPECT_EQ(f.at(44, 80), 0x41);
        EXPECT_EQ(f.at(41, 80), -1);
        EXPECT_EQ(f.at(45, 80), -1);
        EXPECT_EQ(f.at(42, 86), -1);
        Canvas g;
        g.draw(s, kOverBorder | 0x20, 0, 256, ClipWindow{20, 21, 40, 41});  // columns 80-87
        EXPECT_EQ(g.at(40, 80), 1);
        EXPECT_EQ(g.at(41, 87), 0x14);
        EXPECT_EQ(g.at(41, 88), -1);
        EXPECT_EQ(g.at(42, 80), -1);
    }
    // Only the range's lines change; sprite_cover bit 3 keeps the pixel, with bit 7 the
    // Layer 2 colour kept behind shows in its place.
    {
        Sprites s = patterned();
        set_slot(s, 0, {0, 0, 0, 0x81, 0});
        Canvas f;
        f.cover[2 * 640 + 0] = 0x08;
        f.cover[2 * 640 + 2] = 0x88;
        f.behind[(2 * 640 + 2) * 3] = 0xAB, f.behind[(2 * 640 + 2) * 3 + 1] = 1;
        f.cover[2 * 640 + 4] = 0x01;
        f.draw(s, kOverBorder, 2, 4);
        EXPECT_EQ(f.at(1, 0), -1);
        EXPECT_EQ(f.at(4, 0), -1);
        EXPECT_EQ(f.at(2, 0), -1);
        EXPECT_EQ(f.at(2, 2), 0xAB);
        EXPECT_EQ(f.at(2, 4), 0x21);
        EXPECT_EQ(f.at(3, 0), 0x21);
    }
}

TEST(SpritePass, TransparencyScalingMirrorsAndWrap) {
    // An 8-bit byte equal to NextREG 0x4B is transparent; 4-bit patterns compare the low
    // nibble only.
    {
        Sprites s = patterned();
        s.transparent_index = 0x03;
        set_slot(s, 0, {0, 0, 0x20, 0x80, 0});
        set_slot(s, 1, {0, 20, 0x20, 0xC0, 0x80});  // 4-bit half 0: bytes 0x01, 0x02, ...
        Canvas f;
        f.draw(s, kOverBorder);
        EXPECT_EQ(f.at(0, 2 * 2), -1);       // byte 0x03
        EXPECT_EQ(f.at(0, 2 * 1), 0x22);     // byte 0x02 plus palette offset 2
        // Half pattern 0 row 0: bytes 0x01 0x02 0x03 0x04 ... gives nibbles 0,1,0,2,0,3,...
        EXPECT_EQ(f.at(20, 2 * 1), 0x21);    // nibble 1 OR offset 2 × 16
        EXPECT_EQ(f.at(20, 2 * 5), -1);      // nibble 3 = 0x03 & 0x0F
        s.transparent_index = 0xF3;          // still nibble 3 for 4-bit, no longer 0x03 for 8-bit
        Canvas g;
        g.draw(s, kOverBorder);
        EXPECT_EQ(g.at(20, 2 * 5), -1);
        EXPECT_EQ(g.at(0, 2 * 2), 0x23);
    }
    // X scale 1 and Y scale 2: each pattern pixel covers 2 sprite columns and 4 lines.
    {
        Sprites s = patterned();
        set_slot(s, 0, {0, 0, 0, 0xC0, 0x0C});
        Canvas f;
        f.draw(s, kOverBorder);
        EXPECT_EQ(f.at(0, 3), 1);
        EXPECT_EQ(f.at(3, 4), 2);
        EXPECT_EQ(f.at(4, 0), 0x11);
        EXPECT_EQ(f.at(63, 63), 0x100 & 0xFF);
        EXPECT_EQ(f.at(64, 0), -1);
        EXPECT_EQ(f.at(0, 64), -1);
    }
    // Mirrors and rotation read the pattern from the other corner.
    {
        struct Case {
            uint8_t flags;
            int top_left;
        };
        const Case cases[] = {{0x08, 0x10}, {0x04, 0xF1}, {0x0C, 0x100 & 0xFF}, {0x02, 0xF1}, {0x0A, 1}};
        for (const Case& c : cases) {
            Sprites s = patterned();
            set_slot(s, 0, {0, 0, c.flags, 0x80, 0});
            Canvas f;
            f.draw(s, kOverBorder);
            EXPECT_EQ(f.at(0, 0), c.top_left) << int(c.flags);
        }
    }
    // X and Y wrap at 512; sprite columns from 320 and lines from 256 are not drawn.
    {
        Sprites s = patterned();
        set_slot(s, 0, {0xF4, 0xFC, 0x01, 0xC0, 0x01});  // x 500, y 508
        Canvas f;
        f.draw(s, kOverBorder);
        EXPECT_EQ(f.at(0, 0), 0x4D);   // row 4, column 12
        EXPECT_EQ(f.at(11, 7), 0x100 & 0xFF);  // row 15, column 15
        EXPECT_EQ(f.at(12, 0), -1);
        Sprites t = patterned();
        set_slot(t, 0, {60, 250, 0x01, 0x80, 0});  // x 316, y 250
        Canvas g;
        g.draw(t, kOverBorder);
        EXPECT_EQ(g.at(250, 639), 4);
        EXPECT_EQ(g.at(255, 632), 0x51);
    }
}

// A frame drawn a line a call, as writes on every line make it, matches the frame drawn
// in one call, also when a sprite moves between calls: the pass must find exactly the
// sprites that meet each line, in order.
TEST(SpritePass, LineByLineMatchesOneCall) {
    for (const uint8_t order : {uint8_t(0), uint8_t(0x40)}) {
        Sprites s = patterned();
        set_slot(s, 0, {10, 0xF8, 0x00, 0xC0, 0x05});     // y 504, scaled ×4 down: wraps into lines 0-55
        set_slot(s, 1, {4, 4, 0x00, 0xC1, 0x40});         // its relative, pattern 1
        set_slot(s, 7, {0xA0, 100, 0x01, 0xC0, 0x18});    // x 416 at ×8: wraps past 511 to the left
        set_slot(s, 9, {20, 96, 0x0E, 0x80, 0});          // rotated and mirrored, over slot 7's lines
        set_slot(s, 127, {30, 250, 0x00, 0x81, 0});       // runs off the bottom
        const uint8_t control = uint8_t(kOverBorder | order);
        Canvas whole, lines;
        whole.draw(s, control, 0, 128);
        for (uint32_t line = 0; line < 128; ++line) lines.draw(s, control, line, line + 1);
        set_slot(s, 9, {24, 120, 0x00, 0x80, 0});
        set_slot(s, 3, {200, 130, 0x00, 0x81, 0});
        whole.draw(s, control, 128, 256);
        for (uint32_t line = 128; line < 256; ++line) lines.draw(s, control, line, line + 1);
        EXPECT_TRUE(whole.rgb == lines.rgb) << int(order);
        EXPECT_EQ(lines.at(130, 400), 0x21) << "slot 3, placed after the frame began";
    }
}

// Lines drawn again in a later frame, as the compositor does each frame: what a line
// kept from the last frame read may have changed in between, and the frame must match
// one drawn by a pass that never saw the earlier frames.
TEST(SpritePass, LinesKeptFromAnEarlierFrameFollowWhatTheyRead) {
    const auto frame = [](const Sprites& s, Canvas& c) {
        std::fill(c.rgb.begin(), c.rgb.end(), uint8_t(0));
        for (uint32_t line = 0; line < 256; ++line) c.draw(s, kOverBorder, line, line + 1);
    };
    const auto after = [&](const char* what, auto change) {
        Sprites s = patterned();
        set_slot(s, 0, {10, 20, 0x00, 0xC0, 0x00});
        set_slot(s, 1, {14, 24, 0x02, 0xC0, 0x00});  // rotated, over slot 0
        set_slot(s, 2, {20, 30, 0x00, 0xC1, 0x80});  // 4-bit pattern 2
        Canvas kept;
        frame(s, kept);
        change(s, kept);
        frame(s, kept);
        Sprites fresh;
        fresh.attr = s.attr, fresh.pattern = s.pattern, fresh.transparent_index = s.transparent_index;
        Canvas once = kept;
        frame(fresh, once);
        EXPECT_TRUE(kept.rgb == once.rgb) << what;
    };
    // Written straight into the store, with no touched().
    after("an 8-bit row's byte", [](Sprites& s, Canvas&) { s.pattern[5 * 16 + 3] = 0x77; });
    after("a byte a rotated sprite's column reads", [](Sprites& s, Canvas&) { s.pattern[15 * 16 + 2] = 0x66; });
    after("a 4-bit row's byte", [](Sprites& s, Canvas&) { s.pattern[256 + 3 * 8 + 1] = 0x0F; });
    after("a palette entry", [](Sprites&, Canvas& c) { c.palette[0x21] = 0x1FF; });
    after("the transparent index", [](Sprites& s, Canvas&) { s.transparent_index = 0x21; });
    after("a sprite moved", [](Sprites& s, Canvas&) { s.attr[1 * 8] = 15; });
    after("a layer above", [](Sprites&, Canvas& c) { std::fill_n(c.cover.begin() + 30 * 640 + 40, 9, uint8_t(0x88)); });
}

TEST(SpriteStatus, CollisionAndLineOverflowAsIfComputedAfresh) {
    Sprites s = patterned();
    set_slot(s, 0, {0, 0, 0, 0x80, 0});
    EXPECT_EQ(s.status(224), 0) << "a single sprite never collides";
    set_slot(s, 1, {15, 15, 0, 0x80, 0});
    EXPECT_EQ(s.status(224), 1) << "one pixel of overlap";
    // The second sprite's top-left pixel made transparent: no overlap left.
    s.transparent_index = 1;
    EXPECT_EQ(s.status(224), 0);
    // An upload changes the answer at once.
    s.transparent_index = 0xE3;
    s.set_upload_indices(1);
    s.sprite_attr_upload(16);
    EXPECT_EQ(s.status(224), 0);
    s.set_upload_indices(1);
    s.sprite_attr_upload(15);
    EXPECT_EQ(s.status(224), 1);
    // Off-screen cells do not collide.
    set_slot(s, 1, {0x40, 0x10, 0x01, 0x80, 0});
    set_slot(s, 0, {0x40, 0x10, 0x01, 0x80, 0});
    EXPECT_EQ(s.status(224), 0);

    // Overflow: each line's count starts at 129 and must stay within 8 × the line's
    // T-states. 103 sprites 16 wide make 1,777 (within 1,792); 104 make 1,793.
    Sprites o;
    for (uint8_t n = 0; n < 104; ++n) set_slot(o, n, {uint8_t(n * 3), 100, 0, 0x80, 0});
    for (uint32_t i = 0; i < 256; ++i) o.pattern[i] = 0xE3;
    o.touched();
    EXPECT_EQ(o.status(224), 2);
    EXPECT_EQ(o.status(228), 0) << "a longer line gives the sprites more time";
    set_slot(o, 103, {0, 100, 0, 0x00, 0});
    EXPECT_EQ(o.status(224), 0);
    set_slot(o, 103, {0, 100, 0, 0xC0, 0x02});  // one sprite twice as tall still adds 16 a line
    EXPECT_EQ(o.status(224), 2);
}

}  // namespace
}  // namespace korvale::next
