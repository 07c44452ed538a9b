// The Next's picture as a user captures it: a boot ROM that builds a border, ULA paper,
// a Layer 2 band, a run of tiles, a sprite and a copper palette change, screenshotted
// after 20 frames.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "capture/png.hpp"
#include "cli/tests/helpers.hpp"
#include "test_support/png_screen.hpp"

namespace korvale::cli {
namespace {

using testing::RunResult;
using testing::TempFolder;

using testing::kNextTestRoms;
// Built on the source directory, so the goldens are read and rewritten there whatever the working
// directory of the test run.
const std::filesystem::path kGolden = std::filesystem::path(KORVALE_SOURCE_DIR) / "src/cli/tests/golden";

struct Rgb {
    uint8_t r, g, b;
    // Exact equality on each channel, with no tolerance: a colour one step off fails.
    friend bool operator==(Rgb, Rgb) = default;
};

// Rows are packed from the top, three bytes a pixel: in a picture 640 wide, (8, 8) starts at byte
// (8 * 640 + 8) * 3 = 15384. Nothing checks the range, so a caller has to know the picture's size
// first.
Rgb at(const test_support::DecodedPng& png, uint32_t x, uint32_t y) {
    const uint8_t* p = png.rgb.data() + (size_t(y) * png.width + x) * 3;
    return Rgb{p[0], p[1], p[2]};
}

// Runs the program on the boot ROM `rom` and returns the screenshot.
std::optional<test_support::DecodedPng> screenshot(const TempFolder& tmp, const std::string& rom) {
    const auto roms = tmp.folder("roms");
    std::filesystem::copy_file(kNextTestRoms / (rom + ".rom"), roms / "tbblue_loader.rom",
                               std::filesystem::copy_options::overwrite_existing);
    const auto shot = tmp / "s.png";
    const RunResult r = testing::run_program({"--config", (tmp / "c.json").string(), "--roms-dir", roms.string(),
                                              "--machine", "next", "--board", "ks3", "--screenshot", shot.string(),
                                              "--screenshot-frames", "20"},
                                             tmp, {"HOME=" + tmp.folder("home").string()});
    // A failed run is recorded but does not end the function, since gtest's ASSERT macros need a
    // void one. Callers therefore check the optional before they use it.
    EXPECT_EQ(r.status, 0) << r.err;
    return test_support::decode_png(shot);
}

TEST(NextPicture, AScreenshotShowsEachLayerInItsPaletteColour) {
    TempFolder tmp;
    const auto png = screenshot(tmp, "next_picture");
    ASSERT_TRUE(png);
    // The size is asserted before the table is walked, because at() would read outside the buffer
    // of a smaller picture.
    ASSERT_EQ(png->width, 640u);
    ASSERT_EQ(png->height, 256u);
    struct Case {
        const char* what;
        uint32_t x, y;
        Rgb rgb;
    };
    // Several points come in pairs on either side of an edge: x 431 is the sprite and 432 the
    // band, y 201 is still red and 202 blue. The colours are 9-bit entries, three bits a channel,
    // scaled to 8 bits: 0x140 has red 5, and 5 * 255 / 7 gives 182.
    const Case cases[] = {
        {"border 1: entry 0x005", 8, 8, {0, 0, 182}},
        {"border right of the display", 600, 120, {0, 0, 182}},
        {"ULA paper 2: entry 0x140", 100, 40, {182, 0, 0}},
        {"the ULA below the band", 500, 200, {182, 0, 0}},
        {"Layer 2 band, entry 0x1C: 0x038", 64, 96, {0, 255, 0}},
        {"the band's last line", 575, 127, {0, 255, 0}},
        {"under the band", 575, 128, {182, 0, 0}},
        {"tile run, entry 0xFC: 0x1F8", 160, 224, {255, 255, 0}},
        {"the run's last pixel", 319, 231, {255, 255, 0}},
        {"past the run", 320, 231, {0, 0, 182}},
        {"sprite over the band, entry 0x1F: 0x03F", 400, 120, {0, 255, 255}},
        {"the sprite's last pixel, over the paper", 431, 135, {0, 255, 255}},
        {"right of the sprite: the band", 432, 120, {0, 255, 0}},
        {"below the sprite: the paper", 400, 136, {182, 0, 0}},
        {"the paper's last red line", 100, 201, {182, 0, 0}},
        {"the copper's blue from display line 170, entry 0x03: 0x007", 100, 202, {0, 0, 255}},
    };
    for (const Case& c : cases) EXPECT_EQ(at(*png, c.x, c.y), c.rgb) << c.what;
}

// Whole frames against pictures kept with the tests; KORVALE_WRITE_GOLDEN=1 writes
// them afresh after a change that is meant to alter the picture.
TEST(NextPicture, WholeFramesMatchTheirGoldens) {
    for (const char* rom : {"next_picture", "next_lores"}) {
        TempFolder tmp;
        const auto png = screenshot(tmp, rom);
        ASSERT_TRUE(png) << rom;
        const auto golden = kGolden / (std::string(rom) + ".png");
        // Only the exact value 1 rewrites a golden, and that ROM is then not compared at all, so
        // such a run says nothing about whether the picture was right.
        if (const char* w = std::getenv("KORVALE_WRITE_GOLDEN"); w && std::string(w) == "1") {
            ASSERT_TRUE(capture::save_png_screenshot(golden, png->width, png->height, png->rgb)) << rom;
            continue;
        }
        const auto expected = test_support::decode_png(golden);
        ASSERT_TRUE(expected) << golden;
        // Equal sizes are needed before the loop, which indexes both buffers by the length of the
        // new one.
        ASSERT_EQ(png->width, expected->width);
        ASSERT_EQ(png->height, expected->height);
        size_t differ = 0, first = 0;
        // The counter moves only on a differing byte, so the first one alone sets the position. It
        // counts bytes, not pixels; dividing by 3 turns a byte into its pixel: byte 1921 is pixel
        // 640, at x 0, y 1 in a picture 640 wide.
        for (size_t i = 0; i < png->rgb.size(); ++i)
            if (png->rgb[i] != expected->rgb[i] && differ++ == 0) first = i / 3;
        EXPECT_EQ(differ, 0u) << rom << ": first differing pixel at x " << first % png->width << ", y "
                              << first / png->width;
    }
}

}  // namespace
}  // namespace korvale::cli
