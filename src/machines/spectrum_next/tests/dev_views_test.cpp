// The developer views of a Next: the JSON views by name, the pattern bytes and JSON,
// and the pattern sheet.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "capture/png.hpp"
#include "machines/spectrum_next/dev_views.hpp"
#include "machines/spectrum_next/tests/fixture.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using testing::bare;

// The lookup is an exact, case-sensitive match with no trimming, so "DMA", the singular "overlay",
// the empty name and "layers " with its trailing space each give no view.
TEST(NextDevViews, KnowsFiveNamesExactly) {
    auto m = bare();
    for (const char* name : {"dma", "copper", "layers", "sprites", "overlays"})
        EXPECT_TRUE(m->dev_view_json(name)) << name;
    for (const char* name : {"DMA", "overlay", "", "layers "}) EXPECT_FALSE(m->dev_view_json(name)) << name;
}

TEST(NextDevViews, DmaViewListsTransfersAndIoPortsOnce) {
    auto m = bare();
    EXPECT_EQ(m->dev_view_json("dma")->dump(), R"({"capacity":64,"io_destination_ports":[],"transfers":[]})");

    // Each entry is count, source, destination, the two I/O flags (source first), then the two
    // modes. Three of them write to I/O, yet the port list holds one value: just the low byte
    // counts, so 0x10FE folds into 0xFE, or 254. The last entry's destination is memory, so 0x9000
    // adds no port.
    m->dma_log.entries = {{4, 0x8000, 0x00FE, false, true, 0, 2},
                          {2, 0x8000, 0x00FE, false, true, 0, 2},
                          {1, 0x8000, 0x10FE, false, true, 0, 2},
                          {3, 0x0010, 0x9000, true, false, 2, 0}};
    const nlohmann::ordered_json j = *m->dev_view_json("dma");
    EXPECT_EQ(j["io_destination_ports"].dump(), "[254]");
    EXPECT_EQ(j["transfers"].size(), 4u);
    EXPECT_EQ(j["transfers"][3].dump(),
              R"({"count":3,"destination":36864,"destination_io":false,"destination_mode":0,)"
              R"("source":16,"source_io":true,"source_mode":2})");
}

TEST(NextDevViews, CopperViewDecodesEveryWord) {
    auto m = bare();
    const std::vector<uint8_t> words{0x81, 0x23, 0x40, 0x10, 0x00, 0x55, 0xFE, 0x05};
    std::copy(words.begin(), words.end(), m->copper.ram.begin());
    m->copper.mode = 2, m->copper.exec_addr = 3, m->copper.write_addr = 8;
    const nlohmann::ordered_json j = *m->dev_view_json("copper");
    EXPECT_EQ(j["instructions"].size(), 1024u);
    EXPECT_EQ(j["instructions"][0].dump(),
              R"({"address":0,"operation":{"hcol":0,"hcount":12,"kind":"wait","line":291},"word":33059})");
    EXPECT_EQ(j["instructions"][1].dump(),
              R"({"address":1,"operation":{"kind":"move","register":64,"value":16},"word":16400})");
    EXPECT_EQ(j["instructions"][2].dump(), R"({"address":2,"operation":{"kind":"nop"},"word":85})");
    EXPECT_EQ(j["instructions"][3]["operation"]["hcount"], 63 * 8 + 12);
    // With the long instruction array taken out, the remaining fields can be compared as one
    // string. The nop count includes the unwritten zero words: 1024 - 2 waits - 1 move = 1021.
    nlohmann::ordered_json rest = j;
    rest.erase("instructions");
    EXPECT_EQ(rest.dump(),
              R"({"dout_pending":false,"exec_addr":3,"mode":2,"moves":1,"nops":1021,"waits":2,"write_addr":8})");
}

