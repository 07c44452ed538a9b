// The Next's sources as a user measures them: a headless run of a boot ROM that plays the
// beeper, the DAC and an AY tone, each written to its own WAV file by --wav-sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "cli/tests/helpers.hpp"
#include "platform/file.hpp"

namespace korvale::cli {
namespace {

using testing::RunResult;
using testing::TempFolder;

using testing::kNextTestRoms;

struct Wav {
    uint16_t channels = 0;
    uint32_t rate = 0;
    std::vector<float> samples;
};

std::optional<Wav> read_wav(const std::filesystem::path& path) {
    const auto bytes = platform::read_file(path);
    if (!bytes || bytes->size() < 56) return std::nullopt;
    Wav w;
    std::memcpy(&w.channels, bytes->data() + 22, 2);
    std::memcpy(&w.rate, bytes->data() + 24, 4);
    w.samples.resize((bytes->size() - 56) / 4);
    std::memcpy(w.samples.data(), bytes->data() + 56, w.samples.size() * 4);
    return w;
}

// Cycles a second from the rising crossings of the midway level, past the first frame.
double frequency(const Wav& w) {
    const size_t from = 1'000;
    if (w.samples.size() <= from + 1) return 0;
    const auto [lo, hi] = std::minmax_element(w.samples.begin() + from, w.samples.end());
    const float mid = (*lo + *hi) / 2;
    size_t edges = 0, first = 0, last = 0;
    for (size_t i = from + 1; i < w.samples.size(); ++i)
        if (w.samples[i - 1] < mid && w.samples[i] >= mid) {
            if (edges++ == 0) first = i;
            last = i;
        }
    return edges > 1 ? double(edges - 1) * w.rate / double(last - first) : 0;
}

TEST(NextWavSources, AHeadlessRunWritesEachSourceAtItsPitch) {
    TempFolder tmp;
    const auto roms = tmp.folder("roms");
    std::filesystem::copy_file(kNextTestRoms / "next_sound.rom", roms / "tbblue_loader.rom");
    const RunResult r = testing::run_program(
        {"--config", (tmp / "c.json").string(), "--roms-dir", roms.string(), "--machine", "next", "--board", "ks3",
         "--wav-sources", (tmp / "w").string(), "--screenshot", (tmp / "s.png").string(), "--screenshot-frames", "50"},
        tmp, {"HOME=" + tmp.folder("home").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("--wav-sources: capturing beeper/ay/dac (unity mono, 32-bit float WAVE @ 44100 Hz) to"),
              std::string::npos)
        << r.err;

    struct Case {
        const char* file;
        // The loop makes a beeper period of 3,491 T-states and a DAC period twice that;
        // the AY's tone is 1.75 MHz ÷ (16 × 875).
        double hz;
    };
    for (const Case& c : {Case{"beeper.wav", 1'002.6}, Case{"dac.wav", 501.3}, Case{"ay.wav", 125.0}}) {
        SCOPED_TRACE(c.file);
        const std::optional<Wav> w = read_wav(tmp / "w" / c.file);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->channels, 1);
        EXPECT_EQ(w->rate, 44'100u);
        // 50 frames of 70,908 T-states at 3.5 MHz.
        EXPECT_NEAR(double(w->samples.size()), 44'672, 2);
        EXPECT_NEAR(frequency(*w), c.hz, c.hz * 0.01);
    }
}

TEST(NextWavSources, AFolderThatCannotBeMadeFailsTheRunWithItsCause) {
    TempFolder tmp;
    const auto roms = tmp.folder("roms");
    std::filesystem::copy_file(kNextTestRoms / "next_sound.rom", roms / "tbblue_loader.rom");
    std::ofstream(tmp / "blocker") << "a file where the folder should be";
    const RunResult r = testing::run_program(
        {"--config", (tmp / "c.json").string(), "--roms-dir", roms.string(), "--machine", "next", "--wav-sources",
         (tmp / "blocker" / "w").string(), "--screenshot", (tmp / "s.png").string(), "--screenshot-frames", "1"},
        tmp, {"HOME=" + tmp.folder("home").string()});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("--wav-sources: cannot create the folder"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace korvale::cli
