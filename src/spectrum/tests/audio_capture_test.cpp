/*
 * Drives a capture as an emulator's frame loop would, then checks the summary it keeps, the bytes
 * of the WAV file and, where sox is installed, what sox reads from it. A start fixes the source,
 * the first frame and the frame budget. After that a frame's samples are handed over first and the
 * frame is counted second. The capture ends by itself at the budget, on a write error or when it
 * is destroyed. Its summary outlasts the recording, so the reason and totals are read from it
 * afterwards.
 */
#include "spectrum/audio_capture.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "test_support/temp_folder.hpp"
#include "spectrum/beeper.hpp"

namespace korvale::spectrum {
namespace {

namespace fs = std::filesystem;

using korvale::test_support::TempFolder;

// Gives the command's standard output without trailing line ends. The exit status is dropped, so a
// failed popen and a command that prints nothing both give an empty string.
std::string run(const std::string& cmd) {
    std::string out;
    // sox warns that the 16-byte format chunk has no extension size; the format has none.
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen((cmd + " 2>/dev/null").c_str(), "r"), ::pclose);
    if (!p) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p.get())) out += buf;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

bool have_sox() { return run("command -v sox >/dev/null 2>&1 && echo yes") == "yes"; }

// A 48K's sound for N frames: the beeper toggled every 1,750 T-states, ended each frame.
void record_frames(AudioCapture& cap, Beeper& b, uint32_t first_frame, int frames) {
    // A frame has 40 toggles (t = 0 to 68,250), an even number, so the speaker bit ends it low. A
    // later call can therefore start from false again without a break in the wave: 49 frames and
    // then 1 sound the same as 50 at once.
    bool ear = false;
    for (int f = 0; f < frames; ++f) {
        for (uint32_t t = 0; t < 69'888; t += 1'750) b.set_port_bits(t, ear = !ear, false);
        const auto s = beeper_end_frame(b, 69'888);
        // The same samples are offered under both sources, so a capture that took both would
        // double its sample count. They go in before the count because counting the budget's last
        // frame ends the capture.
        capture_record_frame(cap, 1, s);
        capture_record_frame(cap, 0, s);
        capture_count_frame(cap, first_frame + uint32_t(f) + 1);
    }
}

TEST(AudioCapture, FramesWrittenAsFloatWavThatSoxReads) {
    TempFolder dir{"audio"};
    const fs::path wav = dir / "mixed.wav";
    AudioCapture cap;
    cap.output_rate = 44'100;
    Beeper b;
    beeper_set_rate(b, kBeeperClock48k, 44'100);

    auto started = capture_start(cap, wav, 0, 1, "48k", 100, 50);
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_TRUE(started->active);
    EXPECT_EQ(started->source_stage, "mixer_output");
    uint32_t expected_samples = 0;
    {
        // Count what the beeper produces for the same frames.
        Beeper twin;
        // Frames come out as 880 or 881 samples, depending on the fraction carried over, so the
        // total is counted on a second beeper that leaves the recorded one at its start.
        beeper_set_rate(twin, kBeeperClock48k, 44'100);
        bool ear = false;
        for (int f = 0; f < 50; ++f) {
            for (uint32_t t = 0; t < 69'888; t += 1'750) twin.set_port_bits(t, ear = !ear, false);
            expected_samples += uint32_t(beeper_end_frame(twin, 69'888).size());
        }
    }
    record_frames(cap, b, 100, 49);
    EXPECT_TRUE(cap.active());
    record_frames(cap, b, 149, 1);
    ASSERT_FALSE(cap.active());

    const auto status = capture_status_json(cap);
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["reason"], "frame_limit");
    EXPECT_EQ((*status)["executed_frames"], 50);
    EXPECT_EQ((*status)["start_frame"], 100);
    EXPECT_EQ((*status)["end_frame"], 150);
    EXPECT_EQ((*status)["sample_frames"], expected_samples);
    EXPECT_EQ((*status)["active"], false);
    EXPECT_TRUE((*status)["error"].is_null());
    // An object sorted by key would begin with "active", so this holds the JSON to its own field
    // order.
    EXPECT_EQ(status->begin().key(), "path");
    // The header is 12 bytes of RIFF, 24 of format chunk, 12 of fact chunk and 8 of data chunk
    // header; each sample adds a 4-byte float. The capture still exists here, so finishing alone
    // must have flushed the file.
    EXPECT_EQ(fs::file_size(wav), 56u + 4u * expected_samples);

    if (!have_sox()) GTEST_SKIP() << "sox not installed";
    const std::string q = "'" + wav.string() + "'";
    EXPECT_EQ(run("sox --i -r " + q), "44100");
    EXPECT_EQ(run("sox --i -c " + q), "1");
    EXPECT_EQ(run("sox --i -s " + q), std::to_string(expected_samples));
    EXPECT_EQ(run("sox --i -e " + q), "Floating Point PCM");
}

TEST(AudioCapture, StartRefusals) {
    TempFolder dir{"audio"};
    AudioCapture cap;
    cap.output_rate = 44'100;
    struct Case { const char* what; uint32_t rate; uint32_t frames; const char* message; };
    const Case cases[] = {
        {"budget above the limit", 44'100, 10'001, "audio frame budget exceeds 10000"},
        {"rate 0", 0, 10, "audio capture sample rate must be 1..192000"},
        {"rate above the limit", 192'001, 10, "audio capture sample rate must be 1..192000"},
    };
    for (const auto& c : cases) {
        cap.output_rate = c.rate;
        auto r = capture_start(cap, dir / "x.wav", 1, 1, "48k", 0, c.frames);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().to_string(), c.message) << c.what;
        EXPECT_FALSE(fs::exists(dir / "x.wav")) << c.what;
    }
    // The highest rate and the largest budget are both accepted, so the limits are inclusive.
    cap.output_rate = 192'000;
    ASSERT_TRUE(capture_start(cap, dir / "a.wav", 1, 1, "48k", 0, 10'000));
    auto second = capture_start(cap, dir / "b.wav", 1, 1, "48k", 0, 10);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(), "audio capture already active");
    EXPECT_TRUE(cap.active());
    capture_finish(cap, "user_stop");
    EXPECT_EQ(cap.status()->reason, "user_stop");

    // An existing file is left untouched.
    {
        // The temporary stream closes at the end of this statement, so the 8 bytes are on disk
        // before the start is tried.
        std::ofstream(dir / "keep.wav") << "precious";
    }
    auto exists = capture_start(cap, dir / "keep.wav", 1, 1, "48k", 0, 10);
    ASSERT_FALSE(exists);
    EXPECT_NE(exists.error().to_string().find("File exists"), std::string::npos) << exists.error().to_string();
    EXPECT_EQ(fs::file_size(dir / "keep.wav"), 8u);
    EXPECT_EQ(cap.status()->reason, "user_stop");  // the last summary stays until a start succeeds

    // A budget of 0 finishes at once with a header-only file.
    auto zero = capture_start(cap, dir / "zero.wav", 2, 1, "128k", 7, 0);
    ASSERT_TRUE(zero);
    EXPECT_FALSE(zero->active);
    EXPECT_EQ(zero->reason, "frame_limit");
    EXPECT_EQ(zero->source, "ay");
    EXPECT_EQ(zero->source_stage, "source_output");
    EXPECT_EQ(zero->executed_frames, 0u);
    EXPECT_EQ(fs::file_size(dir / "zero.wav"), 56u);
}

TEST(AudioCapture, OtherSourcesAreNotRecordedAndDroppingFinishes) {
    TempFolder dir{"audio"};
    const fs::path wav = dir / "beeper.wav";
    {
        // The inner block destroys the capture before the file is read. Only 1 of its 100 frames
        // is counted, so the budget cannot be what ends it.
        AudioCapture cap;
        cap.output_rate = 8'000;
        ASSERT_TRUE(capture_start(cap, wav, 1, 1, "16k", 0, 100));
        const float s[4] = {0.1f, 0.2f, 0.3f, 0.4f};
        capture_record_frame(cap, 0, s);  // the mixed stage: not this capture's source
        capture_record_frame(cap, 1, std::span(s, 3));
        capture_count_frame(cap, 1);
        EXPECT_EQ(cap.status()->sample_frames, 3u);
    }
    EXPECT_EQ(fs::file_size(wav), 56u + 12u);
    std::ifstream in(wav, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // Offset 44 is 12 + 24 + the fact chunk's own 8-byte header; the count is little-endian, so
    // its low byte comes first.
    EXPECT_EQ(bytes[44], 3);  // the fact chunk's frame count was patched on drop
}

// A file that may grow no further: writes past the limit fail with EFBIG.
struct FileSizeLimit {
    rlimit saved{};
    void (*old_handler)(int);
    explicit FileSizeLimit(rlim_t bytes) {
        // By default SIGXFSZ kills the process. It must be ignored before the limit drops, so that
        // the write returns an error instead.
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit r = saved;
        // Only the soft limit is lowered; the hard one stays, which lets the destructor raise it
        // again without privileges.
        r.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    // Undone in reverse: the limit goes back up before the old signal handler returns.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
    }
};

TEST(AudioCapture, WriteErrorFinishesWithRecordingError) {
    TempFolder dir{"audio"};
    AudioCapture cap;
    cap.output_rate = 44'100;
    Beeper b;
    beeper_set_rate(b, kBeeperClock48k, 44'100);
    ASSERT_TRUE(capture_start(cap, dir / "full.wav", 1, 1, "48k", 0, 1000));
    {
        // The limit covers the whole process, hence the tight scope. Twenty frames need about
        // 70,000 bytes, so 20,000 run out on the way, long before the budget of 1,000 frames could
        // end the capture.
        FileSizeLimit limit(20'000);
        record_frames(cap, b, 0, 20);
    }
    ASSERT_FALSE(cap.active());
    const CaptureSummary* s = cap.status();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->reason, "recording_error");
    ASSERT_TRUE(s->error.has_value());
    EXPECT_NE(s->error->find("File too large"), std::string::npos) << *s->error;
    EXPECT_LT(s->executed_frames, 20u);
    EXPECT_FALSE(s->active);
}

}  // namespace
}  // namespace korvale::spectrum
