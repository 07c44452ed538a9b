/*
 * Records short animations with VideoRecorder and checks the files from two sides:
 * read_animation() inspects the chunks for counts, delays and order, and split_frames() has the
 * external apngdis tool cut the file into pictures that are compared with the pushed ones. Tests
 * that need the tool are skipped where it is not installed. The others cover the destructor, which
 * must leave a finished file, and failures on the encoder thread, which become visible only
 * through finish().
 */
#include "capture/video.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "png_check.hpp"

namespace korvale::capture {
namespace {

using testing::be16;
using testing::be32;
using testing::TempFolder;

// Frame i of a recognisable sequence: a gradient shifted by i.
std::vector<uint8_t> frame(uint32_t w, uint32_t h, uint32_t i) {
    // The third byte is constant within a frame and steps by 25, from 0 to 225 over frames 0 to 9,
    // so a swapped or repeated frame cannot pass for its neighbour. Pixel (0, 0) of frame 3 is 51,
    // 3, 75.
    std::vector<uint8_t> px(size_t{w} * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t{y} * w + x) * 3];
            p[0] = static_cast<uint8_t>(x + i * 17);
            p[1] = static_cast<uint8_t>(y * 3 + i);
            p[2] = static_cast<uint8_t>(i * 25);
        }
    return px;
}

// Builds the picture expected for a row repeat of 2 independently of the encoder: rows 0, 1 become
// 0, 0, 1, 1. px must hold at least w × h × 3 bytes.
std::vector<uint8_t> doubled_rows(const std::vector<uint8_t>& px, uint32_t w, uint32_t h) {
    std::vector<uint8_t> out;
    const size_t stride = size_t{w} * 3;
    for (uint32_t y = 0; y < h; ++y)
        for (int k = 0; k < 2; ++k) out.insert(out.end(), px.begin() + y * stride, px.begin() + (y + 1) * stride);
    return out;
}

// What the animation holds, read back from its chunks.
struct Animation {
    uint32_t width = 0, height = 0, num_frames = 0, num_plays = 0;
    std::vector<std::pair<uint16_t, uint16_t>> delays;  // one per fcTL
    // Covers more than the numbering: it also turns false when a frame does not fill the whole
    // canvas at offset 0, 0 or has a nonzero dispose or blend byte.
    bool sequence_ok = true;
    bool crcs_ok = true;
    bool ends_with_iend = false;
};

// Relies on IHDR coming first, because the frame sizes in fcTL are compared with the width and
// height taken from it. A file with a wrong signature yields no chunks and leaves both flags true,
// so callers must check ends_with_iend or the counts as well.
Animation read_animation(const std::filesystem::path& path) {
    Animation a;
    uint32_t expected_seq = 0;
    auto chunks = testing::walk_chunks(testing::read_file(path));
    for (const auto& c : chunks) {
        a.crcs_ok = a.crcs_ok && c.crc_ok;
        if (c.type == "IHDR") {
            a.width = be32(c.data, 0);
            a.height = be32(c.data, 4);
        } else if (c.type == "acTL") {
            a.num_frames = be32(c.data, 0);
            a.num_plays = be32(c.data, 4);
        } else if (c.type == "fcTL" || c.type == "fdAT") {
            // fcTL and fdAT share one counter. With the first frame in IDAT, two frames number as
            // fcTL 0, fcTL 1, fdAT 2. Once a mismatch is found the flag stays false, so it no
            // longer matters that the counter stops.
            a.sequence_ok = a.sequence_ok && be32(c.data, 0) == expected_seq++;
            if (c.type == "fcTL") {
                a.delays.emplace_back(be16(c.data, 20), be16(c.data, 22));
                a.sequence_ok = a.sequence_ok && be32(c.data, 4) == a.width && be32(c.data, 8) == a.height &&
                                be32(c.data, 12) == 0 && be32(c.data, 16) == 0 && c.data[24] == 0 && c.data[25] == 0;
            }
        }
    }
    a.ends_with_iend = !chunks.empty() && chunks.back().type == "IEND";
    return a;
}

bool have_apngdis() { return std::system("command -v apngdis >/dev/null 2>&1") == 0; }

