/*
 * Saves pictures with save_png_screenshot into a scratch folder and judges the result by what is
 * on disk: decoded pixels, chunk types and the folder's entries. The failure tests provoke an
 * undersized buffer, a missing folder and a file size limit, then compare the exact error text,
 * which tells the failing steps apart. Pictures come from gradient(), or from noise where the data
 * must not compress.
 */
#include "capture/png.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "png_check.hpp"

namespace korvale::capture {
namespace {

using testing::decode_png;
using testing::TempFolder;

// Returns w × h RGB pixels followed by extra filler bytes, which must not show up in a saved
// picture. Values wrap at 256, so x = 300 gives a first byte of 44.
std::vector<uint8_t> gradient(uint32_t w, uint32_t h, size_t extra = 0) {
    std::vector<uint8_t> px(size_t{w} * h * 3 + extra, 0xEE);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t{y} * w + x) * 3];
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>((x ^ y) * 7);
        }
    return px;
}

TEST(SavePngScreenshot, GradientDecodesToTheSamePixels) {
    TempFolder dir;
    struct Case { uint32_t w, h; size_t extra; };
    // The third case hands over 1000 bytes beyond the 312576 needed, which must be ignored. The
    // path stays the same throughout, so later saves replace an existing file.
    const Case cases[] = {{352, 296, 0}, {640, 256, 0}, {352, 296, 1000}, {1, 1, 0}};
    for (const auto& c : cases) {
        const auto path = dir / "shot.png";
        const auto px = gradient(c.w, c.h, c.extra);
        ASSERT_TRUE(save_png_screenshot(path, c.w, c.h, px)) << c.w << "x" << c.h;
        auto d = decode_png(path);
        ASSERT_TRUE(d) << c.w << "x" << c.h;
        EXPECT_EQ(d->width, c.w);
        EXPECT_EQ(d->height, c.h);
        EXPECT_EQ(d->bit_depth, 8);
        EXPECT_EQ(d->color_type, 2);
        EXPECT_TRUE(std::equal(d->rgb.begin(), d->rgb.end(), px.begin()) && d->rgb.size() == size_t{c.w} * c.h * 3)
            << "pixels differ for " << c.w << "x" << c.h << " extra " << c.extra;
        // Only the image header, data and end: no other chunks.
        for (const auto& chunk : testing::walk_chunks(testing::read_file(path))) {
            EXPECT_TRUE(chunk.type == "IHDR" || chunk.type == "IDAT" || chunk.type == "IEND") << chunk.type;
            EXPECT_TRUE(chunk.crc_ok) << chunk.type;
        }
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"shot.png"});  // replaced, no temporary left
}

TEST(SavePngScreenshot, RefusesAShortPictureWithoutCreatingAFile) {
    TempFolder dir;
    const auto px = gradient(352, 296);
    // One byte under 352 × 296 × 3 = 312576 is the closest size that must be refused.
    auto r = save_png_screenshot(dir / "x.png", 352, 296, std::span(px).first(px.size() - 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "frame buffer too small: have 312575 bytes, need 312576 for 352x296 RGB");
    EXPECT_EQ(r.error().cause(), nullptr);
    EXPECT_TRUE(dir.entries().empty());
}

TEST(SavePngScreenshot, MissingFolderNamesThePath) {
    TempFolder dir;
    const auto path = dir / "no-such" / "x.png";
    const auto px = gradient(4, 4);
    auto r = save_png_screenshot(path, 4, 4, px);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "creating screenshot file " + path.string() + ": No such file or directory");
}

// A disk that fills up while the last buffered bytes go out must not give a
// "saved" screenshot, and must leave the previous file as it was.
TEST(SavePngScreenshot, FailedFinalFlushIsAnErrorAndKeepsTheOldFile) {
    TempFolder dir;
    const auto path = dir / "shot.png";
    const auto px = gradient(352, 296);
    ASSERT_TRUE(save_png_screenshot(path, 352, 296, px));
    const auto size = std::filesystem::file_size(path);
    ASSERT_NE(size % 8192, 0u) << "pick another picture: the last flush must be a partial buffer";
    {
        // The inner block closes the stream, so "old" is on disk before the limit applies.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "old";
    }
    Status r = ok();
    {
        // One byte less than the finished size lets the earlier flushes through and fails the last
        // one. The block lifts the limit before the checks run.
        testing::FileSizeLimit limit(size - 1);
        r = save_png_screenshot(path, 352, 296, px);
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "finishing PNG " + path.string() + ": File too large");
    EXPECT_EQ(testing::read_file(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"shot.png"});
}

TEST(SavePngScreenshot, FailureInTheImageDataNamesThatStep) {
    TempFolder dir;
    const auto path = dir / "shot.png";
    // Noise does not compress, so the data overflows the 8 KiB buffer early.
    std::vector<uint8_t> px(352 * 296 * 3);
    uint32_t seed = 1;
    // Takes the top byte of a 32-bit generator that wraps on overflow, since its low bits repeat
    // quickly. The fixed seed 1 gives the same noise on each run, starting with byte 65.
    for (auto& b : px) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
    Status r = ok();
    {
        testing::FileSizeLimit limit(100);
        r = save_png_screenshot(path, 352, 296, px);
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "writing PNG image data for " + path.string() + ": File too large");
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace korvale::capture
