#include "spectrum/video.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "capture/png.hpp"

namespace korvale::spectrum {
namespace {

constexpr Rgb kBlack{0, 0, 0}, kBlue{0, 0, 0xD7}, kRed{0xD7, 0, 0}, kYellow{0xD7, 0xD7, 0},
    kCyan{0, 0xD7, 0xD7}, kBrightCyan{0, 0xFF, 0xFF}, kBrightRed{0xFF, 0, 0}, kWhite{0xD7, 0xD7, 0xD7};

struct Picture {
    std::vector<uint8_t> rgb;
    explicit Picture(const FrameGeometry& g = kClassicGeometry) : rgb(g.buffer_bytes(), 0xAA) {}
    Rgb at(uint32_t x, uint32_t y, uint32_t stride = 352) const {
        const uint8_t* p = rgb.data() + (size_t(y) * stride + x) * 3;
        return Rgb{p[0], p[1], p[2]};
    }
};

// Screen memory of the shown page with a few known cells.
struct Screen {
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x4000, 0);
    Screen() {
        // Character row 0, column 0: left half ink, blue ink on yellow paper, all 8 lines.
        for (int line = 0; line < 8; ++line) mem[line * 0x100 + 0] = 0xF0;
        mem[0x1800 + 0] = (6 << 3) | 1;
        // Column 1: FLASH + BRIGHT, ink cyan (5), paper red (2), pixels at both ends.
        for (int line = 0; line < 8; ++line) mem[line * 0x100 + 1] = 0x81;
        mem[0x1801] = 0x80 | 0x40 | (2 << 3) | 5;
        // Display line 9 (character row 1, pixel line 1) sits at 0x0120: one pixel at column 0.
        mem[0x0120] = 0x80;
        mem[0x1800 + 32] = (7 << 3) | 0;  // black on white
    }
};

void render(Picture& pic, const Screen& s, std::span<const BorderEvent> border, std::span<const AttrEvent> attrs = {},
            uint32_t frame = 0) {
    UlaRenderInput in;
    in.memory = s.mem;
    in.border = border;
    in.attrs = attrs;
    in.frame_counter = frame;
    render_ula_frame(pic.rgb, kClassicGeometry, in);
}

TEST(UlaRender, FixtureScreenPixelsBorderAndFlash) {
    Screen s;
    // Red border from the start, cyan from the row whose sampling instant (y + 4) * 224
    // reaches 104 * 224, that is row 100.
    const BorderEvent border[] = {{0, 2}, {104 * 224, 5}};
    Picture pic;
    render(pic, s, border);

    EXPECT_EQ(pic.at(48, 56), kBlue);     // set bit: ink
    EXPECT_EQ(pic.at(51, 63), kBlue);
    EXPECT_EQ(pic.at(52, 56), kYellow);   // clear bit: paper
    EXPECT_EQ(pic.at(56, 56), kBrightCyan);   // flash cell, phase off: ink
    EXPECT_EQ(pic.at(57, 56), kBrightRed);    // its paper
    EXPECT_EQ(pic.at(63, 56), kBrightCyan);
    EXPECT_EQ(pic.at(48, 56 + 9), kBlack);  // line 9 from its interleaved address
    EXPECT_EQ(pic.at(49, 56 + 9), kWhite);
    EXPECT_EQ(pic.at(48, 56 + 8), kWhite);

    EXPECT_EQ(pic.at(0, 0), kRed);
    EXPECT_EQ(pic.at(351, 99), kRed);
    EXPECT_EQ(pic.at(0, 100), kCyan);
    EXPECT_EQ(pic.at(47, 100), kCyan);
    EXPECT_EQ(pic.at(304, 100), kCyan);  // right border starts at 48 + 256
    EXPECT_EQ(pic.at(303, 100), kBlack);  // last display pixel of the row: paper 0 of attribute 0
    EXPECT_EQ(pic.at(200, 295), kCyan);

    Picture flashed;
    render(flashed, s, border, {}, 16);  // bit 4 of the frame counter set: ink and paper swap
    EXPECT_EQ(flashed.at(56, 56), kBrightRed);
    EXPECT_EQ(flashed.at(57, 56), kBrightCyan);
    EXPECT_EQ(flashed.at(48, 56), kBlue);  // no FLASH bit, no swap
    Picture back;
    render(back, s, border, {}, 32);
    EXPECT_EQ(back.rgb, pic.rgb);

    // For people to look at: the fixture as a picture beside the build.
    const auto dir = std::filesystem::path(KORVALE_BINARY_DIR) / "artefacts";
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(capture::save_png_screenshot(dir / "ula_fixture.png", 352, 296, pic.rgb));
}

TEST(UlaRender, BorderTimingCases) {
    Screen s;
    struct Case {
        const char* what;
        std::vector<BorderEvent> events;
        uint32_t row;
        Rgb expected;
    };
    const Case cases[] = {
        {"empty list draws colour 0", {}, 10, kBlack},
        {"first entry's time is not consulted", {{99999, 1}}, 0, kBlue},
        {"change shows one row early at its instant", {{0, 0}, {14 * 224, 2}}, 10, kRed},
        {"and not the row before", {{0, 0}, {14 * 224, 2}}, 9, kBlack},
        {"changes within one row collapse to the last", {{0, 0}, {13 * 224 + 1, 1}, {13 * 224 + 50, 6}}, 10, kYellow},
    };
    for (const auto& c : cases) {
        Picture pic;
        render(pic, s, c.events);
        EXPECT_EQ(pic.at(5, c.row), c.expected) << c.what;
    }
}

// A cell's read instant is (Y + 64) * 224 + offset + 4 * column.
TEST(UlaRender, AttributeWritesShowFromTheirInstantOnly) {
    Screen s;
    const uint16_t index = 5 * 32 + 3;  // character row 5, column 3: lines 40-47
    for (int line = 0; line < 8; ++line) s.mem[((40 + line) & 7) * 0x100 + ((40 >> 3) & 7) * 32 + 3] = 0xFF;
    const uint8_t before = 1, after = 2;  // blue then red ink
    s.mem[0x1800 + index] = after;        // memory at frame end holds the written value
    const uint32_t instant = (44 + 64) * 224 + 4 * 3;
    const AttrEvent events[] = {{instant, index, 5, after, before}};
    Picture pic;
    render(pic, s, std::span<const BorderEvent>{}, events);
    const uint32_t x = 48 + 3 * 8;
    for (uint32_t line = 40; line < 44; ++line) EXPECT_EQ(pic.at(x, 56 + line), kBlue) << "line " << line;
    for (uint32_t line = 44; line < 48; ++line) EXPECT_EQ(pic.at(x, 56 + line), kRed) << "line " << line;

    // Written one T-state after the instant of line 44: that line still shows the old value.
    const AttrEvent late[] = {{instant + 1, index, 5, after, before}};
    render(pic, s, std::span<const BorderEvent>{}, late);
    EXPECT_EQ(pic.at(x, 56 + 44), kBlue);
    EXPECT_EQ(pic.at(x, 56 + 45), kRed);

    // A write to another page is consumed with no effect.
    const AttrEvent other_page[] = {{instant, index, 7, 4, 0}};
    render(pic, s, std::span<const BorderEvent>{}, other_page);
    EXPECT_EQ(pic.at(x, 56 + 40), kRed);
    EXPECT_EQ(pic.at(x, 56 + 47), kRed);

    // Two writes: each span of lines shows the value in force when it was read.
    s.mem[0x1800 + index] = 4;  // green last
    const AttrEvent two[] = {{(42 + 64) * 224 + 12, index, 5, 2, 1}, {(46 + 64) * 224 + 12, index, 5, 4, 2}};
    render(pic, s, std::span<const BorderEvent>{}, two);
    EXPECT_EQ(pic.at(x, 56 + 41), kBlue);
    EXPECT_EQ(pic.at(x, 56 + 43), kRed);
    EXPECT_EQ(pic.at(x, 56 + 47), (Rgb{0, 0xD7, 0}));
}

TEST(UlaRender, RowRangeAndUlaPlus) {
    Screen s;
    Picture pic;
    UlaRenderInput in;
    in.memory = s.mem;
    in.first_row = in.end_row = 60;
    render_ula_frame(pic.rgb, kClassicGeometry, in);
    EXPECT_EQ(pic.rgb, std::vector<uint8_t>(pic.rgb.size(), 0xAA));

    in.first_row = 56;
    in.end_row = 57;
    UlaPlusPalette plus;
    plus.enabled = true;
    plus.palette[8 + 0] = 0b000'111'00;   // border colour 0: paper 0 of CLUT 0, red 7
    plus.palette[1] = 0b111'000'00;       // ink 1 of CLUT 0: green 7
    plus.palette[8 + 6] = 0b000'000'01;   // paper 6: blue level 1 -> 109
    in.ulaplus = &plus;
    render_ula_frame(pic.rgb, kClassicGeometry, in);
    EXPECT_EQ(pic.at(0, 56), (Rgb{255, 0, 0}));
    EXPECT_EQ(pic.at(48, 56), (Rgb{0, 255, 0}));
    EXPECT_EQ(pic.at(52, 56), (Rgb{0, 0, 109}));
    EXPECT_EQ(pic.at(0, 55), (Rgb{0xAA, 0xAA, 0xAA}));  // outside the range: untouched
    EXPECT_EQ(pic.at(0, 57), (Rgb{0xAA, 0xAA, 0xAA}));
}

TEST(UlaRender, ColourTables) {
    EXPECT_EQ(kExpand3, (std::array<uint8_t, 8>{0, 36, 73, 109, 146, 182, 219, 255}));
    EXPECT_EQ(kRgb333[0x1FF], (Rgb{255, 255, 255}));
    EXPECT_EQ(kRgb333[0b100'010'001], (Rgb{146, 73, 36}));
    EXPECT_EQ(kClassicColours[8], kBlack);
    EXPECT_EQ(kClassicColours[8 + 3], (Rgb{0xFF, 0, 0xFF}));
    EXPECT_EQ(ulaplus_rgb(0b000'000'11), (Rgb{0, 0, 255}));
    EXPECT_EQ(ulaplus_rgb(0b000'000'10), (Rgb{0, 0, 182}));
}

struct NextFixture {
    Screen s;
    NextUlaState n;
    std::vector<uint8_t> mask = std::vector<uint8_t>(kNextMaskBytes, 0x55);
    Picture pic{kNextGeometry};
    NextFixture() {
        for (unsigned i = 0; i < 256; ++i) n.palette[i] = uint16_t(i * 2 + 1);  // distinct, none transparent
        n.transparent = 0x00;
        n.palette[0] = 0;  // entry 0 is transparent (0 >> 1 == 0)
        n.fallback_r = 1, n.fallback_g = 2, n.fallback_b = 3;
    }
    void render() {
        UlaRenderInput in;
        in.memory = s.mem;
        const BorderEvent border[] = {{0, 3}};
        in.border = border;
        in.next = &n;
        in.mask = mask;
        in.end_row = 256;
        in.tstates_per_line = 224;
        render_ula_frame(pic.rgb, kNextGeometry, in);
    }
    // Rows first..end - 1 with border 3, through `lines` when given.
    void render_rows(uint32_t first, uint32_t end, NextUlaLineCache* lines, uint32_t frame = 0) {
        UlaRenderInput in;
        in.memory = s.mem;
        const BorderEvent border[] = {{0, 3}};
        in.border = border;
        in.next = &n;
        in.mask = mask;
        in.first_row = first, in.end_row = end;
        in.frame_counter = frame;
        in.next_lines = lines;
        render_ula_frame(pic.rgb, kNextGeometry, in);
    }
    Rgb at(uint32_t x, uint32_t y) const { return pic.at(x, y, 640); }
    Rgb entry(unsigned i) const { return kRgb333[n.palette[i] & 0x1FF]; }
};

TEST(UlaRenderNext, StandardPaletteScaleAndScroll) {
    NextFixture f;
    f.render();
    EXPECT_EQ(f.at(0, 0), f.entry(0x13));     // border: index 16 + colour
    EXPECT_EQ(f.at(64, 32), f.entry(1));      // ink 1 at ULA pixel 0, two output pixels wide
    EXPECT_EQ(f.at(65, 32), f.entry(1));
    EXPECT_EQ(f.at(64 + 8, 32), f.entry(16 + 6));  // paper 6
    EXPECT_EQ(f.at(64 + 16, 32), f.entry(5 + 8));  // bright flash cell, ink 5 + 8
    EXPECT_EQ(f.mask[0], 0);
    EXPECT_EQ(f.mask[256 * 191 + 255], 0);

    // Pixel 0 scrolled 250 to the left shows ULA column 250... and column 6 shows pixel 0.
    f.n.scroll_x = 250;
    f.render();
    EXPECT_EQ(f.at(64 + 2 * 6, 32), f.entry(1));
    EXPECT_EQ(f.at(64 + 2 * 5, 32), f.entry(16));  // ULA pixel 255: attribute 0, paper 0 -> index 16

    // Vertical scroll wraps at 192: display line 183 reads line (183 + 9) mod 192 = 0.
    f.n.scroll_x = 0;
    f.n.scroll_y = 9;
    f.render();
    EXPECT_EQ(f.at(64, 32 + 183), f.entry(1));
    EXPECT_EQ(f.at(64, 32), (Rgb{1, 2, 3}));  // line 9: attribute 0x38, ink 0 is the transparent entry
}

TEST(UlaRenderNext, FallbackAndMaskRules) {
    {
        NextFixture f;
        f.n.enabled = false;
        f.render();
        EXPECT_EQ(f.mask, std::vector<uint8_t>(kNextMaskBytes, 1));
        EXPECT_EQ(f.at(0, 0), (Rgb{1, 2, 3}));
        EXPECT_EQ(f.at(64, 32), (Rgb{1, 2, 3}));
    }
    {
        NextFixture f;
        f.n.ulanext = true;
        f.n.ink_mask = 255;
        f.render();
        EXPECT_EQ(f.at(0, 0), f.entry(0x83));  // border 0x80 | colour
        EXPECT_EQ(f.at(64, 32), f.entry(0x31));  // ink = attr & 255
        EXPECT_EQ(f.mask[0], 0);
        EXPECT_EQ(f.at(64 + 8, 32), (Rgb{1, 2, 3}));  // paper has no colour: fallback
        EXPECT_EQ(f.mask[4], 1);
        f.n.ink_mask = 7;
        f.render();
        EXPECT_EQ(f.at(64 + 8, 32), f.entry(0x80 | (0x31 >> 3)));
    }
    {
        NextFixture f;
        f.n.clip_x1 = 4;
        f.n.clip_y2 = 0;
        f.render();
        EXPECT_EQ(f.mask[0], 1);  // left of the clip window
        EXPECT_EQ(f.mask[4], 0);
        EXPECT_EQ(f.mask[256 + 4], 1);  // below it
        f.s.mem[0x1800] = 0;  // ink and paper 0: entry 16 for paper, entry 0 (transparent) for ink
        f.n.clip_x1 = 0;
        f.render();
        EXPECT_EQ(f.mask[0], 1);
        EXPECT_EQ(f.mask[4], 0);
    }
    {
        NextFixture f;
        f.n.timex_mode = 6;
        f.n.hires_ink = 2;
        f.s.mem[0x2000] = 0x80;  // second screen byte: output columns 8-15
        f.render();
        EXPECT_EQ(f.at(64 + 0, 32), f.entry(8 + 2));    // first screen 0xF0: ink
        EXPECT_EQ(f.at(64 + 4, 32), f.entry(24 + 5));   // paper: bright complementary colour
        EXPECT_EQ(f.at(64 + 8, 32), f.entry(8 + 2));
        EXPECT_EQ(f.at(64 + 9, 32), f.entry(24 + 5));
        EXPECT_EQ(f.at(0, 0), f.entry(24 + 5)) << "the border is the paper";
        // Under ULANext the colours come from the attribute the colour stands for,
        // 0x6A (BRIGHT, paper 5, ink 2), through the ink mask.
        f.n.ulanext = true, f.n.ink_mask = 7;
        f.render();
        EXPECT_EQ(f.at(64 + 0, 32), f.entry(2));
        EXPECT_EQ(f.at(64 + 4, 32), f.entry(0x80 | 0x0D));
        EXPECT_EQ(f.at(0, 0), f.entry(0x80 | 0x0D));
        // A transparent paper entry, or a mask that leaves no paper, shows the fallback.
        f.n.palette[0x8D] = uint16_t(f.n.transparent << 1);
        f.render();
        EXPECT_EQ(f.at(64 + 4, 32), (Rgb{1, 2, 3}));
        EXPECT_EQ(f.mask[2], 1);
        EXPECT_EQ(f.at(0, 0), (Rgb{1, 2, 3}));
        EXPECT_EQ(f.at(64 + 0, 32), f.entry(2));
        f.n.ink_mask = 255;
        f.render();
        EXPECT_EQ(f.at(64 + 4, 32), (Rgb{1, 2, 3}));
        EXPECT_EQ(f.at(0, 0), (Rgb{1, 2, 3}));
        EXPECT_EQ(f.at(64 + 0, 32), f.entry(0x6A));
    }
}


// Lines kept from an earlier frame must come out as a fresh drawing would: each change
// below touches what some lines read, and a line left stale shows it.
TEST(UlaRenderNext, KeptLinesMatchAFreshDrawing) {
    NextFixture kept, fresh;
    for (size_t i = 0; i < kept.s.mem.size(); ++i) kept.s.mem[i] = uint8_t(i * 37 + (i >> 7));
    kept.s.mem[0x1800 + 40] |= 0x80;  // a flashing cell
    NextUlaLineCache lines;
    struct Step {
        const char* what;
        void (*change)(NextFixture&);
        uint32_t frame = 0;
    };
    const Step steps[] = {
        {"first frame", [](NextFixture&) {}},
        {"unchanged", [](NextFixture&) {}},
        {"bitmap byte", [](NextFixture& f) { f.s.mem[0x0725] ^= 0x5A; }},
        {"attribute byte", [](NextFixture& f) { f.s.mem[0x1800 + 300] ^= 0x3F; }},
        {"flash phase", [](NextFixture&) {}, 0x10},
        {"flash phase back", [](NextFixture&) {}},
        {"palette entry", [](NextFixture& f) { f.n.palette[16 + 3] = 0x1C7; }},
        {"palette entry back as it was", [](NextFixture& f) { f.n.palette[16 + 3] = 39; }},
        {"scroll", [](NextFixture& f) { f.n.scroll_y = 77, f.n.scroll_x = 3; }},
        {"clip", [](NextFixture& f) { f.n.clip_y1 = 20, f.n.clip_x2 = 200; }},
        {"second screen", [](NextFixture& f) { f.n.timex_mode = 1; }},
        {"second screen byte", [](NextFixture& f) { f.s.mem[0x2000 + 0x0300] ^= 0xFF; }},
        {"second screen attributes", [](NextFixture& f) { f.s.mem[0x3800 + 64] ^= 0x47; }},
        {"hi-colour", [](NextFixture& f) { f.n.timex_mode = 2; }},
        {"hi-colour attribute byte", [](NextFixture& f) { f.s.mem[0x2000 + 0x0104] ^= 0x21; }},
        {"hi-res", [](NextFixture& f) { f.n.timex_mode = 6; }},
        {"hi-res right half byte", [](NextFixture& f) { f.s.mem[0x2000 + 0x1000] ^= 0x81; }},
        {"hi-res shifted by half a pixel", [](NextFixture& f) { f.n.hires_shift = 1; }},
        {"standard again, display drawn over", [](NextFixture& f) { f.n.timex_mode = 0, f.n.display_fallback = true; }},
        {"display shown again", [](NextFixture& f) { f.n.display_fallback = false; }},
    };
    for (const Step& step : steps) {
        step.change(kept);
        fresh.s.mem = kept.s.mem;
        fresh.n = kept.n;
        for (NextFixture* f : {&kept, &fresh}) f->render_rows(0, 256, f == &kept ? &lines : nullptr, step.frame);
        EXPECT_TRUE(kept.pic.rgb == fresh.pic.rgb) << step.what;
        EXPECT_TRUE(kept.mask == fresh.mask) << step.what;
    }
}

// A copper rewrites palette entries line by line: each frame below renders its lines one
// at a time, with entry 21 (paper 5) set to a value of the line, as such a list does, and
// other changes made between frames or part way down. The kept lines must come out as a
// fresh drawing of each line would, every frame.
TEST(UlaRenderNext, KeptLinesFollowPaletteWritesOnEveryLine) {
    NextFixture kept, fresh;
    for (size_t i = 0; i < kept.s.mem.size(); ++i) kept.s.mem[i] = uint8_t(i * 29 + (i >> 6));
    for (size_t i = 0; i < 768; ++i) kept.s.mem[0x1800 + i] = uint8_t(i % 4 ? 0x28 | (i & 7) : i & 0x7F);
    NextUlaLineCache lines;
    struct Frame {
        const char* what;
        void (*change)(NextFixture&);                           // before the frame
        uint16_t (*entry)(uint32_t line);                       // entry 21 on each line
        void (*midway)(NextFixture&) = [](NextFixture&) {};      // before line 120
    };
    const auto gradient = [](uint32_t line) { return uint16_t(line * 3 + 1); };
    const Frame frames[] = {
        {"first gradient", [](NextFixture&) {}, gradient},
        {"the same gradient again", [](NextFixture&) {}, gradient},
        {"the gradient moved by a line", [](NextFixture&) {}, [](uint32_t line) { return uint16_t(line * 3 + 4); }},
        {"a bitmap byte", [](NextFixture& f) { f.s.mem[0x0321] ^= 0xFF; }, gradient},
        {"attributes", [](NextFixture& f) { f.s.mem[0x1800 + 200] ^= 0x3F, f.s.mem[0x1800 + 600] = 0x2F; }, gradient},
        {"an entry no line shows", [](NextFixture& f) { f.n.palette[250] = 0x0FF; }, gradient},
        {"one entry of the gradient transparent",
         [](NextFixture& f) { f.n.transparent = uint8_t((40 * 3 + 1) >> 1); }, gradient},
        {"the fallback colour", [](NextFixture& f) { f.n.fallback_r = 200; }, gradient},
        {"transparency back part way down", [](NextFixture&) {}, gradient,
         [](NextFixture& f) { f.n.transparent = 0; }},
        {"paper 2 changed part way down", [](NextFixture&) {}, gradient,
         [](NextFixture& f) { f.n.palette[18] = 0x1C0; }},
        {"hi-res, its paper in the gradient",
         [](NextFixture& f) { f.n.timex_mode = 6, f.n.hires_ink = 2, f.n.palette[18] = 37; },
         [](uint32_t line) { return uint16_t(line ^ 0x55); }},
    };
    for (const Frame& frame : frames) {
        frame.change(kept);
        fresh.s.mem = kept.s.mem;
        fresh.n = kept.n;
        for (uint32_t y = 0; y < 256; ++y) {
            if (y == 120) frame.midway(kept), frame.midway(fresh);
            for (NextFixture* f : {&kept, &fresh}) {
                // Entry 21 is paper 5; in hi-res with ink 2 the paper is entry 29.
                f->n.palette[f->n.timex_mode == 6 ? 29 : 21] = frame.entry(y);
                f->render_rows(y, y + 1, f == &kept ? &lines : nullptr);
            }
        }
        EXPECT_TRUE(kept.pic.rgb == fresh.pic.rgb) << frame.what;
        EXPECT_TRUE(kept.mask == fresh.mask) << frame.what;
    }
}

}  // namespace
}  // namespace korvale::spectrum