// Splits the animation with apngdis and decodes each frame.
std::vector<std::vector<uint8_t>> split_frames(const std::filesystem::path& apng, const TempFolder& out) {
    // Works on a copy in the second folder, so the split pictures do not mix with the recorder's
    // own output. The folder must be fresh: copy_file throws when anim.png already exists.
    const auto copy = out / "anim.png";
    std::filesystem::copy_file(apng, copy);
    const std::string cmd = "cd '" + out.path().string() + "' && apngdis anim.png frame >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<std::vector<uint8_t>> frames;
    // apngdis pads the numbers to the width of the frame count.
    for (int i = 1; i < 1000; ++i) {
        std::filesystem::path found;
        // For i = 1 this tries frame1.png, frame01.png and frame001.png; a ten-frame animation is
        // found at width 2. The first number with no file ends the list.
        for (int width = 1; width <= 3 && found.empty(); ++width) {
            const std::string name = fmt::format("frame{:0{}}.png", i, width);
            if (std::filesystem::exists(out / name)) found = out / name;
        }
        if (found.empty()) break;
        auto d = testing::decode_png(found);
        // An unreadable picture cuts the list short, which the callers notice as a wrong frame
        // count.
        if (!d) break;
        frames.push_back(std::move(d->rgb));
    }
    return frames;
}

TEST(VideoRecorder, TenFramesSplitByApngdisEqualTheInput) {
    if (!have_apngdis()) GTEST_SKIP() << "apngdis not installed";
    TempFolder dir, out;
    const auto path = dir / "run.png";
    const uint32_t w = 352, h = 296;
    std::vector<std::vector<uint8_t>> input;
    {
        auto rec = VideoRecorder::start(path, w, h, 1, 10, 50);
        ASSERT_TRUE(rec);
        // Ten frames are more than the queue's eight, so the push may have to wait for the encoder
        // here.
        for (uint32_t i = 0; i < 10; ++i) {
            input.push_back(frame(w, h, i));
            rec->push_frame(input.back());
        }
        ASSERT_TRUE(rec->finish());
        EXPECT_TRUE(rec->finish());  // a second finish succeeds at once
    }
    const Animation a = read_animation(path);
    EXPECT_EQ(a.width, w);
    EXPECT_EQ(a.height, h);
    EXPECT_EQ(a.num_frames, 10u);
    EXPECT_EQ(a.num_plays, 0u);
    EXPECT_EQ(a.delays, (std::vector<std::pair<uint16_t, uint16_t>>(10, {1, 50})));
    EXPECT_TRUE(a.sequence_ok);
    EXPECT_TRUE(a.crcs_ok);
    EXPECT_TRUE(a.ends_with_iend);
    auto first = testing::decode_png(path);  // the first frame is the default image
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->rgb == input[0]);

    const auto frames = split_frames(path, out);
    ASSERT_EQ(frames.size(), 10u);
    for (size_t i = 0; i < 10; ++i) EXPECT_TRUE(frames[i] == input[i]) << "frame " << i;
}

// The recorder's destructor joins the encoder, which renames the finished
// file into place only at its very end: the file is there once it returns.
bool thread_named(const std::string& name) {
    // Linux lists the threads of this process here, with the name of each in its comm file.
    // getline drops the trailing newline, so the comparison is exact; names are limited to 15
    // characters, which "video-encoder" fits.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm == name) return true;
    }
    return false;
}

TEST(VideoRecorder, DroppingTheRecorderWaitsForTheFinishedFile) {
    TempFolder dir;
    const auto path = dir / "drop.png";
    {
        auto rec = VideoRecorder::start(path, 64, 32, 1, 20, 50);
        ASSERT_TRUE(rec);
        // Can be checked without waiting, because start() sets the name before it returns and the
        // encoder is still waiting for its first frame.
        EXPECT_TRUE(thread_named("video-encoder"));
        for (uint32_t i = 0; i < 20; ++i) rec->push_frame(frame(64, 32, i));
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(thread_named("video-encoder"));
    const Animation a = read_animation(path);
    EXPECT_EQ(a.delays.size(), 20u);
    EXPECT_TRUE(a.ends_with_iend);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"drop.png"});
}

