/*
 * Checks the float WAVE writer at three levels: wav_header() builds the 56-byte header,
 * wav_append_check() decides whether samples may be added, and WavWriter ties them to a file. The
 * file tests append, finish or drop a writer, then read the bytes back and compare the size fields
 * with the samples written. The size fields start at zero and are filled in when the writer
 * finishes or is destroyed.
 */
#include "capture/wav.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "png_check.hpp"

namespace korvale::capture {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;

TEST(WavWriter, HeaderFields) {
    struct Case { uint32_t rate; uint16_t channels; uint16_t block_align; uint32_t byte_rate; };
    // Samples are 4 bytes, so a stereo frame takes 8 and a second at 48,000 Hz takes 384,000
    // bytes; mono at 44,100 Hz gives 4 and 176,400.
    const Case cases[] = {{48'000, 2, 8, 384'000}, {44'100, 1, 4, 176'400}};
    for (const auto& c : cases) {
        const auto h = wav_header(c.rate, c.channels);
        ASSERT_EQ(h.size(), 56u);
        EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
        EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(le32(h, 16), 16u);
        // Format 3 is IEEE float in the WAVE format, matching the 32 bits per sample below.
        EXPECT_EQ(le16(h, 20), 3u);
        EXPECT_EQ(le16(h, 22), c.channels);
        EXPECT_EQ(le32(h, 24), c.rate);
        EXPECT_EQ(le32(h, 28), c.byte_rate);
        EXPECT_EQ(le16(h, 32), c.block_align);
        EXPECT_EQ(le16(h, 34), 32u);
        EXPECT_EQ(std::string(h.begin() + 36, h.begin() + 40), "fact");
        EXPECT_EQ(std::string(h.begin() + 48, h.begin() + 52), "data");
        // The RIFF size, the frame count in fact and the data size are not known yet, so a new
        // header holds zero in these fields.
        EXPECT_EQ(le32(h, 4) + le32(h, 44) + le32(h, 52), 0u);
    }
}

TEST(WavWriter, FramesSizesAndRefusals) {
    TempFolder dir;
    const fs::path p = dir / "s.wav";
    {
        auto w = WavWriter::create(p, 48'000, 2, WavCreate::New);
        ASSERT_TRUE(w) << w.error().to_string();
        EXPECT_TRUE(w->append({}));
        const float three[3] = {1, 2, 3};
        // Three samples do not make whole stereo frames. The refusal must write nothing and leave
        // the writer usable, as the next append shows.
        auto bad = w->append(three);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().to_string(), "recording closed or partial audio frame");
        const float four[4] = {0.5f, -0.5f, 1.0f, -1.0f};
        ASSERT_TRUE(w->append(four));
        EXPECT_EQ(w->frames_written(), 2u);
        // More than the 8 KiB buffer in one go goes straight through.
        std::vector<float> big(6'000, 0.25f);
        ASSERT_TRUE(w->append(big));
        ASSERT_TRUE(w->finish());
        ASSERT_TRUE(w->finish());  // again: nothing to do
        auto after = w->append(four);
        ASSERT_FALSE(after);
        EXPECT_EQ(after.error().to_string(), "recording closed or partial audio frame");
    }
    const auto b = read_file(p);
    // 4 + 6,000 samples are 3,002 stereo frames or 24,016 data bytes. The RIFF size leaves out its
    // first 8 bytes: 24,016 + 56 - 8 = 24,064.
    ASSERT_EQ(b.size(), 56u + 4 * 6'004);
    EXPECT_EQ(le32(b, 4), 4u * 6'004 + 48);
    EXPECT_EQ(le32(b, 44), 3'002u);
    EXPECT_EQ(le32(b, 52), 4u * 6'004);
    float first;
    // Reads the second sample, 4 bytes past the header. It would be 2 if the refused append had
    // reached the file. memcpy avoids reading a float through a byte pointer.
    std::memcpy(&first, b.data() + 56 + 4, 4);
    EXPECT_EQ(first, -0.5f);

    // New refuses an existing file.
    auto again = WavWriter::create(p, 48'000, 2, WavCreate::New);
    ASSERT_FALSE(again);
    EXPECT_EQ(read_file(p).size(), b.size());
}

TEST(WavWriter, EmptyZeroChannelAndDroppedWriters) {
    TempFolder dir;
    {
        auto w = WavWriter::create(dir / "empty.wav", 44'100, 1);
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->finish());
    }
    auto e = read_file(dir / "empty.wav");
    ASSERT_EQ(e.size(), 56u);
    EXPECT_EQ(le32(e, 4), 48u);

    {
        auto w = WavWriter::create(dir / "zero.wav", 44'100, 0);
        ASSERT_TRUE(w);
        const float one[1] = {1};
        EXPECT_FALSE(w->append(one));
        // An empty append succeeds on a writer with channels, but with zero channels no sample
        // count forms whole frames, so even this is refused.
        EXPECT_FALSE(w->append({}));
    }  // dropped without finish: still patched
    auto z = read_file(dir / "zero.wav");
    ASSERT_EQ(z.size(), 56u);
    EXPECT_EQ(le32(z, 4), 48u);
    EXPECT_EQ(le32(z, 44), 0u);

    {
        // Five mono frames are 20 bytes; the destructor alone must put both numbers into the
        // header.
        auto w = WavWriter::create(dir / "drop.wav", 8'000, 1);
        const float s[5] = {1, 2, 3, 4, 5};
        ASSERT_TRUE(w->append(s));
    }
    auto d = read_file(dir / "drop.wav");
    ASSERT_EQ(d.size(), 56u + 20);
    EXPECT_EQ(le32(d, 44), 5u);
    EXPECT_EQ(le32(d, 52), 20u);
}

TEST(WavWriter, RiffCapacityBounds) {
    struct Case { uint32_t written; uint16_t channels; size_t samples; const char* error; };
    // The RIFF size field holds at most 4,294,967,295 and counts 48 bytes besides the samples,
    // leaving 4,294,967,247 for data. That is 1,073,741,811 mono frames of 4 bytes or 536,870,905
    // stereo frames of 8. The UINT32_MAX case must not wrap to a small count and pass.
    const Case cases[] = {
        {1'073'741'810, 1, 1, nullptr},  // reaches 1,073,741,811 frames: the last that fits
        {1'073'741'810, 1, 2, "WAVE sample count exceeds RIFF capacity"},
        {536'870'904, 2, 2, nullptr},
        {536'870'904, 2, 4, "WAVE sample count exceeds RIFF capacity"},
        {UINT32_MAX, 1, 1, "WAVE sample count exceeds RIFF capacity"},
        {0, 2, 3, "recording closed or partial audio frame"},
        {0, 0, 0, "recording closed or partial audio frame"},
    };
    for (const auto& c : cases) {
        const Status st = wav_append_check(c.written, c.channels, c.samples);
        if (!c.error) EXPECT_TRUE(st) << c.written << " + " << c.samples;
        else {
            ASSERT_FALSE(st) << c.written << " + " << c.samples;
            EXPECT_EQ(st.error().to_string(), c.error);
        }
    }
}

// Replace records beside the target: the old file stays whole until the new recording
// is complete, and no temporary file is left behind.
TEST(WavWriter, ReplaceKeepsTheOldFileUntilFinished) {
    TempFolder dir;
    const fs::path p = dir / "out.wav";
    {
        std::ofstream(p) << "old";
    }
    auto w = WavWriter::create(p, 44'100, 1, WavCreate::Replace);
    ASSERT_TRUE(w);
    const float s[2] = {0.1f, 0.2f};
    ASSERT_TRUE(w->append(s));
    EXPECT_EQ(fs::file_size(p), 3u);
    // While recording, the writer reports the path of the temporary file rather than the target.
    EXPECT_NE(w->file_path(), p);
    ASSERT_TRUE(w->finish());
    // 56 header bytes and two 4-byte samples: the new recording has taken the place of the 3-byte
    // file.
    EXPECT_EQ(fs::file_size(p), 64u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});

    auto missing = WavWriter::create(dir / "no-such-dir" / "x.wav", 44'100, 1);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().to_string().find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace korvale::capture