TEST(NextDevViews, LayersAndOverlaysShowTheMachine) {
    auto m = bare();
    m->set_layer_state("sprites", false);
    EXPECT_EQ(m->dev_view_json("layers")->dump(),
              R"({"layer2":true,"lores":true,"sprites":false,"tilemap":true,"ula":true})");

    // These two pages fall on either side of a limit: 0xDF (223) still shows as a bank, while 0xE5
    // (229) shows as null, like the 255 in slots 0 and 1. The mmu_slots list keeps the raw numbers
    // in both cases.
    ASSERT_TRUE(m->set_mmu_slot(4, 0xE5));
    ASSERT_TRUE(m->set_mmu_slot(5, 0xDF));
    const nlohmann::ordered_json o = *m->dev_view_json("overlays");
    EXPECT_EQ(o["banks"].dump(), "[null,null,10,11,null,223,0,1]");
    EXPECT_EQ(o["machine"], "next");
    EXPECT_EQ(o["next"]["mmu_slots"].dump(), "[255,255,10,11,229,223,0,1]");
    // An ordered_json keeps insertion order, so sorted keys here depend on how the view is built
    // and not on the container.
    std::vector<std::string> keys;
    for (const auto& [key, value] : o["next"].items()) keys.push_back(key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(keys.size(), 14u);

    // The same state as the one-line summary.
    EXPECT_TRUE(m->layer_status().ends_with("| MMU8k slots[255,255,10,11,229,223,0,1]")) << m->layer_status();
    EXPECT_TRUE(m->layer_status().starts_with("overlays: bootrom=false config_mode=true(nr04=0) rom_bank=0 "
                                              "altrom=false(8c=00) divmmc=false(con=false amap=false) "))
        << m->layer_status();
}

TEST(NextDevViews, SpritesViewHoldsRawAndResolvedSprites) {
    auto m = bare();
    const std::array<uint8_t, 5> anchor{10, 20, 0x3F, 0xC3, 0x80};  // palette 3, mirrored, rotated, x + 256; 4-bit
    // Slots are 8 bytes apart although a sprite has five attribute bytes, so slot 2 starts at
    // offset 16.
    std::copy(anchor.begin(), anchor.end(), m->sprites.attr.begin() + 2 * 8);
    const nlohmann::ordered_json j = *m->dev_view_json("sprites");
    EXPECT_EQ(j["raw"].size(), 128u);
    EXPECT_EQ(j["raw"][2].dump(), R"({"attributes":[10,20,63,195,128],"slot":2})");
    // All 128 slots appear in the raw list, but the zeroed ones are not visible and so do not
    // resolve.
    ASSERT_EQ(j["resolved"].size(), 1u);
    const nlohmann::ordered_json& r = j["resolved"][0];
    EXPECT_EQ(r["slot"], 2);
    EXPECT_EQ(r["order"], 0);
    // Bit 0 of the third byte adds 256 to the first: 10 + 256 = 266.
    EXPECT_EQ(r["x"], 266);
    EXPECT_EQ(r["paloff"], 3);
    EXPECT_EQ(r["h4"], true);
    EXPECT_EQ(r["rel_type"], false);
    EXPECT_EQ(j["transparent_index"], 0xE3);
}

TEST(NextDevViews, PatternBytesAndJson) {
    auto m = bare();
    // Pattern k is filled with k + 1, so no stored byte is zero and a zero in a result can only be
    // padding.
    for (size_t i = 0; i < m->sprites.pattern.size(); ++i) m->sprites.pattern[i] = uint8_t(1 + i / 256);
    const std::vector<uint8_t> two = m->sprite_patterns(63, 2);
    ASSERT_EQ(two.size(), 512u);
    EXPECT_EQ(two[0], 64);
    EXPECT_EQ(std::vector<uint8_t>(two.begin() + 256, two.end()), std::vector<uint8_t>(256, 0));
    // Byte arguments whose products leave a byte's range read zeros, never past the store.
    EXPECT_EQ(m->sprite_patterns(255, 255), std::vector<uint8_t>(255 * 256, 0));
    // Slot 64 is the first past the end; wrapping round to pattern 0 would give ones instead.
    EXPECT_EQ(m->sprite_patterns(64, 1), std::vector<uint8_t>(256, 0));

    // Both bounds are inclusive and the upper one is clipped to the last slot, so 60 to 100 gives
    // slots 60, 61, 62 and 63.
    const nlohmann::json four = nlohmann::json::parse(m->sprite_patterns_view(60, 100));
    ASSERT_EQ(four.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(four[k]["slot"], 60 + k);
        EXPECT_EQ(four[k]["bytes"], std::vector<uint8_t>(256, uint8_t(61 + k)));
    }
    EXPECT_EQ(m->sprite_patterns_view(64, 70), "[]");
    // A range whose end comes before its start is empty, not swapped.
    EXPECT_EQ(m->sprite_patterns_view(5, 4), "[]");
    const std::string one = m->sprite_patterns_view(5, 5);
    EXPECT_TRUE(one.starts_with(R"([{"bytes":[6,6,)")) << one.substr(0, 40);
    EXPECT_TRUE(one.ends_with(R"(6,6],"slot":5}])"));
    EXPECT_EQ(one.find(' '), std::string::npos);
}

// Rows are packed with no padding, three bytes a pixel. The coordinates are not checked, so they
// must lie inside the image.
std::array<uint8_t, 3> pixel(const FrameImage& f, uint32_t x, uint32_t y) {
    const uint8_t* p = f.rgb.data() + (size_t(y) * f.width + x) * 3;
    return {p[0], p[1], p[2]};
}

TEST(NextDevViews, PatternSheetLaysOutTheGrid) {
    auto m = bare();
    next::Sprites& s = m->sprites;
    s.transparent_index = 0xE3;
    std::fill(s.pattern.begin(), s.pattern.end(), uint8_t(0xE3));
    // Pattern 9: index 1 at (0, 0) and 2 at (15, 15); the rest transparent.
    s.pattern[9 * 256] = 1;
    s.pattern[9 * 256 + 255] = 2;
    // Palette entries are nine bits, three per channel with red on top, and each channel is scaled
    // to a byte: 7 gives 255, 4 gives 146 and 1 gives 36.
    m->palettes.entry(2, 1) = 0b111'100'001;  // 255, 146, 36
    m->palettes.entry(2, 2) = 0b010'011'110;  // 73, 109, 219
    m->palettes.entry(6, 1) = 0b000'000'111;

    const FrameImage f = *m->sprite_sheet_image();
    // A cell is 16 pixels doubled plus a 2-pixel gap, 34 in all, and eight cells make 272.
    ASSERT_EQ(f.width, 272u);
    ASSERT_EQ(f.height, 272u);
    ASSERT_EQ(f.rgb.size(), 221'952u);
    using P = std::array<uint8_t, 3>;
    for (uint32_t dx = 0; dx < 2; ++dx)
        for (uint32_t dy = 0; dy < 2; ++dy) {
            // Pattern 9 is at column 1, row 1 of the grid, so its first pixel starts at 34 and its
            // pixel 15 at 34 + 2 * 15 = 64. Each is checked over its whole 2 by 2 block.
            EXPECT_EQ(pixel(f, 34 + dx, 34 + dy), (P{255, 146, 36}));
            EXPECT_EQ(pixel(f, 64 + dx, 64 + dy), (P{73, 109, 219}));
        }
    EXPECT_EQ(pixel(f, 36, 34), (P{55, 55, 55}));  // pattern pixel (1, 0): x + y odd
    EXPECT_EQ(pixel(f, 38, 34), (P{30, 30, 30}));  // (2, 0): even
    EXPECT_EQ(pixel(f, 0, 0), (P{30, 30, 30}));
    // The gap lies to the right of and below each cell, so columns 32 and 33 separate the first
    // two patterns.
    for (uint32_t x = 32; x < 34; ++x)
        for (uint32_t y = 0; y < 34; ++y) EXPECT_EQ(pixel(f, x, y), (P{0, 0, 0})) << x << "," << y;
    for (uint32_t x = 0; x < 272; ++x) EXPECT_EQ(pixel(f, x, 271), (P{0, 0, 0})) << x;

    // The select flag switches the sheet from palette 2 to palette 6, where index 1 is pure blue.
    // The sheet must be drawn again to show it.
    m->palettes.sprite_palette_sel = true;
    EXPECT_EQ(pixel(*m->sprite_sheet_image(), 34, 34), (P{0, 0, 255}));

    // A sheet to look at: every pattern a different colour index, with a transparent
    // diagonal.
    if (const char* out = std::getenv("KORVALE_SHEET_PNG")) {
        m->palettes.sprite_palette_sel = false;
        // The eight-bit index becomes a nine-bit colour whose lowest blue bit is the OR of the two
        // blue bits above it: index 2 gives 4 | 1 = 5.
        for (uint32_t i = 0; i < 256; ++i) m->palettes.entry(2, uint8_t(i)) = uint16_t(i << 1 | ((i | i >> 1) & 1));
        // Multiples of 17 are the pixels where x equals y in a 16-wide pattern, which draws the
        // diagonal.
        for (uint32_t p = 0; p < 64; ++p)
            for (uint32_t i = 0; i < 256; ++i) s.pattern[p * 256 + i] = i % 17 == 0 ? 0xE3 : uint8_t(p * 4 + i % 16);
        const FrameImage sheet = *m->sprite_sheet_image();
        ASSERT_TRUE(capture::save_png_screenshot(out, sheet.width, sheet.height, sheet.rgb));
    }
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