TEST(VideoRecorder, PadsCutsAndScalesAsAnnounced) {
    if (!have_apngdis()) GTEST_SKIP() << "apngdis not installed";
    const uint32_t w = 40, h = 16;
    // One black picture for each output height: 40 × 16 × 3 = 1920 bytes, and 3840 with doubled
    // rows.
    const std::vector<uint8_t> black(size_t{w} * h * 3, 0), black2(size_t{w} * h * 2 * 3, 0);
    const auto f0 = frame(w, h, 0), f1 = frame(w, h, 1), f2 = frame(w, h, 2);
    auto longer = f1;
    longer.resize(longer.size() + 99, 0xAB);
    const std::vector<uint8_t> shorter(f2.begin(), f2.end() - 1);

    struct Case {
        const char* what;
        uint32_t row_repeat, count;
        uint16_t fps;
        std::vector<std::vector<uint8_t>> pushed;
        std::vector<std::vector<uint8_t>> expected;
        uint16_t delay_den;
    };
    // Padding differs by row repeat: at 1 it is black, at 2 it repeats the last frame, or is black
    // if none came. An ignored short buffer takes no place in the animation, so in the fourth case
    // the long buffer, cut to f1, becomes frame 0.
    const Case cases[] = {
        {"fewer frames, row repeat 1: black padding", 1, 4, 25, {f0, f1}, {f0, f1, black, black}, 25},
        {"fewer frames, row repeat 2: last frame repeated", 2, 3, 50, {f0, f1},
         {doubled_rows(f0, w, h), doubled_rows(f1, w, h), doubled_rows(f1, w, h)}, 50},
        {"more frames than the count", 1, 2, 50, {f0, f1, f2, f0, f1}, {f0, f1}, 50},
        {"short buffer ignored, long one cut", 1, 2, 50, {shorter, longer}, {f1, black}, 50},
        {"nothing pushed, row repeat 2", 2, 2, 50, {}, {black2, black2}, 50},
        {"fps 0 shows each frame a second", 1, 1, 0, {f0}, {f0}, 1},
        {"fps 1", 1, 1, 1, {f0}, {f0}, 1},
    };
    for (const auto& c : cases) {
        // Fresh folders for each case, since split_frames() uses fixed names and would pick up
        // pictures left by a longer animation.
        TempFolder dir, out;
        const auto path = dir / "v.png";
        auto rec = VideoRecorder::start(path, w, h, c.row_repeat, c.count, c.fps);
        ASSERT_TRUE(rec) << c.what;
        for (const auto& p : c.pushed) rec->push_frame(p);
        Status done = rec->finish();
        ASSERT_TRUE(done) << c.what << ": " << done.error().to_string();
        const Animation a = read_animation(path);
        EXPECT_EQ(a.height, h * c.row_repeat) << c.what;
        EXPECT_EQ(a.num_frames, c.count) << c.what;
        EXPECT_EQ(a.delays, (std::vector<std::pair<uint16_t, uint16_t>>(c.count, {1, c.delay_den}))) << c.what;
        EXPECT_TRUE(a.sequence_ok && a.crcs_ok && a.ends_with_iend) << c.what;
        const auto frames = split_frames(path, out);
        ASSERT_EQ(frames.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(frames[i] == c.expected[i]) << c.what << ", frame " << i;
    }
}

TEST(VideoRecorder, FailuresSurfaceAtFinishAndLeaveNoFile) {
    TempFolder dir;
    const auto f = frame(352, 296, 0);
    {
        const auto path = dir / "missing" / "v.png";
        auto rec = VideoRecorder::start(path, 352, 296, 1, 3, 50);
        ASSERT_TRUE(rec);
        // Twenty pushes exceed the queue of eight. They must still return after the encoder has
        // given up on the missing folder.
        for (int i = 0; i < 20; ++i) rec->push_frame(f);  // never blocks for good, never fails
        Status r = rec->finish();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "creating video file " + path.string() + ": No such file or directory");
    }
    {
        // An animation with no frame at all would be an invalid file.
        auto rec = VideoRecorder::start(dir / "zero.png", 352, 296, 1, 0, 50);
        ASSERT_TRUE(rec);
        // With a count of 0 the encoder stops at this frame without writing it, yet one frame is
        // announced, so finishing must fail.
        rec->push_frame(f);
        Status r = rec->finish();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "finalising APNG: 0 frames written, 1 announced");
    }
    {
        // Noise does not compress: the first frame overflows the write buffer.
        std::vector<uint8_t> noise(352 * 296 * 3);
        uint32_t seed = 7;
        for (auto& b : noise) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
        Status r = ok();
        {
            // The limit must span start() to finish(), because the writing happens on the encoder
            // thread. The recorder is declared after it and so is destroyed first.
            testing::FileSizeLimit limit(100);
            auto rec = VideoRecorder::start(dir / "full.png", 352, 296, 1, 3, 50);
            ASSERT_TRUE(rec);
            for (int i = 0; i < 3; ++i) rec->push_frame(noise);
            r = rec->finish();
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "writing APNG frame: File too large");
    }
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace korvale::capture
